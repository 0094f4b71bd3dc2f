/*
 * Tests the flattening that reduces a note's blocks to a plain sequence of paragraphs, each with a
 * kind, a level, a checked flag and styled runs. Documents are parsed or built by hand, passed
 * through flatten and compared as kind and joined text. Below that, inline_runs is checked by hand
 * and against a slow, literal version of its rules on random input. The table reader is a global
 * setting, so the test that installs one must also remove it.
 */
#include "core/exp/flat.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/dialect/parse.hpp"
#include "core/exp/test_blocks.hpp"

namespace {

using namespace wren::core::exp;
using namespace wren::core::dialect;
using wren::testing::make_run;
using wren::testing::plain_run;

std::vector<FlatBlock> flat(std::u16string_view markdown) {
  Source source;
  source.blocks = parse(markdown);
  return flatten(source);
}

// The paragraph's runs joined, to compare documents by kind and text.
std::u16string text_of(const FlatBlock& b) {
  std::u16string s;
  for (const FlatRun& r : b.runs) s += r.text;
  return s;
}

// The expected paragraph, with kinds as plain numbers: in the cases below 0 is body text, 1 a
// heading, 2 a list item, 3 a quote and 4 a line of code. Paragraphs other than headings have
// level 1.
struct Para {
  std::int32_t kind;
  std::int32_t level;
  bool checked;
  std::u16string text;
};

void expect_paragraphs(const std::vector<FlatBlock>& got, const std::vector<Para>& want) {
  // Guards the indexing of want in the loop. A failed ASSERT leaves only this helper, so the
  // calling test goes on and needs a check of its own before it indexes its result.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].kind, want[i].kind);
    EXPECT_EQ(got[i].level, want[i].level);
    EXPECT_EQ(got[i].checked, want[i].checked);
    EXPECT_EQ(text_of(got[i]), want[i].text);
  }
}

// The text that stands for a rule: 40 hyphens. The parentheses matter, as braces would make a
// string of two characters.
const std::u16string kDashes(40, u'-');

// The numbers typed in the note are ignored: "7. c" comes out as "1 c" because the empty line
// before it ended the list. The bullet and the heading restart the count in the same way. The
// output has no full stop after the number.
TEST(Flatten, NumbersRestartAfterEveryOtherBlock) {
  expect_paragraphs(flat(u"1. a\n2. b\n\n7. c\n- d\n3. e\n# h\n1. f"), {{2, 1, false, u"1 a"},
                                                                        {2, 1, false, u"2 b"},
                                                                        {0, 1, false, u""},
                                                                        {2, 1, false, u"1 c"},
                                                                        {2, 1, false, u"- d"},
                                                                        {2, 1, false, u"1 e"},
                                                                        {1, 1, false, u"h"},
                                                                        {2, 1, false, u"1 f"}});
}

// A title underlined with === gives two paragraphs, the heading and a line of hyphens, and ***
// gives that same line alone. Only "[x]" sets the checked flag; the marker stays in the text in
// both states.
TEST(Flatten, CheckboxesHeadingsRulesAndQuotes) {
  const auto got = flat(u"[x] done\n[ ] open\n- bullet\nTitle\n===\n### Sub\n***\n> q");
  expect_paragraphs(got, {{2, 1, true, u"[x] done"},
                          {2, 1, false, u"[ ] open"},
                          {2, 1, false, u"- bullet"},
                          {1, 1, false, u"Title"},
                          {0, 1, false, kDashes},
                          {1, 3, false, u"Sub"},
                          {0, 1, false, kDashes},
                          {3, 1, false, u"q"}});
  // The marker is its own unstyled run.
  ASSERT_EQ(got[0].runs.size(), 2u);
  // Keeping the marker apart means that bold or a link at the start of the item cannot spread to
  // it.
  EXPECT_EQ(got[0].runs[0], plain_run(u"[x] "));
}

// Level 9 becomes 6 and level 0 becomes 1. The underlined heading was built with level 3 and still
// comes out as level 1, followed by its line of hyphens.
TEST(Flatten, ClampsHeadingLevels) {
  Source source;
  source.blocks = {Block::heading(9, InlineText(u"deep")), Block::heading(0, InlineText(u"flat"))};
  Block underlined = Block::heading(3, InlineText(u"u"));
  underlined.setext_underline = u"---";
  source.blocks.push_back(underlined);
  expect_paragraphs(flatten(source), {{1, 6, false, u"deep"},
                                      {1, 1, false, u"flat"},
                                      {1, 1, false, u"u"},
                                      {0, 1, false, kDashes}});
}

