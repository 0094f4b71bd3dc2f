/*
 * Pins the colours and spacings of a default Theme and of the dark one from Theme::colours(true),
 * and the rule that has_element_overrides() answers true once a single field of a single element
 * is set.
 */
#include "editor/records.hpp"

#include <gtest/gtest.h>

namespace wren::editor {
namespace {

TEST(EditorRecords, DefaultThemeIsTheLightOneWithDefaultSpacings) {
  const Theme t;
  EXPECT_FALSE(t.dark);
  EXPECT_EQ(t.background, 0xFFFFFFFFu);
  EXPECT_EQ(t.text, 0xFF404040u);
  EXPECT_EQ(t.selection, 0xFFB3D7FFu);
  EXPECT_EQ(t.accent, 0xFFF5C400u);
  EXPECT_EQ(t.paragraph_spacing, 9);
  EXPECT_EQ(t.line_spacing, 1);
  EXPECT_FALSE(t.has_element_overrides());
  for (const auto& e : t.elements) EXPECT_EQ(e, ElementStyle{});
}

TEST(EditorRecords, DarkColoursDifferWhereTheTableSays) {
  const Theme d = Theme::colours(true);
  EXPECT_TRUE(d.dark);
  EXPECT_EQ(d.background, 0xFF1E1E1Eu);
  EXPECT_EQ(d.code_background, 0x80555555u);
  EXPECT_EQ(d.placeholder_fill, 0x40808080u);
  EXPECT_EQ(d.selection, 0xFF3F638Bu);
  EXPECT_EQ(d.rule, 0xFFCCCCCCu);
  EXPECT_EQ(d.caret, 0xFF007AFFu);
}

TEST(EditorRecords, AnyElementFieldCountsAsAnOverride) {
  // Each pass starts from a fresh Theme and sets one field only, so every field has to count by
  // itself; the streamed number tells which one did not.
  for (int field = 0; field < 4; ++field) {
    Theme t;
    ElementStyle& s = t.elements[9];
    if (field == 0) s.family = u"Inter";
    if (field == 1) s.weight = 600;
    if (field == 2) s.size = 12;
    if (field == 3) s.color = 0xFF112233;
    EXPECT_TRUE(t.has_element_overrides()) << field;
  }
}

}  // namespace
}  // namespace wren::editor
