/*
 * Checks the functions that change blocks and text, and the EditRecord each change leaves. A
 * record describes one edit twice: as a run of blocks replaced by others, and as a replacement in
 * the flat editable text. The first half makes random edits on generated notes and checks that
 * both descriptions agree with the document and can be reversed. The rest pins single cases down:
 * clamping, the shape blocks take when they are split or joined, splicing from pieces, list
 * numbers and flat offsets.
 */
#include "core/edit/edit_record.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "core/edit/document_edit.hpp"
#include "foundation/text.hpp"
#include "support/documents.hpp"

namespace {

using namespace wren::core::dialect;
using namespace wren::core::edit;

using wren::testing::doc_of;

// Makes one replacement in a fresh document and gives the resulting Markdown; the record is
// dropped, so only the effect on the blocks is tested.
std::u16string type(std::u16string_view markdown, BlockPosition a, BlockPosition b,
                    std::u16string_view text, const StyleSet& styles = std::nullopt) {
  Document d = doc_of(markdown);
  replace_text(d, a, b, text, styles);
  return to_markdown(d);
}

// ---- Properties over generated notes and random edits ------------------------------------------

const std::vector<std::u16string>& note_pieces() {
  // Fragments that make valid blocks as well as broken ones, since they are strung together in any
  // order: fences without an end, lone style markers, links and images without text. A single line
  // feed is listed three times because pieces are picked evenly, so it comes up three times as
  // often as "word".
  static const std::vector<std::u16string> p = {
      u"# ",
      u"## ",
      u"- ",
      u"1. ",
      u"7. ",
      u"[ ] ",
      u"[x] ",
      u"> ",
      u">> ",
      u"```\n",
      u"```js\n",
      u"\n```",
      u"---",
      u"| a | b |\n| --- | --- |\n| 1 | 2 |",
      u"```wrenfolio-chart c\nx\n```",
      u"**",
      u"__",
      u"*",
      u"~~",
      u"`",
      u"<u>",
      u"</u>",
      u"[l](u)",
      u"[](u)",
      u"![](i.png)",
      u"<u></u>",
      u"![a](attachments/a.png)",
      u"#tag",
      u"http://x.y",
      u"\n",
      u"\n",
      u"\n",
      u"\n\n",
      u"a",
      u"word",
      u"x y",
      u"  ",
      u"\t",
      u"\u00A0",
      u"\uFFFC",
      u"h\n===",
  };
  return p;
}

// The empty string makes an edit a pure deletion, the line feeds split blocks, and "**" and the
// backticks are text that looks like markup.
const std::vector<std::u16string>& typed_texts() {
  static const std::vector<std::u16string> t = {u"",     u"x",  u"ab",       u"\n", u"a\nb",
                                                u"\n\n", u"**", u"q\n\nr\n", u" ",  u"```"};
  return t;
}

// The count may be 0, which gives an empty note.
std::u16string generate(std::mt19937& rng, std::size_t max_pieces) {
  const auto& p = note_pieces();
  std::uniform_int_distribution<std::size_t> count(0, max_pieces), pick(0, p.size() - 1);
  std::u16string s;
  for (std::size_t n = count(rng); n > 0; --n) s += p[pick(rng)];
  return s;
}

// Block and offset each reach one step outside the valid range on both sides, so the edits also
// have to clamp. The document must have at least one block, or the clamp below would have an upper
// bound of -1.
BlockPosition random_position(std::mt19937& rng, const Document& d) {
  std::uniform_int_distribution<std::int32_t> block(-1, static_cast<std::int32_t>(d.blocks.size()));
  BlockPosition p{block(rng), 0};
  const Block& b = d.blocks[static_cast<std::size_t>(
      std::clamp(p.block, 0, static_cast<std::int32_t>(d.blocks.size()) - 1))];
  // The offset is drawn for the clamped block, so for a block of three characters it lies between
  // -1 and 4.
  p.offset = std::uniform_int_distribution<std::int32_t>(-1, b.text_length() + 1)(rng);
  return p;
}

// One random edit through the public operations; returns its record.
EditRecord random_edit(std::mt19937& rng, Document& d, std::string& what) {
  // The two positions are drawn independently, so b often lies before a.
  const BlockPosition a = random_position(rng, d), b = random_position(rng, d);
  const auto& texts = typed_texts();
  const std::u16string& text =
      texts[std::uniform_int_distribution<std::size_t>(0, texts.size() - 1)(rng)];
  const auto n = static_cast<std::int32_t>(d.blocks.size());
  const int op = std::uniform_int_distribution<int>(0, 9)(rng);
  // Put together before the edit runs, as the positions and the typed text are needed to repeat a
  // failing case by hand.
  what = "op " + std::to_string(op) + " (" + std::to_string(a.block) + "," +
         std::to_string(a.offset) + ")-(" + std::to_string(b.block) + "," +
         std::to_string(b.offset) + ") " + wren::core::narrow(text);
  // Ten numbers are drawn for seven branches: 5 and up all replace text, so half of the edits do
  // that.
  switch (op) {
    case 0:
      return convert_block(d, a.block, {std::uniform_int_distribution<int>(0, 6)(rng), 2, true});
    case 1: return set_checked(d, a.block);
    case 2: return insert_object_block(d, a, b, Block::rule(u"***"));
    case 3: {
      auto r = renumber_lists(d, 0, n);
      // When no number needs changing there is no record, so an empty replacement stands in for it
      // and gives one that says unchanged.
      return r ? std::move(*r) : replace_blocks(d, 0, 0, {}, std::nullopt);
    }
    case 4:
      // b.block serves as the count here, not as an end position, so it can be -1 or run past the
      // last block.
      return replace_blocks(d, a.block, b.block, {Block::paragraph(InlineText(u"p"))},
                            std::nullopt);
    case 5: return replace_text(d, a, b, text, std::set<std::int32_t>{0, 4});
    default: return replace_text(d, a, b, text, std::nullopt);
  }
}

TEST(EditRecordProperties, RecordsUndoExactlyAndDescribeTheTextChange) {
  // The fixed seed repeats the same notes and edits with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(20261213);
  for (int i = 0; i < 4000; ++i) {
    Document d = doc_of(generate(rng, 24));
    // random_position needs a block to choose from.
    ensure_block(d);
    for (int step = 0; step < 4; ++step) {
      const Document before = d;
      const std::u16string old_text = editable_text(before);
      std::string what;
      const EditRecord rec = random_edit(rng, d, what);
      SCOPED_TRACE(wren::core::narrow(to_markdown(before)) + " | " + what);
      ASSERT_FALSE(d.blocks.empty());
      ASSERT_EQ(static_cast<std::size_t>(rec.removed), rec.old_blocks.size());
      // Both sides wrap around in the same way when blocks are lost: three removed and one
      // inserted gives -2 as an unsigned number on each side.
      ASSERT_EQ(d.blocks.size() - before.blocks.size(),
                static_cast<std::size_t>(rec.inserted - rec.removed));

      // Blocks outside the record are untouched, so their Markdown is too.
      const auto first = static_cast<std::size_t>(rec.first);
      for (std::size_t k = 0; k < first; ++k) ASSERT_EQ(d.blocks[k], before.blocks[k]);
      // Compares the blocks after the record from the end backwards, because their indexes may
      // have shifted. With five old blocks, first 1 and removed 2, k takes 0 and 1, which are the
      // last two blocks.
      for (std::size_t k = 0;
           k + first + static_cast<std::size_t>(rec.removed) < before.blocks.size(); ++k)
        ASSERT_EQ(d.blocks[d.blocks.size() - 1 - k], before.blocks[before.blocks.size() - 1 - k]);
      const std::u16string md = to_markdown(d);
      // Earlier blocks must also be written the same way whatever now follows them, so their
      // Markdown is still the start of the whole.
      const std::u16string head =
          to_markdown(std::vector<Block>(before.blocks.begin(), before.blocks.begin() + rec.first));
      ASSERT_EQ(md.substr(0, head.size()), head);

      // The text triple turns the old editable text into the new one.
      std::u16string patched = old_text;
      patched.replace(static_cast<std::size_t>(rec.text_start),
                      static_cast<std::size_t>(rec.text_removed), rec.text_inserted);
      ASSERT_EQ(patched, editable_text(d));
      // Offsets outside the replaced text keep pointing at the same character.
      std::int32_t moved_off = -1;
      for (std::int32_t x = 0; x < static_cast<std::int32_t>(old_text.size()); ++x) {
        if (x >= rec.text_start && x < rec.text_start + rec.text_removed) continue;
        // Offsets before the edit are mapped with -1 and those after it with 1. For a pure
        // insertion the character at text_start counts as after it, so it has to move behind the
        // inserted text.
        const std::int32_t y = rec.map_offset(x, x < rec.text_start ? -1 : 1);
        if (patched[static_cast<std::size_t>(y)] != old_text[static_cast<std::size_t>(x)]) {
          moved_off = x;
          break;
        }
      }
      ASSERT_EQ(moved_off, -1);
      // A record that says unchanged may be dropped by its caller, so the document must really be
      // equal.
      if (!rec.changed) {
        ASSERT_EQ(d, before);
      }
      if (rec.caret) {
        BlockPosition c = *rec.caret;
        // Clamping must not move the caret: a record may only name a position that exists in the
        // new document.
        clamp_position(d, c);
        ASSERT_EQ(c, *rec.caret);
      }

      // Replaying the record's old blocks restores the document exactly.
      Document undone = d;
      // Undo is the same operation with the roles swapped: the inserted blocks go out and the old
      // ones come back at the same index.
      const EditRecord back =
          replace_blocks(undone, rec.first, rec.inserted, rec.old_blocks, std::nullopt);
      ASSERT_EQ(undone, before);
      // The undo has to mirror the text edit as well: same start, the length of the inserted text
      // removed, and the removed text put back.
      ASSERT_EQ(back.text_edit(),
                (TextEdit{rec.text_start, static_cast<std::int32_t>(rec.text_inserted.size()),
                          old_text.substr(static_cast<std::size_t>(rec.text_start),
                                          static_cast<std::size_t>(rec.text_removed))}));
    }
  }
}

// ---- Block replacement -------------------------------------------------------------------------

TEST(ReplaceBlocks, NeverLeavesTheDocumentWithoutBlocks) {
  Document d = doc_of(u"x");
  // The only block is removed with nothing in its place, so an empty block is put in. That is why
  // inserted is 1 although no block was passed.
  const EditRecord rec = replace_blocks(d, 0, 1, {}, std::nullopt);
  EXPECT_EQ(d.blocks, std::vector<Block>{Block::empty({})});
  EXPECT_EQ(rec.removed, 1);
  EXPECT_EQ(rec.inserted, 1);
  EXPECT_TRUE(rec.changed);

  // A document with no blocks gets its one empty block too, but this does not count as a change.
  Document empty;
  const EditRecord none = replace_blocks(empty, 0, 0, {}, std::nullopt);
  EXPECT_EQ(empty.blocks.size(), 1u);
  EXPECT_FALSE(none.changed);
}

TEST(ReplaceBlocks, ClampsFirstAndCount) {
  Document d = doc_of(u"a\nb");
  // Index 9 becomes 2, the end, and no blocks are left there to remove, so this appends. The text
  // edit includes the separator: "a\nb" has three characters, so "\nc" goes in at 3.
  const EditRecord appended =
      replace_blocks(d, 9, 3, {Block::paragraph(InlineText(u"c"))}, std::nullopt);
  EXPECT_EQ(appended.first, 2);
  EXPECT_EQ(appended.removed, 0);
  EXPECT_EQ(appended.text_edit(), (TextEdit{3, 0, u"\nc"}));
  // A negative count is taken as 0, and with nothing to insert the document stays as it is.
  const EditRecord kept = replace_blocks(d, 1, -4, {}, std::nullopt);
  EXPECT_EQ(kept.removed, 0);
  EXPECT_FALSE(kept.changed);
  EXPECT_EQ(to_markdown(d), u"a\nb\nc");
}

TEST(ReplaceBlocks, EqualCopiesAreUnchangedButASourceRangeCounts) {
  Document d = doc_of(u"a\nb");
  const Block b = d.blocks[1];
  EXPECT_FALSE(replace_blocks(d, 1, 1, {b}, std::nullopt).changed);
  // Text and shape are the same here, yet losing the source range has to be reported as a change.
  EXPECT_TRUE(replace_blocks(d, 1, 1, {without_source_range(b)}, std::nullopt).changed);
}

// ---- Range replacement
// ---------------------------------------------------------------------------

TEST(ReplaceText, TypingInsideABlockRecordsOnlyTheTypedCharacter) {
  Document d = doc_of(u"first\nhello");
  // "hello" starts at 6, so offset 3 in it is 9 in the flat text. The record holds only that one
  // insertion although the whole block was replaced, so the first "l" after it at 10 maps to 11.
  const EditRecord rec = replace_text(d, {1, 3}, {1, 3}, u"X", std::nullopt);
  EXPECT_EQ(rec.text_edit(), (TextEdit{9, 0, u"X"}));
  EXPECT_EQ(rec.caret, (BlockPosition{1, 4}));
  EXPECT_EQ(rec.map_offset(10, 1), 11);
  EXPECT_EQ(to_markdown(d), u"first\nhelXlo");
}

// A new block goes on with the shape of the one it was split from, with some differences: a number
// counts up, a checkbox starts unchecked, and Enter at the end of a heading starts a plain line,
// while in its middle both parts stay headings. In code the line feed is just text.
TEST(ReplaceText, LineFeedsSplitBlocksButNotCode) {
  EXPECT_EQ(type(u"abcd", {0, 2}, {0, 2}, u"\n"), u"ab\ncd");
  EXPECT_EQ(type(u"```\nabcd\n```", {0, 2}, {0, 2}, u"\n"), u"```\nab\ncd\n```");
  EXPECT_EQ(type(u"3. ab", {0, 1}, {0, 1}, u"x\ny"), u"3. ax\n4. yb");
  EXPECT_EQ(type(u"[x] ab", {0, 2}, {0, 2}, u"\n"), u"[x] ab\n[ ] ");
  EXPECT_EQ(type(u"### ab", {0, 1}, {0, 1}, u"\n"), u"### a\n### b");
  EXPECT_EQ(type(u"### ab", {0, 2}, {0, 2}, u"\n"), u"### ab\n");
}

// The joined block normally keeps the shape of the first one, as "## h" does when "para" is joined
// to it. If the first block's text is wholly deleted and the range ends in a heading, the
// heading's shape wins; an item at the end does not pass its shape on.
TEST(ReplaceText, DeletingAcrossBlocksTakesTheRightShape) {
  EXPECT_EQ(type(u"para\n## heading", {0, 0}, {1, 3}, u""), u"## ding");
  EXPECT_EQ(type(u"para\n- item", {0, 0}, {1, 2}, u""), u"em");
  EXPECT_EQ(type(u"ab\n- item", {0, 1}, {1, 2}, u""), u"aem");
  EXPECT_EQ(type(u"## h\npara", {0, 1}, {1, 0}, u""), u"## hpara");
}

TEST(ReplaceText, EndingInsideCodeKeepsItsLaterLines) {
  const std::u16string code = u"pa\n````js\none\ntwo\nthree\n````";
  // Offset 2 is inside "one", so its last "e" joins the paragraph and the other lines stay in a
  // code block with the same fence.
  EXPECT_EQ(type(code, {0, 1}, {1, 2}, u""), u"pe\n````js\ntwo\nthree\n````");
  // Offset 10 is inside "three", the last line: its "ree" joins "p" and no code is left over.
  EXPECT_EQ(type(code, {0, 1}, {1, 10}, u""), u"pree");
}

TEST(ReplaceText, TextBesideATableStaysOnItsSide) {
  const std::u16string table = u"| a | b |\n| --- | --- |\n| 1 | 2 |";
  // A table has two positions, 0 before it and 1 after it. Text typed there becomes a paragraph on
  // that side instead of going into the table.
  EXPECT_EQ(type(table, {0, 0}, {0, 0}, u"x"), u"x\n" + table);
  EXPECT_EQ(type(table, {0, 1}, {0, 1}, u"x"), table + u"\nx");
  // The range runs from the end of "a" to the start of "b", so the table goes and the two
  // paragraphs join.
  EXPECT_EQ(type(u"a\n" + table + u"\nb", {0, 1}, {2, 0}, u""), u"ab");
}

// The given styles are dropped as soon as the text has a line feed or the range spans two blocks.
// Without given styles, typed text goes on in the style before it, as "x" after the bold "ab".
TEST(ReplaceText, StylesApplyOnlyToTypingInsideOneBlock) {
  const StyleSet italic = std::set<std::int32_t>{1};
  EXPECT_EQ(type(u"ab", {0, 1}, {0, 1}, u"x", italic), u"a*x*b");
  EXPECT_EQ(type(u"ab", {0, 1}, {0, 1}, u"x\ny", italic), u"ax\nyb");
  EXPECT_EQ(type(u"a\nb", {0, 1}, {1, 0}, u"x", italic), u"axb");
  EXPECT_EQ(type(u"**ab**", {0, 2}, {0, 2}, u"x"), u"**abx**");
}

// An image without alt text is a run of length zero at offset 2, exactly where the letter goes in,
// so it could easily be lost. The result is parsed again because the test only asks that the image
// is still there, not on which side of the letter.
TEST(ReplaceText, ALetterTypedBesideAnEmptyImageKeepsIt) {
  const std::u16string typed = type(u"x ![](https://e.png)", {0, 2}, {0, 2}, u"y");
  const std::vector<Block> again = parse(typed);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].inline_text.text, u"x y");
  ASSERT_EQ(again[0].inline_text.runs.size(), 1u);
  EXPECT_EQ(again[0].inline_text.runs[0].kind, InlineKind::image);
  EXPECT_EQ(again[0].inline_text.runs[0].url, u"https://e.png");
  // Empty underline and link runs further on in the block must survive the edit as well.
  EXPECT_EQ(type(u"a <u></u> [](l)", {0, 0}, {0, 0}, u"z"), u"za <u></u> [](l)");
}

