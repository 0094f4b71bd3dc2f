/*
 * Pins down the text helpers with tables of expected results: UTF conversions, character classes,
 * trimming, lowercasing, line and grapheme splitting, and UI strings. The conversions are also
 * compared with ICU over random input, through two small wrappers defined first. The tests are
 * independent of each other, but the UI hooks outlast a test, so the one that sets them clears
 * them before and after.
 */
#include "foundation/text.hpp"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>

namespace {

using namespace wren::core;
using Lines = std::vector<std::u16string>;
using Offsets = std::vector<std::uint64_t>;

// Called twice: the first pass has no buffer and only yields the length, the second fills a string
// of exactly that size. ICU then has no room for a terminator, which it reports as a mere warning.
std::u16string icu_utf16(std::string_view in) {
  UErrorCode st = U_ZERO_ERROR;
  int32_t len = 0;
  u_strFromUTF8WithSub(nullptr, 0, &len, in.data(), static_cast<int32_t>(in.size()), 0xFFFD,
                       nullptr, &st);
  std::u16string out(static_cast<std::size_t>(len), u'\0');
  // The first pass leaves a buffer overflow error in st, and ICU functions return without doing
  // anything when they are given a failed status.
  st = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), len, nullptr, in.data(), static_cast<int32_t>(in.size()),
                       0xFFFD, nullptr, &st);
  return out;
}

// The same two passes in the other direction. A lone surrogate becomes U+FFFD, which takes three
// bytes.
std::string icu_utf8(std::u16string_view in) {
  UErrorCode st = U_ZERO_ERROR;
  int32_t len = 0;
  u_strToUTF8WithSub(nullptr, 0, &len, in.data(), static_cast<int32_t>(in.size()), 0xFFFD,
                     nullptr, &st);
  std::string out(static_cast<std::size_t>(len), '\0');
  st = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), len, nullptr, in.data(), static_cast<int32_t>(in.size()),
                     0xFFFD, nullptr, &st);
  return out;
}

