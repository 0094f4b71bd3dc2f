/*
 * Pins down how JsonValue parses, stores, copies and writes JSON, and how the free functions read
 * and format numbers. Many tests send text through parsed and then look at the fields or at the
 * text from dump; rejected texts go through parse_error, which hands back the message. The random
 * number tests take strtod and a printf loop as their reference, which works only in the C locale,
 * so the test that switches the locale compares with fixed texts instead.
 */
#include "foundation/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "support/locale.hpp"

namespace {

using wrenwin::JsonValue;

// A failed parse is recorded but does not stop the test, so the caller still gets a value and its
// own checks may fail as well.
JsonValue parsed(std::string_view text) {
  JsonValue value;
  std::string error;
  EXPECT_TRUE(JsonValue::parse(text, &value, &error)) << text << ": " << error;
  return value;
}

std::string parse_error(std::string_view text) {
  JsonValue value;
  std::string error;
  EXPECT_FALSE(JsonValue::parse(text, &value, &error)) << text;
  return error;
}

// The number text by its definition: printf precision loops read back with strtod. Valid
// only while the process runs in the C locale.
std::string reference_number_text(double x) {
  // JSON has no infinity or NaN, so these become 0. Zero is caught here too, because printf would
  // write negative zero with its sign.
  if (!std::isfinite(x) || x == 0) return "0";
  // The longest fixed text takes 40 characters: a sign, 21 digits before the point, the point and
  // 17 decimals.
  char buffer[64];
  // Decimals are added until the text reads back as x: 0.5 gives "0" with none and "0.5" with one.
  // A small number with many digits can need more than 17 decimals; 1.2345678901234567e-6 needs
  // 22, so it drops through to the exponent form below.
  if (std::fabs(x) >= 1e-6 && std::fabs(x) < 1e21) {
    for (int p = 0; p <= 17; ++p) {
      std::snprintf(buffer, sizeof buffer, "%.*f", p, x);
      if (std::strtod(buffer, nullptr) == x) return buffer;
    }
  }
  // Seventeen significant digits are enough to tell any two doubles apart, so this loop finds a
  // match by its last round.
  for (int p = 1; p <= 17; ++p) {
    std::snprintf(buffer, sizeof buffer, "%.*g", p, x);
    if (std::strtod(buffer, nullptr) == x) return buffer;
  }
  return buffer;
}

using wren::testing::ScopedLocale;

TEST(JsonParse, AcceptsSmallDocuments) {
  EXPECT_EQ(parsed("[]").type, JsonValue::array_type);
  EXPECT_EQ(parsed("{}").type, JsonValue::object_type);
  EXPECT_EQ(parsed(" \t\r\n1 \n").number, 1);
  EXPECT_EQ(parsed("\xEF\xBB\xBF{}").type, JsonValue::object_type);
  EXPECT_EQ(parsed("[true,false,null]").dump(), "[true,false,null]");

  JsonValue doc = parsed(R"({"a": [1, {"b": "x\ny"}], "c": null})");
  ASSERT_EQ(doc.members.size(), 2u);
  EXPECT_EQ(doc.find("a")->array_at(1).find("b")->text, "x\ny");
  EXPECT_EQ(doc.find("c")->type, JsonValue::null_type);
  EXPECT_EQ(doc.find("d"), nullptr);
}

TEST(JsonParse, ReportsFirstErrorWithByteOffset) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "fine prematura (offset 0)"},
      {"  ", "fine prematura (offset 2)"},
      {"[", "fine prematura (offset 1)"},
      {"\xEF\xBB\xBF", "fine prematura (offset 3)"},
      {"[1,]", "valore non riconosciuto (offset 3)"},
      {"-", "valore non riconosciuto (offset 0)"},
      {"[+.e]", "valore non riconosciuto (offset 1)"},
      {"x", "valore non riconosciuto (offset 0)"},
      {R"({"a":1,})", "attesa una stringa (offset 7)"},
      {"{1:2}", "attesa una stringa (offset 1)"},
      {"nullx", "spazzatura dopo il valore (offset 4)"},
      {"1 2", "spazzatura dopo il valore (offset 2)"},
      {"tru", "atteso 'true' (offset 0)"},
      {"[fals]", "atteso 'false' (offset 1)"},
      {"nul", "atteso 'null' (offset 0)"},
      {"[1 2]", "atteso ',' o ']' (offset 3)"},
      {"[1", "atteso ',' o ']' (offset 2)"},
      {R"({"a" 1})", "atteso ':' (offset 5)"},
      {R"({"a":1 "b":2})", "atteso ',' o '}' (offset 7)"},
      {R"("ab)", "stringa non chiusa (offset 3)"},
      {"\"a\\", "escape troncato (offset 3)"},
      {R"("\x")", "escape sconosciuto (offset 2)"},
      {R"("\u12")", "\\u malformato (offset 3)"},
      {R"("\u12G4")", "\\u malformato (offset 3)"},
      {"\"a\x01\"", "carattere di controllo non quotato (offset 2)"},
      {R"(["ok", "\q"])", "escape sconosciuto (offset 9)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonParse, LimitsNestingToDepth64) {
  // The outermost array has depth 0, so 65 brackets reach depth 64 and pass. The 66th bracket, at
  // offset 65, is the one refused.
  std::string deepest = std::string(65, '[') + std::string(65, ']');
  parsed(deepest);
  std::string too_deep = std::string(66, '[') + std::string(66, ']');
  EXPECT_EQ(parse_error(too_deep), "annidamento troppo profondo (offset 65)");
}

