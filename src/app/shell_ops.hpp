// The shell interface as the code below the desktop shell sees it: everything that needs a
// real window asks for it here, by window id. It depends on no toolkit, so every service can
// link it without linking the application core.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/native_window.hpp"

namespace wren {

class DialogValues;
struct DialogSpec;
enum class DialogResult : std::int32_t;

// Implemented once by the desktop shell. Every operation runs on the user-interface thread.
// Window ids are positive; an id that names no open window makes an operation do nothing or
// answer null, false or 0, except that `message`, `about`, `show_form` and `confirm` then
// show over the open window with the lowest id (or over none).
class ShellOps {
 public:
  virtual ~ShellOps() = default;
  // A constant name of the toolkit, for the start-up log line and About.
  virtual const char16_t* toolkit_name() = 0;
  // Tears the window down; the core has been told (`app_window_destroyed`) before it returns.
  virtual void close_window(int window) = 0;
  // Queues one render of what the window's view named as changed (all of it when it named
  // nothing); never draws synchronously.
  virtual void request_render(int window) = 0;
  virtual void set_title(int window, const std::u16string& title) = 0;
  // A one-button message; callers pass true for failure reports.
  virtual void message(int window, const std::u16string& caption, const std::u16string& text,
                       bool flag) = 0;
  // As `message`, with the product name line and the program icon above the text.
  virtual void about(int window, const std::u16string& caption, const std::u16string& text) = 0;
  virtual NativeWindow hwnd(int window) = 0;
  // Restores, activates and raises the window.
  virtual void activate(int window) = 0;
  // Every window's menus re-read their states from the command functions.
  virtual void refresh_menus() = 0;
  // Ends the application later on the user-interface thread; returns normally.
  virtual void quit() = 0;
  // Accelerators and menu bars built again from the command table (a new language).
  virtual void rebuild_menus() = 0;
  virtual void set_full_screen(int window, bool on) = 0;
  virtual bool is_full_screen(int window) = 0;
  // Keyboard focus to the window's canvas.
  virtual void focus(int window) = 0;
  // Writes the window's handle (null without a window) and, when it has one, the canvas's
  // top-left corner in the window in physical pixels; true when the position was found.
  virtual bool canvas_origin(int window, NativeWindow* handle, double* x, double* y) = 0;
  // True while a form is on screen or a menu of this window is open.
  virtual bool modal_ui_open(int window) = 0;
  // A new top-level window; a note id gives a window showing that note alone. 0 on failure.
  virtual int new_window(const std::string& note_id) = 0;
  // False when the files could not be offered for sharing. Otherwise `ended`, when given, runs
  // once when the share is over, with true when the files went to a program or the clipboard.
  virtual bool share_files(int window, const std::vector<std::u16string>& paths,
                           const std::u16string& title, std::function<void(bool)> ended) = 0;
  // Forgets the window's pointer-capture state, before a drag-and-drop loop starts.
  virtual void release_pointer(int window) = 0;
  // `done` runs exactly once on the user-interface thread, possibly before this returns.
  virtual void show_form(int window, const DialogSpec& form,
                         std::function<void(DialogResult, const DialogValues&)> done) = 0;
  // A bar across the window's notes that takes no keys: `text`, and a button `action` (none
  // when empty) that calls `on_action`. A second call replaces the first.
  virtual void show_bar(int window, const std::u16string& text, const std::u16string& action,
                        std::function<void()> on_action) = 0;
  virtual void hide_bar(int window) = 0;
  // A two-button question; `done` gets true when the first button accepted. With
  // `cancel_default` the second button is the default and has the focus.
  virtual void confirm(int window, const std::u16string& title, const std::u16string& text,
                       const std::u16string& detail, const std::u16string& accept_label,
                       const std::u16string& cancel_label, std::function<void(bool)> done,
                       bool cancel_default = false) = 0;
  // The same question, Return declining, asked at once over the form open over the window
  // (asked from that form): the form stays open under it. Without such a form, as `confirm`.
  virtual void confirm_over_form(int window, const std::u16string& title,
                                 const std::u16string& text, const std::u16string& detail,
                                 const std::u16string& accept_label,
                                 const std::u16string& cancel_label,
                                 std::function<void(bool)> done) {
    confirm(window, title, text, detail, accept_label, cancel_label, std::move(done), true);
  }
};

// The shell the application runs on; null before the core starts and after it stops, so
// every caller tests it.
ShellOps* shell();
// The native handle of window `window`; null without a shell.
inline NativeWindow handle_of(int window) { return shell() ? shell()->hwnd(window) : nullptr; }
// Brings every menu up to date; nothing without a shell.
inline void refresh_menus() {
  if (ShellOps* ops = shell()) ops->refresh_menus();
}

namespace app_internal {
// Installs (or, with null, forgets) the shell; the application core calls it at start and
// stop, tests install a fake. The shell is not owned.
void set_shell(ShellOps* ops);
}  // namespace app_internal

}  // namespace wren
