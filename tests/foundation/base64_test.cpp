/*
 * Checks base64 encoding and decoding against fixed pairs in both directions, then gives the
 * decoder text with stray or missing characters, and ends with round trips.
 */
#include "foundation/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64, EncodesWithPadding) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},        {"a", "YQ=="},        {"ab", "YWI="},
      {"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {std::string("\xFB\xFF\x00", 3), "+/8A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wren::base64_encode(c.bytes), c.text);
    EXPECT_EQ(wren::base64_decode(c.text), c.bytes);
  }
}

TEST(Base64, DecodingSkipsForeignCharactersAndDropsLeftoverBits) {
  EXPECT_EQ(wren::base64_decode("YW Jj=="), "abc");
  // The URL alphabet's - and _ count as foreign too: they are skipped, not decoded as values.
  EXPECT_EQ(wren::base64_decode("Y\r\nW-_J\tj"), "abc");
  EXPECT_EQ(wren::base64_decode("YQ"), "a");  // 12 bits: one byte, four dropped
  EXPECT_EQ(wren::base64_decode("Y"), "");
  EXPECT_EQ(wren::base64_decode("===="), "");

  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  // Lengths 256 down to 253 leave remainders 1, 0, 2 and 1 modulo 3, so both paddings and none
  // occur.
  for (std::size_t n = 0; n < 4; ++n) {
    std::string bytes = every_byte.substr(n);
    EXPECT_EQ(wren::base64_decode(wren::base64_encode(bytes)), bytes);
  }
}

}  // namespace
