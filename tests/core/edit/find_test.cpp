#include "core/edit/find.hpp"

#include <gtest/gtest.h>

#include "foundation/text.hpp"

namespace {

using namespace wren::core;
using namespace std::chrono_literals;
using Matches = std::vector<TextMatch>;

constexpr FindOptions kPlain{true, false, false};
constexpr FindOptions kIgnoreCase{false, false, false};
constexpr FindOptions kWord{true, true, false};
constexpr FindOptions kRegex{true, false, true};

TEST(FindMatches, PlainAndWholeWord) {
  struct Case {
    const char16_t* text;
    const char16_t* query;
    FindOptions options;
    Matches expected;
  };
  const Case cases[] = {
      {u"aaaaa", u"aa", kPlain, {{0, 2}, {2, 4}}},
      {u"Straße STRASSE", u"straße", kIgnoreCase, {{0, 6}}},
      {u"\u00c9T\u00c9 \u00e9t\u00e9", u"\u00e9t\u00e9", kIgnoreCase, {{0, 3}, {4, 7}}},
      {u"\U00010400x", u"\U00010428", kIgnoreCase, {{0, 2}}},
      {u"ab abc ab", u"ab", kWord, {{0, 2}, {7, 9}}},
      {u"x(y x(yz xy", u"x(y", kWord, {{0, 3}}},
      {u"a.b axb", u"a.b", kWord, {{0, 3}}},
      {u"caf\u00e9 cafe caf\u00e9s", u"caf\u00e9", kWord, {{0, 4}}},
      {u"AB ab", u"ab", FindOptions{false, true, false}, {{0, 2}, {3, 5}}},
      {u"text", u"", kPlain, {}},
      {u"", u"a", kRegex, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_matches(c.text, c.query, c.options), c.expected)
        << wren::to_utf8(c.text) << " / " << wren::to_utf8(c.query);
  EXPECT_EQ(regex_escape(u"a^$\\.*+?()[]{}|#-"), u"a\\^\\$\\\\\\.\\*\\+\\?\\(\\)\\[\\]\\{\\}\\|#-");
}

// Non-empty matches only, iterated as an ECMAScript iterator does: after an empty match a
// non-empty one at the same place wins, else the search goes on one character later.
TEST(FindMatches, RegularExpressionIteration) {
  struct Case {
    const char16_t* text;
    const char16_t* pattern;
    Matches expected;
  };
  const Case cases[] = {
      {u"baa", u"a*", {{1, 3}}},
      {u"aaa", u"a*?", {{0, 1}, {1, 2}, {2, 3}}},
      {u"b", u"x*|b", {{0, 1}}},
      {u"aa", u"|a", {{0, 1}, {1, 2}}},
      {u"aa", u"a??", {{0, 1}, {1, 2}}},
      {u"aba", u"b*|a", {{0, 1}, {1, 2}, {2, 3}}},
      {u"aa", u"(?=a)|a", {{0, 1}, {1, 2}}},
      {u"ac c", u"\\b|c", {{1, 2}, {3, 4}}},
      {u"xab", u"(?<=a)b|", {{2, 3}}},
      {u"a\U0001F600b", u"\\w*?", {{0, 1}, {3, 4}}},  // on by a code point, not a unit
      {u"ab(", u"(", {}},
      {u"abc", u"[", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_matches(c.text, c.pattern, kRegex), c.expected)
        << wren::to_utf8(c.text) << " / " << wren::to_utf8(c.pattern);
  EXPECT_EQ(find_matches(u"Ab aB", u"ab", FindOptions{false, false, true}),
            (Matches{{0, 2}, {3, 5}}));
}

TEST(FindMatches, RunawayPatternsEndWithNoMatches) {
  const std::u16string as(100000, u'a');
  RegexJob job;
  job.text = as;
  job.pattern = u"(a+)+b";
  job.deadline = 50ms;
  regex_job_search(job);
  EXPECT_TRUE(job.failed);
  EXPECT_TRUE(job.matches.empty());
  EXPECT_EQ(regex_search_thread(as, u"(?:a|b)*c", false, 50ms), Matches{});
  EXPECT_EQ(find_matches(as, u"(a|aa)+$x", kRegex, 50ms), Matches{});
  // A backtracking stack as long as the text, on two million characters: bounded, no crash.
  EXPECT_EQ(regex_search_thread(std::u16string(2000000, u'a'), u"(a|b)*c", false, 5000ms),
            Matches{});
  // A quick pattern is unaffected by a short deadline.
  EXPECT_EQ(regex_search_thread(as, u"a{50000}", false, 1000ms).size(), 2u);
}

TEST(TagAt, FindsTheTagBeingTyped) {
  struct Case {
    const char16_t* text;
    std::int32_t caret;
    std::optional<TagAt> expected;
  };
  const auto tag = [](std::int32_t s, std::int32_t e, const char16_t* t) {
    return std::optional<TagAt>(TagAt{s, e, t});
  };
  const Case cases[] = {
      {u"x #", 3, std::nullopt},
      {u"x #a", 4, tag(12, 14, u"#a")},
      {u"x #ab, y", 4, tag(12, 15, u"#ab")},  // the caret inside: the whole token
      {u"x #ab", 2, std::nullopt},            // before the "#"
      {u"##a", 3, std::nullopt},
      {u"a#b", 3, std::nullopt},
      {u"#a", 0, std::nullopt},
      {u"#a", 3, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = tag_at(c.text, 10, 10 + c.caret);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << wren::to_utf8(c.text) << " " << c.caret;
    if (!got) continue;
    EXPECT_EQ(got->start, c.expected->start);
    EXPECT_EQ(got->end, c.expected->end);
    EXPECT_EQ(got->text, c.expected->text);
  }
}

TEST(TagSuggestions, LowerCasedInListOrderOrSorted) {
  const std::vector<std::u16string> labels{u"Abc", u"xAB", u"cd", u"abc"};
  EXPECT_TRUE(tag_suggestions(u"#", labels, true, {}).empty());
  EXPECT_TRUE(tag_suggestions(u"  ", labels, true, {}).empty());
  EXPECT_EQ(tag_suggestions(u"#ab", labels, true, {}),
            (std::vector<std::u16string>{u"abc", u"xab"}));
  // The second form: names as they are, the exact one left out, sorted by units.
  const std::vector<std::u16string> names{u"ab", u"zab", u"Abc", u"ab", u"cd", u"\u00e9ab"};
  EXPECT_EQ(tag_suggestions(u"#AB", {}, false, names),
            (std::vector<std::u16string>{u"Abc", u"ab", u"zab", u"\u00e9ab"}));
  EXPECT_EQ(tag_suggestions(u"#ab", {}, false, {u"ab"}), std::vector<std::u16string>{});
}

}  // namespace
