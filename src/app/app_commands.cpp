/*
 * Defines two tables of commands and answers questions about a command by its numeric id: whether
 * it is enabled or checked, why it is disabled, what it is called, and how to run it. An id is
 * either a recent file, answered from the recent list, or a menu row, whose name leads to a
 * command record. The record's functions are then called with the window's record, which may be
 * null, so they test it before use. Note colours pass through a replaceable pair of operations
 * that the colour commands read at each call.
 */
#include "app/app_commands.hpp"

#include "app/about_logs.hpp"
#include "app/shell_registration.hpp"

#include <array>
#include <cstring>
#include <vector>

#include "app/app_core.hpp"
#include "app/app_window.hpp"
#include "app/command_registry.hpp"
#include "app/core_hooks.hpp"
#include "app/services_hub.hpp"
#include "app/shell_ops.hpp"
#include "core/store/note_color.hpp"
#include "dialogs/preferences.hpp"
#include "foundation/localisation.hpp"
#include "mainview/main_view.hpp"
#include "mainview/menu_commands.hpp"
#include "notes/notes_service.hpp"
#include "shell/base/window_frame.hpp"
#include "updater/update_ui.hpp"

namespace wren {

namespace {

// Kept as a translation key: it is passed through wtr where it is used, so it follows the current
// language.
const char16_t kNotYet[] = u"This command is not available yet in Wrenfolio for Linux.";

// A function-local static, built on first use, so it is ready whatever the order in which other
// static objects are initialised.
app_internal::NoteColorOps& color_ops() {
  static app_internal::NoteColorOps ops;
  return ops;
}

bool full_screen(int window) { return shell() && shell()->is_full_screen(window); }

void set_text(std::u16string* out, const char16_t* key) {
  if (out) *out = wtr(key);
}

// ---- Window and application commands --------------------------------------------------------

bool always(AppWindow*) { return true; }
bool has_record(AppWindow* record) { return record != nullptr; }
// A command whose feature has not landed: disabled, and it says so.

void run_close(int window, AppWindow*) { request_close(window); }

void run_exit(int, AppWindow*) { request_quit(); }

bool full_screen_checked(AppWindow* record) { return record && full_screen(record->id); }
void run_full_screen(int window, AppWindow*) {
  if (shell()) shell()->set_full_screen(window, !shell()->is_full_screen(window));
}
// Names what the command will do next, not the present state: a window already in full screen
// offers the exit.
void full_screen_label(std::u16string* out, AppWindow* record) {
  set_text(out, record && full_screen(record->id) ? u"Exit Full Screen" : u"Enter Full Screen");
}

void run_minimise(int window, AppWindow*) { minimise_window(handle_of(window)); }

bool zoom_enabled(AppWindow* record) { return record && !full_screen(record->id); }
void run_zoom(int window, AppWindow*) { zoom_window(handle_of(window)); }
void zoom_reason(std::u16string* out, AppWindow*) { set_text(out, u"The window is in full screen."); }

// The asking window is skipped in the loop and activated last, so that it ends up in front of the
// others rather than behind whichever came last in the list.
void run_bring_all_to_front(int window, AppWindow*) {
  ShellOps* ops = shell();
  if (!ops) return;
  for (int id : window_ids()) {
    if (id != window) ops->activate(id);
  }
  ops->activate(window);
}

void run_send_feedback(int window, AppWindow*) { open_feedback(handle_of(window)); }
void run_help(int, AppWindow*) { open_help(); }
void run_show_logs(int window, AppWindow*) { show_logs(window); }
void run_about(int window, AppWindow*) { show_about(window); }

void run_preferences(int window, AppWindow*) { preferences_show(window); }

void run_check_for_updates(int window, AppWindow*) {
  wrenupdate::check_for_updates(handle_of(window), true);
}

// Each row holds the id, then the functions for enabled, checked, run, the reason when disabled,
// and the label. A null checked means never checked; a null reason or label gives an empty text.
const AppCommand kWindowCommands[] = {
    {"close", has_record, nullptr, run_close, nullptr, nullptr},
    {"exit", always, nullptr, run_exit, nullptr, nullptr},
    {"enter-full-screen", has_record, full_screen_checked, run_full_screen, nullptr,
     full_screen_label},
    {"minimize", has_record, nullptr, run_minimise, nullptr, nullptr},
    {"zoom", zoom_enabled, nullptr, run_zoom, zoom_reason, nullptr},
    {"bring-all-to-front", always, nullptr, run_bring_all_to_front, nullptr, nullptr},
    {"help", always, nullptr, run_help, nullptr, nullptr},
    {"show-logs", always, nullptr, run_show_logs, nullptr, nullptr},
    {"send-feedback", always, nullptr, run_send_feedback, nullptr, nullptr},
    {"check-for-updates", always, nullptr, run_check_for_updates, nullptr, nullptr},
    {"about", always, nullptr, run_about, nullptr, nullptr},
    {"preferences", has_record, nullptr, run_preferences, nullptr, nullptr},
};

// ---- New note, sidebar, note colours --------------------------------------------------------

MainView* view_of(AppWindow* record) { return record ? record->view.get() : nullptr; }

bool notes_ready(AppWindow* record) {
  MainView* view = view_of(record);
  return view && view->notes_ready();
}

void notes_reason(std::u16string* out) {
  set_text(out, notes::status() == 2 ? u"The notes could not be opened. See Help ▸ Show Logs…."
                                     : u"The notes are still loading.");
}

void run_new(int, AppWindow* record) {
  if (MainView* view = view_of(record)) view->new_note();
}
void new_reason(std::u16string* out, AppWindow*) { notes_reason(out); }

// Off while the sidebar is moving, so a second toggle cannot start in the middle of the first.
bool sidebar_enabled(AppWindow* record) {
  MainView* view = view_of(record);
  return view && !view->split.animating;
}
bool sidebar_checked(AppWindow* record) {
  MainView* view = view_of(record);
  return view && view->split.enabled;
}
void run_sidebar(int, AppWindow* record) {
  if (MainView* view = view_of(record)) view->toggle_sidebar();
}
void moving_reason(std::u16string* out, AppWindow*) {
  set_text(out, u"The sidebar is still moving.");
}

bool extended_enabled(AppWindow* record) {
  MainView* view = view_of(record);
  return view && view->split.enabled && !view->split.animating;
}
bool extended_checked(AppWindow* record) {
  MainView* view = view_of(record);
  return view && view->split.shown && view->split.extended;
}
void run_extended(int, AppWindow* record) {
  if (MainView* view = view_of(record)) view->toggle_extended_sidebar();
}
// A hidden sidebar is named before a moving one, because showing it is something the person can
// do, while movement ends by itself.
void extended_reason(std::u16string* out, AppWindow* record) {
  MainView* view = view_of(record);
  set_text(out, view && !view->split.enabled ? u"Show the sidebar first (View ▸ Sidebar)."
                                             : u"The sidebar is still moving.");
}

// notes_ready has already proved that the view exists, so it can be dereferenced on the right of
// the && without another test.
bool has_selection(AppWindow* record) {
  return notes_ready(record) && !view_of(record)->selected_ids.empty();
}
// Tests the conditions in the same order as ColorCommand::enabled, so the text names the first one
// that fails. The last branch is reached with notes loaded and a note selected, when no colour
// operation is installed.
void color_reason(std::u16string* out, AppWindow* record) {
  if (!notes_ready(record)) {
    notes_reason(out);
  } else if (view_of(record)->selected_ids.empty()) {
    set_text(out, u"Select a note in the list first.");
  } else {
    set_text(out, kNotYet);
  }
}

// The table stores plain function pointers, which cannot carry a colour with them, so each colour
// gets its own set of functions, with N as the index into the names.
template <std::size_t N>
struct ColorCommand {
  static constexpr const char* name() {
    constexpr std::array<const char*, 11> names = {"yellow", "red",  "orange", "green",
                                                   "blue",   "cyan", "magenta", "purple",
                                                   "brown",  "black", "white"};
    return names[N];
  }
  static bool enabled(AppWindow* record) {
    return has_selection(record) && color_ops().color_selection != nullptr;
  }
  // The comparison is of text, as the operation returns a std::string. Without that operation no
  // colour is checked.
  static bool checked(AppWindow* record) {
    return has_selection(record) && color_ops().selection_color &&
           color_ops().selection_color(*view_of(record)) == name();
  }
  static void run(int, AppWindow* record) {
    if (MainView* view = view_of(record); view && color_ops().color_selection) {
      color_ops().color_selection(*view, name());
    }
  }
};

// N and the id must name the same colour: color_command<2> runs with names[2], "orange", and so
// belongs to "note-color:orange". Nothing checks the pair, so a new colour needs both changed
// together.
template <std::size_t N>
constexpr AppCommand color_command(const char* id) {
  return {id, ColorCommand<N>::enabled, ColorCommand<N>::checked, ColorCommand<N>::run,
          color_reason, nullptr};
}

const AppCommand kSidebarCommands[] = {
    {"new", notes_ready, nullptr, run_new, new_reason, nullptr},
    {"toggle-sidebar", sidebar_enabled, sidebar_checked, run_sidebar, moving_reason, nullptr},
    {"toggle-extended-sidebar", extended_enabled, extended_checked, run_extended,
     extended_reason, nullptr},
    color_command<0>("note-color:yellow"),
    color_command<1>("note-color:red"),
    color_command<2>("note-color:orange"),
    color_command<3>("note-color:green"),
    color_command<4>("note-color:blue"),
    color_command<5>("note-color:cyan"),
    color_command<6>("note-color:magenta"),
    color_command<7>("note-color:purple"),
    color_command<8>("note-color:brown"),
    color_command<9>("note-color:black"),
    color_command<10>("note-color:white"),
};

// ---- Answers by numeric id ------------------------------------------------------------------

bool is_recent(int command) {
  // Ten ids, 0x7E00 to 0x7E09; the upper bound itself is outside.
  return command >= kFirstRecentFileId && command < kFirstRecentFileId + kRecentFileCount;
}

// The menu row of a command id, or null.
const MenuCommand* row_of(int command) {
  const std::int32_t index = menu_command_index(command);
  return index < 0 ? nullptr : menu_commands() + index;
}

const AppCommand* record_of_row(const MenuCommand* row) {
  return row ? find_command(row->name) : nullptr;
}

// Recent files are settled first by position: with three in the list, 0x7E02 is enabled (2 < 3)
// and 0x7E03 is not. A row that opens a submenu is always enabled. A row flagged unavailable stays
// off even when a command is registered under its name.
bool enabled(int window, int command) {
  if (is_recent(command)) {
    return static_cast<std::size_t>(command - kFirstRecentFileId) < recent_file_list().size();
  }
  const MenuCommand* row = row_of(command);
  if (!row) return false;
  if (row->kind == MenuCommand::menu) return true;
  if (row->kind != MenuCommand::command || (row->flags & MenuCommand::unavailable)) return false;
  const AppCommand* record = record_of_row(row);
  return record && record->enabled && record->enabled(window_record(window));
}

// Asks enabled again, since the state may have changed after a menu was drawn. That test also
// keeps the index into the recent files within the list.
void run(int window, int command) {
  if (!enabled(window, command)) return;
  if (is_recent(command)) {
    const std::vector<std::u16string> files = recent_file_list();
    open_file(window, files[command - kFirstRecentFileId], true);
  } else {
    const AppCommand* record = record_of_row(row_of(command));
    if (!record || !record->run) return;
    record->run(window, window_record(window));
  }
  // The shell is asked for afresh, because the command just run may have ended it or begun
  // quitting; otherwise the menus are refreshed to show the new state.
  if (shell() && !app_internal::quitting()) shell()->refresh_menus();
}

bool checked(int window, int command) {
  if (is_recent(command)) return false;
  const AppCommand* record = record_of_row(row_of(command));
  return record && record->checked && record->checked(window_record(window));
}

// The row's own reason wins over the command's. A row with no registered command says that it is
// not available yet; an unknown id, a submenu, a recent file or an enabled command gives an empty
// text.
std::u16string disabled_reason(int window, int command) {
  if (is_recent(command) || enabled(window, command)) return {};
  const MenuCommand* row = row_of(command);
  if (!row || row->kind != MenuCommand::command) return {};
  if (row->reason && *row->reason) return tr_wide(row->reason);
  const AppCommand* record = record_of_row(row);
  if (!record) return wtr(kNotYet);
  std::u16string out;
  if (record->disabled_reason) record->disabled_reason(&out, window_record(window));
  return out;
}

// A recent file is labelled with the part after its last slash of either kind: "/home/a/notes.md"
// gives "notes.md". A path without one is shown whole, and an id past the end of the list gives an
// empty text.
std::u16string label(int window, int command) {
  if (is_recent(command)) {
    const std::vector<std::u16string> files = recent_file_list();
    const std::size_t index = command - kFirstRecentFileId;
    if (index >= files.size()) return {};
    const std::u16string& path = files[index];
    const std::size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
  }
  const AppCommand* record = record_of_row(row_of(command));
  std::u16string out;
  if (record && record->label) record->label(&out, window_record(window));
  return out;
}

}  // namespace

// Called from app_init, after the window commands are set.
void register_sidebar_commands() {
  std::size_t count = 0;
  const AppCommand* table = app_internal::sidebar_commands(&count);
  register_commands(table, count);
}

// The prefix is 11 characters without its terminating zero, so "note-color:red" is looked up as
// "red". A name that is not a known colour gives 0, like an id with no name.
std::uint32_t note_color_of_command(int command) {
  const char* id = menu_command_name(command);
  constexpr std::size_t prefix = sizeof("note-color:") - 1;
  if (!id || std::strlen(id) < prefix || std::strncmp(id, "note-color:", prefix) != 0) return 0;
  const auto color = core::NoteColor::find(id + prefix);
  return color ? color->argb() : 0;
}

namespace app_internal {

// The table has static storage, so the pointer stays valid and the caller must not free it; count
// may be null.
const AppCommand* window_commands(std::size_t* count) {
  if (count) *count = std::size(kWindowCommands);
  return kWindowCommands;
}

const AppCommand* sidebar_commands(std::size_t* count) {
  if (count) *count = std::size(kSidebarCommands);
  return kSidebarCommands;
}

// Fills only these five answers and leaves the other hooks as the caller set them.
void add_command_hooks(CoreHooks& hooks) {
  hooks.run_command = run;
  hooks.command_enabled = enabled;
  hooks.command_checked = checked;
  hooks.command_disabled_reason = disabled_reason;
  hooks.command_label = label;
}

// Replaces both operations at once. The colour commands look them up at each call, so the next
// question already uses the new ones and the table needs no second registration.
void set_note_color_ops(NoteColorOps ops) { color_ops() = std::move(ops); }

}  // namespace app_internal
}  // namespace wren