// ---- Splicing ----------------------------------------------------------------------------------

Piece text_piece(std::u16string text, bool inserted) {
  Piece p;
  p.text = InlineText(std::move(text));
  // Only inserted text is split at its line feeds.
  p.split_lines = inserted;
  return p;
}

Piece block_piece(PieceKind kind, Block b) {
  Piece p;
  p.kind = kind;
  p.block = std::move(b);
  return p;
}

// Carries no text. It marks the place among the pieces where the resulting caret belongs.
Piece caret_piece() {
  Piece p;
  p.kind = PieceKind::caret_mark;
  return p;
}

TEST(SpliceBlocks, InsertedLineFeedsContinueTheShape) {
  // Only the shape of "- x" is used, not its text. The pieces run together as "abc\ndef", split at
  // the inserted line feed, and the caret mark after "d" becomes block 1, offset 1.
  const SpliceResult r = splice_blocks(BlockSpec::from_block(parse(u"- x")[0]),
                                       {text_piece(u"ab", false), text_piece(u"c\nd", true),
                                        caret_piece(), text_piece(u"ef", false)});
  EXPECT_EQ(to_markdown(r.blocks), u"- abc\n- def");
  EXPECT_EQ(r.caret, (BlockPosition{1, 1}));

  // A number goes on from the starting one, so 4 is followed by 5; with no caret mark among the
  // pieces there is no caret.
  const SpliceResult n =
      splice_blocks(BlockSpec::from_block(parse(u"4. x")[0]), {text_piece(u"x\ny", true)});
  EXPECT_EQ(to_markdown(n.blocks), u"4. x\n5. y");
  EXPECT_FALSE(n.caret);
}

