/*
 * Answers one line of JSON-RPC from an MCP client with one reply, or with empty text when none is
 * due. bridge_handle_rpc checks the message, bridge_answer picks the work by method name, and
 * bridge_call_tool checks a tool's arguments, sends the command over the bridge and wraps what
 * comes back. Replies are built with a null id; finish_reply then writes the request's own id text
 * over it, which relies on the order of members set in rpc_envelope. The methods are const and do
 * not require that initialize came first.
 */
#include "mcp/rpc.hpp"

#include <algorithm>

#include "foundation/text.hpp"
#include "mcp/channel.hpp"
#include "mcp/tool_schema.hpp"

namespace wren::mcp {
namespace {

using wrenwin::JsonValue;

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kBridgeTimeoutSeconds = 60;

// A fresh JsonValue is null until something is set on it, so the type is given by hand to get {}
// in the reply.
JsonValue empty_object() {
  JsonValue value;
  value.type = JsonValue::object_type;
  return value;
}

// The same goes for the list: nothing is appended, so without the type it would be written as null
// and not as [].
JsonValue empty_list_result(const char* key) {
  JsonValue result;
  JsonValue list;
  list.type = JsonValue::array_type;
  result.set(key, std::move(list));
  return result;
}

// ---- The id as it was written ----------------------------------------------------------------
// Read back as a number, an id would come back changed (1e400 as 0, 2^53 + 1 as 2^53): the
// reply carries the id's own text instead, found by a scan of the message, which has parsed.

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view json, std::size_t i) {
  while (i < json.size() && is_json_space(json[i])) ++i;
  return i;
}

// Past the string whose quotation mark is at `i`.
std::size_t skip_string(std::string_view json, std::size_t i) {
  // A backslash takes the next character with it, so an escaped quotation mark does not end the
  // string.
  for (++i; i < json.size() && json[i] != '"'; ++i)
    if (json[i] == '\\') ++i;
  // Without a closing mark this can lie beyond the end of the text, so callers compare or clamp it
  // before they cut.
  return i + 1;
}

// Past the value that starts at `i`.
std::size_t skip_value(std::string_view json, std::size_t i) {
  if (i < json.size() && json[i] == '"') return skip_string(json, i);
  // Counts open brackets without matching their kinds, which is enough for text that has parsed.
  // Brackets inside strings do not count, as strings are skipped whole.
  int depth = 0;
  while (i < json.size()) {
    const char c = json[i];
    if (c == '"') {
      i = skip_string(json, i);
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // A closing bracket at depth 0 belongs to the object around the value: in "5}" the value
      // ends before the bracket.
      if (depth == 0) break;
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || is_json_space(c))) {
      break;
    }
    ++i;
  }
  return i;
}

// The text of the object's last member named `key` (as find() picks it); empty when none.
std::string_view member_text(std::string_view json, std::string_view key) {
  // A UTF-8 byte order mark takes three bytes and is stepped over, or the opening brace would not
  // be found.
  std::size_t i = json.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  i = skip_space(json, i);
  if (i >= json.size() || json[i] != '{') return {};
  std::string_view found;
  for (i = skip_space(json, i + 1); i < json.size() && json[i] == '"';) {
    const std::size_t key_end = skip_string(json, i);
    // The inner skip reaches the colon, the + 1 passes it, and the outer skip finds the value. In
    // "id" : 7 that leads from the end of the key to the 7.
    const std::size_t value_start = skip_space(json, skip_space(json, key_end) + 1);
    if (value_start >= json.size()) break;
    JsonValue name;
    const bool named = JsonValue::parse(json.substr(i, key_end - i), &name) && name.text == key;
    i = skip_value(json, value_start);
    if (named) found = json.substr(value_start, i - value_start);
    i = skip_space(json, i);
    if (i < json.size() && json[i] == ',') i = skip_space(json, i + 1);
  }
  return found;
}

// The value's text without the white space between its tokens, which could hold line breaks.
std::string compact(std::string_view json) {
  std::string out;
  for (std::size_t i = 0; i < json.size();) {
    if (json[i] == '"') {
      // Strings are copied whole, with the spaces inside them; the end is clamped because
      // skip_string may pass the end of the text.
      const std::size_t end = std::min(skip_string(json, i), json.size());
      out.append(json.substr(i, end - i));
      i = end;
    } else {
      if (!is_json_space(json[i])) out.push_back(json[i]);
      ++i;
    }
  }
  return out;
}

