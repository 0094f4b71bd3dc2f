/*
 * Checks how blocks and inline text are turned back into Markdown. Inline text is visible text
 * plus runs and fragments: for runs marked from_source the markers come from the fragments, for
 * edited runs they are made from the kind. Blocks write the source pieces they kept, such as an
 * underline or info line, or else a standard form. The last tests cover what goes between two
 * blocks, where a blank line or a space may be needed so that the lower block does not merge into
 * the upper one when parsed again.
 */
#include "core/dialect/serialize.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/dialect/parse.hpp"
#include "foundation/text.hpp"
#include "support/seed.hpp"

namespace {

using namespace wren::core::dialect;

// Leaves from_source alone, so the run counts as made by an edit and the writer must supply its
// markers. The range is in visible text, with an exclusive end.
InlineRun edited(InlineKind kind, std::int32_t start, std::int32_t end, std::u16string url = {}) {
  InlineRun r;
  r.kind = kind;
  r.start = start;
  r.end = end;
  r.url = std::move(url);
  return r;
}

InlineText with_runs(std::u16string text, std::vector<InlineRun> runs) {
  InlineText t(std::move(text));
  t.runs = std::move(runs);
  return t;
}

TEST(InlineToMarkdown, EditedAndParsedBoldWriteTheSame) {
  EXPECT_EQ(inline_to_markdown(with_runs(u"bold", {edited(InlineKind::bold, 0, 4)})),
            u"**bold**");
  InlineText parsed = with_runs(u"bold", {edited(InlineKind::bold, 0, 4)});
  // With from_source set the run adds no markers of its own; otherwise those in the fragments
  // would be doubled to ****bold****.
  parsed.runs[0].from_source = true;
  parsed.fragments = {{0, u"**"}, {4, u"**"}};
  EXPECT_EQ(inline_to_markdown(parsed), u"**bold**");
}

TEST(InlineToMarkdown, NestedRunsCloseInReverseOrder) {
  // Both runs open at 0, and the longer bold goes first although it is listed second: ** and *
  // before a, * after it, ** after b.
  EXPECT_EQ(inline_to_markdown(with_runs(
                u"ab", {edited(InlineKind::italic, 0, 1), edited(InlineKind::bold, 0, 2)})),
            u"***a*b**");
  // Runs with equal starts and ends open and close in their own order.
  EXPECT_EQ(inline_to_markdown(with_runs(
                u"x", {edited(InlineKind::strikethrough, 0, 1), edited(InlineKind::code, 0, 1)})),
            u"~~`x~~`");
}

TEST(InlineToMarkdown, MarkersOfEveryKind) {
  struct Case {
    InlineKind kind;
    std::u16string expected;
  };
  // The url is set for every case but shows up for link and image alone. The last case is a kind
  // outside the enum, which has to write the bare text.
  for (const Case& c : {Case{InlineKind::link, u"[link](u)"}, Case{InlineKind::image, u"![link](u)"},
                        Case{InlineKind::underline, u"<u>link</u>"},
                        Case{InlineKind::autolink, u"link"}, Case{InlineKind::tag, u"link"},
                        Case{static_cast<InlineKind>(-1), u"link"}}) {
    EXPECT_EQ(inline_to_markdown(with_runs(u"link", {edited(c.kind, 0, 4, u"u")})), c.expected);
  }
  // The address belongs to the closing marker. An attachment has no opening marker, since its
  // whole reference is written in place of its U+FFFC.
  EXPECT_EQ(run_close_marker(edited(InlineKind::link, 0, 1, u"t")), u"](t)");
  EXPECT_EQ(run_open_marker(edited(InlineKind::attachment, 0, 1)), u"");
}

// The empty run here is bold, which has no empty form; empty links, underlines and images do write
// their markup, as SerializeEmptyRuns checks. The italic run writes its * at 1, but its end, 9,
// lies past the two units of text.
TEST(InlineToMarkdown, EmptyAndOverlongRuns) {
  // Empty runs write nothing; a run past the end opens and never closes.
  EXPECT_EQ(inline_to_markdown(with_runs(u"ab", {edited(InlineKind::bold, 1, 1),
                                                 edited(InlineKind::italic, 1, 9)})),
            u"a*b");
}

TEST(InlineToMarkdown, AttachmentRunWritesReference) {
  InlineRun att = edited(InlineKind::attachment, 0, 1);
  att.attachment = AttachmentRef::image(u"n", u"attachments/p.png");
  EXPECT_EQ(inline_to_markdown(with_runs(u"\uFFFC", {att})), u"![n](attachments/p.png)");
  // Without a run, a U+FFFC is an ordinary character and is written as it is.
  EXPECT_EQ(inline_to_markdown(InlineText(u"\uFFFC")), u"\uFFFC");
  // Only over a U+FFFC, and the first run at a start wins.
  EXPECT_EQ(inline_to_markdown(with_runs(u"x", {att})), u"x");
  InlineRun second = att;
  second.attachment = AttachmentRef::file(u"d", u"attachments/d.pdf");
  EXPECT_EQ(inline_to_markdown(with_runs(u"\uFFFC", {att, second})), u"![n](attachments/p.png)");
}

TEST(InlineToMarkdown, FragmentsAtSamePositionInVectorOrder) {
  InlineText t(u"ab");
  // Ordering by position must be stable, so ] stays before ) at 2. The fragment at 7 lies past the
  // two units of text and is dropped.
  t.fragments = {{2, u"]"}, {0, u"<"}, {2, u")"}, {7, u"lost"}};
  EXPECT_EQ(inline_to_markdown(t), u"<ab])");
}

TEST(BlockToMarkdown, EachKind) {
  EXPECT_EQ(block_to_markdown(Block::heading(2, InlineText(u"Title"))), u"## Title");
  Block setext = Block::heading(1, InlineText(u"Title"));
  // With the # marker gone and an underline set, the heading takes its two-line form.
  setext.heading_marker.reset();
  setext.setext_underline = u"===";
  EXPECT_EQ(block_to_markdown(setext), u"Title\n===");
  EXPECT_EQ(block_to_markdown(Block::list_item(ListType::checkbox, InlineText(u"t"), true)),
            u"[x] t");
  EXPECT_EQ(block_to_markdown(Block::list_item(ListType::bullet, InlineText(u"t"), false)), u"- t");
  // No number is given, so the item is written with 1. between its own indent and marker space.
  Block indented = Block::list_item(ListType::numbered, InlineText(u"t"), false);
  indented.indent = u"  ";
  indented.marker_space = u"\t";
  EXPECT_EQ(block_to_markdown(indented), u"  1.\tt");
  EXPECT_EQ(block_to_markdown(Block::quote(InlineText(u"q"))), u"> q");
  EXPECT_EQ(block_to_markdown(Block::code(u"a``b", u"js")), u"```js\na``b\n```");
  Block empty_code = Block::code(u"", u"");
  // A body with no lines differs from one with a single empty line: here the fences touch, while
  // the other would have a blank line between them.
  empty_code.body().clear();
  EXPECT_EQ(block_to_markdown(empty_code), u"```\n```");
  EXPECT_EQ(block_to_markdown(Block::rule(u" * * *")), u" * * *");
  Block unknown;
  // A kind outside the enum writes nothing, even with raw filled in.
  unknown.kind = static_cast<BlockKind>(99);
  unknown.raw = u"ignored";
  EXPECT_EQ(block_to_markdown(unknown), u"");
}

TEST(BlockToMarkdown, TableRows) {
  Block table;
  table.kind = BlockKind::table;
  // A cell is its text with the space on either side, and cells are joined by |. The outer pipes
  // come from the empty first and last cells: nothing, " a " and nothing give | a |. The second
  // row has no cells, so the expected text ends with just its line break.
  table.header_cells() = {{InlineText(), u"", u""}, {InlineText(u"a"), u" ", u" "}, {}};
  table.delimiter_row() = u"|---|";
  table.rows() = {{{InlineText(u"1"), u"", u""}}, {}};
  EXPECT_EQ(block_to_markdown(table), u"| a |\n|---|\n1\n");
}

TEST(BlockToMarkdown, EmbedInfoLine) {
  // The properties go in as size, a and come out in key order.
  Block e = Block::embed(EmbedKind::math, u"eq1", u"x", {{u"size", u"2"}, {u"a", u"b"}});
  EXPECT_EQ(embed_info_line(e), u"wrenfolio-math eq1 a=b size=2");
  EXPECT_EQ(block_to_markdown(e), u"```wrenfolio-math eq1 a=b size=2\nx\n```");
  // A stored info line is written as it stands, two spaces included, and the properties are left
  // out. embed_info_line does not read it: the last check still gets a line built from the fields,
  // with chart standing in for the kind outside the enum.
  e.embed_info() = u"wrenfolio-math  eq1";
  EXPECT_EQ(block_to_markdown(e), u"```wrenfolio-math  eq1\nx\n```");
  e.embed_kind = static_cast<EmbedKind>(12);
  EXPECT_EQ(embed_info_line(e), u"wrenfolio-chart eq1 a=b size=2");
}

TEST(EmbedKindNames, BothDirections) {
  EXPECT_EQ(embed_kind_name(EmbedKind::note), u"note");
  EXPECT_EQ(embed_kind_name(static_cast<EmbedKind>(-1)), u"chart");
  EXPECT_EQ(embed_kind_from_name(u"table"), EmbedKind::table);
  // A name has to match whole and in case. An unknown name gives nullopt, whereas an unknown kind
  // above falls back to chart.
  EXPECT_EQ(embed_kind_from_name(u"Table"), std::nullopt);
  EXPECT_EQ(embed_kind_from_name(u"tables"), std::nullopt);
}

TEST(ToMarkdown, BlankLinesAndEmptyDocument) {
  // The empty block adds no text but has a separator on both sides: a, LF, nothing, LF, b.
  const Document doc{{Block::paragraph(InlineText(u"a")), Block::empty({}),
                      Block::paragraph(InlineText(u"b"))}};
  EXPECT_EQ(to_markdown(doc), u"a\n\nb");
  EXPECT_EQ(to_markdown(Document{}), u"");
}

}  // namespace

