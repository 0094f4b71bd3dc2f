/*
 * Checks how the table or picture for a note's thumbnail is read and chosen. read_html_table turns
 * markup into a ThumbTable of header and rows, html_cell_text cleans the markup of one cell, and
 * thumb_source picks an image or a table out of a NotePackage. note_with builds those packages in
 * memory, so the tests need no files on disk and share no state.
 */
#include "core/store/thumb_source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace wren::core;
using Rows = std::vector<std::vector<std::string>>;
using Cells = std::vector<std::string>;

// Tag names match in either case. White space around a cell's text goes, and so do the three bytes
// in front of the 5.
TEST(HtmlTable, ReadsHeaderFromTheadAndBodyRows) {
  const ThumbTable t = read_html_table(
      "<TABLE><thead><tr><th>Name</th><th> Qty </th></tr></thead>"
      "<tbody><tr><td>Apples</td><td>3</td></tr><TR><TD>Pears</TD><td>\xEF\xBF\xBC"
      "5</td></TR></tbody></table>");
  EXPECT_EQ(t.header, (Cells{"Name", "Qty"}));
  EXPECT_EQ(t.rows, (Rows{{"Apples", "3"}, {"Pears", "5"}}));
}

TEST(HtmlTable, FirstRowOfHeaderCellsBecomesTheHeaderWithoutThead) {
  ThumbTable t = read_html_table("<tr><th>A</th><th>B</th></tr><tr><td>1</td></tr>");
  EXPECT_EQ(t.header, (Cells{"A", "B"}));
  EXPECT_EQ(t.rows, (Rows{{"1"}}));

  // One data cell is enough to make the first row an ordinary row, so the header stays empty and A
  // is kept as data.
  t = read_html_table("<tr><th>A</th><td>B</td></tr><tr><td>1</td></tr>");
  EXPECT_TRUE(t.header.empty());
  EXPECT_EQ(t.rows, (Rows{{"A", "B"}, {"1"}}));

  // A cell opened as a header cell may be closed as a data cell.
  t = read_html_table("<tr><th>A</td><td>B</th></tr>");
  EXPECT_EQ(t.rows, (Rows{{"A", "B"}}));
}

// A hidden header row is dropped altogether: H appears neither as the header nor among the rows.
// The style matches in either case, with white space after the colon and after other declarations.
TEST(HtmlTable, HiddenTheadGivesNoHeader) {
  for (const char* style : {"display:none", "DISPLAY: \t\nNone", "color:red; display:  none"}) {
    const ThumbTable t = read_html_table(std::string("<table><thead style=\"") + style +
                                         "\"><tr><th>H</th></tr></thead><tr><td>1</td></tr>"
                                         "<tr><td>2</td></tr></table>");
    EXPECT_TRUE(t.header.empty()) << style;
    EXPECT_EQ(t.rows, (Rows{{"1"}, {"2"}})) << style;
  }
  // "display:" outside the opening tag does not hide it.
  const ThumbTable shown = read_html_table(
      "<thead><tr><th>H</th></tr></thead><tr><td style=\"display:none\">1</td></tr>");
  EXPECT_EQ(shown.header, (Cells{"H"}));
}

// Tags go before entities are decoded, so "&lt;i&gt;" survives as "<i>". Decoding happens once:
// "&amp;lt;" ends as "&lt;", not "<". An empty "<>" and a "<" without a closing bracket are text,
// and "&copy;" is not among the six.
TEST(HtmlTable, CellTextDropsTagsAndDecodesSixEntities) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<b>word</b>", "word"},
      {"&amp;lt;", "&lt;"},
      {"a <> b", "a <> b"},
      {"x < y", "x < y"},
      {"&lt;i&gt; &quot;q&quot; &#39;s&#39;&nbsp;&copy;", "<i> \"q\" 's' &copy;"},
      {"  <span>\xEF\xBF\xBC padded</span>\n", "padded"},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(html_cell_text(html), text) << html;
}

TEST(HtmlTable, MalformedMarkupGivesFewerRowsNeverAnError) {
  EXPECT_EQ(read_html_table(""), ThumbTable{});
  EXPECT_EQ(read_html_table("<tr><td>open"), ThumbTable{});
  // The second cell is never closed, so only "a" counts, while the row itself is still read.
  EXPECT_EQ(read_html_table("<tr><td>a</td><td>unclosed</tr>").rows, (Rows{{"a"}}));
  EXPECT_EQ(read_html_table("<tr></tr>").header, Cells{});  // no cells: all header, empty
}

// Inputs built so that a search restarted from every match would take hours.
TEST(HtmlTable, CraftedMarkupReadsInLinearTime) {
  std::string theads;
  // No tag here is ever closed with ">", so each of the 200,000 starts invites a search to the end
  // of 1.2 million characters.
  for (int i = 0; i < 200'000; ++i) theads += "<thead";
  EXPECT_EQ(read_html_table(theads), ThumbTable{});

  const std::string cell = "<tr><td>" + std::string(1'000'000, '<') + "</td></tr>";
  const ThumbTable t = read_html_table(cell);
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0][0], std::string(1'000'000, '<'));

  std::string cells = "<tr>";
  // "</t" begins like a closing tag but is none, so every cell stays open up to the end of the
  // row.
  for (int i = 0; i < 200'000; ++i) cells += "<td></t";
  cells += "</tr>";
  EXPECT_EQ(read_html_table(cells), ThumbTable{});  // its one row has no cell
}

