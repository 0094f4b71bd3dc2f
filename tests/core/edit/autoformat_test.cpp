/*
 * Checks the changes made to a block while Markdown is typed into it. autoformat() gets the
 * blocks, the caret and the unit just typed, and returns nothing or an edit: a replacement block,
 * the numbers of the rules that fired, the new caret and in some cases a typing reset. Tables of
 * Case rows go through check(), which compares the edit and then parses the written block again.
 * Other tests cover run offsets, attachments, very long paragraphs and the small helper functions.
 */
#include "core/edit/autoformat.hpp"

#include <gtest/gtest.h>

#include "core/dialect/inline_parse.hpp"
#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "foundation/text.hpp"

namespace {

using namespace wren::core::dialect;
using namespace wren::core::edit;

Block typed_paragraph(std::u16string_view text) {
  // Markers stay in the text as typed units, so the carets below can be counted straight from the
  // literals.
  return Block::paragraph(reparse_inline(InlineText(std::u16string(text))));
}

// With out set to nullptr the remaining fields are not read. The caret counts visible units of the
// new block: "## Title ##" becomes "## Title" with the caret at 5, after Title, and not at 8.
struct Case {
  const char16_t* text;
  const char16_t* out;  // the new block's Markdown; nullptr: nothing happens
  std::vector<std::int32_t> rules;
  std::int32_t caret;
  bool reset;
};

// Each case types the text's last unit at its end, in the only block of the document.
void check(const Block& block, const Case& c) {
  const std::u16string_view text(c.text);
  SCOPED_TRACE(wren::to_utf8(std::u16string(text)));
  // The typed unit is already in the text, with the caret behind it. Empty text gets a space
  // instead, since back() is undefined there.
  const auto edit = autoformat({block}, {0, static_cast<std::int32_t>(text.size())},
                               text.empty() ? u' ' : text.back());
  if (!c.out) {
    EXPECT_FALSE(edit);
    return;
  }
  // Has to be fatal, because edit is dereferenced below.
  ASSERT_TRUE(edit);
  const std::u16string md = block_to_markdown(edit->replacement);
  EXPECT_EQ(md, c.out);
  EXPECT_EQ(edit->rules, c.rules);
  EXPECT_EQ(edit->caret, (BlockPosition{0, c.caret}));
  EXPECT_EQ(edit->typing_reset.has_value(), c.reset);
  // What autoformat makes survives save and reload.
  EXPECT_EQ(to_markdown(parse(md)), md);
}

TEST(Autoformat, BlockRules) {
  // A list marker needs content: "- " does nothing, while "-  " fires with one space as the gap
  // and the other as text. At the start of a paragraph * gives a bullet but - and + give a
  // checkbox, as does an indented *. Seven # marks give a heading of level one. In "ab```" three
  // backticks become one tab, so the caret goes from 5 to 3.
  const Case cases[] = {
      {u"# ", nullptr, {}, 0, false},         {u"# T", u"# T", {1}, 1, true},
      {u"####### T", u"# T", {1}, 1, true},   {u"## Title ##", u"## Title", {1}, 5, true},
      {u"---", u"---", {3}, 1, false},        {u"- - -", u"- - -", {3}, 1, false},
      {u"***", u"***", {3}, 1, false},        {u"_ _ _", u"_ _ _", {3}, 1, false},
      {u"-*_", u"-*_", {3}, 1, false},        {u"--", nullptr, {}, 0, false},
      {u"---x", nullptr, {}, 0, false},       {u"\t---", nullptr, {}, 0, false},
      {u"- x", u"[ ] x", {4}, 1, true},       {u"+ x", u"[ ] x", {4}, 1, true},
      {u"* x", u"- x", {4}, 1, true},         {u"  * x", u"  [ ] x", {4}, 1, true},
      {u"- ", nullptr, {}, 0, false},         {u"-  ", u"[ ]  ", {4}, 1, true},
      {u"1. x", u"1. x", {5}, 1, true},       {u"12. x", u"12. x", {5}, 1, true},
      {u"1.x", nullptr, {}, 0, false},        {u"[x] a", u"[x] a", {6}, 1, true},
      {u"[] a", u"[ ] a", {6}, 1, true},      {u"[ ] a", u"[ ] a", {6}, 1, true},
      {u"[|] a", u"[ ] a", {6}, 1, true},     {u"[X] a", nullptr, {}, 0, false},
      {u"> x", u"> x", {7}, 1, true},         {u">> x", u">> x", {7}, 1, true},
      {u"```", u"```\n\n```", {17}, 0, true},  // one empty line
      {u"ab```", u"ab\t", {17}, 3, true},
  };
  for (const Case& c : cases) check(typed_paragraph(c.text), c);
}

// Mid-line the fence becomes a tab: a run ending at the fence stays before the tab, and an
// empty run there (an empty link) stays empty and in order.
TEST(Autoformat, MidLineFenceKeepsEveryRunInOrder) {
  const auto edit = autoformat({typed_paragraph(u"a[]()```")}, {0, 8}, u'`');
  ASSERT_TRUE(edit);
  // If the ends of a run were moved apart wrongly, its start would come to lie after its end.
  for (const InlineRun& run : edit->replacement.inline_text.runs)
    EXPECT_LE(run.start, run.end) << static_cast<int>(run.kind);

  struct RunCase {
    std::int32_t start, end;          // in "ab```", the fence at 2
    std::int32_t new_start, new_end;  // in "ab\t"
  };
  // Three backticks become one tab, so offset 2 can map to 2 or to 3. A run that ends there keeps
  // 2 and stays before the tab, but the empty run 2-2 moves as a whole to 3-3; moving just its
  // start would leave 3-2.
  const RunCase cases[] = {{2, 2, 3, 3}, {0, 2, 0, 2}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 2, 1, 2}};
  for (const RunCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << "-" << c.end);
    Block block = Block::paragraph(InlineText(u"ab```"));
    InlineRun run;
    run.kind = InlineKind::link;
    run.start = c.start;
    run.end = c.end;
    run.url = u"u";
    // The run is added by hand over plain text, so the fence is the sole markup the rules can act
    // on.
    block.inline_text.runs.push_back(run);
    const auto fenced = autoformat({block}, {0, 5}, u'`');
    ASSERT_TRUE(fenced);
    EXPECT_EQ(fenced->replacement.inline_text.text, u"ab\t");
    ASSERT_EQ(fenced->replacement.inline_text.runs.size(), 1u);
    EXPECT_EQ(fenced->replacement.inline_text.runs[0].start, c.new_start);
    EXPECT_EQ(fenced->replacement.inline_text.runs[0].end, c.new_end);
  }
}

