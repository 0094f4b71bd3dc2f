// The application's command handlers, found by text id. Every table of commands in the
// system is an array of `AppCommand`; the core's window commands are searched first, then
// the registered tables in their order.
#pragma once

#include <cstddef>
#include <string>

namespace wren {

struct AppWindow;

// Every function receives the record of the window the command runs for, or null when that
// id has no record; each checks it (and its view) first. A null function means: never
// enabled, never checked, nothing to run, no reason of its own, the menu's fixed label.
struct AppCommand {
  const char* id;  // UTF-8, e.g. "close"
  bool (*enabled)(AppWindow* window);
  bool (*checked)(AppWindow* window);
  void (*run)(int window, AppWindow* record);
  void (*disabled_reason)(std::u16string* out, AppWindow* window);
  void (*label)(std::u16string* out, AppWindow* window);
};

// Appends a table (at start, once; nothing is ever removed). A null table or no records adds
// nothing. Always true.
bool register_commands(const AppCommand* table, std::size_t count);

// The first record whose id equals `id` byte for byte: the core's window commands first,
// then the registered tables in order, so an id cannot be taken over by a later table. Null
// for a null or empty id and when nothing matches.
const AppCommand* find_command(const char* id);

namespace app_internal {
// The core's own window and application commands, searched ahead of every registered table.
// The table is not copied.
void set_window_commands(const AppCommand* table, std::size_t count);
}  // namespace app_internal

}  // namespace wren