TEST(JsonParse, MissingDestinationFailsAndStaleValueIsReset) {
  EXPECT_FALSE(JsonValue::parse("1", nullptr));
  JsonValue value = parsed(R"({"a":1})");
  // The destination still holds an object here; without a reset its member would live on beside
  // the new bool.
  ASSERT_TRUE(JsonValue::parse("true", &value));
  EXPECT_EQ(value.type, JsonValue::bool_type);
  EXPECT_TRUE(value.members.empty());
}

// The parser takes the whole run of number characters and uses the part at its front that strtod
// would accept. So "1.2.3" gives 1.2 with no complaint about the rest, and "+-5" gives 0.
TEST(JsonParse, ReadsNumbersAsStrtodDoesOnTheBytesTaken) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"+5", 5},
      {"-.5", -0.5},
      {"1.2.3", 1.2},
      {"1e", 1},
      {"+-5", 0},
      {"--5", 0},
      {"1E2", 100},
      {"5.", 5},
      {"1e-400", 0},
      {"0.1", 0.1},
      {"5e-324", 5e-324},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text).number, c.value) << c.text;
  EXPECT_EQ(parsed("1e999").number, std::numeric_limits<double>::infinity());
  EXPECT_EQ(parsed("-1e999").number, -std::numeric_limits<double>::infinity());
  // Negative zero compares equal to zero, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(parsed("-0").number));
  EXPECT_EQ(parsed("1e999").dump(), "0");

  // Random decimal texts of every magnitude, subnormals included.
  std::mt19937_64 rng(11);
  char text[64];
  for (int i = 0; i < 20000; ++i) {
    // Random bits used as a double spread the exponents over the whole range; plain random numbers
    // would hardly ever be tiny or subnormal. The fixed seed makes a failure repeatable.
    double x = std::bit_cast<double>(rng());
    if (!std::isfinite(x)) continue;
    // One to 20 significant digits, so some texts carry more than the 17 a double needs and test
    // the rounding.
    std::snprintf(text, sizeof text, "%.*g", static_cast<int>(rng() % 20) + 1, x);
    EXPECT_EQ(parsed(text).number, std::strtod(text, nullptr)) << text;
  }
  // Random decimal texts with a point anywhere, signs and exponents, as people write them.
  for (int i = 0; i < 20000; ++i) {
    std::string s = rng() % 3 == 0 ? "-" : rng() % 2 ? "+" : "";
    int digits = static_cast<int>(rng() % 18) + 1;
    // The position runs from 0 to digits + 1. Zero gives a leading point as in ".5", and the two
    // values past the last digit give a number without a point.
    int point = static_cast<int>(rng() % (digits + 2));
    for (int k = 0; k < digits; ++k) {
      if (k == point) s += '.';
      s += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 2) s += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
    EXPECT_EQ(parsed(s).number, std::strtod(s.c_str(), nullptr)) << s;
  }
}

