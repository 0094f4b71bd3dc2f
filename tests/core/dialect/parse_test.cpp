/*
 * Pins down how note text is split into typed blocks and which pieces of the source each block
 * keeps. Most tests pass a UTF-16 literal to parse() and check either the sequence of block kinds,
 * through kinds(), or single fields: inline text with its markup removed, markers, the white space
 * after them, and source offsets. The line recognisers for table rows, delimiters and marker runs
 * are also called directly, which shows their column rules apart from the choice between block
 * kinds. No state is shared between tests, so their order does not matter.
 */
#include "core/dialect/parse.hpp"

#include <gtest/gtest.h>

#include "core/dialect/serialize.hpp"
#include "foundation/text.hpp"

namespace {

using namespace wren::core::dialect;

// Comparing the returned vector checks the number of blocks as well as their order, so a line
// wrongly joined or split fails the test even when the kinds around it are right.
std::vector<BlockKind> kinds(std::u16string_view text) {
  std::vector<BlockKind> out;
  for (const Block& b : parse(text)) out.push_back(b.kind);
  return out;
}

using K = BlockKind;
using Kinds = std::vector<BlockKind>;

TEST(Parse, EmptyTextAndTrailingLineFeed) {
  const auto empty = parse(u"");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].kind, K::empty);
  EXPECT_EQ(empty[0].raw, u"");
  EXPECT_EQ(empty[0].source_start, 0);
  EXPECT_EQ(empty[0].source_end, 0);

  // A line feed separates lines and does not end them, so "a\n" holds a second, empty line. It
  // starts and ends at offset 2, the length of the text.
  const auto a = parse(u"a\n");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].kind, K::paragraph);
  EXPECT_EQ(a[0].inline_text.text, u"a");
  // Comparing the whole block, not just its kind, also catches a stray value in a field that an
  // empty block leaves unset.
  EXPECT_EQ(a[1], [] {
    Block b = Block::empty({});
    b.source_start = 2;
    b.source_end = 2;
    return b;
  }());
}

TEST(Parse, CarriageReturnsStayInTheirLines) {
  // Only the line feed splits lines. The carriage return left at each end stops the heading,
  // fence, list, quote and rule forms from matching, while a line holding nothing but "\r" still
  // counts as blank.
  EXPECT_EQ(kinds(u"# h\r\n```\r\nx\r\n```\r\n- a\r\n> q\r\n---\r\n\r\n"),
            (Kinds{K::paragraph, K::paragraph, K::paragraph, K::paragraph, K::paragraph,
                   K::paragraph, K::paragraph, K::empty, K::empty}));
  const auto blocks = parse(u"a\r\n\r");
  EXPECT_EQ(blocks[0].inline_text.text, u"a\r");
  EXPECT_EQ(blocks[1].raw, u"\r");
}

TEST(Parse, FencedCode) {
  // A closing fence may be longer than the opening one, so four backticks close three. The end
  // offset is 5 + 1 + 1 + 1 + 4 = 12, which takes in the closing line.
  const auto blocks = parse(u"```js\na\n````");
  ASSERT_EQ(blocks.size(), 1u);
  const Block& code = blocks[0];
  EXPECT_EQ(code.kind, K::code);
  EXPECT_EQ(code.info(), u"js");
  EXPECT_EQ(code.body(), u"a\n");
  EXPECT_EQ(code.open_fence(), u"```");
  EXPECT_EQ(code.close_fence(), u"````");
  EXPECT_EQ(code.source_end, 12);

  // The body runs up to the start of the closing line and so keeps its last line feed. Two blank
  // lines give "\n\n", and no lines give "".
  EXPECT_EQ(parse(u"```\n```")[0].body(), u"");
  EXPECT_EQ(parse(u"```\n\n\n``` \t")[0].body(), u"\n\n");
  EXPECT_EQ(parse(u"```\n\n\n``` \t")[0].close_fence(), u"``` \t");
  // Four backticks are not closed by three, and a closing line holds nothing but the run.
  EXPECT_EQ(kinds(u"````\nx\n```\n``` x\n`````"), (Kinds{K::code}));
  EXPECT_EQ(parse(u"````\nx\n```\n``` x\n`````")[0].body(), u"x\n```\n``` x\n");
  // Info strings with a backtick, and fences indented by a space, open nothing.
  EXPECT_EQ(kinds(u"```a`b\n```"), (Kinds{K::paragraph, K::paragraph}));
  EXPECT_EQ(kinds(u" ```\nx\n```"), (Kinds{K::paragraph, K::paragraph, K::paragraph}));
}

