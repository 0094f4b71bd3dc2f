/*
 * Builds the rows that show a client's configuration text and keeps them in step with the chosen
 * client. The text is made from the client's index and a command, which is the bare program name
 * when the search path leads to this very copy and its full path otherwise. A change of client
 * rewrites both text and hint, and a copy builds the text again from the current choice. Two
 * replaceable functions stand in for the path and the search-path check under test.
 */
#include "dialogs/mcp_client_page.hpp"

#include <glib.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "editor/clipboard.hpp"
#include "foundation/json.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "mcp/mailbox.hpp"
#include "mcp/tool_catalog.hpp"

namespace wren {

namespace {

constexpr const char* kProgramName = "wrenfolio";

// A function-local static is created on first use, so it does not depend on the order in which
// other files' globals are initialised.
std::function<std::string()>& exe_path_override() {
  static std::function<std::string()> f;
  return f;
}
std::function<bool()>& packaged_override() {
  static std::function<bool()> f;
  return f;
}

std::string program_path() {
  return exe_path_override() ? exe_path_override()() : mcp::exe_path_utf8();
}

// Resolves symbolic links and relative parts; empty when the path can't be resolved. realpath
// allocates the result with malloc, hence the free deleter.
std::string real_path(const char* path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// A copy installed where the search path finds it: the bare name then starts this very copy.
bool packaged() {
  if (packaged_override()) return packaged_override()();
  std::unique_ptr<gchar, decltype(&g_free)> found(g_find_program_in_path(kProgramName), &g_free);
  if (!found) return false;
  const std::string self = real_path(mcp::exe_path_utf8().c_str());
  // Both sides are resolved, so a link on the search path that points at this program counts as
  // the same copy. The check for empty keeps two failed lookups from comparing equal.
  return !self.empty() && self == real_path(found.get());
}

// No selection or an index outside 0..2 counts as client 0, so the callers always have a text to
// show.
int client_of(const DialogValues& values) {
  const int client = values.selected_index("mcp_client");
  return client >= 0 && client <= 2 ? client : 0;
}

// The characters that keep their meaning between double quotes in a POSIX shell (`!` in an
// interactive bash).
bool expands_in_double_quotes(char c) {
  return c == '$' || c == '"' || c == '`' || c == '\\' || c == '!';
}

}  // namespace

std::string escape_for_json(std::string_view text) { return wrenwin::json_escape(text); }

std::string quote_shell_word(const std::string& command) {
  bool plain = true;
  for (char c : command) plain = plain && !expands_in_double_quotes(c);
  if (plain) return "\"" + command + "\"";
  std::string out = "'";
  for (char c : command) {
    // A single quote can't be escaped within single quotes, so the word is closed, an escaped
    // quote is added and the word is opened again: it's $5 becomes 'it'\''s $5'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string mcp_client_config_text(int client, const std::string& command) {
  switch (client) {
    case 0: return "claude mcp add wrenfolio -- " + quote_shell_word(command) + " --mcp-stdio";
    case 1:
      // The command sits inside a JSON string, so its quotes and backslashes must be escaped or
      // the pasted text would not parse.
      return "{\n"
             "  \"mcpServers\": {\n"
             "    \"wrenfolio\": { \"command\": \"" +
             escape_for_json(command) +
             "\", \"args\": [\"--mcp-stdio\"] }\n"
             "  }\n"
             "}";
    case 2:
      return "{\n"
             "  \"servers\": {\n"
             "    \"wrenfolio\": { \"type\": \"stdio\", \"command\": \"" +
             escape_for_json(command) +
             "\", \"args\": [\"--mcp-stdio\"] }\n"
             "  }\n"
             "}";
    default: return {};
  }
}

std::string mcp_client_config(int client) {
  return mcp_client_config_text(client, packaged() ? std::string(kProgramName) : program_path());
}

std::u16string mcp_client_where_text(int client) {
  switch (client) {
    case 0: return wtr(u"Run it in a terminal.");
    case 1:
      return wtr(u"Goes in ~/.config/Claude/claude_desktop_config.json, then restart the client.");
    case 2:
      return wtr(u"Goes in .vscode/mcp.json in the workspace, or in the user MCP configuration.");
    default: return {};
  }
}

std::u16string mcp_tool_count_line(std::size_t tools) {
  if (tools == 0) return wtr(u"The tool catalog is missing next to the app: no tools are exposed.");
  return wtr_count(u"%d tool — zt_commands lists what this build implements.",
                   u"%d tools — zt_commands lists what this build implements.",
                   static_cast<std::int32_t>(tools));
}

void add_mcp_client_fields(DialogSpec& spec) {
  auto& rows = spec.fields;
  rows.push_back(DialogField::heading(wtr(u"MCP client")));
  rows.push_back(DialogField::choice("mcp_client", wtr(u"Client:"),
                                     {u"Claude Code", u"Claude Desktop", u"VS Code"}, 0));
  rows.push_back(DialogField::note(
      wtr(u"Keep Wrenfolio open while the client works. The client starts the server itself: there "
          u"is no Start button.")));
  // Text and hint start out for client 0, matching the choice row's initial index; change all
  // three together.
  rows.push_back(DialogField::text_area("mcp_config", wtr(u"Paste this into the client:"),
                                        to_utf16(mcp_client_config(0)), 5, true));
  rows.push_back(DialogField::button("mcp_copy", u"", wtr(u"Copy")));
  rows.push_back(DialogField::note("mcp_where", mcp_client_where_text(0)));
  rows.push_back(DialogField::note(mcp_tool_count_line(mcp::tool_catalog_list().size())));
}

// Returns true for a key starting with "mcp_" even when there is nothing to do, such as an edit of
// the text row itself, so the caller looks no further.
bool mcp_client_field_changed(DialogValues& values, const std::string& key) {
  if (key == "mcp_client") {
    const int client = client_of(values);
    values.set_text("mcp_config", to_utf16(mcp_client_config(client)));
    if (DialogField* where = values.find("mcp_where")) where->label = mcp_client_where_text(client);
    return true;
  }
  if (key == "mcp_copy") {
    // Copies freshly built text instead of reading the row back. The outcome replaces the location
    // hint, which returns when the client row is next handled.
    const bool copied = clipboard_set_text(to_utf16(mcp_client_config(client_of(values))));
    if (DialogField* where = values.find("mcp_where")) {
      where->label = copied ? wtr(u"Copied to the clipboard.")
                            : wtr(u"The clipboard is busy: select the text above and copy it.");
    }
    return true;
  }
  return key.rfind("mcp_", 0) == 0;
}

namespace mcp_page_testing {
void set_program(std::function<std::string()> exe_path, std::function<bool()> is_packaged) {
  exe_path_override() = std::move(exe_path);
  packaged_override() = std::move(is_packaged);
}
}  // namespace mcp_page_testing

}  // namespace wren