// Each line of code becomes a paragraph, the blank one included, and each table row becomes its
// source line as body text. The blank line after the table adds nothing. Chart and formula vanish,
// while the embedded note leaves its trimmed text in brackets.
TEST(Flatten, CodeLinesTablesAndEmbeds) {
  const auto got = flat(
      u"```js\na\n\nb\n```\n| x | y |\n| --- | --- |\n| 1 | 2 |\n\nafter\n"
      u"```wrenfolio-chart c1\n{}\n```\n```wrenfolio-math m1\nx^2\n```\n"
      u"```wrenfolio-note n1\n  Some note \n```");
  expect_paragraphs(got, {{4, 1, false, u"a"},
                          {4, 1, false, u""},
                          {4, 1, false, u"b"},
                          {0, 1, false, u"| x | y |"},
                          {0, 1, false, u"| --- | --- |"},
                          {0, 1, false, u"| 1 | 2 |"},
                          {0, 1, false, u"after"},
                          {0, 1, false, u"[Some note]"}});
  // A blank line of code has no runs, rather than one run with empty text.
  EXPECT_TRUE(got[1].runs.empty());
}

TEST(Flatten, TableEmbedsGoThroughTheInstalledReader) {
  Source source;
  source.blocks = {Block::embed(EmbedKind::table, u"t1", u"<table>…</table>", {}),
                   Block::embed(EmbedKind::table, u"t2", u"<p>no table</p>", {})};
  EXPECT_TRUE(flatten(source).empty());  // no reader installed

  // Static so that the lambda can reach it without a capture. It outlives the test body, so it is
  // cleared in case the test runs more than once in a process.
  static std::vector<std::u16string> seen;
  seen.clear();
  // Returning the embed again means that no table was found, and flatten then writes nothing for
  // it, as for t2. For t1 the returned table is flattened as if it had stood in the note.
  set_table_reader([](const std::u16string& html, const std::u16string& name) {
    seen.push_back(name + u":" + html);
    if (html.find(u"<table>") == std::u16string::npos)
      return Block::embed(EmbedKind::table, name, html, {});
    return parse(u"| h | i |\n| --- | --- |\n| c | d |").front();
  });
  const auto got = flatten(source);
  // The reader stays installed until it is replaced. Left in place it would break the check above
  // that expects no reader, should the test be repeated.
  set_table_reader(nullptr);
  expect_paragraphs(
      got,
      {{0, 1, false, u"| h | i |"}, {0, 1, false, u"| --- | --- |"}, {0, 1, false, u"| c | d |"}});
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"t1:<table>…</table>", u"t2:<p>no table</p>"}));
}

TEST(Flatten, EmptyBlockWithoutSourceAfterATableAddsNothing) {
  Source source;
  source.blocks = parse(u"| a | b |\n| --- | --- |\n| 1 | 2 |");
  // The empty block pushed next must come straight after the table, so the parse may not have
  // added a block of its own.
  ASSERT_EQ(source.blocks.size(), 1u);
  // Of the two empty blocks only the second, whose source is a space, gives an empty paragraph;
  // the first has no source text and is skipped.
  source.blocks.push_back(Block::empty(u""));
  source.blocks.push_back(Block::empty(u" "));
  source.blocks.push_back(Block::paragraph(InlineText(u"p")));
  expect_paragraphs(flatten(source), {{0, 1, false, u"| a | b |"},
                                      {0, 1, false, u"| --- | --- |"},
                                      {0, 1, false, u"| 1 | 2 |"},
                                      {0, 1, false, u""},
                                      {0, 1, false, u"p"}});
}

TEST(InlineRuns, CutsAtBoundariesAndDropsObjectCharacters) {
  InlineText t(u"ab");
  // Bold covers 0 to 2 and italic 1 to 2, so the text is cut at 1: "a" is bold only and "b" is
  // both.
  t.runs = {make_run(InlineKind::bold, 0, 2), make_run(InlineKind::italic, 1, 2)};
  auto runs = inline_runs(t);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].text, u"a");
  EXPECT_TRUE(runs[0].bold && !runs[0].italic);
  EXPECT_EQ(runs[1].text, u"b");
  EXPECT_TRUE(runs[1].bold && runs[1].italic);

  InlineText clamped(u"xyz");
  // Offsets outside the text are pulled into it: -5 to 1 acts as 0 to 1, and 2 to 99 as 2 to 3.
  // The "y" between them becomes a run without style.
  clamped.runs = {make_run(InlineKind::underline, -5, 1), make_run(InlineKind::code, 2, 99)};
  runs = inline_runs(clamped);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_TRUE(runs[0].underline && runs[2].code && !runs[1].underline && !runs[1].code);

  // The object character holds the place of an attachment and is not text, so nothing remains to
  // make a run of. The paragraph itself is kept, empty.
  InlineText only_object(std::u16string(1, kObjectChar));
  only_object.runs = {make_run(InlineKind::attachment, 0, 1)};
  EXPECT_TRUE(inline_runs(only_object).empty());
  Source source;
  source.blocks = {Block::paragraph(only_object)};
  expect_paragraphs(flatten(source), {{0, 1, false, u""}});
}

