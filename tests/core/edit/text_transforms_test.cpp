/*
 * Checks the case, word, line and paragraph commands, mostly by parsing short Markdown into
 * blocks, running a command and comparing the result written back as Markdown. A blank line is a
 * block of its own and counts in block indexes. Text positions are either a block with an offset
 * in it or one flat offset over the document, and locate_offset turns the second into the first.
 * Block ranges include their last block. Commands with nothing to change return an empty optional,
 * so results are asserted before use.
 */
#include "core/edit/text_transforms.hpp"

#include <gtest/gtest.h>

#include "core/dialect/inline_parse.hpp"
#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "foundation/text.hpp"
#include "support/documents.hpp"

namespace {

using namespace wren::core::dialect;
using namespace wren::core::edit;

std::vector<Block> blocks_of(std::u16string_view markdown) { return parse(markdown); }
using wren::testing::md;

TEST(CaseTransforms, WordsAndSentences) {
  struct Case {
    std::u16string (*transform)(std::u16string_view);
    const char16_t* in;
    const char16_t* out;
  };
  // In title case an apostrophe or a hyphen starts a new word but a leading digit does not:
  // "3rd-rate" gives "3rd-Rate". In sentence case a mark ends a sentence only before white space,
  // so "3.5" and "e.g.no" do not restart it. The sharp s has no single-unit upper form here and
  // stays, while a surrogate pair is mapped as one character.
  const Case cases[] = {
      {title_case, u"hello WORLD it's 3rd-rate McDONALD", u"Hello World It'S 3rd-Rate Mcdonald"},
      {title_case, u"\u00e9t\u00c9 stra\u00dfe", u"\u00c9t\u00e9 Stra\u00dfe"},
      {upper_case, u"stra\u00dfe \U00010428x", u"STRA\u00dfE \U00010400X"},
      {lower_case, u"\u00c9T\u00c9 \U00010400", u"\u00e9t\u00e9 \U00010428"},
      {upper_case, u"\xD801 lone", u"\xD801 LONE"},
      {sentence_case, u"hELLO there. NEW one!  yes? e.g.no 3.5 MORE",
       u"Hello there. New one!  Yes? E.g.no 3.5 more"},
      {sentence_case, u"  ...  ", u"  ...  "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.transform(c.in), c.out) << wren::to_utf8(c.in);
  EXPECT_TRUE(is_word_char(u'\u00e9'));
  EXPECT_TRUE(is_word_char(u'\u0663'));  // an Arabic-Indic digit
  EXPECT_FALSE(is_word_char(u'_'));
  EXPECT_FALSE(is_word_char(u'\xD801'));
}

TEST(TransformRange, KeepsRunsAndSpansBlocks) {
  const auto blocks = blocks_of(u"make **bold** here\n\n```\ncode x\n```\n\n---\n\nend");
  // From offset 2 of the paragraph to offset 4 of the code block; the rule is left alone.
  const auto out = transform_range(blocks, {0, 2}, {2, 4}, upper_case);
  ASSERT_TRUE(out);
  EXPECT_EQ(md(*out), u"maKE **BOLD** HERE\n\n```\nCODE x\n```\n\n---\n\nend");
  EXPECT_FALSE(transform_range(blocks, {0, 3}, {0, 3}, upper_case));
  // Text that is already upper case gives no result, just like the empty range above.
  EXPECT_FALSE(transform_range(blocks_of(u"ABC"), {0, 0}, {0, 3}, upper_case));
  EXPECT_FALSE(transform_range(blocks, {4, 0}, {4, 1}, upper_case));  // the rule
}

TEST(TransformRange, TitleAndSentenceCaseSeeTheWholeRange) {
  // Case is decided over the joined text, not run by run: the "er" after the bold run continues
  // "bold" and must not become "Er". The text is 23 units long, so the end offset 24 also covers a
  // range that runs past it.
  const auto blocks = blocks_of(u"a **bold**er word. next *one*");
  auto out = transform_range(blocks, {0, 0}, {0, 24}, title_case);
  ASSERT_TRUE(out);
  EXPECT_EQ(md(*out), u"A **Bold**er Word. Next *One*");
  out =
      transform_range(blocks_of(u"A **BOLD**ER WORD. NEXT *ONE*"), {0, 0}, {0, 24}, sentence_case);
  ASSERT_TRUE(out);
  EXPECT_EQ(md(*out), u"A **bold**er word. Next *one*");
}

TEST(TransformInline, ALengthChangeDropsOverlappingRunsAndShiftsLaterOnes) {
  const InlineText text = parse_inline(u"ab **cd** ef [g](u) #tag", true);
  // Every piece between run boundaries doubled.
  const auto doubled = [](std::u16string_view piece) {
    return std::u16string(piece) + std::u16string(piece);
  };
  // The pieces are "ab ", "cd" and " e". Doubling adds 7 units, so the link moves from offset 9 to
  // 16, while the bold run, which overlaps the range, is dropped.
  const InlineText out = transform_inline(text, 0, 7, doubled);  // "ab cd e"
  EXPECT_EQ(out.text, u"ab ab cdcd e ef g #tag");
  EXPECT_EQ(inline_to_markdown(out), u"ab ab cdcd e ef [g](u) #tag");
  for (const InlineRun& run : out.runs) EXPECT_NE(run.kind, InlineKind::tag);
  // Upper case keeps the length, so here the bold run survives.
  const InlineText kept = transform_inline(text, 0, 7, upper_case);
  EXPECT_EQ(inline_to_markdown(kept), u"AB **CD** Ef [g](u) #tag");
}

// The tag run stores the lowered name, "new" for "#NEW".
TEST(ReplaceBlockInline, TagsFoundAgainExceptInHeadings) {
  const Block para = replace_block_inline(blocks_of(u"x")[0], InlineText(u"see #NEW"));
  ASSERT_EQ(para.inline_text.runs.size(), 1u);
  EXPECT_EQ(para.inline_text.runs[0].tag, u"new");
  EXPECT_EQ(para.source_start, -1);
  const Block heading = replace_block_inline(blocks_of(u"# x")[0], InlineText(u"see #NEW"));
  EXPECT_TRUE(heading.inline_text.runs.empty());
}

TEST(WordRangeAt, TheWordAroundTheCaret) {
  const auto blocks = blocks_of(u"first\n\nsome caf\u00e9  x");
  EXPECT_EQ(word_range_at(blocks, 9), (std::pair{7, 11}));    // inside "some"
  EXPECT_EQ(word_range_at(blocks, 14), (std::pair{12, 16}));  // "café"
  EXPECT_EQ(word_range_at(blocks, 17), (std::pair{17, 17}));  // between two spaces
  EXPECT_EQ(word_range_at(blocks, 99), (std::pair{18, 19}));  // clamped to the end
  // Each block takes its length plus one for the separator, and the last entry is the end: 5 + 1 =
  // 6, 0 + 1 = 7, then 12 + 1 more makes 20.
  const BlockStarts starts{0, 6, 7, 20};
  const auto [a, b] = word_range_at(blocks, 9);
  // The ends are passed in reverse, {2, 4} before {2, 0}, and must still mean the same range.
  const auto upper =
      transform_range(blocks, locate_offset(starts, b), locate_offset(starts, a), upper_case);
  ASSERT_TRUE(upper);
  EXPECT_EQ(md(*upper), u"first\n\nSOME caf\u00e9  x");
}

TEST(LineCommands, SortAndRemove) {
  const auto blocks = blocks_of(u"b\nB\n a\t\nz");
  auto sorted = sort_blocks(blocks, 0, 2, true);
  ASSERT_TRUE(sorted);
  EXPECT_EQ(md(*sorted), u" a\t\nb\nB\nz");
  // "b" and "B" compare equal and keep their order both ways, so descending is not just the
  // ascending result reversed.
  sorted = sort_blocks(blocks, 0, 2, false);
  ASSERT_TRUE(sorted);
  EXPECT_EQ(md(*sorted), u"b\nB\n a\t\nz");
  EXPECT_FALSE(sort_blocks(blocks, 1, 1, true));
  // Ordinal: "Z" (0x5A) sorts after "a" only once lowered; "é" after every ASCII letter.
  sorted = sort_blocks(blocks_of(u"\u00e9\nZ\na"), 0, 2, true);
  ASSERT_TRUE(sorted);
  EXPECT_EQ(md(*sorted), u"a\nZ\n\u00e9");

  // Case and the trailing space are ignored in the comparison, and the first of the equal lines is
  // the one kept.
  auto unique = remove_duplicates(blocks_of(u"Apple\napple \nPear"), 0, 2);
  ASSERT_TRUE(unique);
  EXPECT_EQ(md(*unique), u"Apple\nPear");
  EXPECT_FALSE(remove_duplicates(blocks_of(u"a\nb"), 0, 1));

  // The checklist item has no text but is not a white line, so it stays.
  auto white = remove_white_lines(blocks_of(u"- [ ] \n   \ntext\n\n---"), 0, 4);
  ASSERT_TRUE(white);
  // One blank line stays: right under the item, the text would read back as its next line.
  // The divider now sits right under text, so it is written with a space to stay a divider.
  EXPECT_EQ(md(*white), u"- [ ] \n\ntext\n ---");
}

TEST(LineCommands, RemoveDuplicatesKeepsDistinctObjects) {
  std::vector<Block> blocks;
  // Each part is parsed alone, so the blocks sit side by side with no blank lines between them.
  for (const char16_t* part :
       {u"| a | b |\n| --- | --- |\n| 1 | 2 |", u"| a | b |\n| --- | --- |\n| 3 | 4 |",
        u"| a | b |\n| --- | --- |\n| 1 | 2 |", u"![x](attachments/x.png)",
        u"![y](attachments/y.png)", u"![x](attachments/x.png)", u"text"}) {
    blocks.push_back(parse(part).at(0));
  }
  ASSERT_EQ(blocks[0].kind, BlockKind::table);
  // An attachment's text is a single placeholder, so comparing text alone could not tell x.png
  // from y.png.
  ASSERT_EQ(blocks[3].text(), std::u16string(1, kObjectChar));
  const auto out = remove_duplicates(blocks, 0, 6);
  ASSERT_TRUE(out);
  // Two tables on adjacent lines would read back as one: a blank line goes between them.
  EXPECT_EQ(*out, (std::vector<Block>{blocks[0], Block::empty({}), blocks[1], blocks[3], blocks[4],
                                      blocks[6]}));
}

TEST(MakeOneParagraph, JoinsTheRangeAndTheBlockAfterIt) {
  // Each text in the range gets ". " after it, and the block after the range is joined without
  // one.
  auto out = make_one_paragraph(blocks_of(u"one\ntwo\nthree"), 0, 1);
  EXPECT_EQ(md(out), u"one. two. three");
  ASSERT_EQ(out.size(), 1u);
  // Blank lines and the rule add nothing. No block follows the range here, so the text ends in ".
  // ".
  out = make_one_paragraph(blocks_of(u"x\n\none\n\n---\n\ntwo"), 2, 6);
  EXPECT_EQ(editable_text(Document{out}), u"x\n\none. two. ");
  // The first block's form is kept; styles go, tags come back.
  out = make_one_paragraph(blocks_of(u"## **Head** #t\n\nmore"), 0, 2);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, BlockKind::heading);
  EXPECT_EQ(out[0].level, 2);
  out = make_one_paragraph(blocks_of(u"- [x] done #t\n- b"), 0, 1);
  EXPECT_EQ(md(out), u"- [x] done #t. b. ");
  ASSERT_EQ(out[0].inline_text.runs.size(), 1u);
  EXPECT_EQ(out[0].inline_text.runs[0].kind, InlineKind::tag);
}

TEST(MakeOneParagraph, KeepsAttachments) {
  // Block 3 is the blank line, so "last" is joined as the block after the range. The bold style
  // goes but the attachment run must stay.
  const auto out =
      make_one_paragraph(blocks_of(u"![pic](attachments/p.png)\n\nsee **it**\n\nlast"), 0, 3);
  const std::u16string saved = md(out);
  EXPECT_EQ(saved, u"![pic](attachments/p.png). see it. last");
  // Saved and read back, the attachment is still a reference.
  const auto reread = parse(saved);
  EXPECT_EQ(md(reread), saved);
  ASSERT_FALSE(reread.empty());
  bool has_attachment = false;
  for (const InlineRun& run : reread[0].inline_text.runs)
    has_attachment = has_attachment || run.kind == InlineKind::attachment;
  EXPECT_TRUE(has_attachment);
}

}  // namespace
