/*
 * Checks how a block's shape, meaning its kind, level, markers, indent and fences, is taken from a
 * parsed block, combined with new text, continued on a following line or converted to another
 * kind. The later tests cover the text side: finding the smallest edit between two strings, moving
 * offsets across it, and joining and normalising styled runs. Most shapes come from parsing short
 * Markdown, so the results also depend on the parser.
 */
#include "core/dialect/block_shape.hpp"

#include <gtest/gtest.h>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"

namespace {

using namespace wren::core::dialect;
using wren::core::edit::convert_block_to_spec;

// Looks at the first block only, so the Markdown must give at least one.
BlockSpec spec_of(std::u16string_view markdown) {
  return BlockSpec::from_block(parse(markdown)[0]);
}

TEST(BlockFromSpec, BlankParagraphTextIsAnEmptyBlockUnlessItHoldsALineFeed) {
  const Block spaces = block_from_spec(BlockSpec(), InlineText(u"  "));
  EXPECT_EQ(spaces.kind, BlockKind::empty);
  EXPECT_EQ(spaces.raw, u"  ");
  EXPECT_EQ(block_from_spec(BlockSpec(), InlineText(u" \n ")).kind, BlockKind::paragraph);
  const Block empty = block_from_spec(BlockSpec(), InlineText());
  EXPECT_EQ(empty, Block::empty({}));
}

TEST(BlockFromSpec, RefreshesTagsButHeadingsCarryNone) {
  const Block para = block_from_spec(BlockSpec(), InlineText(u"a #Tag"));
  ASSERT_EQ(para.inline_text.runs.size(), 1u);
  // The run stores the tag in lower case without its "#", while the text keeps what was typed.
  EXPECT_EQ(para.inline_text.runs[0].tag, u"tag");
  const Block heading = block_from_spec(spec_of(u"## h"), InlineText(u"a #Tag"));
  EXPECT_EQ(heading.kind, BlockKind::heading);
  EXPECT_EQ(heading.level, 2);
  EXPECT_TRUE(heading.inline_text.runs.empty());
  // The spec came from parsed source, but the block built from it has no place in that source.
  EXPECT_EQ(heading.source_start, -1);
}

TEST(BlockFromSpec, CodeFencesGrowOnlyWhenTheTextNeedsIt) {
  BlockSpec four = spec_of(u"````\nx\n````");
  // Four backticks are more than the text needs, yet the block's own fence is kept.
  const Block kept = block_from_spec(four, InlineText(u"a"));
  EXPECT_EQ(kept.open_fence(), u"````");
  EXPECT_EQ(kept.close_fence(), u"````");
  EXPECT_EQ(kept.body(), u"a\n");
  // A run of three backticks in the text would close a fence of three, so the fence becomes one
  // longer.
  const Block grown = block_from_spec(spec_of(u"```\nx\n```"), InlineText(u"a ``` b"));
  EXPECT_EQ(grown.open_fence(), u"````");
  EXPECT_EQ(grown.close_fence(), u"````");
}

TEST(BlockSpecBuild, SplitsAtLineFeedsAsTheShapeAllows) {
  const BlockSpec bullet = spec_of(u"- x");
  const InlineText two(u"a\nb");
  // With false a list item keeps its line feeds and stays one block; with true each line becomes
  // its own item.
  ASSERT_EQ(bullet.build(two, false).size(), 1u);
  EXPECT_EQ(bullet.build(two, false)[0].inline_text.text, u"a\nb");
  const auto every = bullet.build(two, true);
  ASSERT_EQ(every.size(), 2u);
  EXPECT_EQ(every[1].marker, u"-");

  const auto sevens = spec_of(u"7. x").build(InlineText(u"a\nb\nc"), true);
  ASSERT_EQ(sevens.size(), 3u);
  // Building repeats the marker as it stands; counting up belongs to continuation().
  for (const Block& b : sevens) EXPECT_EQ(b.marker, u"7.");

  // The text splits into "a" and an empty rest, and that rest becomes an empty block rather than
  // an empty paragraph.
  const auto para = BlockSpec().build(InlineText(u"a\n"), false);
  ASSERT_EQ(para.size(), 2u);
  EXPECT_EQ(para[0].kind, BlockKind::paragraph);
  EXPECT_EQ(para[1], Block::empty({}));

  const auto numbered = spec_of(u"9. x").build(InlineText(u"a\nb"), false);
  ASSERT_EQ(numbered.size(), 1u);  // a list item keeps its line feeds
}

TEST(BlockSpecContinuation, HeadingsContinueOnlyWhenTextFollows) {
  const BlockSpec next = spec_of(u"### h").continuation(true);
  EXPECT_EQ(next.kind, 1);
  EXPECT_EQ(next.level, 3);
  EXPECT_EQ(next.heading_marker, u"###");
  EXPECT_EQ(spec_of(u"### h").continuation(false), BlockSpec());
  // An underlined heading has no leading marker to copy, so its continuation gets "#" for level 1
  // and drops the underline.
  const BlockSpec setext = spec_of(u"h\n===").continuation(true);
  EXPECT_EQ(setext.level, 1);
  EXPECT_EQ(setext.heading_marker, u"#");
  EXPECT_FALSE(setext.setext_underline);
}

TEST(BlockSpecContinuation, ListMarkersCount) {
  struct Case {
    std::u16string marker;
    ListType type;
    std::u16string next;
  } cases[] = {
      {u"12.", ListType::numbered, u"13."},
      {u"9.", ListType::numbered, u"10."},
      {u"123456789.", ListType::numbered, u"1."},
      {u"", ListType::numbered, u"1."},
      {u"3)", ListType::numbered, u"1."},
      {u"[x]", ListType::checkbox, u"[ ]"},
      {u"*", ListType::bullet, u"*"},
  };
  // Numbers count up and may widen, as from "9." to "10.". The nine-digit number, the missing
  // marker and the one ending in ")" start again at "1.", and a ticked box is followed by an
  // unticked one.
  for (const Case& c : cases) {
    BlockSpec s;
    s.kind = 2;
    s.list_type = c.type;
    s.marker = c.marker;
    s.indent = u"  ";
    const BlockSpec next = s.continuation(true);
    EXPECT_EQ(next.marker, c.next) << std::string(c.marker.begin(), c.marker.end());
    EXPECT_EQ(next.indent, u"  ");
  }
}

TEST(ConvertBlockToSpec, ClampsLevelsAndKeepsListSpacing) {
  const Block para = parse(u"p")[0];
  // Kind 1 is a heading, whose level 9 is cut to 6. Kind 5 is a quote, where the level sets the
  // number of ">" and 0 still gives one.
  const BlockSpec h = convert_block_to_spec({1, 9, false}, para);
  EXPECT_EQ(h.level, 6);
  EXPECT_EQ(h.heading_marker, u"######");
  EXPECT_EQ(convert_block_to_spec({5, 3, false}, para).marker, u">>>");
  EXPECT_EQ(convert_block_to_spec({5, 0, false}, para).marker, u">");

  const Block item = parse(u"  3.\tx")[0];
  // Between list kinds only the marker changes: the two-space indent and the tab after the marker
  // survive. Converting to numbered keeps the "3." already there.
  const BlockSpec box = convert_block_to_spec({4, 1, false}, item);
  EXPECT_EQ(box.marker, u"[ ]");
  EXPECT_EQ(box.indent, u"  ");
  EXPECT_EQ(box.marker_space, u"\t");
  EXPECT_EQ(convert_block_to_spec({3, 1, false}, item).marker, u"3.");
  EXPECT_EQ(convert_block_to_spec({2, 1, false}, item).marker, u"-");

  const Block heading = parse(u"##  h ##")[0];
  EXPECT_EQ(convert_block_to_spec({1, 2, false}, heading), BlockSpec::from_block(heading));
}

TEST(DiffEdit, SkipsCommonPrefixThenSuffix) {
  // The prefix "a" and suffix "c" drop out, leaving one character replaced at base 10 plus 1.
  EXPECT_EQ(diff_edit(u"abc", u"axc", 10), (TextEdit{11, 1, u"x"}));
  // The prefix is matched first and uses up both letters, so the insertion lands at 2 rather than
  // 0.
  EXPECT_EQ(diff_edit(u"aa", u"aaa", 0), (TextEdit{2, 0, u"a"}));
  EXPECT_EQ(diff_edit(u"same", u"same", 3), (TextEdit{7, 0, u""}));
}

TEST(TextEditMapOffset, MovesOffsetsAcrossTheReplacement) {
  // Replaces offsets 5 to 7 with three characters, so everything from the end onwards moves by
  // one. At the start or inside, the second argument picks the side: negative gives 5, positive
  // gives 5 + 3 = 8. The end, offset 7, maps to 8 even with a negative one.
  const TextEdit e{5, 2, u"xyz"};
  EXPECT_EQ(e.map_offset(4, 1), 4);
  EXPECT_EQ(e.map_offset(5, -1), 5);
  EXPECT_EQ(e.map_offset(5, 1), 8);
  EXPECT_EQ(e.map_offset(6, -1), 5);
  EXPECT_EQ(e.map_offset(6, 1), 8);
  EXPECT_EQ(e.map_offset(7, -1), 8);
  EXPECT_EQ(e.map_offset(9, 1), 10);
}

TEST(ConcatInline, DropsSourceMarkupAndWritesCanonicalMarkers) {
  const InlineText bold = parse(u"__ab__")[0].inline_text;
  const InlineText joined = concat_inline(bold, InlineText(u"cd"));
  EXPECT_EQ(joined.text, u"abcd");
  ASSERT_EQ(joined.runs.size(), 1u);
  EXPECT_EQ(joined.runs[0].start, 0);
  EXPECT_EQ(joined.runs[0].end, 2);
  EXPECT_FALSE(joined.runs[0].from_source);
  EXPECT_TRUE(joined.fragments.empty());
  // The bold was written with underscores; once the source fragments are gone, the serializer
  // falls back to asterisks.
  EXPECT_EQ(inline_to_markdown(joined), u"**ab**cd");
}

TEST(NormalizeRuns, MergesTouchingRunsOfOneStyleAndOrdersLongerFirst) {
  auto run = [](InlineKind k, std::int32_t s, std::int32_t e, std::u16string url = {}) {
    InlineRun r;
    r.kind = k;
    r.start = s;
    r.end = e;
    r.url = std::move(url);
    return r;
  };
  // The bold runs meet at 3 and merge into 0 to 5. The links meet at 2 but have different targets,
  // so both remain. Runs that start at 0 are ordered by descending end: 5, 2, 1. The tag run of no
  // length is kept.
  const auto out = normalize_runs({run(InlineKind::bold, 3, 5), run(InlineKind::italic, 0, 1),
                                   run(InlineKind::bold, 0, 3), run(InlineKind::link, 0, 2, u"a"),
                                   run(InlineKind::link, 2, 4, u"b"), run(InlineKind::tag, 1, 1)});
  const std::vector<InlineRun> expected = {
      run(InlineKind::bold, 0, 5), run(InlineKind::link, 0, 2, u"a"), run(InlineKind::italic, 0, 1),
      run(InlineKind::tag, 1, 1), run(InlineKind::link, 2, 4, u"b")};
  EXPECT_EQ(out, expected);
}

TEST(WithInline, KeepsTheModelsShapeAndDemotesAnEmptyHeading) {
  const Block item = parse(u"  4. x")[0];
  const Block made = Block::with_inline(item, InlineText(u"y"));
  // The first five characters, "  4. ", are the item's indent, marker and space, which the new
  // text must inherit.
  EXPECT_EQ(block_to_markdown(made), block_to_markdown(item).substr(0, 5) + u"y");
  EXPECT_EQ(Block::with_inline(parse(u"# h")[0], InlineText()), Block::empty({}));
}

}  // namespace
