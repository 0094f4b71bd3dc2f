/*
 * Checks the plain text writer, which drops inline styling but keeps the line structure. Most
 * cases parse a piece of Markdown and compare the text written for it. The last two tests build
 * table blocks directly, to reach shapes such as a missing header or a row without cells.
 */
#include "core/exp/plain_text.hpp"

#include <gtest/gtest.h>

#include "core/dialect/parse.hpp"
#include "core/exp/test_blocks.hpp"
#include "foundation/text.hpp"

namespace {

using namespace wren::core::exp;
using namespace wren::core::dialect;
using wren::testing::table_block;

std::u16string plain(std::u16string_view markdown) { return write_plain_text(parse(markdown)); }

TEST(PlainText, WritesEachBlockKind) {
  const std::u16string dashes(40, u'-');
  struct Case {
    std::u16string_view markdown;
    std::u16string plain;
  };
  // Ordered items are renumbered: 3, 4, a bullet, then 9 come out as 1, 2, the bullet, then 1,
  // because another block in between restarts the count.
  const Case cases[] = {
      {u"**bold** and [link](https://e.com)", u"bold and link"},
      {u"# Head", u"Head"},
      {u"Title\n=====", u"Title\n" + dashes},
      {u"***", dashes},
      {u"- a\n[x] b\n[ ] c", u"- a\n[x] b\n[ ] c"},
      {u"1. a\n\n1. b", u"1 a\n\n1 b"},
      {u"3. a\n4. b\n- c\n9. d", u"1 a\n2 b\n- c\n1 d"},
      {u">> deep", u" deep"},
      {u"```\nx\n\n  y\n```", u" x\n \n   y"},
      {u"```\n```", u""},
      {u"```wrenfolio-chart c1\n{}\n```", u"\uFFFC"},
      {u"```wrenfolio-note n1\n  the note \n```", u"[the note]"},
      {u"a\n\n\nb", u"a\n\n\nb"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plain(c.markdown), c.plain) << wren::core::narrow(c.markdown);
  EXPECT_EQ(write_plain_text({}), u"");
}

TEST(PlainText, EmptyBlockAfterATableAddsNothingOnlyWithoutSource) {
  std::vector<Block> blocks = {table_block({u"a", u"b"}, {{u"1", u"2"}})};
  const std::u16string table = write_plain_text(blocks);
  // The table's text already ends in a newline, which is why the empty block that follows needs
  // special treatment.
  ASSERT_EQ(table, u"| a | b |\n| --- | --- |\n| 1 | 2 |\n");
  blocks.push_back(Block::empty(u""));
  blocks.push_back(Block::paragraph(InlineText(u"p")));
  EXPECT_EQ(write_plain_text(blocks), table + u"\np");
  blocks[1] = Block::empty(u"  ");
  EXPECT_EQ(write_plain_text(blocks), table + u"\n  \np");
}

TEST(TableText, HeaderlessAndShortRows) {
  // Header line, dash line and the row without cells each come out as an empty line, giving three
  // newlines before the filled row.
  EXPECT_EQ(table_text(table_block({}, {{}, {u"x", u"y"}})), u"\n\n\n| x | y |\n");
  EXPECT_EQ(table_text(table_block({u"h1", u"h2", u"h3"}, {})),
            u"| h1 | h2 | h3 |\n| --- | --- | --- |\n");
}

}  // namespace
