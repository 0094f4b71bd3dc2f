// The shell's one implementation of the shell interface, on GTK 3.
#pragma once

#include "app/shell_ops.hpp"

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
  void message(int, const std::u16string&, const std::u16string&, bool) override {}
  void about(int, const std::u16string&, const std::u16string&) override {}
  NativeWindow hwnd(int window) override;
  void activate(int window) override;
  void refresh_menus() override {}
  void quit() override;
  void rebuild_menus() override {}
  void set_full_screen(int, bool) override {}
  bool is_full_screen(int) override { return false; }
  void focus(int window) override;
  bool canvas_origin(int window, NativeWindow* handle, double* x, double* y) override;
  bool modal_ui_open(int) override { return false; }
  int new_window(const std::string& note_id) override;
  bool share_files(int, const std::vector<std::u16string>&, const std::u16string&) override {
    return false;
  }
  void release_pointer(int window) override;
  void show_form(int, const DialogSpec&,
                 std::function<void(DialogResult, const DialogValues&)>) override {}
  void confirm(int, const std::u16string&, const std::u16string&, const std::u16string&,
               const std::u16string&, const std::u16string&, std::function<void(bool)>) override {}
};

// The process's one shell object.
WinUIOps& winui_ops();

// Makes a top-level window showing the note alone, or the full main view for an empty id;
// its id, or 0 when the window could not be made.
int create_window(const std::string& note_id);

}  // namespace wrenshell