// The reply line with the id's own text in place of the null it was written with, made valid
// UTF-8: an id or a name may hold ill-formed bytes, which become U+FFFD.
std::string finish_reply(std::string reply, std::string_view id_text) {
  // Must equal the start of what rpc_envelope produces, byte for byte; if it does not, the id
  // stays null. The last four characters are the word null, which is what gets replaced, so an id
  // of 1e400 goes back as 1e400.
  constexpr std::string_view kHead = R"({"jsonrpc":"2.0","id":null)";
  if (reply.starts_with(kHead)) reply.replace(kHead.size() - 4, 4, compact(id_text));
  return wren::to_utf8(wren::to_utf16(reply));
}

}  // namespace

const std::vector<std::string>& supported_protocol_versions() {
  // Newest first: bridge_initialize offers the first entry to a client that asks for a version not
  // in the list.
  static const std::vector<std::string> versions = {"2025-06-18", "2025-03-26", "2024-11-05",
                                                    "2024-10-07"};
  return versions;
}

// The version and the id have to be set first and in this order, since finish_reply looks for
// exactly that beginning.
JsonValue rpc_envelope(const JsonValue& id) {
  JsonValue reply;
  reply.set("jsonrpc", "2.0");
  reply.set("id", id);
  return reply;
}

std::string rpc_result(const JsonValue& id, JsonValue result) {
  JsonValue reply = rpc_envelope(id);
  reply.set("result", std::move(result));
  return reply.dump();
}

std::string rpc_error(const JsonValue& id, int code, const std::string& message) {
  JsonValue error;
  error.set("code", JsonValue(static_cast<double>(code)));
  error.set("message", message);
  JsonValue reply = rpc_envelope(id);
  reply.set("error", std::move(error));
  return reply.dump();
}

// Wraps text as the result of a tool call. A tool that failed is reported this way too, with
// isError set, so that the client sees the reason as output; JSON-RPC errors are kept for calls
// that could not be made.
JsonValue tool_result(std::string text, bool is_error) {
  JsonValue item;
  item.set("type", "text");
  item.set("text", std::move(text));
  JsonValue content;
  content.type = JsonValue::array_type;
  content.items.push_back(std::move(item));
  JsonValue result;
  result.set("content", std::move(content));
  result.set("isError", JsonValue(is_error));
  return result;
}

// The command is flat: the arguments stand beside "cmd" and not in an object of their own. A tool
// with cmd "star" and one argument zguid gives an object with the members cmd and zguid.
JsonValue make_app_command(const ToolSpec& tool, const JsonValue& arguments) {
  JsonValue command;
  command.set("cmd", tool.cmd);
  for (const auto& [key, value] : arguments.members) command.set(key, value);
  return command;
}

std::string rpc_parse_error() { return rpc_error(JsonValue(), kParseError, "Parse error"); }

// Empty text means that no reply may be sent; the caller has to tell it from a reply line.
std::string BridgeServer::bridge_handle_rpc(std::string_view line) const {
  JsonValue message;
  // Valid JSON that is not an object, such as a batch in an array, gets the same parse error, with
  // a null id.
  if (!JsonValue::parse(line, &message) || message.type != JsonValue::object_type) return rpc_parse_error();
  const JsonValue* method = message.find("method");
  // A message without a method, for example a response, is dropped without a reply even if it has
  // an id.
  if (method == nullptr || method->type != JsonValue::string_type) return {};
  const JsonValue* found = message.find("id");
  if (found == nullptr || found->type == JsonValue::null_type) return {};  // notifications, silently
  // JSON-RPC ids are strings or numbers; any other could not be matched to its reply.
  if (found->type != JsonValue::string_type && found->type != JsonValue::number_type)
    return rpc_error(JsonValue(), kInvalidRequest, "Invalid Request");
  const std::string_view id_text = member_text(line, "id");
  // If the scan finds no id text, null is written, so that the reply remains valid JSON.
  return finish_reply(bridge_answer(message, *method), id_text.empty() ? std::string_view("null") : id_text);
}

std::string BridgeServer::bridge_answer(const JsonValue& message, const JsonValue& method) const {
  const JsonValue id;  // filled in by the caller with the request's own text
  const JsonValue* given = message.find("params");
  // Missing params, or params given as an array, are treated as an empty object, so the handlers
  // can look up names without further checks.
  const JsonValue params = given != nullptr && given->type == JsonValue::object_type ? *given : empty_object();

  const std::string& name = method.text;
  if (name == "initialize") return rpc_result(id, bridge_initialize(params));
  if (name == "ping") return rpc_result(id, empty_object());
  if (name == "tools/list") {
    JsonValue result;
    result.set("tools", bridge_list_tools());
    return rpc_result(id, std::move(result));
  }
  if (name == "tools/call") {
    JsonValue result;
    int code = 0;
    std::string text;
    // False means that the call itself was wrong and becomes a JSON-RPC error; a tool that ran and
    // failed returns true and is sent as a result.
    if (!bridge_call_tool(params, result, code, text)) return rpc_error(id, code, text);
    return rpc_result(id, std::move(result));
  }
  if (name == "resources/list") return rpc_result(id, empty_list_result("resources"));
  if (name == "resources/templates/list") return rpc_result(id, empty_list_result("resourceTemplates"));
  if (name == "prompts/list") return rpc_result(id, empty_list_result("prompts"));
  return rpc_error(id, kMethodNotFound, "Method not found");
}

