// The MCP client rows of the Preferences' Advanced section: the user picks a client and gets
// the exact text that registers this copy of the program in it, with a hint where the text goes
// and a Copy button. Outside clients start the tool server themselves; nothing here starts one.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "dialogs/form_model.hpp"

namespace wren {

// Appends the page's seven rows (client 0 selected).
void add_mcp_client_fields(DialogSpec& spec);
// Handles a changed row of the page; false for a key that is not the page's.
bool mcp_client_field_changed(DialogValues& values, const std::string& key);

// The configuration text of client 0..2 with the command that starts this copy; empty for any
// other index.
std::string mcp_client_config(int client);
// The configuration text of client 0..2 for `command`; lines joined by LF, none after the last.
std::string mcp_client_config_text(int client, const std::string& command);
// Where the text goes (translated); empty for an index outside 0..2.
std::u16string mcp_client_where_text(int client);
// The inside of a JSON string for `text`.
std::string escape_for_json(std::string_view text);
// `command` as one word of a POSIX shell line that runs as written when pasted: in double
// quotes, or in single quotes when it holds a character double quotes would still expand.
std::string quote_shell_word(const std::string& command);
// The line that counts the tools of the catalogue.
std::u16string mcp_tool_count_line(std::size_t tools);

namespace mcp_page_testing {
// Replaces the program's path and whether it is the copy "wrenfolio" on the search path finds;
// null restores.
void set_program(std::function<std::string()> exe_path, std::function<bool()> packaged);
}  // namespace mcp_page_testing

}  // namespace wren
