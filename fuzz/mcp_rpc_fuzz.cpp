// Lines from outside MCP clients and texts from the mailbox: any line gets either no reply or
// exactly one JSON-RPC reply object, on one line and in valid UTF-8; any answer text reads as
// an object with a boolean "ok"; any presence record parses or is refused. The input is the
// line, the answer the bridge returns and the record all at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "mcp/bridge_client.hpp"
#include "mcp/console.hpp"
#include "mcp/rpc.hpp"

namespace {

const std::vector<wren::mcp::ToolSpec>& catalogue() {
  static const wren::mcp::ToolCatalog tools = [] {
    wren::mcp::ToolCatalog c;
    c.parse_tool_catalog(R"({"tools":[{"name":"t","description":"d","cmd":"get_note","inputSchema":
      {"type":"object","properties":{"zguid":{"type":"string"},"limit":{"type":"integer","minimum":1}}},
      "refinements":[{"test":{"not":{"equals":["limit",2]}},"message":"not 2"}]}]})");
    return c;
  }();
  return tools.tools;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using wrenwin::JsonValue;
  const auto text = wren::fuzz::as_bytes(data, size);

  const wren::mcp::BridgeServer server{catalogue(), "1.0 (2)", [&](const std::string&, int) {
                                         return wren::mcp::BridgeOutcome{size % 2 == 0, std::string(text)};
                                       }};
  const std::string reply = server.bridge_handle_rpc(wren::mcp::trim_line(text));
  if (!reply.empty()) {
    JsonValue parsed;
    wren::fuzz::check(JsonValue::parse(reply, &parsed) && parsed.type == JsonValue::object_type,
                      "a reply is one JSON object");
    wren::fuzz::check(reply.find('\n') == std::string::npos, "a reply is one line");
    wren::fuzz::check(wren::to_utf8(wren::to_utf16(reply)) == reply, "a reply is valid UTF-8");
  }

  const JsonValue answer = wren::mcp::read_app_answer(text);
  const JsonValue* ok = answer.find("ok");
  wren::fuzz::check(ok != nullptr && ok->type == JsonValue::bool_type, "an answer has a boolean ok");

  wren::mcp::HostRecord record;
  if (wren::mcp::parse_host_record(text, record)) wren::fuzz::check(record.pid != 0, "a valid record names a process");
  return 0;
}
