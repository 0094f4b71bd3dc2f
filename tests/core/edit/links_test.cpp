#include "core/edit/links.hpp"

#include <gtest/gtest.h>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "foundation/text.hpp"
#include "support/documents.hpp"

namespace {

using namespace wren::core::dialect;
using namespace wren::core::edit;

using wren::testing::md;

TEST(LinkAt, BothEndsCount) {
  const auto blocks = parse(u"x\nsee [abc](http://a) end");
  // The link text "abc" lies at 6..9 of the document.
  for (std::int32_t offset : {6, 7, 9}) {
    const auto link = link_at(blocks, offset);
    ASSERT_TRUE(link) << offset;
    EXPECT_EQ(*link, (cmd::LinkAt{u"http://a", 6, 9, u"abc"}));
  }
  EXPECT_FALSE(link_at(blocks, 5));
  EXPECT_FALSE(link_at(blocks, 10));
  EXPECT_FALSE(link_at({}, 0));
}

TEST(SetLink, Cases) {
  struct Case {
    const char16_t* in;
    Selection selection;
    const char16_t* target;
    const char16_t* text;
    const char16_t* out;  // nullptr: nothing
    Selection after;
  };
  const Case cases[] = {
      {u"a word b", {2, 6}, u"  http://x  ", u"", u"a [word](http://x) b", {2, 6}},
      {u"a word b", {2, 6}, u"http://x", u"word", u"a [word](http://x) b", {2, 6}},
      {u"a word b", {2, 6}, u"http://x", u"new", u"a [new](http://x) b", {5, 5}},
      {u"ab", {1, 1}, u"", u"text", nullptr, {}},
      {u"ab", {1, 1}, u"http://x", u"", u"a[http://x](http://x)b", {9, 9}},
      {u"ab", {1, 1}, u"http://x", u"two\nlines", u"a[two lines](http://x)b", {10, 10}},
      {u"a [word](http://x) b", {2, 6}, u"", u"", u"a word b", {2, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wren::to_utf8(c.in));
    const auto change = set_link(parse(c.in), c.selection, c.target, c.text);
    if (!c.out) {
      EXPECT_FALSE(change);
      continue;
    }
    ASSERT_TRUE(change);
    EXPECT_EQ(md(change->blocks), c.out);
    EXPECT_EQ(change->selection, c.after);
    EXPECT_EQ(change->name, u"Link");
  }
}

TEST(ReplaceLink, RewritesOrUnlinks) {
  const auto blocks = parse(u"a [word](http://x) b");
  auto change = replace_link(blocks, 2, 6, u"word", u"");
  ASSERT_TRUE(change);
  EXPECT_EQ(md(change->blocks), u"a word b");
  EXPECT_EQ(change->selection, (Selection{6, 6}));
  change = replace_link(blocks, 2, 6, u"site", u"http://y");
  ASSERT_TRUE(change);
  EXPECT_EQ(md(change->blocks), u"a [site](http://y) b");
}

AttachmentRef image(const char16_t* name) {
  return AttachmentRef::image(name, std::u16string(u"attachments/") + name + u".png");
}

TEST(InsertAttachmentBlocks, WhereTheyGo) {
  const std::vector<AttachmentRef> two = {image(u"a"), image(u"b")};
  struct Case {
    const char16_t* in;
    Selection selection;
    const char16_t* out;
    std::int32_t caret;
  };
  const Case cases[] = {
      {u"x\n\ny", {2, 2}, u"x\n![a](attachments/a.png)\n![b](attachments/b.png)\ny", 5},
      {u"abcd", {2, 2}, u"ab\n![a](attachments/a.png)\n![b](attachments/b.png)\ncd", 6},
      {u"abcd", {0, 0}, u"![a](attachments/a.png)\n![b](attachments/b.png)\nabcd", 3},
      {u"abcd", {4, 4}, u"abcd\n![a](attachments/a.png)\n![b](attachments/b.png)", 8},
      {u"abcd", {1, 3}, u"a\n![a](attachments/a.png)\n![b](attachments/b.png)\nd", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wren::to_utf8(c.in));
    const auto change = insert_attachment_blocks(parse(c.in), c.selection, two, u"Attach");
    ASSERT_TRUE(change);
    EXPECT_EQ(md(change->blocks), c.out);
    EXPECT_EQ(change->selection, (Selection{c.caret, c.caret}));
    EXPECT_EQ(change->name, u"Attach");
    // The attachments come back from the saved text.
    const auto reread = parse(md(change->blocks));
    EXPECT_EQ(md(reread), c.out);
  }
  EXPECT_FALSE(insert_attachment_blocks(parse(u"a"), {0, 0}, {}, u"Attach"));
}

TEST(ReplaceAllBlocks, OnlyTheChangedMiddle) {
  Document doc{parse(u"0\n1\n2\n3\n4\n5\n6\n7\n8\n9")};
  std::vector<Block> changed = doc.blocks;
  changed[2] = Block::paragraph(InlineText(u"two"));
  const auto rec = replace_all_blocks(doc, changed);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->first, 2);
  EXPECT_EQ(rec->removed, 1);
  EXPECT_EQ(rec->inserted, 1);
  EXPECT_EQ(doc.blocks, changed);
  EXPECT_FALSE(replace_all_blocks(doc, changed));

  // Repeated blocks: the trailing count stops at what the leading count left.
  Document same{parse(u"a\na")};
  const auto grown = replace_all_blocks(same, parse(u"a\na\na"));
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->first, 2);
  EXPECT_EQ(grown->removed, 0);
  EXPECT_EQ(grown->inserted, 1);
  EXPECT_EQ(md(same.blocks), u"a\na\na");
}

TEST(CopyRange, CutsBothEnds) {
  const auto blocks = parse(u"zero\nabcd\n**efgh**\nlast");
  const auto copy = copy_range(blocks, 7, 12);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(md(copy), u"cd\n**ef**");
  EXPECT_EQ(copy_as_markdown(blocks, {12, 7}), u"cd\n**ef**");
  EXPECT_EQ(copy_as_markdown(blocks, {7, 7}), u"");
  // An object block is copied whole.
  EXPECT_EQ(md(copy_range(parse(u"a\n\n---\nb"), 3, 4)), u"---");
}

}  // namespace