TEST(Parse, UnclosedFenceIsParagraphAndLinesBelowParseOnTheirOwn) {
  EXPECT_EQ(kinds(u"```\n# h\n- i"), (Kinds{K::paragraph, K::heading, K::list_item}));
  // Many unclosed fence lines each fall back; a later closable pair still pairs.
  std::u16string text;
  // These fences can be closed neither by each other, because of the "x", nor by the shorter run
  // at the end. They become paragraphs 0 to 49, and the closable pair becomes block 50.
  for (int i = 0; i < 50; ++i) text += u"````x\n";
  text += u"```\nbody\n```";
  const auto blocks = parse(text);
  ASSERT_EQ(blocks.size(), 51u);
  EXPECT_EQ(blocks[49].kind, K::paragraph);
  EXPECT_EQ(blocks[50].kind, K::code);
  EXPECT_EQ(blocks[50].body(), u"body\n");
}

TEST(Parse, Embeds) {
  const Block table = parse(u"```wrenfolio-table t1 cols=2\nx\n```")[0];
  EXPECT_EQ(table.kind, K::embed);
  EXPECT_EQ(table.embed_kind, EmbedKind::table);
  EXPECT_EQ(table.embed_name(), u"t1");
  EXPECT_EQ(table.embed_attributes(), (std::map<std::u16string, std::u16string>{{u"cols", u"2"}}));
  // embed_info() is empty when kind, name and attributes are enough to write the info string
  // again. The cases below show when the original spelling has to be kept.
  EXPECT_FALSE(table.embed_info());
  EXPECT_EQ(table.body(), u"x\n");

  struct Case {
    std::u16string info;
    BlockKind kind;
    std::optional<std::u16string> kept;
  };
  for (const Case& c : {
           // An embed needs a known kind followed by a name, and "cols=2" does not pass for a
           // name. The raw info is kept for a double space, unsorted keys, a repeated key or a
           // word without "=", since a sorted map of attributes would lose each of these.
           Case{u"wrenfolio-table cols=2", K::code, {}},
           Case{u"wrenfolio-tables t1", K::code, {}},
           Case{u"wrenfolio-chart", K::code, {}},
           Case{u"wrenfolio-math  eq", K::embed, u"wrenfolio-math  eq"},
           Case{u"wrenfolio-note n b=2 a=1", K::embed, u"wrenfolio-note n b=2 a=1"},
           Case{u"wrenfolio-code c a=1 a=2", K::embed, u"wrenfolio-code c a=1 a=2"},
           Case{u"wrenfolio-chart c x", K::embed, u"wrenfolio-chart c x"},
           Case{u"wrenfolio-chart c a=1", K::embed, {}},
       }) {
    const Block b = parse(u"```" + c.info + u"\n```")[0];
    EXPECT_EQ(b.kind, c.kind) << wren::core::narrow(c.info);
    EXPECT_EQ(b.embed_info(), c.kept) << wren::core::narrow(c.info);
    if (c.kind == K::code) {
      EXPECT_EQ(b.info(), c.info);
    }
  }
  // The map holds one value per key, and the last one written wins.
  EXPECT_EQ(parse(u"```wrenfolio-code c a=1 a=2\n```")[0].embed_attributes().at(u"a"), u"2");
}

TEST(Parse, AtxHeadings) {
  // Marker, marker space, text and tail together give back the line: "#", " ", "Title", " ##".
  const Block h = parse(u"# Title ##")[0];
  EXPECT_EQ(h.kind, K::heading);
  EXPECT_EQ(h.level, 1);
  EXPECT_EQ(h.inline_text.text, u"Title");
  EXPECT_EQ(h.marker_space, u" ");
  EXPECT_EQ(h.heading_tail, u" ##");

  EXPECT_EQ(kinds(u"#x"), (Kinds{K::paragraph}));
  // A marker needs a space and then at least one more character, which may itself be a space. So
  // "# " is a paragraph, but "#  " is a heading with empty text.
  EXPECT_EQ(kinds(u"# "), (Kinds{K::paragraph}));
  const Block empty = parse(u"#  ")[0];
  EXPECT_EQ(empty.kind, K::heading);
  EXPECT_EQ(empty.inline_text.text, u"");
  EXPECT_EQ(block_to_markdown(empty), u"#  ");
  // The level is the length of the run and is not capped at six.
  EXPECT_EQ(parse(u"####### seven")[0].level, 7);
  // Closing "#"s go to the tail even straight after a letter; the text keeps inner ones.
  const Block tail = parse(u"##\t a#b## \t")[0];
  EXPECT_EQ(tail.inline_text.text, u"a#b");
  EXPECT_EQ(tail.marker_space, u"\t ");
  EXPECT_EQ(tail.heading_tail, u"## \t");
  // A heading that trims to nothing still splits its line.
  const Block hashes = parse(u"# ##")[0];
  EXPECT_EQ(hashes.inline_text.text, u"");
  EXPECT_EQ(hashes.marker_space, u" ");
  EXPECT_EQ(hashes.heading_tail, u"##");
  // Headings carry no tags.
  EXPECT_TRUE(parse(u"# #work")[0].inline_text.runs.empty());
  // An underline below an ATX heading belongs to it.
  const auto blocks = parse(u"## h\n---");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].setext_underline, u"---");
  EXPECT_EQ(blocks[0].heading_marker, u"##");
}

