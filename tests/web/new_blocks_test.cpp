// The content of new table, chart and formula blocks.
#include "web/new_blocks.hpp"

#include <gtest/gtest.h>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"

namespace {

using namespace wren::web;
using wren::core::dialect::BlockKind;
using wren::core::dialect::EmbedKind;

TEST(DefaultBlockContent, ByKind) {
  const auto table = default_block_content(PageKind::table, u"t1");
  // Fatal checks, because the header cells are read by index below. Index 1 holding "Header 2"
  // shows that the header texts count from one.
  ASSERT_EQ(table.kind, BlockKind::table);
  ASSERT_EQ(table.header_cells().size(), 3u);
  EXPECT_EQ(table.header_cells()[1].content.text, u"Header 2");
  EXPECT_EQ(table.rows().size(), 3u);

  const auto chart = default_block_content(PageKind::chart, u"c1");
  EXPECT_EQ(chart.kind, BlockKind::embed);
  EXPECT_EQ(chart.embed_kind, EmbedKind::chart);
  EXPECT_EQ(chart.embed_name(), u"c1");
  EXPECT_EQ(chart.body(),
            u"January,February,March,April,May,June,July\nExpectations,6,2,7,1,10,11\n"
            u"Growth,12,19,3,5,2,3\n");
  EXPECT_EQ(chart.embed_attributes(), (std::map<std::u16string, std::u16string>{{u"type", u"bar"}}));

  const auto formula = default_block_content(PageKind::formula, u"f1");
  EXPECT_EQ(formula.embed_kind, EmbedKind::math);
  // Only the length is pinned here, in UTF-16 units, so a change to the formula that keeps 121
  // units would still pass.
  EXPECT_EQ(formula.code_text().size(), 121u);
  EXPECT_TRUE(formula.embed_attributes().empty());

  // A kind matching none of the three contents gives a plain empty block, and the name passed in
  // does not appear in it.
  EXPECT_EQ(default_block_content(static_cast<PageKind>(3), u"x"),
            wren::core::dialect::Block::empty({}));
}

// A new block written into a note and read back is the same block.
TEST(DefaultBlockContent, SurvivesSaveAndReload) {
  for (const auto kind : {PageKind::table, PageKind::chart, PageKind::formula}) {
    const auto block = default_block_content(kind, u"k7");
    const auto text = wren::core::dialect::block_to_markdown(block);
    const auto blocks = wren::core::dialect::parse(text);
    // Exactly one block must come back: a stray blank line or fence in the default content could
    // split it, and the reads of blocks[0] need an element.
    ASSERT_EQ(blocks.size(), 1u);
    // Equal text alone could hide a block parsed as another kind, so the fields are compared one
    // by one as well.
    EXPECT_EQ(wren::core::dialect::block_to_markdown(blocks[0]), text);
    EXPECT_EQ(blocks[0].kind, block.kind);
    EXPECT_EQ(blocks[0].body(), block.body());
    EXPECT_EQ(blocks[0].embed_name(), block.embed_name());
    EXPECT_EQ(blocks[0].embed_attributes(), block.embed_attributes());
  }
}

}  // namespace