TEST(JsonParse, RepeatedKeyKeepsFirstPositionAndLastValue) {
  JsonValue doc = parsed(R"({"a":1,"b":2,"a":3})");
  ASSERT_EQ(doc.members.size(), 2u);
  EXPECT_EQ(doc.members[0].first, "a");
  EXPECT_EQ(doc.members[0].second.number, 3);
  EXPECT_EQ(doc.members[1].second.number, 2);
  EXPECT_EQ(doc.find("a")->number, 3);

  // Past the size where keys are looked up through a table.
  std::string big = "{";
  for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += R"("k3":"again","k70":"again"})";
  JsonValue many = parsed(big);
  // The two repeated keys replace values in place, so the count stays at 100 and does not grow to
  // 102.
  ASSERT_EQ(many.members.size(), 100u);
  EXPECT_EQ(many.members[3].second.text, "again");
  EXPECT_EQ(many.members[70].second.text, "again");
  EXPECT_EQ(many.members[99].first, "k99");
}

TEST(JsonParse, DecodesEscapesAndSurrogates) {
  const struct {
    const char* text;
    std::string value;
  } cases[] = {
      {R"("\"\/\\\b\f\n\r\t")", "\"/\\\b\f\n\r\t"},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d")", "\xEF\xBF\xBD"},
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},
      {R"("\ud83d\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\ude00")", "\xEF\xBF\xBD"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {"\"\x7F\xC3\xA9\xFF\"", "\x7F\xC3\xA9\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text).text, c.value) << c.text;
}

TEST(JsonWrite, IsCompactAndSortsKeysByBytesOnRequest) {
  JsonValue doc = parsed(R"({"b":1,"a":{"z":[],"y":{}},"B":"s","a1":true})");
  EXPECT_EQ(doc.dump(), R"({"b":1,"a":{"z":[],"y":{}},"B":"s","a1":true})");
  // Sorting compares bytes and reaches nested objects: "B" (0x42) comes before "a" (0x61), "a"
  // before the longer "a1", and the inner y before z.
  EXPECT_EQ(doc.dump(true), R"({"B":"s","a":{"y":{},"z":[]},"a1":true,"b":1})");
  EXPECT_EQ(doc.members[0].first, "b");  // the stored order stays

  // Repeated keys made by hand keep their order; bytes from 0x80 sort after ASCII.
  JsonValue hand;
  hand.type = JsonValue::object_type;
  hand.members = {{"\xC3\xA9", JsonValue(1.0)}, {"x", JsonValue(2.0)}, {"x", JsonValue(3.0)}};
  EXPECT_EQ(hand.dump(true), "{\"x\":2,\"x\":3,\"\xC3\xA9\":1}");

  // write appends to the string it is given, so text already there must survive.
  std::string out = "prefix";
  JsonValue("a\"b").write(false, out);
  EXPECT_EQ(out, "prefix\"a\\\"b\"");
}

TEST(JsonWrite, EscapesControlBytesQuotesAndBackslashesOnly) {
  EXPECT_EQ(wrenwin::json_escape("\x1F"), "\\u001f");
  EXPECT_EQ(wrenwin::json_escape("a/b\x7F\xC3\xA9"), "a/b\x7F\xC3\xA9");
  EXPECT_EQ(wrenwin::json_escape("\b\t\n\f\r\"\\\x01"), "\\b\\t\\n\\f\\r\\\"\\\\\\u0001");
  EXPECT_EQ(wrenwin::json_escape(std::string_view("\0", 1)), "\\u0000");

  std::string every_byte;
  // The 256 bytes together are not valid UTF-8, so this round trip also shows that neither the
  // writer nor the parser checks the encoding.
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  EXPECT_EQ(parsed(JsonValue(every_byte).dump()).text, every_byte);
}

// Plain digits are used from 1e-6 up to, but not including, 1e21. 2^60 could be written as
// 1152921504606847000 and still read back, but printf without decimals gives the exact digits, and
// those are expected.
TEST(JsonNumberText, WritesShortestTextThatReadsBack) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1, "1"},
      {100, "100"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-6, "0.000001"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-7, "1e-07"},
      {1.2345678901234567e-6, "1.2345678901234567e-06"},
      {5e-324, "5e-324"},
      {-2.5, "-2.5"},
      {1152921504606846976.0, "1152921504606846976"},  // 2^60: printf's exact digits
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.0, "0"},
      {-0.0, "0"},
      {std::numeric_limits<double>::infinity(), "0"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(wrenwin::format_number(c.value), c.text) << c.text;
}

