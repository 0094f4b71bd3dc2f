// A table the table editor keeps as HTML reaches a word-processor export as table lines.
#include "web/export_tables.hpp"

#include <gtest/gtest.h>

#include "core/exp/flat.hpp"
#include "web/table_content.hpp"

namespace {

using wren::core::dialect::Block;
using wren::core::dialect::EmbedKind;
using wren::core::exp::FlatBlock;

TEST(ExportTables, TableEmbedsAreFlattenedThroughTheTableEditorsReader) {
  wren::core::exp::Source source;
  source.blocks = {
      Block::embed(EmbedKind::table, u"t1",
                   wren::web::table_editor_html({u"x", u"y"}, {{u"1", u"<i>2</i>"}}), {}),
      Block::embed(EmbedKind::table, u"t2", u"<p>no table here</p>", {})};
  // Without a reader, table embeds vanish from the flattened result, which shows that the lines
  // below come from the installed one.
  ASSERT_TRUE(wren::core::exp::flatten(source).empty());  // nothing installed yet

  wren::web::install_export_table_reader();
  const std::vector<FlatBlock> got = wren::core::exp::flatten(source);
  // The reader is global, so it is removed before the assertions, which may leave the test early.
  wren::core::exp::set_table_reader(nullptr);

  // All three lines come from the first embed; the second holds no table and adds nothing. Italic
  // HTML turns into asterisks.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], FlatBlock::plain(0, u"x | y"));
  EXPECT_EQ(got[1], FlatBlock::plain(0, u" --- | ---"));
  EXPECT_EQ(got[2], FlatBlock::plain(0, u"1 | *2*"));
}

}  // namespace
