// The MCP tools the console server offers, read from "WrenfolioMCPTools.json" in an
// "automation" folder beside the program (or a resources folder above it). Each entry names a
// tool, its description, the JSON Schema of its arguments, the application command it runs,
// whether it changes notes and its refinements (tool_schema.hpp checks calls against them).
//
// The process-wide list is read once, on first use, and never changes afterwards: a changed
// file takes effect with the next process.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.hpp"

namespace wren::mcp {

// One tool of the catalogue.
struct ToolSpec {
  std::string name;
  std::string description;
  wrenwin::JsonValue input_schema;  // always an object
  std::string cmd;                  // the application command the tool runs
  bool mutates = false;
  wrenwin::JsonValue refinements;  // an array, or null
};

// The catalogue's entries in the file's order (repeated names all stay).
struct ToolCatalog {
  std::vector<ToolSpec> tools;

  // Empties the list, then reads and parses the file. On failure `*error`, when given, holds
  // "cannot read the tool catalog" or the parse failure, and the list stays empty.
  bool read_tool_catalog(const std::filesystem::path& path, std::string* error = nullptr);
  // Empties the list and fills it from the file's text. Fails with the JSON reader's message
  // or "the catalog has no "tools" array"; entries lacking a string "name", "description" or
  // "cmd" are skipped without one.
  bool parse_tool_catalog(std::string_view text, std::string* error = nullptr);
};

// The catalogue file beside the running program, or an empty path when no candidate place
// holds one.
std::filesystem::path find_tool_catalog();
// The same for a program at `exe` (a path free of links): the first of "automation/",
// "../resources/automation/", "../../resources/automation/" and
// "../../../resources/automation/" below its folder that holds a file (not a folder) named
// "WrenfolioMCPTools.json". The path comes back as built, ".." parts included.
std::filesystem::path find_tool_catalog_for(const std::filesystem::path& exe);

// The process-wide catalogue, read on the first call (safe when threads race); empty when the
// file is missing or unreadable.
const std::vector<ToolSpec>& tool_catalog_list();

}  // namespace wren::mcp