TEST(JsonNumberText, MatchesThePrintfLoopAcrossMagnitudes) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 60000; ++i) {
    double x;
    // The sources take turns: raw bit patterns, integers divided by 1e9, 53-bit integers scaled
    // down by up to 2^79, values rounded to four decimals, floats widened to double, and numbers
    // at or beside a power of two.
    switch (i % 6) {
      case 0: x = std::bit_cast<double>(rng()); break;  // any magnitude
      case 1: x = static_cast<double>(static_cast<std::int64_t>(rng())) / 1e9; break;
      case 2:
        x = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80));
        break;
      case 3: x = std::round(std::ldexp(static_cast<double>(rng() >> 40), -10) * 1e4) / 1e4; break;
      case 4:
        x = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
        break;
      default: {  // powers of two and their neighbours, where rounding intervals are lopsided
        double power = std::ldexp(1.0, static_cast<int>(rng() % 160) - 80);
        int side = static_cast<int>(rng() % 3);
        x = side == 0 ? power : std::nextafter(power, side == 1 ? 0.0 : 1e300);
      }
    }
    if (!std::isfinite(x)) continue;
    // ASSERT stops at the first mismatch, where EXPECT could print thousands of them.
    ASSERT_EQ(wrenwin::format_number(x), reference_number_text(x)) << x;
  }
}