TEST(Autoformat, InlineRules) {
  // The caret shows how many marker units left the text. "snake_case_name" loses two of its 15 and
  // ends at 13, and its italic is written back with *. "``co`de``" goes from 9 to 7, so one
  // backtick on either side stays as text. "![a b](x y)" becomes a link with the ! left in front,
  // hence 4, while "![pic](p.png)" keeps just its label.
  const Case cases[] = {
      {u"a **b** c", u"a **b** c", {11}, 5, true},
      {u"a **  ** b", nullptr, {}, 0, false},
      {u"**  **", u"**  **", {3}, 1, false},  // a thematic break comes first
      {u"~~x~~", u"~~x~~", {13}, 1, true},
      {u"snake_case_name", u"snake*case*name", {12}, 13, true},
      {u"a `code`", u"a `code`", {14}, 6, true},
      {u"``co`de``", u"``co`de``", {14}, 7, true},
      {u"`a #tag` ", u"`a #tag` ", {14}, 7, true},
      {u"*a #tag*", nullptr, {}, 0, false},
      {u"```a```", u"``a``", {14}, 3, true},
      {u"[label](addr)", u"[label](addr)", {9}, 5, true},
      {u"[](addr)", u"[](addr)", {9}, 0, true},
      {u"![pic](http://x/p.png)", u"![pic](http://x/p.png)", {8}, 3, true},
      {u"![pic](p.png)", u"pic", {8}, 3, true},
      {u"![a b](x y)", u"![a b](x y)", {9}, 4, true},
      {u"x *y*", u"x *y*", {12}, 3, true},
  };
  for (const Case& c : cases) check(typed_paragraph(c.text), c);
}

