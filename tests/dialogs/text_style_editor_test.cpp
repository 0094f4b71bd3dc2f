// The Styles section: its row keys, the rows of an element, and what a changed row stores, on a
// private data folder with the installed families replaced.
#include "dialogs/text_style_editor.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/store/note_color.hpp"
#include "editor/text_styles.hpp"
#include "foundation/settings.hpp"
#include "foundation/theme.hpp"
#include "support/data_folder.hpp"
#include "support/notes_fixture.hpp"

namespace {

using namespace wren;

// Each test gets a fresh object whose values hold the whole section, built by SetUp against a fake
// desktop and four known families. Tests edit a row in values as the dialog would, call
// apply_style_change with its key, then look at both the rows and the settings.
class Styles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop is handed the address of dark_, so it must be gone before this object is;
    // TearDown sees to that by resetting the theme.
    theme_testing::reset(std::make_unique<wren::testing::FakeDesktop>(&dark_));
    // The families have to be replaced before add_styles_section runs, since the family rows offer
    // them as choices.
    style_editor_testing::set_font_families({u"System", u"Alpha", u"beta", u"Gamma"});
    DialogSpec spec;
    add_styles_section(spec);
    values.fields = spec.fields;
  }
  void TearDown() override {
    style_editor_testing::set_font_families({});
    theme_testing::reset(nullptr);
  }
  std::string stored(int element, const char* property) {
    // Dropping the loaded settings makes the next read come from the data folder, so a change held
    // only in memory would not pass. A missing setting reads as "", which is how the tests see
    // that a value was removed.
    settings_testing::forget_loaded_settings();
    return setting_string(editor::text_style_key(element, property).c_str(), "");
  }
  // The keys and kinds of one element's rows.
  static std::vector<std::pair<std::string, int>> rows_of(int element) {
    // A new spec is built here, so the result does not depend on edits made to values.
    DialogSpec spec;
    add_style_rows(spec, element);
    std::vector<std::pair<std::string, int>> out;
    for (const DialogField& f : spec.fields) out.emplace_back(f.key, f.kind);
    return out;
  }

  bool dark_ = false;
  // Members are constructed before SetUp runs, so the private folder is in place before the
  // section reads a setting.
  wren::testing::ScopedDataFolder data;
  DialogValues values;
};

TEST(StyleRowKeys, RoundTripAndRefuseOtherKeys) {
  EXPECT_EQ(style_row_key(8, "size"), "st.codeBlock.size");
  EXPECT_EQ(parse_style_row_key("st.codeBlock.size"), (StyleRow{8, "size"}));
  EXPECT_EQ(parse_style_row_key("st.title.open"), (StyleRow{0, "open"}));
  // In order: an element name that does not exist, no property, a wrong prefix, an empty element
  // name, and a row of the section that belongs to no element.
  for (const char* key : {"st.x.size", "st.title", "stx.title.size", "st..size", "line_spacing"})
    EXPECT_EQ(parse_style_row_key(key), std::nullopt) << key;
}

TEST(FontNames, LowerCaseThenCodeUnitsAPrefixFirst) {
  EXPECT_TRUE(font_name_less(u"alpha", u"Beta"));
  EXPECT_FALSE(font_name_less(u"Beta", u"alpha"));
  EXPECT_TRUE(font_name_less(u"Noto", u"noto Sans"));
  // Names that differ only in case are equivalent: neither is less than the other, as a strict
  // ordering requires.
  EXPECT_FALSE(font_name_less(u"NOTO", u"noto"));
  EXPECT_FALSE(font_name_less(u"noto", u"NOTO"));
  EXPECT_TRUE(font_name_less(u"Z", u"Ä"));  // code units, not a collation
}