TEST(JsonNumbers, IgnoreTheProcessLocale) {
  // German writes the decimal point as a comma, so code that leaned on strtod or printf would read
  // 0.5 as 0 and write it as "0,5".
  ScopedLocale german("de_DE.UTF-8");
  ASSERT_TRUE(german.ok()) << "the de_DE.UTF-8 locale is missing; scripts/deps.sh makes it";
  ASSERT_EQ(std::strtod("0,5", nullptr), 0.5);  // the locale is really in force

  EXPECT_EQ(parsed("[0.5,-1.25e3,+2.5]").dump(), "[0.5,-1250,2.5]");
  EXPECT_EQ(wrenwin::format_number(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(wrenwin::format_number(1.2345678901234567e-6), "1.2345678901234567e-06");
  EXPECT_EQ(parsed("1e-400").number, 0);
  std::string_view signed_text = "+0.75";
  EXPECT_EQ(wrenwin::read_number(signed_text.data(), signed_text.data() + signed_text.size()),
            0.75);
}

TEST(JsonNumbers, ReadNumberTellsWhereTheNumberEnds) {
  struct Row {
    std::string_view text;
    double value;
    std::size_t length;  // 0: nothing was read
  };
  // Unlike the parser, read_number stops where the valid number ends, so "1.234.5" uses 5 bytes. A
  // number too small for a double still counts as read: "1e-999" gives 0 and takes all 6 bytes.
  const Row rows[] = {
      {"12pt", 12, 2},      {"0pt", 0, 1},    {"pt", 0, 0},       {"", 0, 0},
      {"-0.75", -0.75, 5},  {"+5", 5, 2},     {"1e", 1, 1},       {"1.5e3x", 1500, 5},
      {"1e-999", 0, 6},     {"1.234.5", 1.234, 5},
      {"123456789012345678901234x", 1.2345678901234568e23, 24},
  };
  for (const Row& row : rows) {
    // The end pointer must be set even when nothing is read; it then equals first, which gives the
    // length 0.
    const char* end = nullptr;
    const char* first = row.text.data();
    EXPECT_EQ(wrenwin::read_number(first, first + row.text.size(), &end), row.value) << row.text;
    EXPECT_EQ(static_cast<std::size_t>(end - first), row.length) << row.text;
  }
  const char* end = nullptr;
  std::string_view huge = "1e999";
  EXPECT_TRUE(std::isinf(wrenwin::read_number(huge.data(), huge.data() + huge.size(), &end)));
  EXPECT_EQ(end, huge.data() + huge.size());
}

TEST(JsonValueRecord, CopiesDeeplyAndMovesOutPayloads) {
  JsonValue doc = parsed(R"({"list":[1,"two",{"x":3}],"s":"text"})");
  JsonValue copy = doc;
  // The change goes through pointers into the copy, so any storage shared with doc would show up
  // in its dump.
  copy.find("list")->array_at(2).set("x", JsonValue(4.0));
  EXPECT_EQ(doc.dump(), R"({"list":[1,"two",{"x":3}],"s":"text"})");
  EXPECT_EQ(copy.dump(), R"({"list":[1,"two",{"x":4}],"s":"text"})");

  JsonValue text("abc");
  // A number on a string value has no meaning in JSON; it is set here to show that a move empties
  // the text but leaves the type and number alone.
  text.number = 7;
  JsonValue taken = std::move(text);
  EXPECT_EQ(taken.text, "abc");
  EXPECT_EQ(text.type, JsonValue::string_type);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(text.number, 7);
  EXPECT_TRUE(text.text.empty());
  JsonValue list = std::move(*doc.find("list"));
  EXPECT_EQ(list.array_size(), 3u);
  EXPECT_EQ(doc.find("list")->type, JsonValue::array_type);
  EXPECT_TRUE(doc.find("list")->items.empty());

  JsonValue& self = copy;
  copy = self;
  EXPECT_EQ(copy.dump(), R"({"list":[1,"two",{"x":4}],"s":"text"})");

  // Assigning a value's own descendant to it.
  copy = copy.find("list")->array_at(2);
  // The source lay inside the destination, so freeing the old members before copying would have
  // destroyed it.
  EXPECT_EQ(copy.dump(), R"({"x":4})");
}

TEST(JsonValueRecord, SetReplacesFirstMatchAndFindReturnsLast) {
  JsonValue object;
  object.set("a", JsonValue(1.0));
  object.set("b", JsonValue(2.0));
  object.set("a", JsonValue(3.0));
  EXPECT_EQ(object.dump(), R"({"a":3,"b":2})");

  // Adding to members directly bypasses set and so creates a second "a", which set itself would
  // not do.
  object.members.emplace_back("a", JsonValue(9.0));
  EXPECT_EQ(object.find("a")->number, 9);
  // set changes the first "a" while find looks at the last, so with repeated keys find would still
  // return 9 after this call.
  object.set("a", JsonValue("x"));
  EXPECT_EQ(object.dump(), R"({"a":"x","b":2,"a":9})");

  EXPECT_EQ(JsonValue(true).find("a"), nullptr);
  JsonValue nested = parsed(R"([{"k":[1]}])");
  // The source sits in the destination's own items, so it has to be taken out before those items
  // are released.
  nested = std::move(nested.array_at(0));
  EXPECT_EQ(nested.dump(), R"({"k":[1]})");
}

}  // namespace
