/*
 * Finds the JSON file of tool definitions near the running program and turns it into a list of
 * ToolSpec. Control runs one way: the program's own location gives the candidate folders, the
 * first match is read, and its text is parsed entry by entry. The process-wide list runs that
 * chain once and keeps the outcome, so a failed search, read or parse leaves it empty for the life
 * of the process.
 */
#include "mcp/tool_catalog.hpp"

#include <cstdint>
#include <system_error>
#include <utility>

#include "foundation/files.hpp"
#include "mcp/mailbox.hpp"

namespace wren::mcp {

using wrenwin::JsonValue;

namespace {

// Far above any catalogue; only guards against reading a huge file by mistake.
constexpr std::uint64_t kCatalogCap = 16ull << 20;

const JsonValue* string_member(const JsonValue& entry, std::string_view key) {
  const JsonValue* member = entry.find(key);
  return member && member->type == JsonValue::string_type ? member : nullptr;
}

// {"type":"object","properties":{}}, "type" first.
JsonValue default_schema() {
  // Since "properties" is present, validate_schema_object passes on only the members it lists,
  // here none: a tool that falls back to this schema gets an empty argument object whatever the
  // call held.
  JsonValue schema;
  schema.set("type", "object");
  JsonValue properties;
  properties.type = JsonValue::object_type;
  schema.set("properties", std::move(properties));
  return schema;
}

}  // namespace

bool ToolCatalog::parse_tool_catalog(std::string_view text, std::string* error) {
  tools.clear();
  JsonValue root;
  std::string parse_error;
  if (!JsonValue::parse(text, &root, &parse_error)) {
    if (error) *error = std::move(parse_error);
    return false;
  }
  JsonValue* entries = root.find("tools");
  if (!entries || entries->type != JsonValue::array_type) {
    if (error) *error = "the catalog has no \"tools\" array";
    return false;
  }
  for (JsonValue& entry : entries->items) {
    const JsonValue* name = string_member(entry, "name");
    const JsonValue* description = string_member(entry, "description");
    const JsonValue* cmd = string_member(entry, "cmd");
    if (!name || !description || !cmd) continue;
    ToolSpec& tool = tools.emplace_back();
    tool.name = name->text;
    tool.description = description->text;
    tool.cmd = cmd->text;
    JsonValue* schema = entry.find("inputSchema");
    // Moved, not copied, because the parsed tree is dropped on return. A schema that is not an
    // object, such as true, gives way to the default, which keeps input_schema an object.
    tool.input_schema =
        schema && schema->type == JsonValue::object_type ? std::move(*schema) : default_schema();
    const JsonValue* mutates = entry.find("mutates");
    // Only a literal true counts: 1 or "true" leaves the flag false.
    tool.mutates = mutates && mutates->type == JsonValue::bool_type && mutates->boolean;
    JsonValue* refinements = entry.find("refinements");
    if (refinements && refinements->type == JsonValue::array_type)
      tool.refinements = std::move(*refinements);
  }
  return true;
}

bool ToolCatalog::read_tool_catalog(const std::filesystem::path& path, std::string* error) {
  // Cleared here as well, since a failed read returns before parse_tool_catalog can do it.
  tools.clear();
  const auto bytes = wren::core::read_file(path, kCatalogCap);
  if (!bytes.ok()) {
    // The reader's own reasons (missing, a folder, too large) all read the same to callers.
    if (error) *error = "cannot read the tool catalog";
    return false;
  }
  return parse_tool_catalog(bytes.value(), error);
}

std::filesystem::path find_tool_catalog_for(const std::filesystem::path& exe) {
  const std::string& text = exe.native();
  const std::size_t slash = text.rfind('/');
  // For "/opt/w/bin/app" the folder is "/opt/w/bin". A program at "/app" gives an empty folder,
  // which still makes a rooted path because each place starts with a slash.
  const std::string folder = slash == std::string::npos ? std::string(".") : text.substr(0, slash);
  for (const char* place : {"/automation/", "/../resources/automation/",
                            "/../../resources/automation/", "/../../../resources/automation/"}) {
    std::filesystem::path candidate = folder + place + "WrenfolioMCPTools.json";
    std::error_code ec;
    const auto status = std::filesystem::status(candidate, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status))
      return candidate;
  }
  return {};
}

std::filesystem::path find_tool_catalog() {
  const std::string exe = exe_path_utf8();
  if (exe.empty()) return {};
  return find_tool_catalog_for(exe);
}

const std::vector<ToolSpec>& tool_catalog_list() {
  static const ToolCatalog catalog = [] {
    ToolCatalog loaded;
    const std::filesystem::path path = find_tool_catalog();
    if (!path.empty()) loaded.read_tool_catalog(path);
    return loaded;
  }();
  return catalog.tools;
}

}  // namespace wren::mcp
