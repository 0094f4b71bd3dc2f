// A shell for tests: records every call of the shell interface in order and answers from
// fields the test sets. Install it with app_internal::set_shell (ScopedShell does both ways).
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/shell_ops.hpp"
#include "dialogs/form_model.hpp"

namespace wren::testing {

class FakeShellOps : public ShellOps {
 public:
  // One entry per call: the operation's name, then " <window>" for those that take an id.
  std::vector<std::string> calls;

  // What a message or about sheet, a form or a confirmation was asked to show.
  struct Sheet {
    int window = 0;
    std::u16string caption;
    std::u16string text;
    bool flag = false;
  };
  std::vector<Sheet> messages;
  std::vector<Sheet> abouts;
  std::vector<Sheet> forms;  // caption = the form's title, text = its message
  std::vector<DialogSpec> form_specs;  // every form shown, whole
  std::vector<std::function<void(DialogResult, const DialogValues&)>> form_done;
  std::vector<std::function<void(bool)>> confirm_done;
  std::vector<std::u16string> confirm_details;
  std::vector<bool> confirm_cancel_default;
  // The window's bar as last shown, with its action; empty text once hidden.
  std::map<int, std::u16string> bar_text;
  std::map<int, std::function<void()>> bar_action;

  // Answers.
  std::set<int> open;  // ids canvas_origin and set_full_screen know
  std::map<int, NativeWindow> handles;  // hwnd's answers; null for the others
  std::set<int> full_screen;
  bool modal = false;
  bool share_result = true;
  int next_window = 0;  // new_window's answer; 0 = failure
  std::vector<std::u16string> titles;  // every set_title text, in order
  struct Share {
    std::vector<std::u16string> paths;
    std::u16string title;
    std::function<void(bool)> ended;
  };
  std::vector<Share> shares;  // every share_files call, in order

  // Run after the call is recorded, as the real shell's effects would be.
  std::function<void(int)> on_close;
  std::function<void()> on_quit;

  // How often an operation (the name alone) was called.
  int count(const std::string& name) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
      return c == name || c.rfind(name + " ", 0) == 0;
    }));
  }

  const char16_t* toolkit_name() override {
    note("toolkit_name");
    return u"Fake";
  }
  void close_window(int window) override {
    note("close_window", window);
    open.erase(window);
    if (on_close) on_close(window);
  }
  void request_render(int window) override { note("request_render", window); }
  void set_title(int window, const std::u16string& title) override {
    note("set_title", window);
    titles.push_back(title);
  }
  void message(int window, const std::u16string& caption, const std::u16string& text,
               bool flag) override {
    note("message", window);
    messages.push_back({window, caption, text, flag});
  }
  void about(int window, const std::u16string& caption, const std::u16string& text) override {
    note("about", window);
    abouts.push_back({window, caption, text, false});
  }
  NativeWindow hwnd(int window) override {
    note("hwnd", window);
    auto it = handles.find(window);
    return it == handles.end() ? nullptr : it->second;
  }
  void activate(int window) override { note("activate", window); }
  void refresh_menus() override { note("refresh_menus"); }
  void quit() override {
    note("quit");
    if (on_quit) on_quit();
  }
  void rebuild_menus() override { note("rebuild_menus"); }
  void set_full_screen(int window, bool on) override {
    note(on ? "set_full_screen_on" : "set_full_screen_off", window);
    if (!open.count(window)) return;
    if (on)
      full_screen.insert(window);
    else
      full_screen.erase(window);
  }
  bool is_full_screen(int window) override {
    note("is_full_screen", window);
    return full_screen.count(window) > 0;
  }
  void focus(int window) override { note("focus", window); }
  bool canvas_origin(int window, NativeWindow* handle, double* x, double* y) override {
    note("canvas_origin", window);
    if (handle) *handle = nullptr;
    if (!open.count(window)) return false;
    if (x) *x = 0;
    if (y) *y = 0;
    return true;
  }
  bool modal_ui_open(int window) override {
    note("modal_ui_open", window);
    return modal;
  }
  int new_window(const std::string& note_id) override {
    calls.push_back(note_id.empty() ? "new_window" : "new_window " + note_id);
    if (next_window > 0) open.insert(next_window);
    return next_window;
  }
  bool share_files(int window, const std::vector<std::u16string>& paths,
                   const std::u16string& title, std::function<void(bool)> ended) override {
    note("share_files", window);
    shares.push_back({paths, title, std::move(ended)});
    return share_result;
  }
  void release_pointer(int window) override { note("release_pointer", window); }
  void show_form(int window, const DialogSpec& form,
                 std::function<void(DialogResult, const DialogValues&)> done) override {
    note("show_form", window);
    forms.push_back({window, form.title, form.message, false});
    form_specs.push_back(form);
    form_done.push_back(std::move(done));
  }
  void show_bar(int window, const std::u16string& text, const std::u16string&,
                std::function<void()> on_action) override {
    note("show_bar", window);
    bar_text[window] = text;
    bar_action[window] = std::move(on_action);
  }
  void hide_bar(int window) override {
    note("hide_bar", window);
    bar_text[window].clear();
    bar_action.erase(window);
  }
  void confirm(int window, const std::u16string& title, const std::u16string& text,
               const std::u16string& detail, const std::u16string&, const std::u16string&,
               std::function<void(bool)> done, bool cancel_default) override {
    note("confirm", window);
    confirm_cancel_default.push_back(cancel_default);
    confirm_details.push_back(detail);
    forms.push_back({window, title, text, false});
    confirm_done.push_back(std::move(done));
  }

 private:
  void note(const char* name) { calls.emplace_back(name); }
  void note(const char* name, int window) {
    calls.push_back(std::string(name) + " " + std::to_string(window));
  }
};

// Installs a shell for the scope of a test and forgets it afterwards.
class ScopedShell {
 public:
  explicit ScopedShell(ShellOps* ops) { app_internal::set_shell(ops); }
  ~ScopedShell() { app_internal::set_shell(nullptr); }
  ScopedShell(const ScopedShell&) = delete;
  ScopedShell& operator=(const ScopedShell&) = delete;
};

}  // namespace wren::testing