TEST_F(Styles, EachElementGetsItsRows) {
  using R = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(rows_of(0), (R{{"st.title.open", 14},
                           {"st.title.note", 1},
                           {"st.title.family", 5},
                           {"st.title.weight", 5},
                           {"st.title.size", 4},
                           {"st.title.reset", 12}}));
  // Beyond the title's rows, a code block has a switch for its own colour, the colour itself and a
  // row without a key, which no lookup by key can single out.
  EXPECT_EQ(rows_of(8), (R{{"st.codeBlock.open", 14},
                           {"st.codeBlock.note", 1},
                           {"st.codeBlock.family", 5},
                           {"st.codeBlock.weight", 5},
                           {"st.codeBlock.size", 4},
                           {"st.codeBlock.own", 6},
                           {"st.codeBlock.color", 8},
                           {"", 1},
                           {"st.codeBlock.reset", 12}}));
  // The note: empty for the first four, "As Paragraph" up to code blocks, then the text's.
  EXPECT_EQ(values.find("st.title.note")->label, u"");
  EXPECT_EQ(values.find("st.bulletList.note")->label, u"As Paragraph");
  EXPECT_EQ(values.find("st.codeBlock.note")->label, u"As Paragraph");
  EXPECT_EQ(values.find("st.link.note")->label, u"As the text around it");
  // A link's colour row shows yellow, disabled; its reset is disabled too.
  const std::uint32_t yellow = core::NoteColor::named("yellow").argb() & 0xFFFFFF;
  // The row holds red, green and blue only, so the alpha byte is masked off before comparing.
  EXPECT_EQ(values.color("st.link.color"), yellow);
  EXPECT_FALSE(values.find("st.link.color")->enabled);
  EXPECT_FALSE(values.find("st.link.reset")->enabled);
  EXPECT_FALSE(values.find("styles_reset")->enabled);
  // Groups in order: headings, text, lists.
  std::vector<std::string> opens;
  // The name is cut out of the key by dropping "st." in front and ".open" behind, 8 characters in
  // all: "st.title.open" has 13, which leaves the 5 of "title".
  for (const DialogField& f : values.fields)
    if (f.kind == 14) opens.push_back(f.key.substr(3, f.key.size() - 8));
  // This order is not that of the element numbers: codeBlock is element 8 but comes sixth, ahead
  // of the lists.
  EXPECT_EQ(opens, (std::vector<std::string>{"title", "heading2", "heading3", "paragraph", "quote",
                                             "codeBlock", "inlineCode", "link", "tag", "bulletList",
                                             "numberedList", "checkboxList"}));
}

TEST_F(Styles, AFamilyNotInstalledComesFirstAndIndexZeroKeepsIt) {
  editor::set_text_style_family(3, u"Gone Sans");
  // The rows were filled in SetUp, before the family was stored, so they must be refreshed to show
  // it.
  refresh_style_rows(values);
  const DialogField* family = values.find("st.paragraph.family");
  EXPECT_EQ(family->choices,
            (std::vector<std::u16string>{u"Gone Sans", u"System", u"Alpha", u"beta", u"Gamma"}));
  EXPECT_EQ(family->selected, 0);
  // Choosing index 0 again must keep the stored name, not take the first installed family,
  // "System".
  values.find("st.paragraph.family")->selected = 0;
  apply_style_change(values, "st.paragraph.family");
  EXPECT_EQ(stored(3, "family"), "Gone Sans");
  values.find("st.paragraph.family")->selected = 3;  // "beta", one less in the installed list
  apply_style_change(values, "st.paragraph.family");
  EXPECT_EQ(stored(3, "family"), "beta");
  // Once an installed family is stored the extra first choice goes away, so "beta" moves from
  // index 3 of five to index 2 of four.
  EXPECT_EQ(values.find("st.paragraph.family")->choices.size(), 4u);
  EXPECT_EQ(values.find("st.paragraph.family")->selected, 2);
  EXPECT_TRUE(values.find("st.paragraph.reset")->enabled);
  // Paragraph is one of the first four elements, whose note stays empty even when the style is
  // changed.
  EXPECT_EQ(values.find("st.paragraph.note")->label, u"");
}

TEST_F(Styles, AWeightTheFamilyLacksComesFirst) {
  editor::set_text_style_weight(0, u"Wispy");
  refresh_style_rows(values);
  const DialogField* weight = values.find("st.title.weight");
  // Stops the test before choices[0] is read from an empty list.
  ASSERT_FALSE(weight->choices.empty());
  EXPECT_EQ(weight->choices[0], u"Wispy");
  EXPECT_EQ(weight->selected, 0);
}

