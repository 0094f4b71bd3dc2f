// Copy and paste through the real clipboard of the test's own X server.
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/app_window.hpp"
#include "app/command_registry.hpp"
#include "core/dialect/parse.hpp"
#include "anim/animator.hpp"
#include "editor/clipboard.hpp"
#include "editor/clipboard_html.hpp"
#include "mainview/edit_commands.hpp"
#include "foundation/text.hpp"
#include "main_view_notes_fixture.hpp"
#include "support/child_process.hpp"
#include "support/main_loop.hpp"
#include "support/temp_folder.hpp"

namespace wren {
namespace {

class ClipboardDisplay : public MainViewNotes {
 protected:
  static void SetUpTestSuite() {
    ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus on the test's X server
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void SetUp() override {
    MainViewNotes::SetUp();
    static const bool registered = (register_edit_commands(), true);
    (void)registered;
  }
  editor::Editor& show(AppWindow& record, const std::string& body) {
    const std::string id = create_note(body);
    record.id = 1;
    record.view = make_view(1);
    record.view->set_size(1100, 600, 1);
    wait_for_list(*record.view);
    MainView::EditorSlot& slot = open(*record.view, id);
    record.view->set_focus(MainView::focus_editor);
    return *slot.editor;
  }
  static void run(const char* id, AppWindow& record) {
    const AppCommand* command = find_command(id);
    ASSERT_TRUE(command && command->enabled && command->enabled(&record)) << id;
    command->run(record.id, &record);
  }
  // We own the clipboard first, so the next owner's targets are told from the last one's.
  static void own_clipboard() {
    static const GtkTargetEntry placeholder = {const_cast<gchar*>("x-wren-test-placeholder"), 0, 0};
    ASSERT_TRUE(gtk_clipboard_set_with_data(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &placeholder, 1,
        [](GtkClipboard*, GtkSelectionData*, guint, gpointer) {}, nullptr, nullptr));
    ASSERT_TRUE(testing::loop_until([] { return clipboard_offers("x-wren-test-placeholder"); },
                                    std::chrono::seconds(5)));
  }
  // xclip takes the clipboard with `bytes` under `target`, answering every other target with
  // the same bytes.
  static void offer_with_xclip(const testing::TempFolder& folder, const std::string& target,
                               const std::string& bytes) {
    testing::write_bytes(folder / "offer", bytes);
    const std::string command = "xclip -selection clipboard -t " + target + " -i '" +
                                (folder / "offer").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
};

TEST_F(ClipboardDisplay, ACopyPastesBackAndAProtectedNoteOffersTheHint) {
  AppWindow from;
  editor::Editor& source = show(from, "some **bold** words\n");
  source.select(0, 9);
  run("copy", from);
  EXPECT_FALSE(clipboard_offers("x-kde-passwordManagerHint"));
  from.view.reset();

  AppWindow to;
  editor::Editor& target = show(to, "\n");
  target.select(0, 0);
  run("paste", to);
  EXPECT_EQ(target.markdown(), u"some **bold**\n");
  EXPECT_EQ(target.undo_stack().undo.back().name, u"Paste");

  to.view->shown_slot()->unlocked_protected = true;
  target.select(0, 4);
  run("copy", to);
  EXPECT_TRUE(clipboard_offers("x-kde-passwordManagerHint"));
  run("copy-as-markdown", to);
  EXPECT_TRUE(clipboard_offers("x-kde-passwordManagerHint"));
  EXPECT_EQ(clipboard_text(), u"some");
}

// Runs the main loop until `done` holds; false when 5 s pass first.
bool iterate_until(const std::function<bool()>& done) {
  return testing::loop_until(done, std::chrono::seconds(5));
}

// A table as an office suite copies it: a whole document with its head, two columns, a link.
constexpr const char* kOfficeDocument =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n"
    "\t<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"/>\n\t<title></title>\n"
    "\t<meta name=\"generator\" content=\"LibreOffice 7.4.7.2 (Linux)\"/>\n"
    "\t<style type=\"text/css\">\n\t\tp { margin-bottom: 0.06in; background: transparent }\n"
    "\t\ta:link { color: #000080; text-decoration: underline }\n\t</style>\n</head>\n"
    "<body lang=\"en-US\" text=\"#000000\" link=\"#000080\" vlink=\"#800000\" dir=\"ltr\">\n"
    "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\">\n\t<col width=\"128*\"/>\n\n"
    "\t<col width=\"128*\"/>\n\n\t<thead>\n\t\t<tr valign=\"top\">\n"
    "\t\t\t<th width=\"50%\" style=\"border: none; padding: 0in\"><p>Planet</p>\n\t\t\t</th>\n"
    "\t\t\t<th width=\"50%\" style=\"border: none; padding: 0in\"><p>Moons</p>\n\t\t\t</th>\n"
    "\t\t</tr>\n\t</thead>\n\t<tbody>\n\t\t<tr valign=\"top\">\n"
    "\t\t\t<td width=\"50%\" style=\"border: none; padding: 0in\"><p><dfn>"
    "<a href=\"https://example.org/mars\">Mars</a></dfn></p>\n\t\t\t</td>\n"
    "\t\t\t<td width=\"50%\" style=\"border: none; padding: 0in\"><p>2</p>\n\t\t\t</td>\n"
    "\t\t</tr>\n\t\t<tr valign=\"top\">\n"
    "\t\t\t<td width=\"50%\" style=\"border: none; padding: 0in\"><p>Jupiter</p>\n\t\t\t</td>\n"
    "\t\t\t<td width=\"50%\" style=\"border: none; padding: 0in\"><p><font color=\"#000000\">95"
    "</font></p>\n\t\t\t</td>\n\t\t</tr>\n\t</tbody>\n</table>\n"
    "<p style=\"margin-top: 0in; margin-bottom: 0in\"><br/>\n\n</p>\n</body>\n</html>";
constexpr const char* kOfficeText = "Planet\tMoons\nMars\t2\nJupiter\t95\n";

// The same as a browser puts it: the page around the fragment markers, three columns.
constexpr const char* kBrowserPage =
    "<html><body>\n<!--StartFragment--><table class=\"wikitable\"><tbody><tr><th>Planet</th>"
    "<th>Moons</th><th>Rings</th></tr><tr><td><a href=\"https://example.org/mars\">Mars</a></td>"
    "<td>2</td><td>no</td></tr><tr><td>Saturn</td><td>146</td><td>yes</td></tr></tbody></table>"
    "<!--EndFragment-->\n</body>\n</html>";
constexpr const char* kBrowserText = "Planet\tMoons\tRings\nMars\t2\tno\nSaturn\t146\tyes";

// A bare fragment with the encoding in front, as other browsers copy.
constexpr const char* kBareFragment =
    "<meta charset='utf-8'><table><tbody><tr><td>Planet</td><td>Moons</td></tr><tr><td>"
    "<a href=\"https://example.org/mars\">Mars</a></td><td>2</td></tr></tbody></table>";

struct Table {
  std::vector<std::u16string> header;
  std::vector<std::vector<std::u16string>> rows;
};

// The visible cells of the one table block of `markdown`; none without exactly one.
std::optional<Table> table_of(const std::u16string& markdown) {
  std::optional<Table> table;
  for (const core::dialect::Block& block : core::dialect::parse(markdown)) {
    if (block.kind != core::dialect::BlockKind::table) continue;
    if (table) return std::nullopt;
    table.emplace();
    for (const auto& cell : block.header_cells()) table->header.push_back(cell.content.text);
    for (const auto& row : block.rows()) {
      auto& out = table->rows.emplace_back();
      for (const auto& cell : row) out.push_back(cell.content.text);
    }
  }
  return table;
}

// Tables copied by other programs paste as table blocks with their cells, whatever the HTML
// around them, with or without a text beside it, and never as markup.
TEST_F(ClipboardDisplay, APastedTableFromAnotherProgramIsATableBlock) {
  const Table two = {{u"Planet", u"Moons"}, {{u"Mars", u"2"}, {u"Jupiter", u"95"}}};
  const Table three = {{u"Planet", u"Moons", u"Rings"},
                       {{u"Mars", u"2", u"no"}, {u"Saturn", u"146", u"yes"}}};
  const Table bare = {{u"Planet", u"Moons"}, {{u"Mars", u"2"}}};
  struct Case {
    const char* what;
    // Target and content in the owner's order; an empty list: xclip offers text/html alone
    // and answers every other target with the same markup.
    std::vector<std::pair<std::string, std::string>> offers;
    std::string html_only;
    Table table;
  };
  const Case cases[] = {
      {"office document with text",
       {{"text/plain;charset=utf-8", kOfficeText},
        {"UTF8_STRING", kOfficeText},
        {"STRING", kOfficeText},
        {"text/html", kOfficeDocument}},
       "", two},
      {"browser page with text",
       {{"text/html", kBrowserPage},
        {"text/x-moz-url-priv", std::string("h\0t\0t\0p\0s\0:\0/\0/\0e\0x\0.\0o\0r\0g\0", 28)},
        {"UTF8_STRING", kBrowserText},
        {"text/plain;charset=utf-8", kBrowserText},
        {"text/plain", kBrowserText}},
       "", three},
      {"office document alone", {}, kOfficeDocument, two},
      {"bare fragment with text", {{"text/html", kBareFragment}, {"UTF8_STRING", "Planet\tMoons"}},
       "", bare},
      {"html with its encoding alone", {{"text/html;charset=utf-8", kBrowserPage}}, "", three},
  };
  testing::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(own_clipboard());

    testing::ChildProcess owner;
    std::string first_target;
    if (c.offers.empty()) {
      ASSERT_NO_FATAL_FAILURE(offer_with_xclip(folder, "text/html", c.html_only));
      first_target = "text/html";
    } else {
      std::vector<std::string> argv = {WREN_CLIPBOARD_OWNER};
      for (std::size_t i = 0; i < c.offers.size(); ++i) {
        const auto file = folder / ("offer" + std::to_string(i));
        testing::write_bytes(file, c.offers[i].second);
        argv.push_back(c.offers[i].first + "=" + file.string());
      }
      ASSERT_TRUE(owner.start(argv));
      std::string line;
      ASSERT_TRUE(owner.read_line(line, std::chrono::seconds(20)));
      ASSERT_EQ(line, "ready");
      first_target = c.offers.front().first;
    }
    ASSERT_TRUE(iterate_until([&] { return clipboard_offers(first_target.c_str()); }));

    AppWindow record;
    editor::Editor& note = show(record, "\n");
    note.select(0, 0);
    run("paste", record);
    const std::u16string markdown = note.markdown();
    EXPECT_EQ(markdown.find(u'<'), std::u16string::npos) << to_utf8(markdown);
    const std::optional<Table> table = table_of(markdown);
    ASSERT_TRUE(table) << to_utf8(markdown);
    EXPECT_EQ(table->header, c.table.header) << to_utf8(markdown);
    EXPECT_EQ(table->rows, c.table.rows) << to_utf8(markdown);
    record.view.reset();
  }
  // The last owner gives the clipboard back to us and ends.
  gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

std::string fixture(const char* name) {
  std::ifstream in(std::string(WREN_PASTE_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_TRUE(in.good()) << name;
  return bytes.str();
}

// Merged cells as a spreadsheet and a browser copy them: a cell spanning n columns or rows takes
// n cells, so every later cell stays under its header, and a line break in a cell is a space,
// as a pipe-table cell holds no line break. The pasted note is stored as the editor shows it.
TEST_F(ClipboardDisplay, PastedMergedCellsKeepEveryCellUnderItsHeader) {
  struct Case {
    const char* fixture;
    Table table;
  };
  const Case cases[] = {
      {"spreadsheet_merged_cells.html",
       {{u"Region", u"Q1", u"Q2", u"Total"},
        {{u"North", u"closed", u"", u"0"},
         {u"South and West", u"3", u"4", u"7"},
         {u"", u"5", u"6", u"11"}}}},
      {"browser_spanned_cells.html",
       {{u"Planet", u"Moons", u"", u"Rings"},
        {{u"Mars (red)", u"Phobos", u"Deimos", u"no"}, {u"", u"none named", u"", u"no"}}}},
  };
  testing::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    ASSERT_NO_FATAL_FAILURE(own_clipboard());
    ASSERT_NO_FATAL_FAILURE(offer_with_xclip(folder, "text/html", fixture(c.fixture)));
    ASSERT_TRUE(iterate_until([] { return clipboard_offers("text/html"); }));

    AppWindow record;
    editor::Editor& note = show(record, "\n");
    note.select(0, 0);
    run("paste", record);
    const std::u16string markdown = note.markdown();
    EXPECT_EQ(markdown.find(u'<'), std::u16string::npos) << to_utf8(markdown);
    const std::optional<Table> table = table_of(markdown);
    ASSERT_TRUE(table) << to_utf8(markdown);
    EXPECT_EQ(table->header, c.table.header) << to_utf8(markdown);
    EXPECT_EQ(table->rows, c.table.rows) << to_utf8(markdown);

    const std::string id = record.view->shown_slot()->note_id;
    record.view->save_all();
    settle_store();
    EXPECT_EQ(stored(id).markdown, to_utf8(markdown));
    record.view.reset();
  }
  gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

// A paste of megabytes leaves the window answering: the paste command returns before the note
// holds it, the main loop turns while it goes in, and what lands is what the paste makes at
// once, taken back by one Undo. HTML and plain text, as other programs offer them.
TEST_F(ClipboardDisplay, ABigPasteLandsWhileTheWindowKeepsAnswering) {
  std::string html, text;
  const std::string words = "The quick brown fox jumps over the lazy dog by the mill. ";
  for (int i = 0; html.size() < 1500000; ++i)
    html += "<p>Paragraph " + std::to_string(i) + ": <b>" + words + "</b>" + words + "</p>\n";
  for (int i = 0; text.size() < 1500000; ++i)
    text += "Line " + std::to_string(i) + "\t" + words + "\n";
  struct Case {
    const char* what;
    const char* target;
    const std::string& bytes;
  };
  const Case cases[] = {{"html", "text/html", html}, {"text", "UTF8_STRING", text}};
  testing::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(own_clipboard());
    ASSERT_NO_FATAL_FAILURE(offer_with_xclip(folder, c.target, c.bytes));
    ASSERT_TRUE(iterate_until([&] { return clipboard_offers(c.target); }));

    // What the paste makes when put in at once (xclip answers every target with its bytes).
    anim::Nanos clock = 0;
    anim::Animator animator{[&] { return clock; }};
    editor::Editor at_once{&animator};
    at_once.set_markdown(u"\n", false);
    at_once.select(0, 0);
    PastePlan plan = plan_paste(clipboard_lf(to_utf16(c.bytes)),
                                std::string(c.target) == "text/html" ? std::optional(c.bytes)
                                                                      : std::nullopt);
    if (!plan.blocks.empty())
      at_once.paste_blocks(std::move(plan.blocks), u"Paste");
    else
      at_once.paste_text(plan.text, u"Paste");
    const std::u16string expected = at_once.markdown();

    AppWindow record;
    editor::Editor& note = show(record, "\n");
    note.select(0, 0);
    const std::u16string before = note.markdown();
    run("paste", record);
    EXPECT_EQ(note.markdown(), before) << "the paste held the window until it was in";
    int turns = 0;
    // A ping each millisecond at the priority of the desktop's events, answered between slices.
    GSource* ping = g_timeout_source_new(1);
    g_source_set_callback(
        ping,
        [](gpointer count) -> gboolean {
          ++*static_cast<int*>(count);
          return G_SOURCE_CONTINUE;
        },
        &turns, nullptr);
    g_source_attach(ping, nullptr);
    const bool landed = testing::loop_until([&] { return note.markdown() == expected; },
                                            std::chrono::seconds(60));
    g_source_destroy(ping);
    g_source_unref(ping);
    ASSERT_TRUE(landed) << to_utf8(note.markdown().substr(0, 300));
    EXPECT_GT(turns, 1);
    run("undo", record);
    EXPECT_EQ(note.markdown(), before);
    record.view.reset();
  }
  gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

}  // namespace
}  // namespace wren