TEST(Autoformat, Autolinks) {
  // The address covers 4 to 19. The full stop at 19 ends the word but stays outside the link, with
  // the caret behind it at 20.
  const auto edit = autoformat({typed_paragraph(u"see www.example.com.")}, {0, 20}, u'.');
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->rules, (std::vector<std::int32_t>{10}));
  const auto& runs = edit->replacement.inline_text.runs;
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].kind, InlineKind::autolink);
  EXPECT_EQ(runs[0].start, 4);
  EXPECT_EQ(runs[0].end, 19);
  EXPECT_EQ(runs[0].url, u"www.example.com");
  // Already linked over exactly that range: nothing.
  EXPECT_FALSE(autoformat({edit->replacement}, {0, 20}, u'.'));
  // A scheme found after a long word.
  const auto scheme = autoformat({typed_paragraph(u"abc1 https://x.org/a)")}, {0, 21}, u')');
  ASSERT_TRUE(scheme);
  ASSERT_EQ(scheme->replacement.inline_text.runs.size(), 1u);
  // The scheme starts at 5, after "abc1 ", and the closing parenthesis is not taken into the
  // address.
  EXPECT_EQ(scheme->replacement.inline_text.runs[0].url, u"https://x.org/a");
}

TEST(Autoformat, QuotesAndListItems) {
  // Unlike in a paragraph, "* x" in a quote gives a checkbox and not a bullet. The list rules
  // replace the quote, whereas the inline rule keeps it: "*x*" stays behind its >.
  const Case quote_cases[] = {
      {u"1. x", u"1. x", {5}, 1, true},
      {u"* x", u"[ ] x", {4}, 1, true},
      {u"*x*", u"> *x*", {12}, 1, true},
  };
  for (const Case& c : quote_cases) check(Block::quote(InlineText(c.text)), c);
  Block item = parse(u"  12. **b**")[0];
  // parse() has already made the bold run, so the text is set again with its markers as typed
  // units. The indent and the number 12 have to outlive the edit.
  item.inline_text = InlineText(u"**b**");
  check(item, {u"**b**", u"  12. **b**", {11}, 1, true});
}

TEST(Autoformat, NothingHappens) {
  const std::vector<Block> blocks = {typed_paragraph(u"x #tag"), parse(u"# h*a*")[0],
                                     typed_paragraph(u"*a*")};
  EXPECT_FALSE(autoformat(blocks, {0, 6}, u'g'));  // right after a tag
  EXPECT_FALSE(autoformat(blocks, {1, 4}, u'*'));  // a heading
  EXPECT_FALSE(autoformat(blocks, {2, 3}, u'\n'));
  EXPECT_FALSE(autoformat(blocks, {2, 3}, u'\r'));
  // There is no block 3, block 2 has three units of text, and -1 lies before its start: a caret
  // outside the blocks or their text gives no edit.
  EXPECT_FALSE(autoformat(blocks, {3, 0}, u'*'));
  EXPECT_FALSE(autoformat(blocks, {2, 4}, u'*'));
  EXPECT_FALSE(autoformat(blocks, {2, -1}, u'*'));
  // Not the last block: the style is kept for the next characters after an image.
  const auto edit = autoformat({typed_paragraph(u"![a](b:c)"), Block::empty({})}, {0, 9}, u')');
  ASSERT_TRUE(edit);
  EXPECT_FALSE(edit->typing_reset);
}