// The rules read literally: every segment between neighbouring boundaries takes the styles
// of every run covering it whole.
std::vector<FlatRun> literal_inline_runs(const InlineText& t) {
  const auto length = static_cast<std::int32_t>(t.text.size());
  auto clamp = [&](std::int32_t v) { return std::clamp(v, 0, length); };
  // The two ends are boundaries as well, so unstyled text before the first run and after the last
  // one gets its segment.
  std::vector<std::int32_t> bounds = {0, length};
  for (const InlineRun& r : t.runs) {
    bounds.push_back(clamp(r.start));
    bounds.push_back(clamp(r.end));
  }
  std::sort(bounds.begin(), bounds.end());
  // unique removes only neighbouring duplicates and so needs the sorted order. For an empty text
  // the single boundary 0 remains, and the loop below makes no segment.
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  std::vector<FlatRun> out;
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    const std::int32_t a = bounds[k], b = bounds[k + 1];
    FlatRun run;
    for (const InlineRun& r : t.runs) {
      // Compares the offsets as given, without clamping, which changes nothing for a segment
      // inside the text. As a is less than b, a run that is empty or reversed covers no segment,
      // though its offsets still cut the text.
      if (r.start > a || r.end < b) continue;
      switch (r.kind) {
        case InlineKind::bold: run.bold = true; break;
        case InlineKind::italic: run.italic = true; break;
        case InlineKind::strikethrough: run.strike = true; break;
        case InlineKind::code: run.code = true; break;
        case InlineKind::underline: run.underline = true; break;
        case InlineKind::tag: run.tag = true; break;
        // Each covering run overwrites the link, so the last one in the list decides. An image's
        // address counts as a link here too.
        case InlineKind::link:
        case InlineKind::image:
        case InlineKind::autolink: run.link = r.url; break;
        default: break;
      }
    }
    // Object characters are left out only now, after the cutting, because the runs' offsets count
    // them.
    for (std::int32_t i = a; i < b; ++i)
      if (t.text[static_cast<std::size_t>(i)] != kObjectChar)
        run.text += t.text[static_cast<std::size_t>(i)];
    if (!run.text.empty()) out.push_back(run);
  }
  return out;
}

TEST(InlineRuns, AgreeWithTheLiteralRulesOnRandomRuns) {
  // The fixed seed gives a failing case number a meaning: running the same build again draws the
  // same texts.
  std::mt19937 rng(20261213);
  for (int n = 0; n < 3000; ++n) {
    const InlineText t = wren::testing::random_inline_text(rng);
    ASSERT_EQ(inline_runs(t), literal_inline_runs(t)) << "case " << n;
  }
}

// The second link covers only "b", so "c" goes back to the first. What decides is the place in the
// list of runs, not which link is shorter.
TEST(InlineRuns, TheLastCoveringLinkWins) {
  InlineText t(u"abc");
  t.runs = {make_run(InlineKind::link, 0, 3, u"first"),
            make_run(InlineKind::autolink, 1, 2, u"second")};
  const auto runs = inline_runs(t);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].link, u"first");
  EXPECT_EQ(runs[1].link, u"second");
  EXPECT_EQ(runs[2].link, u"first");
}

// The result has one entry more than the text has line feeds, so the empty text gives one empty
// line and a final line feed gives one at the end. Carriage returns and U+2028 stay in their
// lines.
TEST(SplitLines, SplitsAtLineFeedsOnly) {
  using V = std::vector<std::u16string>;
  EXPECT_EQ(split_lines(u""), V{u""});
  EXPECT_EQ(split_lines(u"a"), V{u"a"});
  EXPECT_EQ(split_lines(u"a\nb"), (V{u"a", u"b"}));
  EXPECT_EQ(split_lines(u"a\n"), (V{u"a", u""}));
  EXPECT_EQ(split_lines(u"a\r\n\u2028b\n\nc"), (V{u"a\r", u"\u2028b", u"", u"c"}));
}

// Each part is scaled by 255, rounded and held between 0 and 255. 0.5 gives 127.5, which rounds to
// 128 or 80 in hex; 0.2 gives 51 or 33; 0.999 gives 254.745 and so FF. NaN counts as 0.
TEST(HexColor, RoundsHalvesAwayFromZeroAndClamps) {
  EXPECT_EQ(hex_color(1, 0.5, 0), "FF8000");
  EXPECT_EQ(hex_color(2, -1, 0.2), "FF0033");
  EXPECT_EQ(hex_color(0.0, 0.0, 0.0), "000000");
  EXPECT_EQ(hex_color(std::nan(""), 1.0 / 255, 0.999), "0001FF");
  Source source;
  EXPECT_EQ(accent_color(source), "F5C400");
  source.color = Rgb{0, 0.5, 1};
  EXPECT_EQ(accent_color(source), "0080FF");
}

}  // namespace
