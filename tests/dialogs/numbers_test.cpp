// Numbers in forms are written and read the same in every language.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "dialogs/form_model.hpp"
#include "foundation/text.hpp"
#include "support/locale.hpp"

namespace {

using wren::format_number;
using wren::parse_number;

constexpr double inf = std::numeric_limits<double>::infinity();

// Shared by both locale tests, so one set of expected texts has to hold under each locale.
void expect_format_table() {
  struct Row {
    double x;
    int decimals;
    std::u16string text;
  };
  // Trailing zeros are dropped, and a negative value that rounds to zero loses its sign. Decimals
  // are held between 0 and 6: 1.23456789 at 9 gives 1.234568, and 2.5 at -3 gives 2. Exact ties go
  // to the even digit, as 0.125 at 2 shows.
  const Row rows[] = {
      {2.5, 2, u"2.5"},
      {40, 0, u"40"},
      {1.5, 2, u"1.5"},
      {2.0, 2, u"2"},
      {9, 0, u"9"},
      {-0.0001, 2, u"0"},
      {-0.4, 0, u"0"},
      {1e-7, 6, u"0"},
      {100, 2, u"100"},
      {2.5, 9, u"2.5"},
      {1.23456789, 9, u"1.234568"},
      {2.5, -3, u"2"},
      {0.125, 2, u"0.12"},
      {1234.5, 2, u"1234.5"},
      {std::nan(""), 2, u"nan"},
      {inf, 2, u"inf"},
      {-inf, 0, u"-inf"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(format_number(row.x, row.decimals), row.text) << row.x << " at " << row.decimals;

  // Never cut: the whole number comes back.
  std::u16string big = format_number(1e300, 2);
  // 1e300 has 301 digits before the point; the negative one below adds a sign.
  EXPECT_EQ(big.size(), 301u);
  double back = 0;
  ASSERT_TRUE(parse_number(big, back));
  EXPECT_EQ(back, 1e300);
  std::u16string negative = format_number(-1e300, 6);
  EXPECT_EQ(negative.size(), 302u);
  EXPECT_EQ(negative.substr(0, 2), u"-1");

  // Non-finite values can be written but are not read back.
  for (const char16_t* text : {u"nan", u"inf", u"-inf"}) {
    double out = 7;
    EXPECT_FALSE(parse_number(text, out));
  }
}

void expect_parse_table() {
  struct Row {
    std::u16string text;
    double value;
  };
  // Comma and point both count as the decimal mark, and plain or no-break spaces between digits
  // are skipped. Reading stops at the first character that does not fit, so 1.000,5 gives 1 and
  // 1,234.5 gives 1.234. An exponent too small for a double gives 0.
  const Row accepted[] = {
      {u"1 000,5", 1000.5},
      {u"1\u00A0000,5", 1000.5},
      {u"1\u202F000,5", 1000.5},
      {u"3.5 pt", 3.5},
      {u"12pt", 12},
      {u"2,5", 2.5},
      {u"-0,75", -0.75},
      {u"+5", 5},
      {u".5", 0.5},
      {u"1e", 1},
      {u"1.000,5", 1},
      {u"1,234.5", 1.234},
      {u"0pt", 0},
      {u"1e-999", 0},
  };
  for (const Row& row : accepted) {
    double out = -99;
    EXPECT_TRUE(parse_number(row.text, out)) << wren::core::narrow(row.text);
    EXPECT_EQ(out, row.value) << wren::core::narrow(row.text);
  }
  for (const char16_t* text :
       {u"", u"   ", u"pt", u"inf", u"-infinity", u"nan", u"1e999", u"\u00A0"}) {
    // The preset -99 shows that a refused text leaves the output untouched.
    double out = -99;
    EXPECT_FALSE(parse_number(text, out)) << wren::core::narrow(text);
    EXPECT_EQ(out, -99);
  }
}

TEST(FormNumbers, WriteAndReadInTheCLocale) {
  expect_format_table();
  expect_parse_table();
}

TEST(FormNumbers, WriteAndReadAlikeUnderAGermanLocale) {
  // German writes the decimal mark as a comma, which would show up in any locale-dependent
  // conversion.
  wren::testing::ScopedLocale german("de_DE.UTF-8");
  if (!german.ok()) GTEST_SKIP() << "the de_DE.UTF-8 locale is missing; scripts/deps.sh makes it";
  expect_format_table();
  expect_parse_table();
}

}  // namespace
