/*
 * Forwards the core's free functions to one shared, replaceable set of hooks, so callers depend on
 * these functions and not on the code that does the work. Every call looks at the set afresh and
 * passes its arguments to the matching hook. While that hook is missing, functions with a result
 * return a fixed fallback and the others do nothing, so calls made before installation have no
 * effect.
 */
#include "app/core_hooks.hpp"

namespace wren {
namespace {

// Installed and read on the user-interface thread only.
CoreHooks& installed() {
  // Created empty on first use, so every hook tests as missing until a set is installed.
  static CoreHooks hooks;
  return hooks;
}

// The hook's answer, or `fallback` while none is installed.
template <class Hook, class Fallback, class... Args>
auto answer(const Hook& hook, Fallback fallback, Args&&... args) {
  // Both branches must share a common type, which becomes the return type, by value. A hook
  // returning void cannot go through here, which is why the void functions below test their hook
  // themselves.
  return hook ? hook(std::forward<Args>(args)...) : fallback;
}

}  // namespace

AppWindow* window_record(int window) {
  return answer(installed().window_record, static_cast<AppWindow*>(nullptr), window);
}
MainView* window_view(int window) {
  return answer(installed().window_view, static_cast<MainView*>(nullptr), window);
}
std::vector<int> window_ids() { return answer(installed().window_ids, std::vector<int>()); }
int main_window() { return answer(installed().main_window, 0); }
int active_window() { return answer(installed().active_window, 0); }
void invalidate_window(int window) {
  if (installed().invalidate_window) installed().invalidate_window(window);
}
// With no hook, a window still gets a usable lower bound: 998 wide here and 700 high below,
// instead of zero.
int min_window_width(int window) { return answer(installed().min_window_width, 998, window); }
int min_window_height(int window) { return answer(installed().min_window_height, 700, window); }

void run_command(int window, int command) {
  if (installed().run_command) installed().run_command(window, command);
}
bool command_enabled(int window, int command) {
  return answer(installed().command_enabled, false, window, command);
}
bool command_checked(int window, int command) {
  return answer(installed().command_checked, false, window, command);
}
std::u16string command_disabled_reason(int window, int command) {
  return answer(installed().command_disabled_reason, std::u16string(), window, command);
}
std::u16string command_label(int window, int command) {
  return answer(installed().command_label, std::u16string(), window, command);
}

void open_file(int window, const std::u16string& path, bool remember) {
  if (installed().open_file) installed().open_file(window, path, remember);
}
std::u16string decode_text_file(const std::string& bytes) {
  return answer(installed().decode_text_file, std::u16string(), bytes);
}
void open_note_in_window(const std::string& note_id) {
  if (installed().open_note_in_window) installed().open_note_in_window(note_id);
}
void remember_recent_note(const std::string& note_id, const std::u16string& title) {
  if (installed().remember_recent_note) installed().remember_recent_note(note_id, title);
}
void forget_recent_notes(const std::vector<std::string>& note_ids) {
  if (installed().forget_recent_notes) installed().forget_recent_notes(note_ids);
}
std::vector<std::u16string> recent_file_list() {
  return answer(installed().recent_file_list, std::vector<std::u16string>());
}
void clear_recent_files() {
  if (installed().clear_recent_files) installed().clear_recent_files();
}
void show_open_dialog(int window) {
  if (installed().show_open_dialog) installed().show_open_dialog(window);
}
bool show_import_dialog(NativeWindow owner, bool mode, std::u16string* path, bool* into_current) {
  // Cleared before the hook is tried, so the caller reads false even when no hook runs; `path` is
  // left as the caller set it in that case.
  if (into_current) *into_current = false;
  return answer(installed().show_import_dialog, false, owner, mode, path, into_current);
}
std::vector<std::u16string> pick_files_win32(NativeWindow owner, const std::u16string& title,
                                             const FileFilters& filters, bool multi_select) {
  return answer(installed().pick_files_win32, std::vector<std::u16string>(), owner, title,
                 filters, multi_select);
}
std::u16string pick_folder_win32(NativeWindow owner, const std::u16string& title,
                                 const std::u16string& start_folder) {
  return answer(installed().pick_folder_win32, std::u16string(), owner, title, start_folder);
}
bool confirm_win32(NativeWindow owner, const std::u16string& caption,
                   const std::u16string& instruction, const std::u16string& content,
                   const std::u16string& accept_label, const std::u16string& cancel_label) {
  // Without a hook the question counts as declined, so nothing that needs consent goes ahead
  // unasked.
  return answer(installed().confirm_win32, false, owner, caption, instruction, content,
                 accept_label, cancel_label);
}

namespace app_internal {
// Replaces the whole set by copy: the caller's struct need not outlive the call, and any hook left
// empty in it is removed, not kept from the previous set. Null empties them all.
void set_core_hooks(const CoreHooks* hooks) { installed() = hooks ? *hooks : CoreHooks{}; }
// A reference to the live set, so it changes with the next `set_core_hooks`; copy it to restore
// the hooks later.
const CoreHooks& core_hooks() { return installed(); }
}  // namespace app_internal

}  // namespace wren
