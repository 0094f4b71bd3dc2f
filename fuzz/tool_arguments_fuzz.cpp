// Tool calls from outside clients: any catalogue text reads without a crash, and any schema,
// arguments and refinements ([schema, arguments, refinements] as one JSON text) give a
// verdict: an object when accepted, a message when refused.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "mcp/tool_catalog.hpp"
#include "mcp/tool_schema.hpp"

namespace {

bool has_blank_message(const wrenwin::JsonValue& refinements) {
  for (const auto& rule : refinements.items) {
    const wrenwin::JsonValue* text = rule.find("message");
    if (text && text->type == wrenwin::JsonValue::string_type && text->text.empty()) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using wrenwin::JsonValue;
  const auto text = wren::fuzz::as_bytes(data, size);

  wren::mcp::ToolCatalog catalog;
  std::string error;
  if (!catalog.parse_tool_catalog(text, &error))
    wren::fuzz::check(!error.empty(), "a failure says why");
  for (const auto& tool : catalog.tools)
    wren::fuzz::check(tool.input_schema.type == JsonValue::object_type,
                      "every schema is an object");

  JsonValue call;
  if (!JsonValue::parse(text, &call) || call.type != JsonValue::array_type) return 0;
  const JsonValue empty;
  const JsonValue& schema = call.array_size() > 0 ? call.array_at(0) : empty;
  const JsonValue& arguments = call.array_size() > 1 ? call.array_at(1) : empty;
  const JsonValue& refinements = call.array_size() > 2 ? call.array_at(2) : empty;

  JsonValue normalized;
  std::string message;
  if (wren::mcp::validate_tool_arguments(schema, arguments, &normalized, &message)) {
    wren::fuzz::check(normalized.type == JsonValue::object_type,
                      "accepted arguments are an object");
    wren::fuzz::check(message.empty(), "no message for accepted arguments");
    // A rule whose own message is "" says nothing; every other failed rule is named.
    if (!wren::mcp::apply_refinements(refinements, normalized, &message))
      wren::fuzz::check(!message.empty() || has_blank_message(refinements),
                        "a failed rule says why");
  } else {
    wren::fuzz::check(!message.empty(), "a refusal says why");
  }
  return 0;
}