// A sequence that starts well and is cut short gives one U+FFFD, as E1 80 does. In F0 80 80 the
// second byte can't follow F0, so each of the three bytes is replaced by itself; F4 90 80 80 lies
// above U+10FFFF and gives four in the same way.
TEST(Conversions, ReplaceEachMaximalIllFormedSubsequence) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"", u""},
      {"a\xC3\xA9z", u"a\u00E9z"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"\xE1\x80", u"\uFFFD"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xC0\xAF", u"\uFFFD\uFFFD"},             // overlong
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xEF\xBF\xBD", u"\uFFFD"},  // a genuine replacement character
      {"x\xE1\x80y", u"x\uFFFDy"},
  };
  for (const auto& c : cases) EXPECT_EQ(widen(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(Conversions, LoneSurrogateBecomesReplacementBytes) {
  // The literal is split because a hex escape takes in every hex digit that follows: in one piece,
  // the "b" would become part of the number.
  EXPECT_EQ(narrow(u"a\xD800" u"b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(narrow(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
  EXPECT_EQ(wren::to_utf8(u"\U0001F600\u00E9"), "\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_EQ(narrow(u""), "");
  EXPECT_EQ(wren::to_utf8(std::u16string()), "");
}

// ICU substitutes exactly as the conversions must; compare over random bytes biased towards
// lead and continuation bytes so that every ill-formed shape occurs.
TEST(Conversions, AgreeWithIcuOnRandomInput) {
  // A fixed seed, so that a failure comes back on the next run.
  std::mt19937 rng(12345);
  const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                       0xC0, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4,
                                       0xF5, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(rng() % 24, '\0');
    // Two bytes in three come from the table, the third is arbitrary.
    for (auto& b : bytes)
      b = static_cast<char>(rng() % 3 ? interesting[rng() % std::size(interesting)] : rng());
    ASSERT_EQ(widen(bytes), icu_utf16(bytes)) << ::testing::PrintToString(bytes);
    std::u16string units(rng() % 12, u'\0');
    // Three units in four lie in 0xD700 to 0xDFFF (0xD700 + 0x8FF), nearly all of them surrogates,
    // so that pairs, lone halves and swapped halves turn up often.
    for (auto& u : units) u = static_cast<char16_t>(rng() % 4 ? 0xD700 + rng() % 0x900 : rng());
    ASSERT_EQ(narrow(units), icu_utf8(units));
  }
}

TEST(CharacterTests, SpaceBlankAndTagTerminator) {
  EXPECT_TRUE(is_blank(u""));
  EXPECT_TRUE(is_blank(u"\u00A0\t"));
  // U+0085 is not blank here, although is_unicode_space() accepts it: the two tests use different
  // sets.
  EXPECT_FALSE(is_blank(u"\u0085"));
  for (char16_t c : std::u16string(u"#-._\\09aZ$\u00E9"))
    EXPECT_FALSE(is_tag_terminator(c)) << int(c);
  // A character beyond U+FFFF arrives as two surrogate units, and neither of them may end a tag.
  for (char16_t c = 0xD800; c <= 0xDFFF; ++c) ASSERT_FALSE(is_tag_terminator(c));
  for (char16_t c : std::u16string(u",!:\u00A0\u3001 \"@[}\u007F\u00BF\uFFFB"))
    EXPECT_TRUE(is_tag_terminator(c)) << int(c);
  EXPECT_TRUE(is_grapheme_extend(0x0301));
  EXPECT_TRUE(is_grapheme_extend(0xE0100));
  EXPECT_FALSE(is_grapheme_extend(U'a'));
}

TEST(CharacterTests, UnicodeSpaceAndPunctuation) {
  EXPECT_TRUE(is_unicode_space(0x0085));
  EXPECT_FALSE(is_unicode_space(0x001C));
  EXPECT_TRUE(is_unicode_space(0x3000));
  // Symbols count as punctuation, so "a+b" is two words.
  for (char16_t c : std::u16string(u"!$+<=>^`|~,.;?\"'()[]{}#-_\\\u00A7\u2014\u00A9\u2026\u20AC"))
    EXPECT_TRUE(is_punctuation(c)) << int(c);
  for (char16_t c : std::u16string(u"aZ09 \t\r\n\u00A0\u00E9\u0301\u3042"))
    EXPECT_FALSE(is_punctuation(c)) << int(c);
  // These are the two halves of U+1F600, each tested without the other.
  EXPECT_FALSE(is_punctuation(0xD83D));  // a lone surrogate
  EXPECT_FALSE(is_punctuation(0xDE00));
}

TEST(Trimming, TablesDecideWhatGoes) {
  const std::u16string t = u"\n  x  \n";
  // A newline is not a blank, so it stops the trimming at both ends and the spaces behind it stay.
  EXPECT_EQ(trim_blanks(t), t);
  EXPECT_EQ(trim(t), u"x");
  EXPECT_EQ(trim_left(t), u"x  \n");
  EXPECT_EQ(trim(u" \t\u3000 "), u"");
  EXPECT_EQ(trim_blanks(u"\u00A0 a b\t"), u"a b");
}

TEST(Lowercase, AsciiFoldLeavesOtherLettersAlone) {
  EXPECT_EQ(ascii_lower(u"ÄpFEL Ω"), u"Äpfel Ω");
  EXPECT_EQ(ascii_lower("ABC-é"), "abc-é");
}

// Keeping the length means that offsets into the text stay valid in its lowercase form. A
// surrogate pair is mapped as one character, while a lone surrogate is copied and does not disturb
// the letter after it.
TEST(Lowercase, MapsPerCodePointKeepingLength) {
  EXPECT_EQ(to_lower(u"ÄBC Ω İ"), u"äbc ω i");  // U+0130 lowers to plain i, one unit
  EXPECT_EQ(to_lower(u"\U00010400"), u"\U00010428");
  EXPECT_EQ(to_lower(u"a\xD801" u"B"), u"a\xD801" u"b");
  EXPECT_EQ(to_lower_utf8("ÉTÉ"), "été");
}

// The result has one line more than there are breaks, so a final break adds an empty line and an
// empty text is one empty line. CR LF is a single break: "\r\r\n" holds two breaks and gives three
// lines.
TEST(Lines, SplitAtEveryBreakKind) {
  EXPECT_EQ(split_lines(u"a\r\nb\rc\nd\u2028e"), (Lines{u"a", u"b", u"c", u"d", u"e"}));
  EXPECT_EQ(split_lines(u"a\u0085b\u2029"), (Lines{u"a", u"b", u""}));
  EXPECT_EQ(split_lines(u"x\n"), (Lines{u"x", u""}));
  EXPECT_EQ(split_lines(u""), (Lines{u""}));
  EXPECT_EQ(split_lines_crlf(u"a\u2028b\u0085c\r\nd"), (Lines{u"a\u2028b\u0085c", u"d"}));
  EXPECT_EQ(split_lines_crlf(u"\r\r\n"), (Lines{u"", u"", u""}));
}

// Offsets count UTF-16 units and run from 0 to the length of the text. Regional indicators take
// two units each and join in pairs, so three of them give 0, 4, 6. The family is 2+1+2+1+2 = 8
// units in one cluster.
TEST(Graphemes, ReducedClusterRules) {
  struct Case {
    std::u16string text;
    Offsets offsets;
  } cases[] = {
      {u"", {0}},
      {u"e\u0301", {0, 2}},
      {u"\r\n", {0, 2}},
      {u"\r\u0301", {0, 2}},  // an extender joins even a CR
      {u"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", {0, 4, 8}},
      {u"\U0001F1E9\U0001F1EA\U0001F1EB", {0, 4, 6}},
      {u"\U0001F468\u200D\U0001F469\u200D\U0001F467", {0, 8}},
      {u"\U0001F44D\U0001F3FD!", {0, 4, 5}},
      {u"\r\n\U0001F1E9\U0001F1EA", {0, 2, 6}},
      {u"a\xD800" u"b", {0, 1, 2, 3}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(grapheme_boundaries(c.text), c.offsets) << wren::to_utf8(c.text);
}

// With a limit of 2, three clusters pass unchanged; from four on, the first three are kept and
// "..." follows. The letter with its combining accent counts as one.
TEST(Graphemes, EllipsisKeepsOneClusterMoreThanAsked) {
  EXPECT_EQ(truncate_with_ellipsis(u"abc", 2), u"abc");
  EXPECT_EQ(truncate_with_ellipsis(u"abcd", 2), u"abc...");
  EXPECT_EQ(truncate_with_ellipsis(u"e\u0301fgh", 2), u"e\u0301fg...");
  EXPECT_EQ(truncate_with_ellipsis(u"", 0), u"");
}

std::u16string test_translate(const std::u16string& t) { return u"<" + t + u">"; }

TEST(UiHooks, FallBackToEnglishAndFillTheFirstCount) {
  set_ui_hooks(nullptr, nullptr);
  EXPECT_EQ(ui_plural(u"one note", u"%d notes", 1), u"one note");
  // Without a singular form the plural one is used even for a count of 1.
  EXPECT_EQ(ui_plural(nullptr, u"%d notes", 1), u"1 notes");
  EXPECT_EQ(ui_plural(u"x", u"%d of %d", -3), u"-3 of %d");
  EXPECT_EQ(ui_plural(nullptr, nullptr, 5), u"");
  EXPECT_EQ(ui_text(u"Copy"), u"Copy");
  set_ui_hooks(test_translate, nullptr);
  EXPECT_EQ(ui_text(std::u16string(u"Copy")), u"<Copy>");
  // A null text gives an empty string, not "<>", so the hook is not applied to it. The cast picks
  // the pointer overload.
  EXPECT_EQ(ui_text(static_cast<const char16_t*>(nullptr)), u"");
  set_ui_hooks(nullptr, nullptr);
}

}  // namespace
