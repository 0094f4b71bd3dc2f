// The MCP client page: the configuration texts for awkward program paths, which must run or
// parse as written, and the page's rows and changes.
#include "dialogs/mcp_client_page.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "support/child_process.hpp"

namespace {

using namespace wren;

// Tests that name a program path install it through program(); the fixture removes it again after
// each test.
class McpPage : public ::testing::Test {
 protected:
  // Also runs after a failed ASSERT, so an installed path cannot carry over into the next test.
  void TearDown() override { mcp_page_testing::set_program(nullptr, nullptr); }
  // Both lambdas hold copies, because the page code calls them after this function has returned.
  void program(std::string path, bool packaged = false) {
    mcp_page_testing::set_program([path] { return path; }, [packaged] { return packaged; });
  }
};

// What a POSIX shell passes as the word after "--" of the pasted line.
std::string shell_word(const std::string& line) {
  wren::testing::ChildProcess sh;
  // The client's own name is replaced by a printer of its argument after "--".
  const std::string script = "claude() { shift 4; printf %s \"$1\"; }; " + line;
  EXPECT_TRUE(sh.start({"/bin/bash", "-c", script}));
  std::string out, err;
  sh.communicate("", out, err);
  sh.wait();
  return out;
}

TEST_F(McpPage, TextsForAwkwardPathsRunAndParseAsWritten) {
  // Each path holds something a shell or JSON treats specially: a space, a double quote, a
  // backslash, a command substitution, an apostrophe, backticks with an exclamation mark, and a
  // tab.
  const std::string paths[] = {
      "/opt/My Apps/wrenfolio",     "/home/a\"b/wrenfolio", "/home/a\\b/wrenfolio",
      "/home/$(touch x)/wrenfolio", "/home/it's/wrenfolio", "/home/`id`/w!x/wrenfolio",
      "/home/tab\there/wrenfolio",
  };
  for (const std::string& path : paths) {
    const std::string line = mcp_client_config_text(0, path);
    // rfind with position 0 tries only the start of the line, so this is a prefix test. The suffix
    // compared below is 12 characters long, its leading space included.
    EXPECT_EQ(line.rfind("claude mcp add wrenfolio -- ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 12), " --mcp-stdio") << line;
    // With the wrong quotes, $(touch x) or `id` would be executed and its output would replace
    // that part of the path.
    EXPECT_EQ(shell_word(line), path) << line;
    for (int client : {1, 2}) {
      wrenwin::JsonValue doc;
      // Stops the test on a parse failure, since the lookups below need a filled document.
      ASSERT_TRUE(wrenwin::JsonValue::parse(mcp_client_config_text(client, path), &doc))
          << mcp_client_config_text(client, path);
      // Client 1 keeps its servers under "mcpServers", client 2 under "servers".
      const wrenwin::JsonValue* top = doc.find(client == 1 ? "mcpServers" : "servers");
      ASSERT_TRUE(top && top->find("wrenfolio") && top->find("wrenfolio")->find("command"));
      EXPECT_EQ(top->find("wrenfolio")->find("command")->text, path);
    }
  }
  // A plain path keeps the double quotes; one with a shell character goes in single quotes.
  EXPECT_EQ(mcp_client_config_text(0, "/opt/My Apps/wrenfolio"),
            "claude mcp add wrenfolio -- \"/opt/My Apps/wrenfolio\" --mcp-stdio");
  // Nothing can be escaped inside single quotes, so the apostrophe closes them, follows as \' and
  // opens them again: '/a/it' then \' then 's$x'.
  EXPECT_EQ(mcp_client_config_text(0, "/a/it's$x"),
            "claude mcp add wrenfolio -- '/a/it'\\''s$x' --mcp-stdio");
}

TEST_F(McpPage, TheJsonTextsAreExactAndEscapeEveryControlByte) {
  EXPECT_EQ(mcp_client_config_text(1, "/a\"b\\c"),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"wrenfolio\": { \"command\": \"/a\\\"b\\\\c\", \"args\": [\"--mcp-stdio\"] }\n"
            "  }\n"
            "}");
  EXPECT_EQ(mcp_client_config_text(2, "/x"),
            "{\n"
            "  \"servers\": {\n"
            "    \"wrenfolio\": { \"type\": \"stdio\", \"command\": \"/x\", \"args\": "
            "[\"--mcp-stdio\"] }\n"
            "  }\n"
            "}");
  EXPECT_EQ(escape_for_json("\t\n\r\b\f\x01\x1f/é"), "\\t\\n\\r\\b\\f\\u0001\\u001f/é");
  // An index outside 0 to 2 gives an empty text here, whereas the page itself falls back to client
  // 0.
  EXPECT_EQ(mcp_client_config_text(3, "/x"), "");
  EXPECT_EQ(mcp_client_config_text(-1, "/x"), "");
}

TEST_F(McpPage, TheCommandIsThisCopy) {
  // A packaged copy is named by its bare command, and the path is left out.
  program("/opt/w/wrenfolio", true);
  EXPECT_EQ(mcp_client_config(0), "claude mcp add wrenfolio -- \"wrenfolio\" --mcp-stdio");
  program("/opt/w/wrenfolio");
  EXPECT_EQ(mcp_client_config(2), mcp_client_config_text(2, "/opt/w/wrenfolio"));
  program("");  // the path could not be read
  // The empty path still takes up a quoted word, so --mcp-stdio does not slide into the command's
  // place.
  EXPECT_EQ(mcp_client_config(0), "claude mcp add wrenfolio -- \"\" --mcp-stdio");
}

TEST_F(McpPage, HintsAndTheToolCountLine) {
  EXPECT_EQ(mcp_client_where_text(0), u"Run it in a terminal.");
  EXPECT_EQ(mcp_client_where_text(1),
            u"Goes in ~/.config/Claude/claude_desktop_config.json, then restart the client.");
  EXPECT_EQ(mcp_client_where_text(2),
            u"Goes in .vscode/mcp.json in the workspace, or in the user MCP configuration.");
  EXPECT_EQ(mcp_client_where_text(3), u"");
  // Zero, one and several tools each have their own wording.
  EXPECT_EQ(mcp_tool_count_line(0),
            u"The tool catalog is missing next to the app: no tools are exposed.");
  EXPECT_EQ(mcp_tool_count_line(1), u"1 tool — zt_commands lists what this build implements.");
  EXPECT_EQ(mcp_tool_count_line(21), u"21 tools — zt_commands lists what this build implements.");
}

TEST_F(McpPage, RowsAndChanges) {
  program("/opt/w/wrenfolio");
  DialogSpec spec;
  add_mcp_client_fields(spec);
  DialogValues values;
  // The handler works on these values, not on the spec, so the test changes and reads this copy.
  values.fields = spec.fields;
  ASSERT_EQ(values.fields.size(), 7u);
  EXPECT_EQ(values.text("mcp_config"), to_utf16(mcp_client_config_text(0, "/opt/w/wrenfolio")));
  EXPECT_TRUE(values.find("mcp_config")->read_only);
  EXPECT_EQ(values.find("mcp_config")->rows, 5);

  // Setting the selection alone updates nothing; the call with the field's key rewrites both the
  // text and the hint.
  values.find("mcp_client")->selected = 2;
  EXPECT_TRUE(mcp_client_field_changed(values, "mcp_client"));
  EXPECT_EQ(values.text("mcp_config"), to_utf16(mcp_client_config_text(2, "/opt/w/wrenfolio")));
  EXPECT_EQ(values.find("mcp_where")->label, mcp_client_where_text(2));
  values.find("mcp_client")->selected = 7;  // counts as client 0
  EXPECT_TRUE(mcp_client_field_changed(values, "mcp_client"));
  EXPECT_EQ(values.text("mcp_config"), to_utf16(mcp_client_config_text(0, "/opt/w/wrenfolio")));

  // No display here: the clipboard cannot be taken.
  EXPECT_TRUE(mcp_client_field_changed(values, "mcp_copy"));
  // The failure message takes the place of the hint label. The call still returns true, so the
  // result does not tell whether the copy worked.
  EXPECT_EQ(values.find("mcp_where")->label,
            u"The clipboard is busy: select the text above and copy it.");
  // True means the key belongs to this page. A foreign key gives false, and so does the bare
  // prefix "mcp".
  EXPECT_TRUE(mcp_client_field_changed(values, "mcp_config"));
  EXPECT_FALSE(mcp_client_field_changed(values, "reveal_data"));
  EXPECT_FALSE(mcp_client_field_changed(values, "mcp"));
}

}  // namespace
