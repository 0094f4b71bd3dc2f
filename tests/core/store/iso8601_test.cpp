/*
 * Pins the conversion between signed milliseconds since 1970 and ISO 8601 text. The formatter
 * writes one form per time, while the parser takes several, so the first table is checked in both
 * directions and the second only by parsing. A list of refused texts marks the parser's limits,
 * and random times finally go through both functions.
 */
#include "core/store/iso8601.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace {

using wren::core::format_iso8601;
using wren::core::parse_iso8601;

constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// Times before 1970 round down to the earlier second: -1 is 23:59:59 of the day before plus 999
// ms. Years outside 0000 to 9999 get a sign, so 253402300799999 still has four year digits and the
// next millisecond starts +10000.
TEST(Iso8601, FormatsUtcWithMillisecondsOnlyWhenPresent) {
  const struct {
    std::int64_t time;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1500, "1970-01-01T00:00:01.500Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1714558830123, "2024-05-01T10:20:30.123Z"},
      {951782400000, "2000-02-29T00:00:00Z"},
      {253402300800000, "+10000-01-01T00:00:00Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {-62167219200000, "0000-01-01T00:00:00Z"},
      {-62198755200000, "-0001-01-01T00:00:00Z"},
      {int64_max, "+292278994-08-17T07:12:55.807Z"},
      {int64_min, "-292275055-05-16T16:47:04.192Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_iso8601(c.time), c.text);
    EXPECT_EQ(parse_iso8601(c.text), c.time) << c.text;
  }
}

// Fraction digits past the third are cut, not rounded: ,1239 gives 123 ms. The offset is
// subtracted to reach UTC, so 02:00 at +02:00 is midnight.
TEST(Iso8601, AcceptsTheDocumentedForms) {
  const std::int64_t new_year_2024 = 1704067200000;
  const struct {
    const char* text;
    std::int64_t time;
  } cases[] = {
      {"2024-01-01T00:00:00Z", new_year_2024},
      {"2024-01-01T00:00Z", new_year_2024},
      {"2024-01-01t00:00:00.5z", new_year_2024 + 500},
      {"2024-01-01T00:00:00,1239Z", new_year_2024 + 123},
      {"2024-01-01T00:00:00.123456789Z", new_year_2024 + 123},
      {"+002024-01-01T00:00:00Z", new_year_2024},
      {"2024-01-01T02:00:00+02:00", new_year_2024},
      {"2023-12-31T23:00:00-01:00", new_year_2024},
      {"2024-01-01T01:00:30+01:00:30", new_year_2024},
      {"2024-01-01T18:00:00+18:00", new_year_2024},
      {"2024-02-29T10:00:00Z", 1709200800000},
      {"2000-02-29T00:00:00Z", 951782400000},
      {"-0001-01-01T00:00:00Z", -62198755200000},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iso8601(c.text), c.time) << c.text;
}

// Two entries need the full leap year rule: 1900 has no 29 February, although 2000, accepted
// above, has one. The out-of-range entries lie one millisecond beyond each end of the 64-bit
// range.
TEST(Iso8601, RefusesEverythingElse) {
  const char* refused[] = {
      "",
      "2024-01-01",                       // date only
      "2024-01-01T00Z",                   // no minutes
      "2024-01-01T00:00:00",              // no zone
      "2024-01-01T00:00:00+0100",         // zone without colon
      "2024-01-01T00:00:00+19:00",        // zone hours
      "2024-01-01T00:00:00+01:60",        // zone minutes
      "2024-01-01T00:00:00.1234567890Z",  // ten fraction digits
      "2024-01-01T00:00:00.Z",            // empty fraction
      "2024-01-01T00:00.5Z",              // fraction without seconds
      "2023-02-29T10:00:00Z",
      "1900-02-29T10:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-13-01T00:00:00Z",
      "2024-00-01T00:00:00Z",
      "2024-01-00T00:00:00Z",
      "2024-01-01T24:00:00Z",
      "2024-01-01T00:60:00Z",
      "2024-01-01T00:00:60Z",
      "2024-1-01T00:00:00Z",
      "24-01-01T00:00:00Z",
      "+024-01-01T00:00:00Z",         // signed years need 4 digits
      "+0000002024-01-01T00:00:00Z",  // and at most 9
      "2024/01/01T00:00:00Z",
      "2024-01-01 00:00:00Z",
      "2024-01-01T00:00:00ZZ",
      " 2024-01-01T00:00:00Z",
      "2024-01-01T00:00:00Z ",
      // Beyond the 64-bit range of milliseconds.
      "+292278994-08-17T07:12:55.808Z",
      "-292275055-05-16T16:47:04.191Z",
      "+999999999-12-31T23:59:59Z",
      "-999999999-01-01T00:00:00Z",
  };
  for (const char* text : refused) EXPECT_EQ(parse_iso8601(text), std::nullopt) << text;
  // The text has 20 characters, and length 21 takes in the NUL after it. Without the explicit
  // length the view would end before the NUL and the text would be valid.
  EXPECT_EQ(parse_iso8601(std::string_view("2024-01-01T00:00:00Z\0", 21)), std::nullopt);
}

TEST(Iso8601, EverySignedTimeRoundTrips) {
  std::mt19937_64 rng(3);
  // The ends of the range and the edges of a day: -86400000 is a midnight, and one millisecond
  // less falls on the day before.
  std::vector<std::int64_t> times = {int64_min, int64_min + 1, int64_max, int64_max - 1,
                                     -86400000, -86400001,     86399999};
  // Times spread over all 64 bits nearly always have years beyond four digits, which exercises the
  // signed form.
  for (int i = 0; i < 20000; ++i) times.push_back(static_cast<std::int64_t>(rng()));
  for (int i = 0; i < 20000; ++i) {
    // Stays within about 630 years of 1970, where years have four digits. The cast comes before
    // the subtraction, as an unsigned result would wrap instead of going negative.
    times.push_back(static_cast<std::int64_t>(rng() % 40'000'000'000'000) - 20'000'000'000'000);
  }
  for (std::int64_t t : times) ASSERT_EQ(parse_iso8601(format_iso8601(t)), t) << t;
}

}  // namespace
