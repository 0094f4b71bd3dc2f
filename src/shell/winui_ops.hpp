// The shell's one implementation of the shell interface, on GTK 3.
#pragma once

#include "app/shell_ops.hpp"
#include "dialogs/form_model.hpp"

namespace wrenshell {

using wren::DialogResult;
using wren::DialogSpec;
using wren::DialogValues;
using wren::NativeWindow;
using wren::ShellOps;

class WinUIOps final : public ShellOps {
 public:
  const char16_t* toolkit_name() override { return u"GTK 3"; }
  void close_window(int window) override;
  void request_render(int window) override;
  void set_title(int window, const std::u16string& title) override;
  void message(int window, const std::u16string& caption, const std::u16string& text,
               bool flag) override;
  void about(int window, const std::u16string& caption, const std::u16string& text) override;
  NativeWindow hwnd(int window) override;
  void activate(int window) override;
  void refresh_menus() override;
  void quit() override;
  void rebuild_menus() override;
  void set_full_screen(int window, bool on) override;
  bool is_full_screen(int window) override;
  void focus(int window) override;
  bool canvas_origin(int window, NativeWindow* handle, double* x, double* y) override;
  bool modal_ui_open(int window) override;
  int new_window(const std::string& note_id) override;
  bool share_files(int window, const std::vector<std::u16string>& paths,
                   const std::u16string& title, std::function<void(bool)> ended) override;
  void release_pointer(int window) override;
  void show_form(int window, const DialogSpec& form,
                 std::function<void(DialogResult, const DialogValues&)> done) override;
  void confirm(int window, const std::u16string& title, const std::u16string& text,
               const std::u16string& detail, const std::u16string& accept_label,
               const std::u16string& cancel_label, std::function<void(bool)> done,
               bool cancel_default = false) override;
  void confirm_over_form(int window, const std::u16string& title, const std::u16string& text,
                         const std::u16string& detail, const std::u16string& accept_label,
                         const std::u16string& cancel_label,
                         std::function<void(bool)> done) override;
  void show_bar(int window, const std::u16string& text, const std::u16string& action,
                std::function<void()> on_action) override;
  void hide_bar(int window) override;
};

// The form a two-button question shows: the text is left out when it repeats the title, and
// the detail follows it after a blank line.
DialogSpec confirm_form(const std::u16string& title, const std::u16string& text,
                        const std::u16string& detail, const std::u16string& accept_label,
                        const std::u16string& cancel_label);

// The process's one shell object.
WinUIOps& winui_ops();

// Makes a top-level window showing the note alone, or the full main view for an empty id;
// its id, or 0 when the window could not be made.
int create_window(const std::string& note_id);

}  // namespace wrenshell
