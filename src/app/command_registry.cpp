/*
 * Keeps views of command tables owned elsewhere and finds a record by scanning them in turn, so a
 * lookup costs a string comparison per record passed.
 */
#include "app/command_registry.hpp"

#include <cstring>
#include <span>
#include <vector>

namespace wren {
namespace {

// Written during start only, read on the user-interface thread: no lock.
std::span<const AppCommand> window_commands;

std::vector<std::span<const AppCommand>>& registered() {
  // Built on the first call, so a table registered while another file's statics are being set up
  // still finds the list ready.
  static std::vector<std::span<const AppCommand>> tables;
  return tables;
}

const AppCommand* find_in(std::span<const AppCommand> table, const char* id) {
  for (const AppCommand& command : table) {
    if (command.id && std::strcmp(command.id, id) == 0) return &command;
  }
  return nullptr;
}

}  // namespace

bool register_commands(const AppCommand* table, std::size_t count) {
  // Only the pointer and count are kept, so the table must stay in place afterwards.
  if (table && count > 0) registered().emplace_back(table, count);
  return true;
}

const AppCommand* find_command(const char* id) {
  if (!id || !*id) return nullptr;
  if (const AppCommand* hit = find_in(window_commands, id)) return hit;
  for (std::span<const AppCommand> table : registered()) {
    if (const AppCommand* hit = find_in(table, id)) return hit;
  }
  return nullptr;
}

namespace app_internal {
void set_window_commands(const AppCommand* table, std::size_t count) {
  window_commands = table ? std::span<const AppCommand>(table, count) : std::span<const AppCommand>();
}
}  // namespace app_internal

}  // namespace wren