TEST(ThumbTable, BlankWhenEveryCellIsWhiteSpace) {
  EXPECT_TRUE(ThumbTable{}.is_blank());
  // Header and rows both count, and the three-byte sequence is white space just as the tab is.
  EXPECT_TRUE((ThumbTable{{" ", ""}, {{"\t", "\xE3\x80\x80"}}}.is_blank()));
  EXPECT_FALSE((ThumbTable{{" ", "x"}, {}}.is_blank()));
  EXPECT_FALSE((ThumbTable{{}, {{" "}, {"y"}}}.is_blank()));
}

// Both sides are multiplied by 200 / larger side, and only when that shrinks them: 10 x 400 halves
// to 5 x 200, while 150 x 100 stays. The smaller side is held at 1, so a very flat picture keeps a
// visible line.
TEST(ThumbnailSize, FitsTheLargerSideTo200) {
  EXPECT_EQ(thumbnail_size(1000, 10), (ThumbSize{200, 2}));
  EXPECT_EQ(thumbnail_size(1000, 1), (ThumbSize{200, 1}));
  EXPECT_EQ(thumbnail_size(150, 100), (ThumbSize{150, 100}));
  EXPECT_EQ(thumbnail_size(10, 400), (ThumbSize{5, 200}));
  EXPECT_EQ(thumbnail_size(1000, 2), (ThumbSize{200, 1}));  // 0.4 rounds down, held at 1
  EXPECT_EQ(thumbnail_size(400, 5), (ThumbSize{200, 3}));   // 2.5 rounds away from zero
  EXPECT_EQ(thumb_table_lines(), 3);
}

NotePackage note_with(std::string markdown, std::vector<std::string> files = {}) {
  NotePackage p;
  p.meta.id = "N";
  p.markdown = std::move(markdown);
  // The content names its own path, so a test can tell which file was picked.
  for (const std::string& f : files) p.files[f] = "bytes of " + f;
  return p;
}

// The table comes first but loses to an image. The first image has no file in the package, and the
// second reference is a link rather than an image although its file exists, so the photo in the
// list item is taken.
TEST(ThumbSourcePick, FirstPresentImageWinsOverEarlierTables) {
  const auto source =
      thumb_source(note_with("| A | B |\n| --- | --- |\n| 1 | 2 |\n\n"
                             "See ![gone](attachments/missing.png) and [doc](attachments/d.png)\n\n"
                             "- item ![photo](attachments/p.jpg)\n",
                             {"attachments/d.png", "attachments/p.jpg"}));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->kind, 0);
  EXPECT_EQ(source->image_path, "attachments/p.jpg");
  EXPECT_EQ(source->image, "bytes of attachments/p.jpg");
}

// The image inside the table cell has its file, yet it does not qualify, and its cell reads as
// empty. A row may have more cells than the header: "c | d | e" keeps all three.
TEST(ThumbSourcePick, FirstTableWhenNoImageQualifies) {
  auto source = thumb_source(note_with(
      "# Title\n\nName | \xEF\xBF\xBC Qty\n --- | ---\n![x](attachments/x.png) | 2\nc | d | e\n",
      {"attachments/x.png"}));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->kind, 1);
  EXPECT_EQ(source->table.header, (Cells{"Name", "Qty"}));
  EXPECT_EQ(source->table.rows, (Rows{{"", "2"}, {"c", "d", "e"}}));

  // The fenced HTML table stands before the pipe table and so is the first table.
  source = thumb_source(note_with(
      "Intro\n\n```wrenfolio-table t1\n<table><tr><th>H</th></tr><tr><td>v</td></tr></table>\n"
      "```\n\n| A |\n| --- |\n"));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->kind, 1);
  EXPECT_EQ(source->table, (ThumbTable{{"H"}, {{"v"}}}));

  // An HTML table decides even when nothing can be read from it.
  source = thumb_source(note_with("```wrenfolio-table t1\nnot html\n```\n\n| A |\n| --- |\n"));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->table, ThumbTable{});
}

// Spaces outside the outer bars do not matter, and the closing bar may be missing: "|  | x" gives
// an empty cell and "x".
TEST(ThumbSourcePick, OuterBarsOfATableRowAreNotCells) {
  const auto source = thumb_source(note_with(
      "| Day | High | Low |\n| --- | --- | --- |\n  | Mon |  | 3 |  \n|  | x\n"));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->table.header, (Cells{"Day", "High", "Low"}));
  // An empty cell inside the row stays.
  EXPECT_EQ(source->table.rows, (Rows{{"Mon", "", "3"}, {"", "x"}}));
}

// A cell's "\|" is a pipe kept in its cell: the preview shows the pipe, as the table page does.
TEST(ThumbSourcePick, AnEscapedPipeShowsAsThePipe) {
  const auto source = thumb_source(note_with("| cmd \\| x | b |\n| --- | --- |\n| ls \\| wc | a \\|\\| b |\n"));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->table.header, (Cells{"cmd | x", "b"}));
  EXPECT_EQ(source->table.rows, (Rows{{"ls | wc", "a || b"}}));
}

TEST(ThumbSourcePick, NothingForLockedBodilessOrPlainNotes) {
  NotePackage locked = note_with("![p](attachments/p.png)", {"attachments/p.png"});
  // A default LockInfo is enough: that a lock is present decides, although the image is there.
  locked.meta.lock = LockInfo{};
  EXPECT_FALSE(thumb_source(locked));
  NotePackage bodiless = note_with("", {"attachments/p.png"});
  bodiless.markdown.reset();
  EXPECT_FALSE(thumb_source(bodiless));
  EXPECT_FALSE(
      thumb_source(note_with("Just text with [file](attachments/f.txt)\n", {"attachments/f.txt"})));
}

}  // namespace