// "# " typed before a paragraph that holds a link or an image keeps them.
TEST(Autoformat, HeadingKeepsLinksAndImages) {
  for (const char16_t* body : {u"[a](http://u) and *b*", u"![i](attachments/i.png) x"}) {
    SCOPED_TRACE(wren::to_utf8(body));
    InlineText text = parse_inline(body, true);
    // The marker goes into text that is already parsed, so the runs behind it must move by 2.
    // Unlike "# " alone in BlockRules, there is content after the marker and the rule fires;
    // taking the marker out again moves the caret from 2 to 0.
    text = replace_inline(text, 0, 0, u"# ", std::nullopt);
    const auto edit = autoformat({Block::paragraph(text)}, {0, 2}, u' ');
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->rules, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(block_to_markdown(edit->replacement), u"# " + std::u16string(body));
    EXPECT_EQ(edit->caret, (BlockPosition{0, 0}));
  }
}

// Code never swallows an attachment: spans and fences around one stay as typed.
TEST(Autoformat, CodeKeepsAttachments) {
  const char16_t* image = u"![i](attachments/i.png)";
  for (const std::u16string& typed :
       {u"`" + std::u16string(image) + u" x`", u"a```" + std::u16string(image) + u"```"}) {
    SCOPED_TRACE(wren::to_utf8(typed));
    const InlineText text = parse_inline(typed, true);
    // The image counts as a single U+FFFC here, so the caret comes from the parsed text and not
    // from the length of what was typed.
    const auto caret = static_cast<std::int32_t>(text.text.size());
    const auto edit = autoformat({Block::paragraph(text)}, {0, caret}, u'`');
    // No edit is a valid result as well. If there is one, the single run shows that no code run
    // was added beside the attachment.
    if (edit) {
      EXPECT_NE(block_to_markdown(edit->replacement).find(image), std::u16string::npos);
      ASSERT_EQ(edit->replacement.inline_text.runs.size(), 1u);
      EXPECT_EQ(edit->replacement.inline_text.runs[0].kind, InlineKind::attachment);
    }
  }
  InlineText fence = parse_inline(std::u16string(u"```") + image, true);
  // BlockRules shows a lone fence becoming a code block; with an image behind it, the same fence
  // must give no edit.
  EXPECT_FALSE(autoformat({Block::paragraph(fence)}, {0, 3}, u'`'));
}

