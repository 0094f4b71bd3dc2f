/*
 * Covers the block model and the offset arithmetic built on it. Blocks are made through factory
 * functions, compared, copied and read as text; a document then lays those texts end to end with
 * line feeds between them. A table of block starts turns an offset in that text into a block and
 * an offset within it, and must be rebuilt from the first changed block after an edit.
 */
#include "core/dialect/document.hpp"

#include <gtest/gtest.h>

namespace {

using namespace wren::core::dialect;

Document three_block_document() {
  // A paragraph "ab", a table and an empty block: editable text a b LF U+FFFC LF.
  Block table;
  table.kind = BlockKind::table;
  return Document{{Block::paragraph(InlineText(u"ab")), table, Block::empty({})}};
}

TEST(Block, NewBlockHasDefaults) {
  const Block b;
  EXPECT_EQ(b.kind, BlockKind::empty);
  EXPECT_EQ(b.source_start, -1);
  EXPECT_EQ(b.source_end, -1);
  EXPECT_EQ(b.level, 1);
  EXPECT_EQ(b.marker_space, u" ");
  EXPECT_EQ(b.open_fence(), u"```");
  EXPECT_EQ(b.close_fence(), u"```");
  EXPECT_FALSE(b.heading_marker);
  EXPECT_FALSE(b.setext_underline);
  EXPECT_FALSE(b.embed_info());
}

TEST(Block, HeadingKeepsLevelAndClampsMarker) {
  // The level is stored as given; only the marker is limited to between one and six "#".
  const Block h9 = Block::heading(9, InlineText(u"x"));
  EXPECT_EQ(h9.level, 9);
  EXPECT_EQ(*h9.heading_marker, u"######");
  const Block h0 = Block::heading(0, InlineText(u"x"));
  EXPECT_EQ(h0.level, 0);
  EXPECT_EQ(*h0.heading_marker, u"#");
}

TEST(Block, CodeFenceOutgrowsBackticksInBody) {
  // The fence is one backtick longer than the longest run in the body, and never shorter than
  // three.
  const Block four = Block::code(u"a````b", u"");
  EXPECT_EQ(four.open_fence(), u"`````");
  EXPECT_EQ(four.close_fence(), u"`````");
  EXPECT_EQ(Block::code(u"plain", u"").open_fence(), u"```");
  const Block x = Block::code(u"x", u"js");
  // The body holds the final line feed as it would stand in the source, while code_text() and
  // text_length() leave it out. A body without one is returned whole, as no_lf shows.
  EXPECT_EQ(x.body(), u"x\n");
  EXPECT_EQ(x.code_text(), u"x");
  EXPECT_EQ(x.text_length(), 1);
  Block no_lf = x;
  no_lf.body() = u"y";
  EXPECT_EQ(no_lf.code_text(), u"y");
  EXPECT_EQ(no_lf.text_length(), 1);
  EXPECT_EQ(code_fence_for(u"``"), u"```");
}

TEST(Block, ConstructorsSetKindMarkers) {
  EXPECT_EQ(Block::list_item(ListType::numbered, InlineText(u"a"), false).marker, u"1.");
  EXPECT_EQ(Block::list_item(ListType::checkbox, InlineText(u"a"), true).marker, u"[x]");
  EXPECT_EQ(Block::list_item(ListType::checkbox, InlineText(u"a"), false).marker, u"[ ]");
  // A list type outside the enum falls back to the bullet marker.
  EXPECT_EQ(Block::list_item(static_cast<ListType>(7), InlineText(u"a"), false).marker, u"-");
  EXPECT_EQ(Block::quote(InlineText(u"q")).marker, u">");
  const Block e = Block::embed(EmbedKind::math, u"eq", u"x", {{u"size", u"2"}});
  EXPECT_EQ(e.kind, BlockKind::embed);
  EXPECT_EQ(e.body(), u"x\n");
  EXPECT_EQ(e.embed_attributes().at(u"size"), u"2");
}

TEST(Block, CheckedOnlyWithLowerCaseX) {
  Block item = Block::list_item(ListType::checkbox, InlineText(u"a"), true);
  EXPECT_TRUE(item.is_checked());
  // Both conditions count: the marker must be exactly "[x]" and the item must be a checkbox, so a
  // bullet with that marker is not checked either.
  item.marker = u"[X]";
  EXPECT_FALSE(item.is_checked());
  item.list_type = ListType::bullet;
  item.marker = u"[x]";
  EXPECT_FALSE(item.is_checked());
}

TEST(Block, ObjectBlocksAreOneCharacter) {
  Block unknown;
  // A kind outside the enum still reads as one placeholder character, which keeps offsets
  // consistent, although is_object() denies it.
  unknown.kind = static_cast<BlockKind>(42);
  for (const Block& b : {Block::rule(u"---"), three_block_document().blocks[1], unknown,
                         Block::embed(EmbedKind::chart, u"c", u"", {})}) {
    EXPECT_EQ(b.text(), std::u16string(1, kObjectChar));
    EXPECT_EQ(b.text_length(), 1);
  }
  EXPECT_TRUE(Block::rule(u"---").is_object());
  EXPECT_FALSE(unknown.is_object());
}

TEST(Block, InlineTextOfEveryKind) {
  EXPECT_EQ(inline_text_of(Block::empty(u"  ")).text, u"  ");
  EXPECT_EQ(inline_text_of(Block::code(u"a\nb", u"")).text, u"a\nb");
  // Unlike text(), which gives a rule the placeholder character, this gives it no text at all.
  EXPECT_EQ(inline_text_of(Block::rule(u"---")).text, u"");
  EXPECT_EQ(inline_text_of(Block::quote(InlineText(u"q"))).text, u"q");
}

TEST(Block, DemotesOnlyEmptyHeadings) {
  EXPECT_EQ(Block::demote_empty_heading(Block::heading(2, InlineText())), Block::empty({}));
  const Block h = Block::heading(2, InlineText(u"t"));
  EXPECT_EQ(Block::demote_empty_heading(h), h);
}

TEST(Block, EqualityCoversSourceRange) {
  Block a = Block::paragraph(InlineText(u"x"));
  Block b = a;
  // Two blocks with the same content at different source positions are unequal, so comparisons of
  // content have to strip the range first.
  b.source_start = 0;
  EXPECT_NE(a, b);
  EXPECT_EQ(without_source_range(b), a);
  b = a;
  b.embed_attributes()[u"k"] = u"v";
  EXPECT_NE(a, b);
}

TEST(Block, FieldsHeldApartCompareAndCopyByValue) {
  // Reaching a table or code field of a block for writing makes room for it; left at its
  // default, the block still equals one that never did.
  const Block a = Block::paragraph(InlineText(u"x"));
  Block b = a;
  b.rows().clear();
  b.open_fence() = u"```";
  EXPECT_EQ(a, b);
  Block code = Block::code(u"one", u"js");
  Block copy = code;
  // Writing to the copy must not reach the original, even though these fields are held apart from
  // the block.
  copy.body() = u"two\n";
  copy.info().clear();
  EXPECT_EQ(code.code_text(), u"one");
  EXPECT_EQ(code.info(), u"js");
  EXPECT_NE(code, copy);
  // Texts that equal their default read back as it, whatever wrote them.
  Block item = Block::list_item(ListType::bullet, InlineText(u"x"), false);
  item.marker_space = u"\t";
  Block same = item;
  same.marker_space = u" ";
  EXPECT_EQ(same.marker_space, u" ");
  EXPECT_NE(item, same);
  same.marker_space = item.marker_space;
  EXPECT_EQ(item, same);
  item.setext_underline = u"==";
  same.setext_underline = std::optional<std::u16string>(u"==");
  EXPECT_EQ(item, same);
  same.setext_underline.reset();
  EXPECT_FALSE(same.setext_underline);
}

TEST(AttachmentRef, MarkdownAndStem) {
  const AttachmentRef img = AttachmentRef::image(u"pic", u"attachments/a.b.png");
  EXPECT_EQ(img.markdown, u"![pic](attachments/a.b.png)");
  // The stem drops the folder and everything from the first dot, so "a.b.png" gives "a" and
  // "sketch.drawing.json" gives "sketch".
  EXPECT_EQ(img.stem(), u"a");
  EXPECT_EQ(AttachmentRef::file(u"doc", u"attachments/d.pdf").markdown,
            u"[doc](attachments/d.pdf)");
  EXPECT_EQ(AttachmentRef::image(u"", u"plain").stem(), u"plain");
  EXPECT_EQ(AttachmentRef::image(u"", u"attachments/sketch.drawing.json").stem(), u"sketch");
}

TEST(Document, EditableTextAndBlockStarts) {
  const Document doc = three_block_document();
  EXPECT_EQ(editable_text(doc), u"ab\n\uFFFC\n");
  BlockStarts starts;
  rebuild_block_starts(starts, doc, 0);
  // One entry per block plus a closing one. Each block adds its length and a line feed: 2 + 1 = 3,
  // then 1 + 1 gives 5, then 0 + 1 gives 6.
  EXPECT_EQ(starts, (BlockStarts{0, 3, 5, 6}));

  struct Case {
    std::int32_t offset;
    BlockPosition expected;
  };
  // Offset 2 is the end of "ab", before its line feed, so it still belongs to block 0, while 3
  // opens block 1. Offsets outside the text go to the nearest end.
  for (const Case& c : {Case{2, {0, 2}}, Case{3, {1, 0}}, Case{4, {1, 1}}, Case{5, {2, 0}},
                        Case{99, {2, 0}}, Case{-4, {0, 0}}}) {
    EXPECT_EQ(locate_offset(starts, c.offset), c.expected) << c.offset;
  }
}

TEST(Document, EmptyDocumentStartTable) {
  Document doc;
  // Stale entries and a first index past the end must not survive: a document without blocks
  // leaves just the closing entry.
  BlockStarts starts{7, 7, 7};
  rebuild_block_starts(starts, doc, 3);
  EXPECT_EQ(starts, (BlockStarts{1}));
  EXPECT_EQ(locate_offset(starts, 5), (BlockPosition{0, 0}));
  ensure_block(doc);
  // The second call finds a block already there and adds none.
  ensure_block(doc);
  ASSERT_EQ(doc.blocks.size(), 1u);
  rebuild_block_starts(starts, doc, 0);
  EXPECT_EQ(starts, (BlockStarts{0, 1}));
  for (std::int32_t offset : {-1, 0, 1, 5}) EXPECT_EQ(locate_offset(starts, offset), (BlockPosition{0, 0}));
}

TEST(Document, RebuildFromChangedBlockKeepsEarlierEntries) {
  Document doc = three_block_document();
  BlockStarts starts;
  rebuild_block_starts(starts, doc, 0);
  doc.blocks[1] = Block::paragraph(InlineText(u"\U0001F600z"));  // a surrogate pair and z
  doc.blocks.push_back(Block::paragraph(InlineText(u"w")));
  rebuild_block_starts(starts, doc, 1);
  // Block 1 now has three units, so block 2 starts at 3 + 3 + 1 = 7, block 3 at 8, and the table
  // closes at 10.
  EXPECT_EQ(starts, (BlockStarts{0, 3, 7, 8, 10}));
  // One less than the closing entry, which counts a line feed after the last block that the text
  // does not have.
  EXPECT_EQ(editable_text(doc).size(), 9u);
  // Offsets count UTF-16 units: the pair takes two, so z is at offset 2 of block 1.
  EXPECT_EQ(locate_offset(starts, 5), (BlockPosition{1, 2}));
  EXPECT_EQ(locate_offset(starts, 6), (BlockPosition{1, 3}));
  EXPECT_EQ(locate_offset(starts, 7), (BlockPosition{2, 0}));

  // A table too short for the first changed block is rebuilt whole.
  BlockStarts short_table{0};
  rebuild_block_starts(short_table, doc, 3);
  EXPECT_EQ(short_table, starts);
}

TEST(Document, ClampPosition) {
  const Document doc = three_block_document();
  // The block index is limited first and the offset then checked against that block: 9 becomes
  // block 2, which is empty, so its offset becomes 0.
  BlockPosition p{9, 9};
  clamp_position(doc, p);
  EXPECT_EQ(p, (BlockPosition{2, 0}));
  p = {-3, 5};
  clamp_position(doc, p);
  EXPECT_EQ(p, (BlockPosition{0, 2}));
  p = {1, -1};
  clamp_position(doc, p);
  EXPECT_EQ(p, (BlockPosition{1, 0}));
}

TEST(BlockPosition, PacksBlockLowOffsetHigh) {
  const BlockPosition p{3, 7};
  EXPECT_EQ(p.packed(), (std::uint64_t{7} << 32) | 3u);
  EXPECT_EQ(BlockPosition::from_packed(p.packed()), p);
  // Negative values need both halves kept apart: a sign-extended block index would overwrite the
  // offset above it.
  EXPECT_EQ(BlockPosition::from_packed(BlockPosition{-1, -2}.packed()), (BlockPosition{-1, -2}));
}

}  // namespace