namespace {

using namespace wren::core::dialect;

// An edit drops the fragments that held the markup of a run without visible text; the run
// itself must bring the markup back.
TEST(SerializeEmptyRuns, EditedEmptyUnderlineLinkAndImageKeepTheirMarkup) {
  // With the markup hidden, the link sits at 2, the underline at 3 and the image at 4, with start
  // equal to end. The visible text shows no trace of them, so the writer must take both place and
  // markup from the runs.
  InlineText text = InlineText::without_marks(parse(u"a [](u) <u></u> ![](i.png) b")[0].inline_text);
  EXPECT_EQ(inline_to_markdown(text), u"a [](u) <u></u> ![](i.png) b");
  InlineRun bold;
  bold.kind = InlineKind::bold;
  text.runs.push_back(bold);  // an empty bold run has no form of its own
  EXPECT_EQ(inline_to_markdown(text), u"a [](u) <u></u> ![](i.png) b");
}

// ---- What goes between two blocks ------------------------------------------------------------

// The one block a line (or a few) reads as.
Block read(std::u16string_view markdown) {
  const std::vector<Block> blocks = parse(markdown);
  EXPECT_EQ(blocks.size(), 1u) << wren::core::narrow(markdown);
  // Source ranges count from the start of the parsed text, so blocks read one by one would all
  // claim to start at 0. They are dropped before such blocks are put together.
  return without_source_range(blocks.front());
}

TEST(BlockSeparator, ABlankLineOnlyWhereTheLowerLineWouldJoinTheUpper) {
  // Both sides must read as one block. After a plain LF, "---" under "text" would turn it into a
  // heading; the added space gives " ---", which is still a divider. For "--", which is no
  // divider, the blank line does that work.
  const struct {
    const char16_t* above;
    const char16_t* below;
    const char16_t* separator;
  } cases[] = {
      {u"[ ] eggs", u"text", u"\n\n"},        // the next line of the item
      {u"1. one", u"two words", u"\n\n"},
      {u"- a", u"- b", u"\n"},
      {u"- a", u"# head", u"\n"},
      {u"- a", u"> quote", u"\n"},
      {u"[ ] ", u"text", u"\n"},              // an empty item takes no line
      {u"text", u"more", u"\n"},
      {u"text", u"--", u"\n\n"},              // an underline
      {u"> quote", u"==", u"\n\n"},
      {u"# head", u"==", u"\n\n"},
      {u"text", u"---", u"\n "},               // a divider keeps its line with a space
      {u"---", u"***", u"\n"},
      {u"| a | b |\n| --- | --- |\n| 1 | 2 |", u"x|y", u"\n\n"},  // a row of the table
      {u"| a | b |\n| --- | --- |\n| 1 | 2 |", u"text", u"\n"},
      {u"```\ncode\n```", u"--", u"\n"},
      {u"text", u"", u"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(wren::core::narrow(std::u16string(c.above) + u" / " + c.below));
    EXPECT_EQ(block_separator(read(c.above), read(c.below)), c.separator);
  }
}

TEST(BlockSeparator, ParsedNotesAreWrittenBackAsRead) {
  for (const char16_t* md : {u"- a\n\ntext", u"- a\n- b\ntext", u"a\n--", u"> q\nx",
                             u"| a | b |\n| --- | --- |\n| 1 | 2 |\n\nx|y", u"abc\n ---"}) {
    const std::vector<Block> blocks = parse(md);
    EXPECT_EQ(to_markdown(blocks), md) << wren::core::narrow(md);
    // A blank line in the source is an empty block of its own, so the separators beside it must
    // stay plain LFs or the note would grow. Notes that read as one block skip this loop.
    for (std::size_t i = 1; i < blocks.size(); ++i)
      EXPECT_EQ(block_separator(blocks[i - 1], blocks[i]), u"\n") << wren::core::narrow(md);
  }
}

// Any two blocks, each of which reads back as itself, read back from the text the writer makes
// as themselves again: side by side, or with one empty block between where it asks for a blank
// line.
TEST(BlockSeparator, TwoBlocksReadBackAsThemselves) {
  // An entry has to pass read() as a single block, those of several lines included.
  const std::u16string lines[] = {
      u"text", u"a|b", u"-|---x", u"--", u"==", u"---", u"***", u"# head", u"## head ##",
      u"- item", u"* item", u"+ item", u"1. item", u"[ ] box", u"[x] box", u"- ", u"> quote",
      u">> deep", u"  - indented", u"", u"  ", u"```\ncode\n```", u"3.5", u"#tag", u"x|y",
      u"| a | b |\n| --- | --- |\n| 1 | 2 |", u"head\n===", u"![p](attachments/p.png)"};
  std::mt19937 rng(wren::testing::test_seed(20261217));
  std::uniform_int_distribution<std::size_t> pick(0, std::size(lines) - 1);
  for (int i = 0; i < 3000; ++i) {
    const std::u16string& a = lines[pick(rng)];
    const std::u16string& b = lines[pick(rng)];
    const Block above = read(a), below = read(b);
    const std::u16string separator(block_separator(above, below));
    const std::vector<Block> back = parse(to_markdown(std::vector<Block>{above, below}));
    SCOPED_TRACE(wren::core::narrow(a + u" / " + b + u" / separator " + separator));
    // A blank line comes back as an empty block in the middle, so "- item" over "text" gives three
    // blocks. The separator of LF and space gives two, and the space becomes part of the lower
    // block, whose Markdown may then differ while its kind and text may not.
    const std::size_t between = separator == u"\n\n" ? 1 : 0;
    ASSERT_EQ(back.size(), 2 + between);
    EXPECT_EQ(back[0].kind, above.kind);
    EXPECT_EQ(back[0].text(), above.text());
    if (between) EXPECT_EQ(back[1].kind, BlockKind::empty);
    EXPECT_EQ(back.back().kind, below.kind);
    EXPECT_EQ(back.back().text(), below.text());
    // HasFailure counts EXPECT failures too, so the loop stops at the first bad pair.
    if (HasFailure()) return;
  }
}

}  // namespace
