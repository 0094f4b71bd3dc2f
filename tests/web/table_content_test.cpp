// The table editor's content: a block to editor HTML and back, the tag scanner and cell reader,
// and the table an export reads from an embed.
#include "web/table_content.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "foundation/text.hpp"

namespace {

using namespace wren::web;
using wren::core::dialect::Block;
using wren::core::dialect::BlockKind;
using wren::core::dialect::EmbedKind;
using wren::core::dialect::InlineKind;
using wren::core::dialect::InlineRun;
using wren::core::dialect::InlineText;

// EXPECT only records a wrong count and goes on; at(0) then throws if there is no block at all.
// The message narrows each UTF-16 unit to a char, so it is readable for ASCII input only.
Block parse_one(std::u16string_view markdown) {
  auto blocks = wren::core::dialect::parse(markdown);
  EXPECT_EQ(blocks.size(), 1u) << std::string(markdown.begin(), markdown.end());
  return blocks.at(0);
}

std::u16string markdown_of(const Block& block) {
  return wren::core::dialect::block_to_markdown(block);
}

// Sets the runs directly, without parsing, so a test can pass runs that overlap, are empty or
// reach outside the text.
InlineText styled(std::u16string text, std::vector<InlineRun> runs) {
  InlineText t(std::move(text));
  t.runs = std::move(runs);
  return t;
}

// Offsets count UTF-16 units and the end is exclusive: on "ab", 1 to 2 covers just "b".
InlineRun run(InlineKind kind, std::int32_t start, std::int32_t end) {
  InlineRun r;
  r.kind = kind;
  r.start = start;
  r.end = end;
  return r;
}

// A cell div as the table page writes it, with extra attribute text.
std::u16string cell(std::u16string_view html, std::u16string_view extra = u"") {
  // The cell's HTML goes in unescaped, and the extra text lands right after the class attribute,
  // so it has to begin with a space.
  return u"<td><div contenteditable=\"true\" class=\"editor_table_cell\"" + std::u16string(extra) +
         u">" + std::u16string(html) + u"</div></td>";
}
// Unlike the header that table_editor_html writes, this one has no contenteditable attribute;
// parse_table_html reads both.
std::u16string header(std::u16string_view html, std::u16string_view extra = u"") {
  return u"<th><div class=\"editor_table_header\"" + std::u16string(extra) + u">" +
         std::u16string(html) + u"</div></th>";
}
std::u16string table(std::u16string_view head, std::u16string_view body,
                     std::u16string_view thead_attributes = u"") {
  // The header cells are wrapped in a row here, but the body is not: callers bring their own <tr>.
  return u"<table><thead" + std::u16string(thead_attributes) + u"><tr>" + std::u16string(head) +
         u"</tr></thead><tbody>" + std::u16string(body) + u"</tbody></table>";
}

// ---- Block to editor HTML ---------------------------------------------------------------------

TEST(InlineToHtml, TagsAroundEscapedText) {
  // Tags nest by where runs start, not by their order in the list: italic 1 to 2 comes first, yet
  // bold 0 to 2 opens outside it. Offsets are clipped to the text, so -3 to 99 covers "ab", and an
  // empty run writes no tag. Underline and link runs leave only their text here;
  // table_html_for_block is what keeps their Markdown.
  const struct {
    InlineText in;
    std::u16string out;
  } cases[] = {
      {InlineText(u"a<b&c>"), u"a&lt;b&amp;c&gt;"},
      {styled(u"ab", {run(InlineKind::italic, 1, 2), run(InlineKind::bold, 0, 2)}),
       u"<strong>a<i>b</i></strong>"},
      {styled(u"ab", {run(InlineKind::bold, 0, 1), run(InlineKind::italic, 1, 2)}),
       u"<strong>a</strong><i>b</i>"},
      {styled(u"ab", {run(InlineKind::strikethrough, -3, 99)}), u"<strike>ab</strike>"},
      {styled(u"ab", {run(InlineKind::bold, 1, 1)}), u"ab"},
      {styled(u"ab", {run(InlineKind::underline, 0, 2), run(InlineKind::link, 0, 1)}), u"ab"},
      {styled(u"x", {run(InlineKind::code, 0, 1)}),
       u"<div style=\"background-color:lightgray\" >x</div>"},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_to_html(c.in), c.out);
}

TEST(TableEditorHtml, ExactBytes) {
  // Compared byte for byte, down to the two spaces after "<table". An empty cell still gets its
  // div.
  EXPECT_EQ(table_editor_html({u"h"}, {{u"c", u""}}),
            u"<table  class=\"editor_table\"><thead><tr><th><div class=\"editor_table_header\" "
            u"contenteditable=\"true\">h</div></th></tr></thead><tbody><tr><td height=\"1px\" "
            u"width=\"1px\"><div contenteditable=\"true\" class=\"editor_table_cell\">c</div></td>"
            u"<td height=\"1px\" width=\"1px\"><div contenteditable=\"true\" "
            u"class=\"editor_table_cell\"></div></td></tr></tbody></table>");
}

TEST(TableHtmlForBlock, HeadersAsSourceBodiesStyled) {
  const Block b = parse_one(u"**H** | <u>x</u> | c\n--- | --- | ---\n**b** | <u>u</u> | `<`");
  // The header keeps its Markdown signs as escaped text, while the body is turned into tags. The
  // underlined cell becomes a span that shows "u" and carries its Markdown percent-encoded in
  // data-md, from which table_from_html can restore it.
  EXPECT_EQ(table_html_for_block(b),
            table_editor_html({u"**H**", u"&lt;u&gt;x&lt;/u&gt;", u"c"},
                              {{u"<strong>b</strong>",
                                u"<span class=\"editor_table_source\" "
                                u"data-md=\"%3Cu%3Eu%3C/u%3E\">u</span>",
                                u"<div style=\"background-color:lightgray\" >&lt;</div>"}}));
  // A table embed already holds HTML and returns it unchanged; a chart embed has no table to show,
  // so the result is empty.
  EXPECT_EQ(table_html_for_block(Block::embed(EmbedKind::table, u"k", u"<table>", {})),
            u"<table>");
  EXPECT_EQ(table_html_for_block(Block::embed(EmbedKind::chart, u"k", u"a,b", {})),
            std::nullopt);
}

// A "\|" keeps a pipe in its cell: the page shows the pipe alone, in every kind of cell; other
// backslashes show as they stand.
TEST(TableHtmlForBlock, AnEscapedPipeShowsAsThePipe) {
  // In these literals two backslashes stand for one. The second cell of the first body row
  // therefore ends in two backslashes and a pipe, and the page shows one backslash and the pipe:
  // only the backslash directly before the pipe is taken away.
  const Block b = parse_one(
      u"| a \\| b | **h** \\| [l](https://e.com/x\\|y) |\n| --- | --- |\n"
      u"| ls \\| wc | `a\\|b` \\* c:\\\\ \\\\| |\n"
      u"| ![p](https://e.com/p.png) x\\|y | [t](https://e.com) \\| <u>u</u> |");
  // Reading the page back with the cell reader lets the checks compare single cells instead of the
  // whole HTML.
  const TableHtml page = parse_table_html(*table_html_for_block(b));
  EXPECT_EQ(page.header, (std::vector<std::u16string>{u"a | b",
                                                      u"**h** | [l](https://e.com/x|y)"}));
  ASSERT_EQ(page.rows.size(), 2u);
  EXPECT_EQ(page.rows[0], (std::vector<std::u16string>{
                              u"ls | wc",
                              u"<div style=\"background-color:lightgray\" >a|b</div> \\* "
                              u"c:\\\\ \\|"}));
  // An image stays as Markdown source in a body cell, with its pipe unescaped like any other text.
  EXPECT_EQ(page.rows[1][0], u"![p](https://e.com/p.png) x|y");
  // One span covers the whole cell, the link, the pipe and the underlined text together. Only its
  // visible end is searched for, as the encoded Markdown stands before it.
  EXPECT_NE(page.rows[1][1].find(u"\">t | u</span>"), std::u16string::npos)
      << wren::core::narrow(page.rows[1][1]);
}

// ---- Tags and cells ----------------------------------------------------------------------------

TEST(NextTag, SkipsNamelessAndStopsAtUnclosed) {
  // "<!", "< " and "<>" have no name and are passed over. The div starts at 10 and its ">" is at
  // 22, so the end is 23, one past the tag. Names come back in lower case; attribute text keeps
  // its case and its leading space.
  const std::u16string text = u"a <! < <> <Div Class=x>b</TD >";
  const auto div = next_tag(text, 0);
  ASSERT_TRUE(div);
  EXPECT_EQ(*div, (Tag{10, 23, false, u"div", u" Class=x"}));
  EXPECT_EQ(next_tag(text, div->end), (Tag{24, 30, true, u"td", u" "}));
  EXPECT_EQ(next_tag(text, 30), std::nullopt);
  // A tag runs to the first ">", so a second "<" before it is just attribute text.
  EXPECT_EQ(next_tag(u"<p x <b>", 0), (Tag{0, 8, false, u"p", u" x <b"}));
  EXPECT_EQ(next_tag(u"<p x", 0), std::nullopt);
  EXPECT_EQ(next_tag(u"x <p", 0), std::nullopt);
  // The search starts inside "<p>", behind its "<", so that tag is not found, and "<b" is never
  // closed.
  EXPECT_EQ(next_tag(u"<p> <b", 1), std::nullopt);
}

TEST(HasAttribute, NeedsAnAssignment) {
  // The name must be followed by "=", with white space allowed between, and letter case is
  // ignored. A hyphen before it counts as a word boundary, so data-style matches "style", but
  // xalign does not match "align". The same word inside a quoted value is no match.
  const struct {
    std::u16string attributes;
    std::u16string name;
    bool found;
  } cases[] = {
      {u" style = \"x\"", u"style", true},   {u" STYLE=x", u"style", true},
      {u" data-style=1", u"style", true},    {u" align", u"align", false},
      {u" aligned=1", u"align", false},      {u" xalign=1", u"align", false},
      {u" class=\"style\"", u"style", false}, {u" align\n\t=1", u"align", true},
      {u"", u"align", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_attribute(c.attributes, c.name), c.found);
}

TEST(InnerDiv, NestedAndUnclosed) {
  const std::u16string text = u"<div>a<div>b</div>c</DIV>d";
  // The start, 5, lies just behind the opening "<div>". Each inner div is counted, so the first
  // "</div>" closes the nested one and the second, in any case, ends the search. The returned
  // position, 25, is behind that closing tag.
  EXPECT_EQ(inner_div(text, 5), std::make_pair(std::u16string_view(u"a<div>b</div>c"),
                                               std::size_t{25}));
  // Without a closing tag the rest of the text is the content, and the position is its end, 7.
  EXPECT_EQ(inner_div(u"a<div>b", 0), std::make_pair(std::u16string_view(u"a<div>b"),
                                                     std::size_t{7}));
}

TEST(ParseTableHtml, CellsRowsAndPlainFlag) {
  // A div with the cell class inside a header belongs to that header's content and does not become
  // a cell. Rows may differ in length; the reader does not pad them.
  const auto t = parse_table_html(table(header(u"H<div class=\"editor_table_cell\">x</div>"),
                                        u"<tr>" + cell(u"a") + u"</tr><tr>" + cell(u"b") +
                                            cell(u"c") + u"</tr>"));
  EXPECT_TRUE(t.plain);
  EXPECT_EQ(t.header, std::vector<std::u16string>{u"H<div class=\"editor_table_cell\">x</div>"});
  EXPECT_EQ(t.rows, (std::vector<std::vector<std::u16string>>{{u"a"}, {u"b", u"c"}}));

  // Each entry breaks the plain flag in one way: a style or align attribute on a cell or header,
  // the selected-cell id, a hidden head in any letter case, or a cell outside the body rows. The
  // cells themselves can still be read.
  const std::u16string not_plain[] = {
      table(header(u"H"), u"<tr>" + cell(u"a", u" style=\"color:red\"") + u"</tr>"),
      table(header(u"H", u" align=\"center\""), u"<tr>" + cell(u"a") + u"</tr>"),
      table(header(u"H"), u"<tr>" + cell(u"a", u" id=\"editor_table_cell_selected\"") + u"</tr>"),
      table(header(u"H"), u"<tr>" + cell(u"a") + u"</tr>", u" style=\"DISPLAY: None\""),
      table(header(u"H") + cell(u"early"), u"<tr>" + cell(u"a") + u"</tr>"),
  };
  for (const auto& html : not_plain) EXPECT_FALSE(parse_table_html(html).plain);
  // A cell before any row is dropped.
  EXPECT_EQ(parse_table_html(not_plain[4]).rows, (std::vector<std::vector<std::u16string>>{{u"a"}}));
}

TEST(CellHtmlToMarkdown, Cases) {
  // An empty result means that the HTML has no one-line Markdown form, and the caller then keeps
  // an embed. The text is trimmed, and a single <br> at the end is dropped, while a second one or
  // one between text is refused. Entities are decoded once, so "&amp;nbsp;" gives "&nbsp;" and not
  // a space. A bare span vanishes, but one with an attribute is refused, and "<" without a closing
  // ">" stays text.
  const struct {
    std::u16string html;
    std::optional<std::u16string> md;
  } cases[] = {
      {u"", u""},
      {u"  a  ", u"a"},
      {u"a<br>", u"a"},
      {u"a<br/>  \n", u"a"},
      {u"a< BR / >", u"a"},
      {u"a<br>\t", u"a"},
      {u"a<br><br>", std::nullopt},
      {u"a<br>b", std::nullopt},
      {u"a<br\t>", std::nullopt},
      // A pipe is stored after a backslash, which keeps it in its cell; one typed after a
      // backslash gets one more.
      {u"a|b", u"a\\|b"},
      {u"ls \\| wc", u"ls \\\\| wc"},
      {u"|a", u"\\|a"},
      {u"<div style=\"background-color:lightgray\">a \\| b</div>", u"`a \\\\| b`"},
      {u"<div style=\"background-color:lightgray\">a | b</div>", u"`a \\| b`"},
      {u"a | b \\* c:\\\\", u"a \\| b \\* c:\\\\"},
      {u"a\nb", std::nullopt},
      {u"<b>x</b> <EM>y</EM> <strong>z</strong> <i>w</i>", u"**x** *y* **z** *w*"},
      {u"<s>x</s><del>y</del><strike>z</strike>", u"~~x~~~~y~~~~z~~"},
      {u"&lt;u&gt;x", u"<u>x"},
      {u"&amp;nbsp;", u"&nbsp;"},
      {u"<u>x</u>", u"<u>x</u>"},
      {u"<span>x</span><span \t>y</span>", u"xy"},
      {u"<span class=\"a\">x</span>", std::nullopt},
      {u"<div style=\"background-color:lightgray\">c</div>", u"`c`"},
      {u"<div style=\"background-color:LIGHTGRAY\">c</div>", std::nullopt},
      {u"<div>c</div>", std::nullopt},
      {u"<img src=x>", std::nullopt},
      {u"a <p", u"a <p"},
      {u"a <! b", u"a <! b"},
      {u"a * b", u"a * b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cell_html_to_markdown(c.html), c.md) << std::string(c.html.begin(), c.html.end());
}

// ---- Editor HTML to block ----------------------------------------------------------------------

TEST(TableFromHtml, DefaultTable) {
  // There is no earlier block to take a delimiter row or spacing from. The name "k" would be used
  // only if the result were an embed.
  const Block b = table_from_html(default_table_html(), nullptr, u"k");
  ASSERT_EQ(b.kind, BlockKind::table);
  EXPECT_EQ(markdown_of(b),
            u"Header 1 | Header 2 | Header 3\n--- | --- | ---\n  |   |  \n  |   |  \n  |   |  ");
  // A table built from HTML has no place in a source text, which -1 marks at both ends.
  EXPECT_EQ(b.source_start, -1);
  EXPECT_EQ(b.source_end, -1);
}

TEST(TableFromHtml, WhatMarkdownCannotHoldBecomesAnEmbed) {
  const std::u16string body = u"<tr>" + cell(u"a") + cell(u"b") + cell(u"c") + u"</tr>";
  const std::u16string heads = header(u"x") + header(u"y") + header(u"z");
  // In order: a styled cell, a hidden head, a line break inside a cell, no body rows, no header
  // cells, a single column, and no table at all. The first one also leaves its row unclosed.
  const std::u16string embeds[] = {
      table(heads, u"<tr>" + cell(u"a", u" style=\"color:red\"") + cell(u"b") + cell(u"c")),
      table(heads, body, u" style=\"display:none\""),
      table(heads, u"<tr>" + cell(u"a<br>b") + cell(u"b") + cell(u"c") + u"</tr>"),
      table(heads, u""),
      table(u"", body),
      table(header(u"x"), u"<tr>" + cell(u"a") + u"</tr>"),  // one column is no Markdown table
      u"<p>x</p>",
  };
  for (const auto& html : embeds) {
    const Block b = table_from_html(html, nullptr, u"n1");
    // The embed holds the HTML exactly as given, so nothing that Markdown cannot express is lost.
    EXPECT_EQ(b, Block::embed(EmbedKind::table, u"n1", html, {}));
  }
}

TEST(TableFromHtml, KeepsTheDelimiterRowWhileTheColumnsStay) {
  const Block aligned = parse_one(u"a | b | c\n:--- | :---: | ---:\n1 | 2 | 3");
  const std::u16string same = table_editor_html({u"a", u"b", u"c"}, {{u"9", u"8", u"7"}});
  // Three columns before and after: the alignments stay although every body cell changed.
  EXPECT_EQ(markdown_of(table_from_html(same, &aligned, u"n")),
            u"a | b | c\n:--- | :---: | ---:\n9 | 8 | 7");
  const std::u16string wider = table_editor_html({u"a", u"b", u"c", u"d"}, {{u"1", u"2", u"3", u"4"}});
  // With a fourth column the old delimiters no longer fit, so the whole row is written anew,
  // without alignment.
  EXPECT_EQ(markdown_of(table_from_html(wider, &aligned, u"n")),
            u"a | b | c | d\n--- | --- | --- | ---\n1 | 2 | 3 | 4");
  // Two columns: "--- | ---" would be no delimiter row.
  const std::u16string narrower = table_editor_html({u"a", u"c"}, {{u"1", u"3"}});
  const Block two = table_from_html(narrower, &aligned, u"n");
  ASSERT_EQ(two.kind, BlockKind::table);
  // The space before the first "---" is what lets this two-column row be read as a delimiter.
  EXPECT_EQ(markdown_of(two), u"a | c\n --- | ---\n1 | 3");
}

TEST(TableFromHtml, OuterPipesMakeNoColumns) {
  // Outer pipes must not count as extra empty cells at either side, while the empty last cell of
  // the body row must still count as one.
  const Block day = parse_one(u"| Day | High | Low |\n| :-- | --- | --- |\n| Mon | 5 |  |");
  const auto html = table_html_for_block(day);
  ASSERT_TRUE(html);
  const TableHtml read = parse_table_html(*html);
  EXPECT_EQ(read.header, (std::vector<std::u16string>{u"Day", u"High", u"Low"}));
  EXPECT_EQ(read.rows, (std::vector<std::vector<std::u16string>>{{u"Mon", u"5", u""}}));
  EXPECT_EQ(markdown_of(table_from_html(*html, &day, u"n")),
            u"| Day | High | Low |\n| :-- | --- | --- |\n| Mon | 5 |  |");

  const std::u16string deleted = table_editor_html({u"Day", u"Low"}, {{u"Mon", u"1"}});
  const Block two = table_from_html(deleted, &day, u"n");
  ASSERT_EQ(two.kind, BlockKind::table);
  // Deleting a column resets the ":--" alignment, but the outer pipes of the earlier block are
  // kept. With them the delimiter row needs no leading space.
  EXPECT_EQ(markdown_of(two), u"| Day | Low |\n| --- | --- |\n| Mon | 1 |");
}

TEST(TableFromHtml, EmbedKeepsItsName) {
  // The earlier block decides the name here: "fresh" is only for an embed that has none yet.
  const Block k1 = Block::embed(EmbedKind::table, u"k1", u"<table>…</table>", {});
  const Block plain = table_from_html(table_editor_html({u"a", u"b", u"c"}, {{u"1", u"2", u"3"}}),
                                      &k1, u"fresh");
  // An embed does not have to stay one: once its HTML is plain it turns into a Markdown table.
  EXPECT_EQ(plain.kind, BlockKind::table);
  const std::u16string styled_html =
      table(header(u"a") + header(u"b"), u"<tr>" + cell(u"1", u" align=\"right\"") + cell(u"2"));
  EXPECT_EQ(table_from_html(styled_html, &k1, u"fresh").embed_name(), u"k1");
  // An empty name counts as no name, so the new one is used.
  const Block unnamed = Block::embed(EmbedKind::table, u"", u"<table></table>", {});
  EXPECT_EQ(table_from_html(styled_html, &unnamed, u"fresh").embed_name(), u"fresh");
}

TEST(TableFromHtml, LinksImagesFilesAndUnderlineSurviveAnEdit) {
  // The six cells cover links, an image by address and one by attachment, a file, underline, code
  // and italic.
  const Block b = parse_one(
      u"a | b | c\n--- | --- | ---\n"
      u"[t](https://e.com) | ![p](https://e.com/p.png) **b** | [f.pdf](attachments/f.pdf)\n"
      u"<u>x</u> | ![i](attachments/i.png) | `c` *i*");
  const auto html = table_html_for_block(b);
  ASSERT_TRUE(html);
  const Block back = table_from_html(*html, &b, u"n");
  ASSERT_EQ(back.kind, BlockKind::table);
  EXPECT_EQ(markdown_of(back), markdown_of(b));
  // rows() holds the body without the header, so [0][2] is the cell with f.pdf. Its run must come
  // back as an attachment and not as an ordinary link.
  EXPECT_EQ(back.rows()[0][2].content.runs.at(0).kind, InlineKind::attachment);
}

// A body cell with a link or underline shows its text, as the page shows any body cell, and
// keeps its Markdown through edits of the table; a changed text is read as it now stands.
TEST(TableFromHtml, ALinkInABodyCellShowsItsTextAndKeepsItsLink) {
  // The address holds "=", "&" and "%22", which must all pass through the data-md attribute and
  // back without being decoded once too often.
  const Block b = parse_one(
      u"a | b\n --- | ---\n[Mars](https://example.org/mars?a=1&b=%22) | <u>x</u> **y**");
  const auto html = table_html_for_block(b);
  ASSERT_TRUE(html);
  const TableHtml table = parse_table_html(*html);
  ASSERT_EQ(table.rows.size(), 1u);
  // Collects what a reader would see: the text between tags, with the tags themselves left out.
  // Entities are not decoded, which these cells do not need.
  auto shown = [](std::u16string_view cell) {
    std::u16string text;
    std::size_t at = 0;
    while (auto tag = next_tag(cell, at)) {
      text.append(cell.substr(at, tag->start - at));
      at = tag->end;
    }
    return text + std::u16string(cell.substr(at));
  };
  EXPECT_EQ(shown(table.rows[0][0]), u"Mars");
  EXPECT_EQ(shown(table.rows[0][1]), u"x y");
  EXPECT_EQ(markdown_of(table_from_html(*html, &b, u"n")), markdown_of(b));

  std::u16string edited = *html;
  // The angle brackets make the search hit the shown text rather than the "Mars" in the encoded
  // Markdown; 6 is the length of ">Mars<".
  edited.replace(edited.find(u">Mars<"), 6, u">Venus<");
  const Block back = table_from_html(edited, &b, u"n");
  ASSERT_EQ(back.kind, BlockKind::table);
  EXPECT_EQ(back.rows()[0][0].content.text, u"Venus");
  // data-md still holds the old link, but it no longer fits the text, so the cell is read as plain
  // text and no link is left in the table.
  EXPECT_EQ(markdown_of(back).find(u"]("), std::u16string::npos);
}

// What a pipe table escapes, and the white space around each cell, comes back from the page as
// it went in: untouched, and after an edit of another cell.
TEST(TableFromHtml, CellTextComesBackAsItWentIn) {
  const std::u16string tables[] = {
      u"| cmd | n |\n| --- | --- |\n| ls \\| wc | count |",
      u"| a \\|\\| b | c |\n| --- | --- |\n| x | y |",
      u"| path | n |\n| --- | --- |\n| C:\\dir\\ | a \\\\ b |",
      u"| code | n |\n| --- | --- |\n| `a \\| b` | **x \\| y** |",
      u"|  a   |b|\n|:---|---:|\n|   1|  2    |\n|  |x|",
      u"a | b\n --- | ---\nls \\| wc  |   count",
      u"  | a | b |  \n| --- | --- |\n| [l](https://e.com/a\\|b) <u>u</u> | v \\| w |",
      u"| a \\| b | \\* |\n| --- | --- |\n| ![p](https://e.com/p.png) x\\|y | `a\\|b` \\\\| |",
      u"| x | y | z |\n| --- | --- | --- |\n| `a|b` | c |",
  };
  for (const std::u16string& md : tables) {
    // Names the table in every failure below, as the same checks run for each one.
    SCOPED_TRACE(wren::core::narrow(md));
    const Block b = parse_one(md);
    ASSERT_EQ(b.kind, BlockKind::table);
    const auto html = table_html_for_block(b);
    ASSERT_TRUE(html);
    const Block same = table_from_html(*html, &b, u"n");
    ASSERT_EQ(same.kind, BlockKind::table);
    EXPECT_EQ(markdown_of(same), md);

    // The last body cell edited: every other line stays as it was.
    TableHtml read = parse_table_html(*html);
    // The edit goes through the cell reader and table_editor_html, so the whole page is written
    // anew. Unchanged cells must be recognised by their content, not by untouched HTML around
    // them.
    read.rows.back().back() += u"!";
    const Block edited = table_from_html(table_editor_html(read.header, read.rows), &b, u"n");
    ASSERT_EQ(edited.kind, BlockKind::table);
    const std::u16string out = markdown_of(edited);
    // Both texts are cut at their last line break, which leaves out just the row that was edited.
    EXPECT_EQ(out.substr(0, out.rfind(u'\n')), md.substr(0, md.rfind(u'\n')));
    // The last table has a body row shorter than its header; an edit must not fill it up with
    // empty cells.
    EXPECT_EQ(edited.rows().back().size(), b.rows().back().size());
  }
  // The edited cell itself keeps its escaped pipe, which the page shows as the pipe, and its
  // white space.
  const Block b = parse_one(u"| cmd | n |\n| --- | --- |\n|  ls \\| wc | 1 |");
  std::u16string html = *table_html_for_block(b);
  // The search uses the text as the page shows it, without the backslash; 7 is the length of "ls |
  // wc". The two spaces before "ls" are in the source only and must come back from the earlier
  // block.
  html.replace(html.find(u"ls | wc"), 7, u"ls | wc -l");
  EXPECT_EQ(markdown_of(table_from_html(html, &b, u"n")),
            u"| cmd | n |\n| --- | --- |\n|  ls \\| wc -l | 1 |");
  // A cell that was empty is spaced as a new one once it holds text.
  const Block fresh = table_from_html(default_table_html(), nullptr, u"n");
  // The default table now serves as the earlier block, with cells that hold nothing but white
  // space.
  TableHtml filled = parse_table_html(*table_html_for_block(fresh));
  filled.rows[0][0] = u"kiwi";
  const std::u16string kiwi =
      markdown_of(table_from_html(table_editor_html(filled.header, filled.rows), &fresh, u"n"));
  // The filled cell does not take over the empty cell's spaces: "kiwi" starts right after the line
  // break, while its empty neighbours stay as they were.
  EXPECT_NE(kiwi.find(u"\nkiwi |   |  \n"), std::u16string::npos) << wren::core::narrow(kiwi);
  // A pipe the person typed is stored as the pipe shown, escaped; a backslash typed before it
  // stays.
  html.replace(html.find(u"wc -l"), 5, u"wc | x \\| y");
  EXPECT_EQ(markdown_of(table_from_html(html, &b, u"n")),
            u"| cmd | n |\n| --- | --- |\n|  ls \\| wc \\| x \\\\| y | 1 |");
}

// Tables of 2 to 6 columns, with and without outer pipes, with cells of every run kind, written
// as an edit writes them: block -> editor HTML -> block gives the same Markdown.
TEST(TableFromHtml, RoundTripKeepsTheMarkdown) {
  // Besides each kind of run, the pieces hold lone signs that HTML or Markdown could misread,
  // entities that must not be decoded twice, and a character that takes two UTF-16 units.
  const std::u16string pieces[] = {
      u"",     u"word", u"**b**", u"*i*", u"~~s~~", u"`c`", u"<u>u</u>", u"[l](https://e.com/l)",
      u"![m](https://e.com/m.png)", u"[f.pdf](attachments/f.pdf)", u"![p](attachments/p.png)",
      u"https://e.com/x", u"<", u"&", u"*", u"&lt;", u"a&amp;b", u"\u00E9\U0001F600",
  };
  const std::u16string aligns[] = {u"---", u":---", u"---:", u":---:"};
  // A fixed seed gives the same tables on each run, so a failure can be repeated.
  std::mt19937 rng(3811);
  // The remainder is taken by hand because the results of std::uniform_int_distribution may differ
  // between standard libraries.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // Joins up to three pieces with single spaces. If nothing was picked the cell is one space, so
  // that an empty cell still has a place between its pipes.
  auto make_cell = [&] {
    std::u16string c;
    for (std::size_t k = pick(4); k > 0; --k) {
      const std::u16string& p = pieces[pick(std::size(pieces))];
      if (p.empty()) continue;
      if (!c.empty()) c += u' ';
      c += p;
    }
    return c.empty() ? std::u16string(u" ") : c;
  };
  // For the cells a and b this gives "| a | b |" with outer pipes and "a | b" without them.
  auto line = [&](const std::vector<std::u16string>& cells, bool outer) {
    std::u16string s = outer ? u"| " : u"";
    for (std::size_t i = 0; i < cells.size(); ++i) s += (i ? u" | " : u"") + cells[i];
    return outer ? s + u" |" : s;
  };
  int tables = 0;
  for (int n = 0; n < 400; ++n) {
    // pick(5) gives 0 to 4, hence 2 to 6 columns.
    const std::size_t columns = 2 + pick(5);
    const bool outer = pick(2) == 0;
    std::vector<std::u16string> cells(columns);
    for (auto& c : cells) c = make_cell();
    std::u16string md = line(cells, outer) + u"\n";
    std::vector<std::u16string> delimiter(columns);
    for (auto& d : delimiter) d = aligns[pick(std::size(aligns))];
    std::u16string delimiter_line = line(delimiter, outer);
    // The same leading space that table_from_html writes for two columns without outer pipes;
    // without it the line would not be read as a delimiter row.
    if (!outer && columns == 2) delimiter_line.insert(0, u" ");
    md += delimiter_line;
    for (std::size_t r = 1 + pick(3); r > 0; --r) {
      for (auto& c : cells) c = make_cell();
      md += u"\n" + line(cells, outer);
    }
    const auto blocks = wren::core::dialect::parse(md);
    // Some random texts do not parse as a single table. They say nothing about the round trip and
    // are passed over.
    if (blocks.size() != 1 || blocks[0].kind != BlockKind::table) continue;
    ++tables;
    const Block& b = blocks[0];
    const auto html = table_html_for_block(b);
    ASSERT_TRUE(html);
    // The parsed block goes in as the earlier one, since delimiter row, outer pipes and spacing
    // cannot be read from the HTML.
    const Block back = table_from_html(*html, &b, u"n");
    ASSERT_EQ(back.kind, BlockKind::table) << std::string(md.begin(), md.end());
    ASSERT_EQ(markdown_of(back), md);
  }
  // Guards the skip above: if the parser stopped accepting these texts, the loop would otherwise
  // pass without testing anything.
  EXPECT_GT(tables, 300);
}

// ---- The table an export reads -----------------------------------------------------------------

TEST(ReadTableForExport, EveryEmbedWithCellsGivesATable) {
  // An export takes the cells even where the editor would keep an embed: alignment and a hidden
  // head are ignored, and one column is enough. A line break becomes a space, so "c1 <br> c2" has
  // three spaces between its words, and paragraph tags are dropped around their text. Only HTML
  // without cells comes back as the embed.
  const struct {
    std::u16string html;
    std::u16string markdown;  // empty: the embed itself
  } cases[] = {
      {table(header(u"h1") + header(u"h2") + header(u"h3"),
             u"<tr>" + cell(u"<b>a1</b>", u" align=\"center\"") + cell(u"a2") + cell(u"a3")),
       u"h1 | h2 | h3\n--- | --- | ---\n**a1** | a2 | a3"},
      {table(header(u"h1") + header(u"h2"), u"<tr>" + cell(u"b1") + cell(u"b2"),
             u" style=\"display: none\""),
       u"h1 | h2\n --- | ---\nb1 | b2"},
      {table(header(u"h1") + header(u"h2"), u"<tr>" + cell(u"c1 <br> c2") + cell(u"c3&amp;")),
       u"h1 | h2\n --- | ---\nc1   c2 | c3&"},
      {table(header(u"d1"), u"<tr>" + cell(u"d2") + u"</tr>"), u"d1\n---\nd2"},
      {table(header(u"e1") + header(u"e2"), u"<tr>" + cell(u"e3") + cell(u"<p>e4</p>\n")),
       u"e1 | e2\n --- | ---\ne3 | e4"},
      {u"<p>x</p>", u""},
  };
  for (const auto& c : cases) {
    const Block b = read_table_for_export(c.html, u"t9");
    if (c.markdown.empty()) {
      EXPECT_EQ(b, Block::embed(EmbedKind::table, u"t9", c.html, {}));
      continue;
    }
    ASSERT_EQ(b.kind, BlockKind::table) << std::string(c.html.begin(), c.html.end());
    EXPECT_EQ(markdown_of(b), c.markdown);
  }
}

TEST(ReadTableForExport, PlainTablesAreParsed) {
  const std::u16string html = table_editor_html({u"x", u"y"}, {{u"1", u"<i>2</i>"}});
  const Block b = read_table_for_export(html, u"t");
  // A plain table takes the same path as in the editor, with no earlier block, so both must give
  // equal blocks and not just equal Markdown.
  EXPECT_EQ(b, table_from_html(html, nullptr, u"t"));
  EXPECT_EQ(markdown_of(b), u"x | y\n --- | ---\n1 | *2*");
}

}  // namespace
