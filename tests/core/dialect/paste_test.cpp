/*
 * Checks how pasted text is spliced into a parsed note, at a caret or over a selection, and how
 * two helpers rewrite task lines and recognise Markdown. paste() parses the note, splices, and
 * writes the result back, so most expectations are plain Markdown. A position is a block index and
 * an offset into that block's visible text, not into its source.
 */
#include "core/dialect/paste.hpp"

#include <gtest/gtest.h>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"

namespace {

using namespace wren::core::dialect;

struct Pasted {
  std::u16string markdown;
  BlockPosition caret;
};

Pasted paste(std::u16string_view note, BlockPosition a, BlockPosition b, std::u16string_view text) {
  SpliceResult r = splice_markdown(parse(note), a, b, text);
  return {to_markdown(r.blocks), r.caret};
}

TEST(SpliceMarkdown, OneLineMergesIntoTheBlockAndKeepsItsRuns) {
  // Offset 3 in the visible "hello" is the end of the bold "el". Text pasted there does not become
  // bold, and the caret moves to 3 + 5 = 8.
  SpliceResult r = splice_markdown(parse(u"h**el**lo"), {0, 3}, {0, 3}, u"world");
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0].inline_text.text, u"helworldlo");
  EXPECT_EQ(r.caret, (BlockPosition{0, 8}));
  EXPECT_EQ(to_markdown(r.blocks), u"h**el**worldlo");

  EXPECT_EQ(paste(u"## Title", {0, 5}, {0, 5}, u" more").markdown, u"## Title more");
  EXPECT_EQ(paste(u"[x] item", {0, 4}, {0, 4}, u"**b**").markdown, u"[x] item**b**");
}

TEST(SpliceMarkdown, LinesGoBetweenTheHalvesOfTheBlock) {
  const Pasted split = paste(u"xy", {0, 1}, {0, 1}, u"a\nb");
  EXPECT_EQ(split.markdown, u"x\na\nb\ny");
  // The halves are blocks 0 and 3, so the caret sits after "b" in block 2.
  EXPECT_EQ(split.caret, (BlockPosition{2, 1}));

  const Pasted code = paste(u"```\nab\n```", {0, 1}, {0, 1}, u"p");
  EXPECT_EQ(code.markdown, u"```\na\n```\np\n```\nb\n```");
  EXPECT_EQ(code.caret, (BlockPosition{1, 1}));
  // At the end of the code nothing is left for a second half, so no empty code block follows.
  EXPECT_EQ(paste(u"```\nab\n```", {0, 2}, {0, 2}, u"p").markdown, u"```\nab\n```\np");

  EXPECT_EQ(paste(u"", {0, 0}, {0, 0}, u"a\nb").markdown, u"a\nb");
  // A blank block is replaced by the pasted lines, spaces included, and leaves no empty halves.
  EXPECT_EQ(paste(u"x\n  \ny", {1, 1}, {1, 1}, u"a\nb").markdown, u"x\na\nb\ny");
}

TEST(SpliceMarkdown, ObjectBlockStaysOnTheCaretsSide) {
  const std::u16string table = u"| a | b |\n| --- | --- |\n| 1 | 2 |";
  // A table cannot be split: offset 1 means after it, offset 0 before it.
  const Pasted after = paste(table, {0, 1}, {0, 1}, u"p");
  EXPECT_EQ(after.markdown, table + u"\np");
  EXPECT_EQ(after.caret, (BlockPosition{1, 1}));
  const Pasted before = paste(table, {0, 0}, {0, 0}, u"a\nb");
  EXPECT_EQ(before.markdown, u"a\nb\n" + table);
  EXPECT_EQ(before.caret, (BlockPosition{1, 1}));
}

TEST(SpliceMarkdown, SelectionIsReplacedAndLineEndsNormalised) {
  // The selection is given end first, and the result is the same as in document order.
  EXPECT_EQ(paste(u"one\ntwo", {1, 1}, {0, 1}, u"X").markdown, u"oXwo");
  // Trailing line breaks are dropped, so they add no empty blocks.
  EXPECT_EQ(paste(u"p", {0, 1}, {0, 1}, u"a\r\nb\r\n\n\n").markdown,
            paste(u"p", {0, 1}, {0, 1}, u"a\nb").markdown);
  EXPECT_EQ(paste(u"p", {0, 1}, {0, 1}, u"a\rb").markdown, u"p\na\nb");
  EXPECT_EQ(paste(u"", {0, 0}, {0, 0}, u"- [X] done\n* [ ] todo").markdown, u"[x] done\n[ ] todo");
}

TEST(NormalizeTaskItems, RewritesOnlyWholeTaskLines) {
  // A task line needs a bullet, a space, a box and text after it. The bullet goes, the indent
  // stays, and "X" becomes "x".
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"- [X] word", u"[x] word"},
      {u"  + [ ]\t\tword", u"  [ ] word"},
      {u"-[x] word", u"-[x] word"},
      {u"- [x]", u"- [x]"},
      {u"- [|] word", u"- [|] word"},
      {u"a\n* [x] b\n", u"a\n[x] b\n"},
      // Items and quotes lose the spaces written as a line break; code and paragraphs do not.
      {u"- a  \n> q   \n12. n  ", u"- a\n> q\n12. n"},
      {u"- [x] done  ", u"[x] done"},
      {u"-  \npara  \n- b ", u"-  \npara  \n- b "},
      {u"```\n- [x] a  \n```\n- b  ", u"```\n- [x] a  \n```\n- b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_task_items(in), out);
}

TEST(LooksLikeMarkdown, BlockStartsAndPairedInlineMarkup) {
  // Seven "#"s do not count here, although parse() accepts them as a heading. Single asterisks and
  // underscores inside words are too common in prose to count.
  const std::pair<std::u16string, bool> cases[] = {
      {u"", false},
      {u"# Title", true},
      {u"####### Title", false},
      {u"plain prose with *one* word", false},
      {u"plain prose with **one** word", true},
      {u"see my_file_name here", false},
      {u"an _emphasised_ word", true},
      {u"a `code` span", true},
      {u"text\r\n  - item", true},
      {u"12. step", true},
      {u"12.step", false},
      {u"> quoted", true},
      {u"```", true},
      {u"-", false},
      {u"** \n**", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(looks_like_markdown(text), expected) << std::string(text.begin(), text.end());
}

}  // namespace