TEST(SpliceBlocks, WholeBlocksAndTheLinesAroundThem) {
  const Block rule = Block::rule(u"---");
  // A block on its own gets no empty lines around it.
  EXPECT_EQ(splice_blocks(BlockSpec(), {block_piece(PieceKind::block, rule)}).blocks,
            std::vector<Block>{rule});
  // The text ends in a line feed, which opens an empty line before the rule. block_after_line
  // keeps that line as an empty block, while a plain block takes its place.
  const auto after_line = splice_blocks(
      BlockSpec(), {text_piece(u"a\n", true), block_piece(PieceKind::block_after_line, rule)});
  EXPECT_EQ(to_markdown(after_line.blocks), u"a\n\n---");
  const auto plain =
      splice_blocks(BlockSpec(), {text_piece(u"a\n", true), block_piece(PieceKind::block, rule)});
  EXPECT_EQ(to_markdown(plain.blocks), u"a\n ---");
  EXPECT_EQ(splice_blocks(BlockSpec(), {}).blocks, std::vector<Block>{Block::empty({})});
}

// ---- Single-block edits and list numbers -------------------------------------------------------

TEST(ConvertBlock, ObjectBlocksStayAndOthersTakeTheTarget) {
  Document d = doc_of(u"| a | b |\n| --- | --- |\n| 1 | 2 |\n- one\n```\nc\n```");
  // The table is an object block and stays, so nothing changes.
  EXPECT_FALSE(convert_block(d, 0, {1, 1, false}).changed);
  EXPECT_TRUE(convert_block(d, 1, {3, 1, false}).changed);
  // Index 9 is past the end and is taken as the last block, the code.
  convert_block(d, 9, {0, 1, false});
  // The paragraph the code became would read back as the item's next line: a blank line
  // keeps it apart.
  EXPECT_EQ(to_markdown(std::vector<Block>(d.blocks.begin() + 1, d.blocks.end())),
            u"1. one\n\nc");
}

