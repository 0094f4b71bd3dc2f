/*
 * Checks the edits that work on a Document in place and report what they did: leaving or
 * unwrapping a block, applying a replacement, inserting an object, and clearing the undo stack.
 * Positions are pairs of block index and offset inside that block. The tests compare the
 * document's Markdown after the edit together with the caret or records that came back.
 */
#include "core/edit/document_edit.hpp"

#include <gtest/gtest.h>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "support/documents.hpp"

namespace {

using namespace wren::core::dialect;
using namespace wren::core::edit;

using wren::testing::doc_of;

// An item or quote counts as empty when its text is only white space, here a no-break space or a
// tab.
TEST(EndBlockOnEnter, EmptyItemOrQuoteBecomesAParagraph) {
  for (const char16_t* md : {u"a\n- \u00A0", u"a\n> \t"}) {
    Document d = doc_of(md);
    ASSERT_NE(d.blocks[1].kind, BlockKind::paragraph);
    auto r = end_block_on_enter(d, {1, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->second, (BlockPosition{1, 0}));
    EXPECT_NE(d.blocks[1].kind, BlockKind::list_item);
    EXPECT_NE(d.blocks[1].kind, BlockKind::quote);
    EXPECT_TRUE(r->first.changed);
  }
  Document full = doc_of(u"- text");
  // Refused because the item has text; the next call names a block that does not exist, and the
  // last one a block that is already plain.
  EXPECT_FALSE(end_block_on_enter(full, {0, 2}));
  EXPECT_FALSE(end_block_on_enter(full, {3, 0}));
  Document para = doc_of(u"");
  EXPECT_FALSE(end_block_on_enter(para, {0, 0}));
}

// The code text is "a\n\nb". Offset 1 ends the line "a", so Enter is not taken there, while offset
// 2 is the blank line. That line becomes an empty block between two code blocks, and both keep the
// language and the four-backtick fence.
TEST(EndBlockOnEnter, BlankCodeLineSplitsTheCodeBlock) {
  Document d = doc_of(u"````js\na\n\nb\n````");
  EXPECT_FALSE(end_block_on_enter(d, {0, 1}));
  auto r = end_block_on_enter(d, {0, 2});
  ASSERT_TRUE(r);
  EXPECT_EQ(to_markdown(d), u"````js\na\n````\n\n````js\nb\n````");
  EXPECT_EQ(r->second, (BlockPosition{1, 0}));

  // With the blank line first there is no code above it, so no empty code block is left in front.
  Document first_line = doc_of(u"```\n\nb\n```");
  r = end_block_on_enter(first_line, {0, 0});
  ASSERT_TRUE(r);
  EXPECT_EQ(to_markdown(first_line), u"\n```\nb\n```");
  EXPECT_EQ(r->second, (BlockPosition{0, 0}));

  Document only = doc_of(u"```\n\n```");
  ASSERT_TRUE(end_block_on_enter(only, {0, 0}));
  EXPECT_EQ(only.blocks, std::vector<Block>{Block::empty({})});
}

TEST(UnwrapBlock, ListsAndQuotesBecomeParagraphs) {
  Document d = doc_of(u"> quoted #t\np");
  auto r = unwrap_block(d, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, TypingKind::unlist);
  EXPECT_EQ(r->caret, (BlockPosition{0, 0}));
  EXPECT_EQ(d.blocks[0].kind, BlockKind::paragraph);
  EXPECT_EQ(to_markdown(d), u"quoted #t\np");
  // Block 1 is already a paragraph and block 5 does not exist, so both calls give nothing.
  EXPECT_FALSE(unwrap_block(d, 1));
  EXPECT_FALSE(unwrap_block(d, 5));

  Document code = doc_of(u"```\n```");
  ASSERT_TRUE(unwrap_block(code, 0));
  EXPECT_EQ(code.blocks, std::vector<Block>{Block::empty({})});
}

TEST(ApplyReplacement, DropsUnchangedRecordsAndRenumbersAround) {
  Document d = doc_of(u"a");
  // Replacing a block by an equal copy changes nothing, so no record is kept and the caret is the
  // one passed in.
  TypingResult none = apply_replacement(d, replace_blocks(d, 0, 1, {d.blocks[0]}, std::nullopt),
                                        {0, 1}, TypingKind::typing);
  EXPECT_TRUE(none.records.empty());
  EXPECT_EQ(none.caret, (BlockPosition{0, 1}));

  Document list = doc_of(u"1. a\n2. b\n\n5. c");
  // Removes the empty line between the items. "5. c" then follows "2. b" directly and has to
  // become 3, which is the second record.
  EditRecord rec = replace_text(list, {1, 1}, {2, 0}, u"", std::nullopt);
  TypingResult r = apply_replacement(list, std::move(rec), {1, 1}, TypingKind::typing);
  EXPECT_EQ(r.records.size(), 2u);
  EXPECT_EQ(to_markdown(list), u"1. a\n2. b\n3. c");

  Document split = doc_of(u"p\n1. a\n2. b");
  // Joins "a" to "p" and takes the first item out of the list, so "2. b" now starts it and becomes
  // 1.
  rec = replace_text(split, {0, 1}, {1, 0}, u"", std::nullopt);
  r = apply_replacement(split, std::move(rec), {0, 1}, TypingKind::typing);
  EXPECT_EQ(r.records.size(), 2u);
  EXPECT_EQ(to_markdown(split), u"pa\n1. b");
}

TEST(InsertObjectBlock, CaretFollowsTheObject) {
  Document d = doc_of(u"abcd");
  // The range is given backwards and still removes "bc". Offset 1 in the object's block is the
  // place after it.
  const EditRecord rec = insert_object_block(d, {0, 3}, {0, 1}, Block::rule(u"---"));
  EXPECT_EQ(to_markdown(d), u"a\n ---\nd");
  EXPECT_EQ(rec.caret, (BlockPosition{1, 1}));
  EXPECT_EQ(d.blocks[1].source_start, -1);

  // At the start of a paragraph no empty block is left before the object.
  Document start = doc_of(u"ab");
  EXPECT_EQ(insert_object_block(start, {0, 0}, {0, 0}, Block::rule(u"***")).caret,
            (BlockPosition{0, 1}));
  EXPECT_EQ(to_markdown(start), u"***\nab");
}

TEST(JoinLines, JoinsTheRangeWithLineFeeds) {
  const std::vector<std::u16string> lines = {u"a", u"b", u"c"};
  EXPECT_EQ(join_lines(lines, 0, 2), u"a\nb");
  // A start past the end gives an empty string.
  EXPECT_EQ(join_lines(lines, 2, 1), u"");
}

TEST(UndoStackClear, ForgetsBothHistoriesAndClosesTyping) {
  UndoStack stack;
  stack.undo.push_back(UndoGroup{u"Typing", {UndoRun{0, 1, {Block::empty({})}}}, {}, {}, true, 3});
  stack.redo.push_back(UndoGroup{});
  stack.typing_open = true;
  stack.clear();
  EXPECT_TRUE(stack.undo.empty());
  EXPECT_TRUE(stack.redo.empty());
  EXPECT_FALSE(stack.typing_open);
}

}  // namespace
