// The catalogue of the 21 application commands the command channel runs: for each its name,
// its description for clients, its arguments, whether (and when) it changes notes, whether it
// waits for the notes to be open, and its handler.
//
// The catalogue is built once, on first use from any thread, and lives until the process ends.
// Handlers come from `cmd::handler_for` (handlers.cpp), except the catalogue's own "commands".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/json.hpp"
#include "mcp/args.hpp"

namespace wren::mcp {

// Takes the command's answer: an object on success (the channel adds "ok": true), or
// `error_json` of a message.
using Reply = std::function<void(wrenwin::JsonValue)>;
using Handler = std::function<void(const Args&, Reply)>;
// Whether a call with these arguments changes notes.
using MutatingTest = std::function<bool(const Args&)>;

struct ArgSpec {
  std::string name;
  std::string type;  // "string", "boolean", "integer", "number" or "string[]"
  bool required = false;
  std::string description;
};

struct Command {
  std::string name;
  std::string description;
  std::vector<ArgSpec> args;
  // None: never changes anything. A test without `mutating_when_text` always answers true.
  MutatingTest mutating_when;
  std::string mutating_when_text;  // the condition in words, for a conditional test
  bool needs_notes = true;
  Handler handler;
};

// The 21 commands in catalogue order.
const std::vector<Command>& command_catalogue_get();
// The command named exactly `name` (bytes compared), or null.
const Command* find_command(std::string_view name);
// The names of `command`'s arguments, in catalogue order.
std::vector<std::string_view> argument_names(const Command& command);

// The handler of "commands": the protocol, the gate's state and every command described.
void describe_commands(const Args& args, Reply reply);
// One command: name, description, args, "mutating" and, when conditional, "mutating_when".
wrenwin::JsonValue describe_command(const Command& command);

namespace cmd {
// The handler of the command named `name`, or an empty one while it is not built yet.
Handler handler_for(std::string_view name);
}  // namespace cmd

}  // namespace wren::mcp

namespace wren::mcp::mcp_testing {
// Tests only, on the user-interface thread: runs `handler` for the command named `name` in
// place of its own; an empty handler puts the command's own back.
void set_handler(std::string_view name, Handler handler);
}  // namespace wren::mcp::mcp_testing