// Builds an item with a marker of the test's choice, which lets a list start out with wrong
// numbers.
Block item(ListType type, std::u16string marker, std::u16string text) {
  Block b = Block::list_item(type, InlineText(std::move(text)), false);
  b.marker = std::move(marker);
  return b;
}

TEST(SetChecked, FlipsOnlyCheckboxItems) {
  // "[X] b" reads as a paragraph, so it comes first: under an item it would be its next line.
  Document d{{item(ListType::checkbox, u"[X]", u"b"), item(ListType::checkbox, u"[x]", u"a"),
              item(ListType::bullet, u"-", u"c")}};
  // The two boxes are built alike except for marker and text, so it is the marker that decides:
  // "[X]" becomes "[x]", and "[x]" becomes "[ ]".
  set_checked(d, 0);
  set_checked(d, 1);
  EXPECT_FALSE(set_checked(d, 2).changed);
  EXPECT_EQ(to_markdown(d), u"[x] b\n[ ] a\n- c");
}

TEST(RenumberLists, RestartsAfterOtherBlocksAndWidensToWholeRuns) {
  Document d{{item(ListType::numbered, u"3.", u"a"), item(ListType::numbered, u"7.", u"b"),
              Block::quote(InlineText(u"p")), item(ListType::numbered, u"5.", u"c")}};
  // Only the run at block 3 is renumbered. The quote ends the list before it, so "c" starts again
  // at 1, and the wrong 7 further up stays.
  const auto rec = renumber_lists(d, 3, 3);
  ASSERT_TRUE(rec);
  EXPECT_EQ(to_markdown(d), u"3. a\n7. b\n> p\n1. c");
  // Block 2 is the quote itself, but the range widens to the list beside it, and that whole run is
  // renumbered from 1.
  ASSERT_TRUE(renumber_lists(d, 2, 2));
  EXPECT_EQ(to_markdown(d), u"1. a\n2. b\n> p\n1. c");
  // All numbers are right by now, so there is no record.
  EXPECT_FALSE(renumber_lists(d, 0, 3));
  Document empty;
  EXPECT_FALSE(renumber_lists(empty, 0, 0));
}

// The blocks start at 0 and 3. Offset 9 in "cde" is cut to its length, giving 3 + 3; block 7 is
// taken as the last one, giving 3 + 1; negative values become 0.
TEST(FlatOffset, ClampsBlockAndOffset) {
  const Document d = doc_of(u"ab\ncde");
  BlockStarts starts;
  rebuild_block_starts(starts, d, 0);
  EXPECT_EQ(flat_offset(starts, {1, 2}), 5);
  EXPECT_EQ(flat_offset(starts, {1, 9}), 6);
  EXPECT_EQ(flat_offset(starts, {7, 1}), 4);
  EXPECT_EQ(flat_offset(starts, {-1, -1}), 0);
}

}  // namespace
