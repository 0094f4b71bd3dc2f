// The application core's functions that the libraries below it call (the main view, the tool
// handlers, the updater). Those libraries link this layer, never the core, which creates the
// views: each function here forwards to a hook the core installs, and answers as with no
// window open until it has (null, 0, false, empty, nothing).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/native_window.hpp"

namespace wren {

struct AppWindow;
class MainView;

// ---- Windows -------------------------------------------------------------------------------

// The record of the id, or null.
AppWindow* window_record(int window);
MainView* window_view(int window);
// The open windows in creation order.
std::vector<int> window_ids();
// 0 when there is none.
int main_window();
int active_window();
// A render of the window when the id is not 0 and there is a shell.
void invalidate_window(int window);
// The smallest outer size in DIPs: 998 × 700 until the core knows better.
int min_window_width(int window);
int min_window_height(int window);

// ---- Commands by numeric id (menu rows from 1000, recent files from 0x7E00) ----------------

void run_command(int window, int command);
bool command_enabled(int window, int command);
bool command_checked(int window, int command);
std::u16string command_disabled_reason(int window, int command);
std::u16string command_label(int window, int command);

// ---- Opening files, recent files, file dialogs -------------------------------------------

// Opens one file as a new note; `remember` puts it first in the recent files.
void open_file(int window, const std::u16string& path, bool remember);
// A text file's bytes as text (byte-order marks, UTF-8, legacy encodings).
std::u16string decode_text_file(const std::string& bytes);
// Shows the note in a window of its own.
void open_note_in_window(const std::string& note_id);
void remember_recent_note(const std::string& note_id, const std::u16string& title);
// Drops these notes from the recent notes (they are locked now: their titles must not stay on
// the desktop); nothing is written when none of them is there.
void forget_recent_notes(const std::vector<std::string>& note_ids);
// At most ten, in order.
std::vector<std::u16string> recent_file_list();
void clear_recent_files();
// The Open dialog over the window; every chosen file is opened.
void show_open_dialog(int window);
// The Import dialog; `into_current` is cleared first. True when a file was chosen.
bool show_import_dialog(NativeWindow owner, bool mode, std::u16string* path, bool* into_current);
// Label and pattern pairs; empty when cancelled or failed.
using FileFilters = std::vector<std::pair<std::u16string, std::u16string>>;
std::vector<std::u16string> pick_files_win32(NativeWindow owner, const std::u16string& title,
                                             const FileFilters& filters, bool multi_select);
// Empty when cancelled or failed.
std::u16string pick_folder_win32(NativeWindow owner, const std::u16string& title,
                                 const std::u16string& start_folder);
// True when the user chose the accepting button.
bool confirm_win32(NativeWindow owner, const std::u16string& caption,
                   const std::u16string& instruction, const std::u16string& content,
                   const std::u16string& accept_label, const std::u16string& cancel_label);

// The core's implementations; an empty hook keeps the answer of no window open.
struct CoreHooks {
  std::function<AppWindow*(int)> window_record;
  std::function<MainView*(int)> window_view;
  std::function<std::vector<int>()> window_ids;
  std::function<int()> main_window;
  std::function<int()> active_window;
  std::function<void(int)> invalidate_window;
  std::function<int(int)> min_window_width;
  std::function<int(int)> min_window_height;

  std::function<void(int, int)> run_command;
  std::function<bool(int, int)> command_enabled;
  std::function<bool(int, int)> command_checked;
  std::function<std::u16string(int, int)> command_disabled_reason;
  std::function<std::u16string(int, int)> command_label;

  std::function<void(int, const std::u16string&, bool)> open_file;
  std::function<std::u16string(const std::string&)> decode_text_file;
  std::function<void(const std::string&)> open_note_in_window;
  std::function<void(const std::string&, const std::u16string&)> remember_recent_note;
  std::function<void(const std::vector<std::string>&)> forget_recent_notes;
  std::function<std::vector<std::u16string>()> recent_file_list;
  std::function<void()> clear_recent_files;
  std::function<void(int)> show_open_dialog;
  std::function<bool(NativeWindow, bool, std::u16string*, bool*)> show_import_dialog;
  std::function<std::vector<std::u16string>(NativeWindow, const std::u16string&,
                                            const FileFilters&, bool)>
      pick_files_win32;
  std::function<std::u16string(NativeWindow, const std::u16string&, const std::u16string&)>
      pick_folder_win32;
  std::function<bool(NativeWindow, const std::u16string&, const std::u16string&,
                     const std::u16string&, const std::u16string&, const std::u16string&)>
      confirm_win32;
};

namespace app_internal {
// Installs the core's hooks (copied), or with null forgets them all; user-interface thread.
void set_core_hooks(const CoreHooks* hooks);
// What is installed now, so that a part of the core can add its hooks to the others.
const CoreHooks& core_hooks();
}  // namespace app_internal

}  // namespace wren