JsonValue BridgeServer::bridge_initialize(const JsonValue& params) const {
  const std::vector<std::string>& versions = supported_protocol_versions();
  // A supported version is echoed and any other gets the newest: "2024-11-05" comes back as it is,
  // while "2023-01-01" is answered with "2025-06-18".
  std::string negotiated = versions.front();
  const JsonValue* asked = params.find("protocolVersion");
  if (asked != nullptr && asked->type == JsonValue::string_type)
    for (const std::string& v : versions)
      if (asked->text == v) negotiated = v;

  JsonValue tools;
  tools.set("listChanged", JsonValue(true));
  JsonValue capabilities;
  capabilities.set("tools", std::move(tools));
  JsonValue info;
  info.set("name", "wrenfolio");
  info.set("title", "Wrenfolio");
  info.set("version", version);
  JsonValue result;
  result.set("protocolVersion", negotiated);
  result.set("capabilities", std::move(capabilities));
  result.set("serverInfo", std::move(info));
  return result;
}

JsonValue BridgeServer::bridge_list_tools() const {
  JsonValue list;
  list.type = JsonValue::array_type;
  for (const ToolSpec& tool : catalogue) {
    JsonValue annotations;
    // The hint is the reverse of `mutates`, so a tool that changes something has to be marked in
    // the catalogue or clients will be told that it only reads.
    annotations.set("readOnlyHint", JsonValue(!tool.mutates));
    annotations.set("openWorldHint", JsonValue(false));
    JsonValue entry;
    entry.set("name", tool.name);
    entry.set("description", tool.description);
    entry.set("inputSchema", tool.input_schema);
    entry.set("annotations", std::move(annotations));
    list.items.push_back(std::move(entry));
  }
  return list;
}

// Returns false with `code` and `message` set when the tool is unknown or its arguments do not fit
// the schema. Otherwise it returns true with `result` set, whether or not the tool succeeded.
bool BridgeServer::bridge_call_tool(const JsonValue& params, JsonValue& result, int& code,
                                    std::string& message) const {
  const JsonValue* given_name = params.find("name");
  const std::string name =
      given_name != nullptr && given_name->type == JsonValue::string_type ? given_name->text : std::string();
  const JsonValue* given_args = params.find("arguments");
  // Absent arguments count as an empty object, so the schema check reports what is required and
  // missing.
  const JsonValue arguments =
      given_args != nullptr && given_args->type == JsonValue::object_type ? *given_args : empty_object();

  const ToolSpec* tool = nullptr;
  for (const ToolSpec& candidate : catalogue)
    if (candidate.name == name) {
      tool = &candidate;
      break;
    }
  if (tool == nullptr) {
    code = kInvalidParams;
    message = "MCP error -32602: Tool " + name + " not found";
    return false;
  }

  // From here on the normalized arguments are used, both for the refinements and for the command,
  // not the ones received.
  JsonValue normalized;
  std::string issues;
  if (!validate_tool_arguments(tool->input_schema, arguments, &normalized, &issues)) {
    code = kInvalidParams;
    message = "MCP error -32602: Invalid arguments for tool " + name + ": " + issues;
    return false;
  }
  std::string failed_rules;
  if (!apply_refinements(tool->refinements, normalized, &failed_rules)) {
    // Rules beyond the schema fail as a tool result, unlike the schema errors above, and nothing
    // is sent to the application.
    result = tool_result(error_json(name + ": " + failed_rules).dump(), true);
    return true;
  }

  const std::string command = make_app_command(*tool, normalized).dump();
  // Without a bridge the outcome is a failure with a fixed message, so it takes the same path as a
  // bridge that reports an error.
  const BridgeOutcome outcome =
      bridge ? bridge(command, kBridgeTimeoutSeconds) : BridgeOutcome{false, kNoMailboxMessage};
  const JsonValue answer = outcome.ok ? read_app_answer(outcome.text) : error_json(outcome.text);
  const JsonValue* ok = answer.find("ok");
  // Only an explicit "ok": false marks an error; an answer without "ok", or with one that is not a
  // boolean, counts as success.
  const bool is_error = ok != nullptr && ok->type == JsonValue::bool_type && !ok->boolean;
  result = tool_result(answer.dump(), is_error);
  return true;
}

}  // namespace wren::mcp