TEST(Parse, UnderlinedHeadingsComeBeforeOtherLineKinds) {
  // Each first line could be read as something else: a list item, a quote, a table row or a blank
  // line. The underline is tested first and wins; it may be two characters long and may mix "-"
  // and "=".
  for (std::u16string_view text : {u"text\n==", u"text\n---", u"- item\n--", u"> q\n==",
                                   u"a|b|c\n-=-", u"  \n--"}) {
    const auto blocks = parse(text);
    ASSERT_EQ(blocks.size(), 1u) << wren::core::narrow(text);
    const Block& h = blocks[0];
    EXPECT_EQ(h.kind, K::heading);
    EXPECT_EQ(h.level, 1);
    EXPECT_FALSE(h.heading_marker);
    EXPECT_EQ(h.marker_space, u"");
    // The line above the underline becomes the text whole, so "- " and "> " stay in it as plain
    // characters.
    EXPECT_EQ(h.inline_text.text, text.substr(0, text.find(u'\n')));
  }
  // Spaces make "- - -" a rule and not an underline. A line with no characters at all cannot be a
  // heading, so the "--" below it falls back to a paragraph.
  EXPECT_EQ(kinds(u"text\n- - -"), (Kinds{K::paragraph, K::rule}));
  EXPECT_EQ(kinds(u"\n--"), (Kinds{K::empty, K::paragraph}));
}

TEST(Parse, Rules) {
  // Each rule stands alone here because a bare "---" below a line of text would underline it. The
  // three marks may differ, and at most one space may come before them.
  for (std::u16string_view rule : {u" * * *", u"-*_", u"---", u"- - -\t", u"___"})
    EXPECT_EQ(kinds(rule), (Kinds{K::rule})) << wren::core::narrow(rule);
  EXPECT_EQ(kinds(u"  ---"), (Kinds{K::paragraph}));
  EXPECT_EQ(kinds(u"**"), (Kinds{K::paragraph}));
  EXPECT_EQ(parse(u" * * *")[0].raw, u" * * *");
}

TEST(Parse, Tables) {
  const auto blocks = parse(u"| a | b |\n| --- | --- |\n| 1 | 2 |\n|x|y|\nafter");
  ASSERT_EQ(blocks.size(), 2u);
  const Block& t = blocks[0];
  EXPECT_EQ(t.kind, K::table);
  // The outer pipes also separate cells, so "| a | b |" gives four: an empty one, "a", "b" and
  // another empty one. Index 1 is therefore the first visible column.
  ASSERT_EQ(t.header_cells().size(), 4u);
  EXPECT_EQ(t.header_cells()[0], TableCell{});
  EXPECT_EQ(t.header_cells()[1].content.text, u"a");
  EXPECT_EQ(t.header_cells()[1].lead, u" ");
  EXPECT_EQ(t.header_cells()[1].trail, u" ");
  EXPECT_EQ(t.delimiter_row(), u"| --- | --- |");
  ASSERT_EQ(t.rows().size(), 2u);
  EXPECT_EQ(t.rows()[1][2].content.text, u"y");
  // "after" has no pipe and ends the table. With their line feeds, the four lines above take 10 +
  // 14 + 10 + 6 = 40 characters.
  EXPECT_EQ(blocks[1].source_start, 40);

  // A pipe right after a backslash stays in its cell, which shows both.
  const Block escaped = parse(u"| cmd | n |\n| --- | --- |\n| ls \\| wc | a\\\\|b |")[0];
  // The backslash before a pipe is not itself checked for being escaped, so two backslashes keep
  // the pipe in the cell just as one does.
  ASSERT_EQ(escaped.rows().at(0).size(), 4u);
  EXPECT_EQ(escaped.rows()[0][1].content.text, u"ls \\| wc");
  EXPECT_EQ(escaped.rows()[0][2].content.text, u"a\\\\|b");

  // Cells are parsed inline but without tags.
  const Block styled = parse(u"| **b** | #t |\n| --- |x\n| 1 | 2 |")[0];
  EXPECT_EQ(styled.header_cells()[1].content.text, u"b");
  EXPECT_EQ(styled.header_cells()[2].content.runs.size(), 0u);

  // Every "---" followed by "|" or at the end: no delimiter row. No body row: no table.
  EXPECT_EQ(kinds(u"|a|b|\n|---|---|\n|1|2|"), (Kinds{K::paragraph, K::paragraph, K::paragraph}));
  EXPECT_EQ(kinds(u"a | b\nx --- y"), (Kinds{K::paragraph, K::paragraph}));
  // The delimiter row needs no pipe of its own. The third line supplies the body row that the
  // example above lacks.
  EXPECT_EQ(kinds(u"a | b\nx --- y\nc | d"), (Kinds{K::table}));
}

