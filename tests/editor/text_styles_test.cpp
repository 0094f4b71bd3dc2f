/*
 * Checks how stored settings, the paragraph's style and built-in defaults combine into the style
 * of each text element and into the theme. Most tests change a style through its setter, then look
 * either at the raw setting or at what text_style and make_theme derive from it. Others write a
 * setting directly, as a hand edit would, to show that reading it corrects bad values too.
 * Elements are addressed by index: 0 is the title, 3 the paragraph, 7 the quote. The remaining
 * tests cover font families, their faces and the words that name a weight.
 */
#include "editor/text_styles.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/lower_case.hpp"
#include "editor/text_layout.hpp"
#include "font_environment.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "support/data_folder.hpp"

namespace wren::editor {
namespace {

// Googletest builds a new fixture object for each test, so each one gets its own ScopedDataFolder.
// The two readers bypass the style functions and show the raw setting, with a fallback that tells
// a missing key from one holding an empty value or 0.
class TextStyles : public ::testing::Test {
 protected:
  wren::testing::ScopedDataFolder data_;
  std::string stored(const std::string& key) { return setting_string(key.c_str(), "<absent>"); }
  double stored_number(const std::string& key) { return setting_double(key.c_str(), -1); }
};

TEST_F(TextStyles, KeysAndLabels) {
  // Indexes count from 0 while heading names count from 1, so index 1 is heading2.
  EXPECT_EQ(text_style_key(1, "size"), "WrenfolioStyle.heading2.size");
  EXPECT_EQ(text_element_key(11), "tag");
  EXPECT_EQ(text_element_label(0), u"Title (H1)");
  // An index outside the table, on either side, falls back to the paragraph instead of failing.
  EXPECT_EQ(text_element_key(99), "paragraph");
  EXPECT_EQ(text_element_label(-1), u"Paragraph");
}

TEST_F(TextStyles, NothingStoredGivesTheDefaults) {
  // The test fonts hold no Nunito Sans.
  ASSERT_EQ(default_family(), u"Segoe UI");
  const TextStyle title = text_style(0);
  EXPECT_EQ(title.family, u"Segoe UI");
  EXPECT_EQ(title.weight_name, u"Bold");
  EXPECT_EQ(title.size, 30);
  EXPECT_FALSE(title.overridden);
  const TextStyle para = text_style(3);
  EXPECT_EQ(para.weight_name, u"Regular");
  EXPECT_EQ(para.size, 17);
  const Theme theme = make_theme(false, 0xFF112233);
  EXPECT_FALSE(theme.has_element_overrides());
  // The accent given to make_theme comes back unchanged.
  EXPECT_EQ(theme.accent, 0xFF112233u);
  EXPECT_EQ(theme.line_spacing, 1);
  EXPECT_EQ(theme.paragraph_spacing, 9);
  EXPECT_EQ(make_theme(true, 0).background, 0xFF1E1E1Eu);
}

TEST_F(TextStyles, ParagraphFamilyReachesTheOtherElementsOnlyAsEffectiveStyle) {
  set_text_style_family(3, u"DejaVu Serif");
  const TextStyle quote = text_style(7);
  EXPECT_EQ(quote.family, u"DejaVu Serif");
  EXPECT_EQ(quote.weight_name, default_weight_name(u"DejaVu Serif"));
  const Theme theme = make_theme(false, 0);
  // The theme marks only elements with settings of their own. The quote's inherited family shows
  // in text_style but leaves elements[7] unset.
  EXPECT_FALSE(theme.elements[7].is_set());
  EXPECT_EQ(theme.elements[3].family, u"DejaVu Serif");
  EXPECT_EQ(theme.elements[3].weight, 400);
}

TEST_F(TextStyles, QuoteWithOnlyASizeTakesTheParagraphFamilyAndNoWeight) {
  set_text_style_size(7, 20);
  Theme theme = make_theme(false, 0);
  // The fields are family, weight, size and colour. Only the size was stored, so the family is
  // filled in from the paragraph, while 0 stands for a weight and a colour that are not set.
  EXPECT_EQ(theme.elements[7], (ElementStyle{u"Segoe UI", 0, 20, 0}));
  set_text_style_family(3, u"Inter");
  // The theme is built again because it is a value made from the settings of that moment, and the
  // family has changed since.
  theme = make_theme(false, 0);
  EXPECT_EQ(theme.elements[7].family, u"Inter");
  EXPECT_EQ(theme.elements[7].weight, 0);
}

TEST_F(TextStyles, SizesRoundAndClampAndWriteOnlyOnAChange) {
  // Sizes out of range are moved to the nearest limit, not refused: 5.4 ends at 6 and 200 at 144.
  set_text_style_size(3, 5.4);
  EXPECT_EQ(stored_number(text_style_key(3, "size")), 6);
  set_text_style_size(3, 200);
  EXPECT_EQ(stored_number(text_style_key(3, "size")), 144);
  set_text_style_size(5, 144);  // equals the effective (paragraph) size
  EXPECT_EQ(stored_number(text_style_key(5, "size")), -1);
  // 30 is already the title's default size, so nothing is written and the key stays absent.
  set_text_style_size(0, 30);
  EXPECT_EQ(stored_number(text_style_key(0, "size")), -1);
  // Written past the setter, so the limit of 144 has to hold on reading as well.
  set_setting_double(text_style_key(1, "size").c_str(), 500);  // hand-edited
  EXPECT_EQ(stored_text_style(1).size, 144);
}

TEST_F(TextStyles, LineAndParagraphSpacing) {
  // The setter snaps the value before storing it: 1.234 becomes 1.25. Values above the range stop
  // at 2.
  set_line_spacing(1.234);
  EXPECT_EQ(stored_number("WrenfolioStyle.lineSpacing"), 1.25);
  set_line_spacing(3);
  EXPECT_EQ(line_spacing(), 2);
  set_setting_double("WrenfolioStyle.lineSpacing", 1);
  // 1.0004 snaps to 1, which is what the setting already holds.
  set_line_spacing(1.0004);
  EXPECT_EQ(stored_number("WrenfolioStyle.lineSpacing"), 1);
  // A stored value below the range reads as 1 without passing the setter.
  set_setting_double("WrenfolioStyle.lineSpacing", -3);
  EXPECT_EQ(line_spacing(), 1);
  // A half rounds up, 12.5 to 13, and a stored 99 reads as the upper limit of 40.
  set_paragraph_spacing(12.5);
  EXPECT_EQ(paragraph_spacing(), 13);
  set_setting_double("WrenfolioStyle.paragraphSpacing", 99);
  EXPECT_EQ(paragraph_spacing(), 40);
}

TEST_F(TextStyles, ColoursOnlyForTheLastFourElements) {
  // The paragraph takes no colour of its own, so the call leaves no key behind.
  set_text_style_color(3, true, 0x1E90FF);
  EXPECT_EQ(stored(text_style_key(3, "color")), "<absent>");
  set_text_style_color(10, true, 0x1E90FF);
  EXPECT_EQ(stored(text_style_key(10, "color")), "#1E90FF");
  // Settings hold plain RGB. The theme adds full opacity, so 0x1E90FF becomes 0xFF1E90FF, and a
  // theme colour of 0 can mean that none is set.
  EXPECT_EQ(make_theme(false, 0).elements[10].color, 0xFF1E90FFu);
  // The leading # may be missing, either letter case is read, and the last two of eight digits are
  // dropped. Five digits or a letter beyond F are refused.
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t rgb;
  } cases[] = {{"#1e90ffcc", true, 0x1E90FF}, {"1E90FF", true, 0x1E90FF},
               {"#1E90F", false, 0},          {"blue", false, 0},
               {"#12345G", false, 0},         {"", false, 0}};
  for (const auto& c : cases) {
    std::uint32_t rgb = 0;
    EXPECT_EQ(parse_hex_color(c.text, rgb), c.ok) << c.text;
    // The colour is compared only after a successful parse, so the test promises nothing about rgb
    // after a refusal.
    if (c.ok) {
      EXPECT_EQ(rgb, c.rgb) << c.text;
    }
  }
  // A value that cannot be read still counts as an override, but it gives no colour, and the theme
  // keeps 0.
  set_setting_string(text_style_key(11, "color").c_str(), "blue");
  EXPECT_FALSE(text_style(11).has_color);
  EXPECT_TRUE(text_style(11).overridden);
  EXPECT_EQ(make_theme(false, 0).elements[11].color, 0u);
  // Switching the colour off empties the value and leaves the key in place.
  set_text_style_color(10, false, 0);
  EXPECT_EQ(stored(text_style_key(10, "color")), "");
}

TEST_F(TextStyles, AWeightIsStoredWithItsFamily) {
  // Only the weight is set here, yet the effective family is written beside it, because a weight
  // name has meaning only within a family.
  set_text_style_weight(3, u"SemiBold");
  EXPECT_EQ(stored(text_style_key(3, "family")), "Segoe UI");
  EXPECT_EQ(stored(text_style_key(3, "weight")), "SemiBold");
  // Changing the family keeps the weight when the new family has a face of that name.
  const auto inter = family_weights(u"Inter");
  ASSERT_FALSE(inter.empty());
  set_text_style_family(3, u"Inter");
  const std::string weight = stored(text_style_key(3, "weight"));
  const bool has_semibold = std::any_of(inter.begin(), inter.end(), [](const FaceWeight& f) {
    return lower_case_wide(f.name) == u"semibold";
  });
  // Whether Inter has a SemiBold face depends on the fonts present, so both outcomes are checked:
  // the weight is kept, or it falls back to the family's default.
  if (has_semibold)
    EXPECT_EQ(lower_case_wide(to_utf16(weight)), u"semibold");
  else
    EXPECT_EQ(to_utf16(weight), default_weight_name(u"Inter"));
  // To a family without such a face: its regular face.
  set_text_style_weight(3, u"Semi Bold");
  set_text_style_family(3, u"DejaVu Sans Mono");
  EXPECT_EQ(stored(text_style_key(3, "weight")), to_utf8(default_weight_name(u"DejaVu Sans Mono")));
}

TEST_F(TextStyles, WeightWordsInTableOrder) {
  // Several names contain a shorter weight word, so the longer one must win: SemiLight is 350 and
  // UltraLight 200, not the 300 of Light. Words that say nothing about weight, such as Italic,
  // change nothing.
  struct Case {
    const char16_t* name;
    int weight;
  } cases[] = {{u"Semi Bold", 600}, {u"UltraLight", 200},   {u"Thin", 100},     {u"Demi", 600},
               {u"Heavy", 800},     {u"Black Italic", 900}, {u"Bold", 700},     {u"Regular", 400},
               {u"Light", 300},     {u"ExtraBlack", 900},   {u"Hairline", 200}, {u"SemiLight", 350},
               {u"Book", 450},      {u"Medium", 500}};
  for (const auto& c : cases)
    EXPECT_EQ(weight_value(u"No Such Family", c.name), c.weight) << to_utf8(c.name);
  EXPECT_EQ(weight_value(u"Nunito Sans", u"book"), 450);
  // A family without known faces still offers one choice, so a list of weights is never empty for
  // it.
  EXPECT_EQ(font_weight_names(u"No Such Family"), std::vector<std::u16string>{u"Regular"});
  EXPECT_EQ(default_weight_name(u"No Such Family"), u"Regular");
  // The family name is matched without regard to case. Nine names come back although the test
  // fonts do not hold this family.
  EXPECT_EQ(font_weight_names(u"nunito sans").size(), 9u);
}

TEST_F(TextStyles, FacesAreUprightNormalWidthAndByWeight) {
  const auto faces = family_faces(u"DejaVu Sans");
  ASSERT_FALSE(faces.empty());
  for (const auto& f : faces) {
    const auto low = lower_case_wide(f.name);
    EXPECT_EQ(low.find(u"oblique"), std::u16string::npos);
    EXPECT_EQ(low.find(u"condensed"), std::u16string::npos);
  }
  // The comparison is strict, so faces of equal weight may stand in either order.
  EXPECT_TRUE(
      std::is_sorted(faces.begin(), faces.end(),
                     [](const FaceWeight& a, const FaceWeight& b) { return a.weight < b.weight; }));
  EXPECT_TRUE(family_faces(u"No Such Family").empty());
}

TEST_F(TextStyles, FamilyListStartsWithSystemAndHoldsNoAliases) {
  const auto families = font_families();
  ASSERT_FALSE(families.empty());
  EXPECT_EQ(families.front(), u"System");
  std::vector<std::u16string> lowered;
  // Starts at 1 because System is pinned to the front and takes no part in the sorting.
  for (std::size_t i = 1; i < families.size(); ++i) {
    EXPECT_NE(families[i].front(), u'@');
    lowered.push_back(lower_case_wide(families[i]));
  }
  EXPECT_TRUE(std::is_sorted(lowered.begin(), lowered.end()));
  // Equal names are neighbours in a sorted list, so this finds families that differ only in letter
  // case.
  EXPECT_EQ(std::adjacent_find(lowered.begin(), lowered.end()), lowered.end());
  for (const char16_t* alias : {u"sans", u"serif", u"monospace", u"system-ui"})
    EXPECT_EQ(std::find(lowered.begin(), lowered.end(), alias), lowered.end());
  EXPECT_NE(std::find(families.begin(), families.end(), u"Inter"), families.end());
}

TEST_F(TextStyles, ResetsWriteEmptyValuesAndKeepKeys) {
  // With nothing stored, a reset writes nothing at all.
  reset_text_styles();
  EXPECT_EQ(stored(text_style_key(3, "family")), "<absent>");
  EXPECT_EQ(stored_number("WrenfolioStyle.lineSpacing"), -1);
  set_line_spacing(1.5);
  set_text_style_size(9, 12);
  set_text_style_color(9, true, 0xABCDEF);
  reset_text_styles();
  // After the reset the number reads 1, not the -1 of a missing key.
  EXPECT_EQ(stored_number("WrenfolioStyle.lineSpacing"), 1);
  EXPECT_EQ(stored_number(text_style_key(9, "size")), 0);
  EXPECT_EQ(stored(text_style_key(9, "color")), "");
  EXPECT_EQ(stored(text_style_key(9, "family")), "");
  // Element 2 never had a setting, so the reset does not create keys for it.
  EXPECT_EQ(stored(text_style_key(2, "family")), "<absent>");
  // The reset survives a reload of the settings file.
  settings_testing::forget_loaded_settings();
  EXPECT_FALSE(make_theme(false, 0).has_element_overrides());
}

}  // namespace
}  // namespace wren::editor