TEST_F(Styles, SizesAndSpacingsAreClampedWhenStored) {
  struct Case {
    const char* key;
    double typed;
    const char* setting;
    double expected;
  };
  // A size is held between 6 and 144, line spacing goes no higher than 2, and paragraph spacing is
  // stored as a whole number, so 12.4 becomes 12.
  const Case cases[] = {
      {"st.codeBlock.size", 200, "WrenfolioStyle.codeBlock.size", 144},
      {"st.codeBlock.size", 3, "WrenfolioStyle.codeBlock.size", 6},
      {"line_spacing", 2.5, "WrenfolioStyle.lineSpacing", 2},
      {"paragraph_spacing", 12.4, "WrenfolioStyle.paragraphSpacing", 12},
  };
  for (const Case& c : cases) {
    values.find(c.key)->value = c.typed;  // as typed, before any clamping
    EXPECT_TRUE(apply_style_change(values, c.key));
    settings_testing::forget_loaded_settings();
    // The fallback of -1 matches no expected value, so a setting that was never written fails the
    // check.
    EXPECT_EQ(setting_double(c.setting, -1), c.expected) << c.key << " " << c.typed;
  }
  // The row itself is corrected too: it shows the stored 2, no longer the typed 2.5.
  EXPECT_EQ(values.number("line_spacing"), 2);
}

TEST_F(Styles, OwnColourTakesTheShownColourAndOffRemovesIt) {
  const std::uint32_t yellow = core::NoteColor::named("yellow").argb() & 0xFFFFFF;
  char hex[8];
  // Seven characters and the terminator fill the buffer exactly; the mask above keeps the number
  // to six hex digits.
  std::snprintf(hex, sizeof hex, "#%06X", yellow);
  // Ticking the box stores the colour shown at that moment, so the link keeps its look until
  // another colour is picked.
  values.set_checked("st.link.own", true);
  apply_style_change(values, "st.link.own");
  EXPECT_EQ(stored(10, "color"), hex);
  EXPECT_TRUE(values.find("st.link.color")->enabled);
  values.set_color("st.link.color", 0x123456);
  apply_style_change(values, "st.link.color");
  EXPECT_EQ(stored(10, "color"), "#123456");
  values.set_checked("st.link.own", false);
  apply_style_change(values, "st.link.own");
  EXPECT_EQ(stored(10, "color"), "");
  EXPECT_FALSE(values.find("st.link.color")->enabled);
  EXPECT_EQ(values.color("st.link.color"), yellow);
}

TEST_F(Styles, ResetToDefaultsFollowsWhatIsStored) {
  EXPECT_FALSE(styles_customized());
  // One stored property is enough to enable both the element's reset and the one for the whole
  // section.
  values.find("st.tag.size")->value = 20;
  apply_style_change(values, "st.tag.size");
  EXPECT_TRUE(values.find("styles_reset")->enabled);
  EXPECT_TRUE(values.find("st.tag.reset")->enabled);
  apply_style_change(values, "st.tag.reset");
  EXPECT_FALSE(values.find("st.tag.reset")->enabled);
  EXPECT_FALSE(values.find("styles_reset")->enabled);

  // Zero is a real value that differs from the default of 9, so it counts as a change.
  values.find("paragraph_spacing")->value = 0;
  apply_style_change(values, "paragraph_spacing");
  EXPECT_TRUE(values.find("styles_reset")->enabled);
  apply_style_change(values, "styles_reset");
  EXPECT_FALSE(values.find("styles_reset")->enabled);
  EXPECT_EQ(values.number("paragraph_spacing"), 9);

  // A stored line spacing not above 0 counts as 1.
  set_setting_double("WrenfolioStyle.lineSpacing", -4);
  // The -4 is in the settings, yet it reads as the default spacing of 1, so nothing counts as
  // customized.
  EXPECT_FALSE(styles_customized());
}

TEST_F(Styles, OpeningAGroupOrAnUnknownPropertyStoresNothing) {
  const auto settings = data.path() / "settings.json";
  values.find("st.quote.open")->checked = true;
  EXPECT_TRUE(apply_style_change(values, "st.quote.open"));
  // The result tells whether the key has the form of a style row, not whether something was
  // stored: an unknown property of a real element gives true, a wrong prefix gives false.
  EXPECT_TRUE(apply_style_change(values, "st.quote.bogus"));
  EXPECT_FALSE(apply_style_change(values, "stx.quote.size"));
  // No settings file at all shows that neither call saved anything, not even a default.
  EXPECT_FALSE(std::filesystem::exists(settings));
  EXPECT_TRUE(values.checked("st.quote.open"));  // not rewritten by a refresh either
}

}  // namespace