TEST(Parse, TableRowAndDelimiterTests) {
  // A pipe in the first column is not enough to make a row, and a line break after the pipe rules
  // the row out.
  EXPECT_TRUE(is_table_row(u"a|b"));
  EXPECT_FALSE(is_table_row(u"|ab"));
  EXPECT_FALSE(is_table_row(u"a|\rb"));
  EXPECT_TRUE(is_table_delimiter(u"|--- |"));
  EXPECT_FALSE(is_table_delimiter(u"---- "));  // "---" must start at column 1 or later
  // The match is "---" in columns 1 to 3, then "-" and one more character, the space. In "---- "
  // the same match would have to start at column 0.
  EXPECT_TRUE(is_table_delimiter(u" ---- "));
  EXPECT_FALSE(is_table_delimiter(u"|---x"));  // no character after the one that follows
  // With line breaks: "---" before the first, no "|" after it up to the last, which must not
  // end the line.
  EXPECT_TRUE(is_table_delimiter(u"|--- \u2028x"));
  EXPECT_FALSE(is_table_delimiter(u"|--- x\u2028"));
  EXPECT_FALSE(is_table_delimiter(u"|--- |\u2028x"));
  EXPECT_FALSE(is_table_delimiter(u"|\u2028--- x"));
}

TEST(Parse, ListItems) {
  struct Case {
    std::u16string line;
    BlockKind kind;
    ListType type;
    std::u16string marker;
    std::u16string text;
  };
  for (const Case& c : {
           // The dash is tested before the checkbox, so "[ ]" stays in the text of a bullet. Only
           // a lower-case "x" ticks a box. Spaces and tabs alone count as marker space, so U+00A0
           // and U+3000 remain in the text.
           Case{u"- [ ] task", K::list_item, ListType::bullet, u"-", u"[ ] task"},
           Case{u"[ ] task", K::list_item, ListType::checkbox, u"[ ]", u"task"},
           Case{u"[x] done", K::list_item, ListType::checkbox, u"[x]", u"done"},
           Case{u"[] none", K::list_item, ListType::checkbox, u"[]", u"none"},
           Case{u"[X] no", K::paragraph, ListType::bullet, u"", u"[X] no"},
           Case{u"| word", K::list_item, ListType::bullet, u"|", u"word"},
           Case{u"12. word", K::list_item, ListType::numbered, u"12.", u"word"},
           Case{u"1.2", K::paragraph, ListType::bullet, u"", u"1.2"},
           Case{u"-  \u00A0x", K::list_item, ListType::bullet, u"-", u"\u00A0x"},
           Case{u"- \u3000", K::list_item, ListType::bullet, u"-", u"\u3000"},
           Case{u"-  ", K::list_item, ListType::bullet, u"-", u""},
           Case{u"- \r", K::paragraph, ListType::bullet, u"", u"- \r"},
       }) {
    const Block b = parse(c.line)[0];
    EXPECT_EQ(b.kind, c.kind) << wren::core::narrow(c.line);
    // Paragraphs also reach this check; they carry the default bullet type and an empty marker.
    EXPECT_EQ(b.list_type, c.type) << wren::core::narrow(c.line);
    EXPECT_EQ(b.marker, c.marker) << wren::core::narrow(c.line);
    EXPECT_EQ(b.inline_text.text, c.text) << wren::core::narrow(c.line);
  }
  const Block indented = parse(u" \t* \tx #Tag")[0];
  EXPECT_EQ(indented.indent, u" \t");
  EXPECT_EQ(indented.marker_space, u" \t");
  ASSERT_EQ(indented.inline_text.runs.size(), 1u);
  // The tag is stored in lower case, while the text keeps its spelling.
  EXPECT_EQ(indented.inline_text.runs[0].tag, u"tag");
  EXPECT_TRUE(parse(u"[x] done")[0].is_checked());
}

