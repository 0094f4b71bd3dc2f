/*
 * Checks the lookup of note colours by name, and the two forms a colour is given out in: a packed
 * ARGB number and a text of four components.
 */
#include "core/store/note_color.hpp"

#include <gtest/gtest.h>

#include <clocale>

namespace {

using wren::core::NoteColor;

TEST(NoteColor, LookupIsExactAndDefaultsToYellow) {
  EXPECT_FALSE(NoteColor::find("Yellow"));
  // The capital letter matches nothing, so yellow comes from the fallback here.
  EXPECT_EQ(NoteColor::named("Yellow").name, "yellow");
  EXPECT_EQ(NoteColor::named("").name, "yellow");
  EXPECT_EQ(NoteColor::named("cyan").label, "Cyan");
  EXPECT_EQ(NoteColor::named("green").label_key(), "#color#_green");
}

// Yellow and cyan both read 0.83 but pack to D5 and D4, so the text cannot be made from the packed
// byte: D5 is 213, and 213/255 would read 0.84.
TEST(NoteColor, PackedValuesAndComponentTexts) {
  struct Row {
    const char* name;
    std::uint32_t argb;
    const char* components;
  } rows[] = {
      {"yellow", 0xFFFFD500, "1.00,0.83,0.00,1.00"},  {"red", 0xFFFF0000, "1.00,0.00,0.00,1.00"},
      {"orange", 0xFFFF9500, "1.00,0.58,0.00,1.00"},  {"green", 0xFF00CC22, "0.00,0.80,0.13,1.00"},
      {"blue", 0xFF0080FF, "0.00,0.50,1.00,1.00"},    {"cyan", 0xFF00D4FF, "0.00,0.83,1.00,1.00"},
      {"magenta", 0xFFFF00E1, "1.00,0.00,0.88,1.00"}, {"purple", 0xFF8000FF, "0.50,0.00,1.00,1.00"},
      {"brown", 0xFF804800, "0.50,0.28,0.00,1.00"},   {"black", 0xFF666666, "0.40,0.40,0.40,1.00"},
      {"white", 0xFFB3B3B3, "0.70,0.70,0.70,1.00"},
  };
  // Cyan sits just below a rounding half (212.4999...): computed in another order it
  // would round up. The texts use a full stop under any process locale.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied, because a later setlocale call may overwrite the text behind the returned pointer.
  std::string saved = old ? old : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  for (const auto& r : rows) {
    NoteColor c = NoteColor::named(r.name);
    EXPECT_EQ(c.argb(), r.argb) << r.name << std::hex << " " << c.argb();
    EXPECT_EQ(c.components_text(), r.components) << r.name;
  }
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