// Paragraphs of 100 KB built from one repeated shape, typed into at the end and in the middle:
// the result is the shape's own result repeated, and the caret keeps its place among the units.
TEST(Autoformat, LongParagraphsOfOneShape) {
  struct Shape {
    const char16_t* unit;
    const char16_t* out;  // each unit's text afterwards; nullptr: no rule fires
    InlineKind kind;      // the run each unit gets
  };
  const Shape shapes[] = {
      {u"~~a~~ ", u"a ", InlineKind::strikethrough},
      {u"`x` ", u"x ", InlineKind::code},
      {u"~~#x~~ ", u"#x ", InlineKind::strikethrough},
      {u"**b** ", u"b ", InlineKind::bold},
      {u"_i_ ", u"i ", InlineKind::italic},
      {u"*#t* ", nullptr, {}},
      {u"[note](p ", nullptr, {}},
      {u"![p](q", nullptr, {}},
      {u"** ", nullptr, {}},
      {u"` ", nullptr, {}},
      {u"#", nullptr, {}},
  };
  for (const Shape& shape : shapes) {
    const std::u16string_view unit(shape.unit);
    SCOPED_TRACE(wren::to_utf8(std::u16string(unit)));
    // For the six units of "~~a~~ " this is 102400 / 6, so 17066 repeats.
    const std::size_t units = 100 * 1024 / unit.size();
    std::u16string text;
    for (std::size_t i = 0; i < units; ++i) text += unit;
    text += u'x';
    const std::vector<Block> blocks{typed_paragraph(text)};
    // This caret sits between two repeats. For "~~a~~ " it is 8533 * 6 = 51198 before the edit and
    // 8533 * 2 = 17066 after it, as the repeated text shrinks from six units to two.
    const std::size_t in_middle = units / 2;
    for (const std::size_t caret_units : {units, in_middle}) {
      const auto caret = static_cast<std::int32_t>(
          caret_units == units ? text.size() : caret_units * unit.size());
      const auto edit = autoformat(blocks, {0, caret}, text[static_cast<std::size_t>(caret) - 1]);
      // Shapes such as "[note](p " open a link in each repeat and do not close it. A search to the
      // end of the paragraph from each of them would take quadratic time.
      if (!shape.out) {
        EXPECT_FALSE(edit);
        continue;
      }
      ASSERT_TRUE(edit);
      const std::u16string_view out(shape.out);
      // The full result is expected for both carets, so markup after the caret has to be converted
      // too, not just what stands before it.
      std::u16string expected;
      for (std::size_t i = 0; i < units; ++i) expected += out;
      expected += u'x';
      EXPECT_EQ(edit->replacement.inline_text.text, expected);
      std::size_t styled = 0;
      // Runs of other kinds are passed over. Those of the wanted kind must come in text order, run
      // k starting at k times the length of out, and the count then shows that none is missing.
      for (const InlineRun& r : edit->replacement.inline_text.runs)
        if (r.kind == shape.kind) {
          EXPECT_EQ(r.start, static_cast<std::int32_t>(styled * out.size()));
          ++styled;
        }
      EXPECT_EQ(styled, units);
      const auto expected_caret = static_cast<std::int32_t>(
          caret_units == units ? expected.size() : caret_units * out.size());
      EXPECT_EQ(edit->caret.offset, expected_caret);
    }
  }
}

TEST(Autoformat, Pieces) {
  EXPECT_TRUE(is_space(0x0085));
  EXPECT_TRUE(is_space(0x3000));
  // U+200B, the zero-width space, is not white space in Unicode, unlike the two above.
  EXPECT_FALSE(is_space(0x200B));
  EXPECT_EQ(trim_spaces(u"\u00a0 a b\u2028"), u"a b");
  // The result is the offset where the content starts, after the marker and one space, or -1 if
  // nothing follows or a line break comes after the marker. In "-  " the second space already
  // counts as content.
  EXPECT_EQ(marker_gap(u"- x", 1), 2);
  EXPECT_EQ(marker_gap(u"- ", 1), -1);
  EXPECT_EQ(marker_gap(u"-  ", 1), 2);
  EXPECT_EQ(marker_gap(u"- \n", 1), -1);
  EXPECT_EQ(marker_gap(u"- a\nb", 1), -1);
  // The four numbers bound the two markers: ** from 2 to 4, b between them, ** from 5 to 7. A pair
  // does not reach across a line break, as the next check shows.
  EXPECT_EQ(find_marker_pair(u"a **b** c", 0, {u"**", u"__"}), (MarkerMatch{2, 4, 5, 7}));
  EXPECT_FALSE(find_marker_pair(u"**a\nb**", 0, {u"**"}));
  EXPECT_EQ(find_code_span(u"x `a` y", 0), (MarkerMatch{2, 3, 4, 5}));
  LiveText live{u"ab[c](u)d", {}, 9};
  live.add_run(InlineKind::link, 3, 3, u"u");
  live.add_run(InlineKind::bold, 4, 6, {});
  // Removes the six units of "[c](u)", so the caret goes from 9 to 3. Both runs lie inside the
  // erased part: the link was empty before and is kept, while the bold becomes empty through the
  // erase and is dropped.
  live.erase(2, 8);
  EXPECT_EQ(live.text, u"abd");
  EXPECT_EQ(live.caret, 3);
  ASSERT_EQ(live.runs.size(), 1u);  // the empty link stays, the emptied bold goes
  EXPECT_EQ(live.runs[0].kind, InlineKind::link);
}

}  // namespace