TEST(Parse, ListContinuationLines) {
  // Unmarked lines directly below an item join its text with a line feed and are parsed inline.
  // The block then ends at 6 + 1 + 14 + 1 + 4 = 26.
  const auto joined = parse(u"1. one\nplain **text**\nmore");
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].inline_text.text, u"one\nplain text\nmore");
  EXPECT_EQ(joined[0].source_end, 26);

  // The first character alone can stop a line from joining: "-x" and "#x" are no markers, yet they
  // start a block of their own.
  for (std::u16string_view next : {u" x", u"-x", u"`x", u"\tx", u"#x", u"*x", u"+x", u">x", u"|x",
                                   u"[ ]x", u"3.x", u"", u"___"})
    EXPECT_EQ(parse(u"- a\n" + std::u16string(next)).size(), 2u) << wren::core::narrow(next);
  // Not when an underline follows it, nor when a table starts at it.
  EXPECT_EQ(kinds(u"- a\nb\n=="), (Kinds{K::list_item, K::heading}));
  EXPECT_EQ(kinds(u"- a\nb|c\nd --- e\nf|g"), (Kinds{K::list_item, K::table}));
}

TEST(Parse, Quotes) {
  const Block q = parse(u"> word #t")[0];
  EXPECT_EQ(q.kind, K::quote);
  EXPECT_EQ(q.marker, u">");
  EXPECT_EQ(q.marker_space, u" ");
  EXPECT_EQ(q.inline_text.runs.size(), 1u);
  EXPECT_EQ(parse(u">>\tdeep")[0].marker, u">>");
  EXPECT_EQ(kinds(u">word"), (Kinds{K::paragraph}));
  // Unlike list items, neighbouring quote lines are not joined.
  EXPECT_EQ(kinds(u"> a\n> b"), (Kinds{K::quote, K::quote}));
  const Block blank = parse(u">  ")[0];
  EXPECT_EQ(blank.kind, K::quote);
  EXPECT_EQ(blank.marker_space, u"  ");
  EXPECT_EQ(blank.inline_text.text, u"");
}

TEST(Parse, BlankLinesKeepTheirSpaces) {
  const Block b = parse(u" \t\u3000")[0];
  EXPECT_EQ(b.kind, K::empty);
  EXPECT_EQ(b.raw, u" \t\u3000");
  // U+3000 counts as blank, but U+0085 does not, although it is treated as a line break elsewhere.
  EXPECT_EQ(kinds(u"\u0085"), (Kinds{K::paragraph}));
}

TEST(Parse, MarkerRunRecogniser) {
  // Both are output values: run counts the marker characters, gap the white space after them.
  std::size_t run = 0, gap = 0;
  EXPECT_TRUE(match_marker_run(u"## \tx", u'#', run, gap));
  EXPECT_EQ(run, 2u);
  EXPECT_EQ(gap, 2u);
  // One character must remain after the gap, so three spaces give a gap of 2.
  EXPECT_TRUE(match_marker_run(u"#   ", u'#', run, gap));
  EXPECT_EQ(gap, 2u);
  EXPECT_FALSE(match_marker_run(u"# x\u2028", u'#', run, gap));
  EXPECT_FALSE(match_marker_run(u" # x", u'#', run, gap));
  // A line break anywhere in the rest of the line, however far in.
  for (char16_t lb : {u'\r', u'\u0085', u'\u2028', u'\u2029'}) {
    // Seventeen letters come before the break, so a search that looks only at the start of the
    // line would miss it.
    const std::u16string tail = u"abcdefghijklmnopq" + std::u16string(1, lb) + u"r";
    EXPECT_FALSE(match_marker_run(u"# " + tail, u'#', run, gap));
    EXPECT_EQ(parse(u"- " + tail)[0].kind, K::paragraph);
    EXPECT_FALSE(is_table_row(u"a|" + tail));
  }
  // U+2027 is the code point just below U+2028 and is not a line break.
  EXPECT_TRUE(match_marker_run(u"# abcdefghijklmnopq\u2027r", u'#', run, gap));
}

}  // namespace
