// The Model Context Protocol over JSON-RPC 2.0, one message per line: initialize, ping, the tool
// listing and tool calls, and empty lists of resources and prompts. A tool call is checked
// against the catalogue's schema and refinements, then carried to the application as one
// command by the bridge function; whatever fails after the checks is a tool result with
// "isError" true, never a protocol error.
//
// Replies are compact JSON with members in insertion order (never sorted); the application's
// answer is parsed and written again in its own order. The server keeps no state between
// messages.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.hpp"
#include "mcp/bridge_client.hpp"
#include "mcp/tool_catalog.hpp"

namespace wren::mcp {

// Carries one command's JSON text to the application within a time-out in seconds.
using BridgeFunction = std::function<BridgeOutcome(const std::string&, int)>;

// The protocol versions answered as asked, the first being the default.
const std::vector<std::string>& supported_protocol_versions();

struct BridgeServer {
  const std::vector<ToolSpec>& catalogue;
  std::string version;    // "1.0 (2)"
  BridgeFunction bridge;  // may be empty: every call then fails as if there were no mailbox

  // The reply line (no line feed) to one trimmed input line; empty when it gets none. The id
  // comes back as its own text, byte for byte, and the line is valid UTF-8 (ill-formed bytes
  // of the input become U+FFFD).
  std::string bridge_handle_rpc(std::string_view line) const;
  // The reply to a parsed request with a method, written with a null id.
  std::string bridge_answer(const wrenwin::JsonValue& message, const wrenwin::JsonValue& method) const;
  wrenwin::JsonValue bridge_initialize(const wrenwin::JsonValue& params) const;
  wrenwin::JsonValue bridge_list_tools() const;
  // True with the tool result in `result`; false with a protocol error's code and message.
  bool bridge_call_tool(const wrenwin::JsonValue& params, wrenwin::JsonValue& result, int& code,
                        std::string& message) const;
};

// The reply to a line that is no JSON object.
std::string rpc_parse_error();
// {"jsonrpc":"2.0","id":id}.
wrenwin::JsonValue rpc_envelope(const wrenwin::JsonValue& id);
std::string rpc_result(const wrenwin::JsonValue& id, wrenwin::JsonValue result);
std::string rpc_error(const wrenwin::JsonValue& id, int code, const std::string& message);
// {"content":[{"type":"text","text":text}],"isError":is_error}.
wrenwin::JsonValue tool_result(std::string text, bool is_error);
// {"cmd": tool.cmd} followed by the arguments' members (a repeated key replaced in place).
wrenwin::JsonValue make_app_command(const ToolSpec& tool, const wrenwin::JsonValue& arguments);

}  // namespace wren::mcp
