/*
 * Checks the markdown export, which rewrites a parsed note with one fixed marker for each
 * construct. Most tests feed it parsed text, others hand-built blocks that the parser need not
 * produce. The last one covers the callbacks that choose what stands in for an attachment.
 */
#include "core/exp/markdown.hpp"

#include <gtest/gtest.h>

#include "core/dialect/parse.hpp"
#include "foundation/text.hpp"
#include "test_blocks.hpp"

namespace {

using namespace wren::core::dialect;
using wren::core::exp::to_markdown;
using wren::core::exp::write_markdown;

TEST(ExportMarkdown, FixedMarkersForEveryBlock) {
  struct Case {
    const char16_t* note;
    const char16_t* out;
  };
  // Lists are renumbered from 1 and start again after a blank line or a bullet, so 3, 4, bullet, 5
  // becomes 1, 2, bullet, 1. List and quote lines end in two spaces. A fence of four backticks
  // keeps its length, since the code inside holds three.
  const Case cases[] = {
      {u"Title\n=====", u"# Title\n---"},
      {u"Title\n-----", u"# Title\n---"},
      {u"#########  deep", u"###### deep"},
      {u">> two deep", u">> two deep  "},
      {u"1. a\n\n7. b", u"1. a  \n\n1. b  "},
      {u"3. a\n4. b\n- c\n5. d", u"1. a  \n2. b  \n- c  \n1. d  "},
      {u"* star\n[x] done\n[ ] open", u"- star  \n- [x] done  \n- [ ] open  "},
      {u"***", u"---"},
      {u"__bold__ and _it_ [l](u)", u"**bold** and *it* [l](u)"},
      {u"````  py  \nx ``` y\n````", u"````py\nx ``` y\n````"},
      {u"```js\n```", u"```js\n```"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(to_markdown(parse(c.note)), c.out) << wren::to_utf8(c.note);
  EXPECT_EQ(to_markdown({}), u"");
}

TEST(ExportMarkdown, HeadingLevelsClamp) {
  std::vector<Block> blocks = {Block::heading(9, InlineText(u"nine")),
                               Block::heading(0, InlineText(u"zero"))};
  EXPECT_EQ(to_markdown(blocks), u"###### nine\n# zero");
}

TEST(ExportMarkdown, Tables) {
  using wren::testing::table_block;
  EXPECT_EQ(to_markdown({table_block({u"a", u"b"}, {{u"1", u"**2**"}})}),
            u"| a | b |\n| --- | --- |\n| 1 | **2** |");
  // A table without any cells still gets its header and separator lines, though both are empty.
  EXPECT_EQ(to_markdown({table_block({}, {})}), u"|  |\n||");
}

TEST(ExportMarkdown, Embeds) {
  std::vector<Block> blocks = {
      Block::embed(EmbedKind::chart, u"c1", u"a,b", {}),
      Block::embed(EmbedKind::note, u"n1", u"3. nested\n## head", {}),
      Block::embed(EmbedKind::table, u"t1", u"<table></table>", {}),
  };
  // A note embed is parsed and exported in turn, so its "3." becomes "1."; table markup is copied
  // unchanged.
  EXPECT_EQ(to_markdown(blocks), u"[attachment]\n1. nested  \n## head\n<table></table>");
}

TEST(ExportMarkdown, AttachmentPlaceholders) {
  const auto blocks =
      parse(u"![a](attachments/a.png) [f](attachments/f.pdf) ![a](attachments/a.png)");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(to_markdown(blocks), u"[image] [file] [image]");
  const auto drawing = [](const AttachmentRef& ref) { return ref.kind == AttachmentKind::image; };
  EXPECT_EQ(to_markdown(blocks, drawing), u"[drawing] [file] [drawing]");
  int calls = 0;
  const auto asset = [&](const AttachmentRef& ref) -> std::optional<std::u16string> {
    // Refusing the second request brings back the [file] placeholder. Three calls in total show
    // that the repeated image is asked for again.
    if (++calls == 2) return std::nullopt;
    return u"![](assets/" + ref.stem() + u")";
  };
  EXPECT_EQ(write_markdown(blocks, {}, asset), u"![](assets/a) [file] ![](assets/a)");
  EXPECT_EQ(calls, 3);
}

}  // namespace
