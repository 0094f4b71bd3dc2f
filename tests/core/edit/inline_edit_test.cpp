#include "core/edit/inline_edit.hpp"

#include <gtest/gtest.h>

#include "core/dialect/inline_parse.hpp"
#include "core/dialect/serialize.hpp"

namespace {

using namespace wren::core::dialect;
using namespace wren::core::edit;

InlineText md(std::u16string_view text) { return parse_inline(text, true); }
std::u16string out(const InlineText& t) { return inline_to_markdown(t); }

TEST(ReplaceInline, StyleRunsGrowAtTheirEndOnly) {
  const InlineText bold = md(u"**ab**cd");
  EXPECT_EQ(out(replace_inline(bold, 2, 2, u"x", std::nullopt)), u"**abx**cd");
  EXPECT_EQ(out(replace_inline(bold, 0, 0, u"x", std::nullopt)), u"x**ab**cd");
  EXPECT_EQ(out(replace_inline(bold, 2, 2, u"x", std::set<std::int32_t>{})), u"**ab**xcd");
  EXPECT_EQ(out(replace_inline(bold, 3, 3, u"x", std::set<std::int32_t>{1})), u"**ab**c*x*d");
  // A link is clipped and moved but never grown.
  EXPECT_EQ(out(replace_inline(md(u"[ab](u)c"), 2, 2, u"x", std::nullopt)), u"[ab](u)xc");
}

TEST(ReplaceInline, LinkCoversTextReplacedInsideItAndAtomicRunsGoWhole) {
  EXPECT_EQ(out(replace_inline(md(u"[abcd](u)"), 1, 3, u"XY", std::nullopt)), u"[aXYd](u)");
  const InlineText att = md(u"a[f](attachments/f.pdf)b");
  EXPECT_EQ(out(replace_inline(att, 1, 2, u"", std::nullopt)), u"ab");
  EXPECT_EQ(out(replace_inline(att, 0, 0, u"z", std::nullopt)), u"za[f](attachments/f.pdf)b");
  EXPECT_EQ(out(replace_inline(att, 2, 2, u"z", std::nullopt)), u"a[f](attachments/f.pdf)zb");
}

TEST(ReplaceInline, DeletingARunsTextDropsItButEmptyRunsAtTheEdgeStay) {
  EXPECT_EQ(out(replace_inline(md(u"a**bc**d"), 1, 3, u"", std::nullopt)), u"ad");
  // The empty link sits at 2: inside the deletion it goes, at its edge it stays.
  EXPECT_EQ(out(replace_inline(md(u"ab[](u)cd"), 1, 3, u"", std::nullopt)), u"ad");
  EXPECT_EQ(out(replace_inline(md(u"ab[](u)cd"), 2, 3, u"", std::nullopt)), u"ab[](u)d");
  EXPECT_EQ(out(replace_inline(md(u"ab[](u)cd"), 0, 2, u"", std::nullopt)), u"[](u)cd");
}

TEST(ReplaceInline, DropsTagsAndSourceMarkup) {
  const InlineText t = replace_inline(md(u"__a__ #tag"), 4, 4, u"s", std::nullopt);
  EXPECT_EQ(t.text, u"a #tsag");
  EXPECT_TRUE(t.fragments.empty());
  ASSERT_EQ(t.runs.size(), 1u);
  EXPECT_FALSE(t.runs[0].from_source);
  EXPECT_EQ(out(t), u"**a** #tsag");
}

TEST(SliceInline, ClipsRunsAndKeepsAnEmptyRunAtTheVeryEnd) {
  const InlineText t = md(u"a**bc**d #t");
  const InlineText whole = slice_inline(t, 0, 100);
  EXPECT_EQ(out(whole), u"a**bc**d #t");
  EXPECT_EQ(whole.runs.size(), 1u);  // no tag run
  EXPECT_EQ(out(slice_inline(t, 2, 4)), u"**c**d");
  EXPECT_EQ(out(slice_inline(md(u"ab![](i)"), 1, 2)), u"b![](i)");
  EXPECT_EQ(out(slice_inline(md(u"ab![](i)"), 2, 2)), u"");
  EXPECT_EQ(out(slice_inline(md(u"a[f](attachments/f)b"), 0, 1)), u"a");
  EXPECT_EQ(out(slice_inline(md(u"a[f](attachments/f)b"), 1, 2)), u"[f](attachments/f)");
}

TEST(SetStyleRun, ClearsTheMiddleAndMergesTouchingRuns) {
  EXPECT_EQ(out(set_style_run(md(u"**abcd**"), 1, 3, InlineKind::bold, false, {})),
            u"**a**bc**d**");
  EXPECT_EQ(out(set_style_run(md(u"**ab**cd"), 2, 4, InlineKind::bold, true, {})), u"**abcd**");
  EXPECT_EQ(out(set_style_run(md(u"ab"), 0, 2, InlineKind::link, true, u"x")), u"[ab](x)");
}

TEST(StyledText, ContinuesStylesButNotLinks) {
  const InlineText t = styled_text(md(u"a **b [c](u)**"), u"next");
  ASSERT_EQ(t.runs.size(), 1u);
  EXPECT_EQ(t.runs[0].kind, InlineKind::bold);
  EXPECT_EQ(t.runs[0].end, 4);
  EXPECT_TRUE(styled_text(md(u"**b**"), u"").runs.empty());
}

TEST(ReparseInline, FindsEveryTagInRunOrder) {
  const InlineText t = reparse_inline(InlineText(u"#Ideas and #ideas"));
  ASSERT_EQ(t.runs.size(), 2u);
  EXPECT_EQ(t.runs[0].tag, u"ideas");
  EXPECT_EQ(t.runs[1].tag, u"ideas");
  EXPECT_EQ(t.runs[1].start, 11);
  EXPECT_TRUE(strip_tags(t).runs.empty());
}

}  // namespace
