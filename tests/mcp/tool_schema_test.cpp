/*
 * Tests the checking of tool arguments against a JSON schema and against the extra refinement
 * rules of a tool. Most checks are tables of schema, value and expected text, run through
 * outcome(), which folds the normalised value or the list of issues into one string. Other tests
 * build values directly, for random bytes and for a very large array. The exact wording, order and
 * separators of the messages are part of what is checked, so a change to any of them shows up
 * here. The refinement tests first check single conditions, then how the messages of failing rules
 * are joined.
 */
#include "mcp/tool_schema.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "json_text.hpp"

namespace {

using wren::mcp::apply_refinements;
using wren::mcp::check_refinements;
using wren::mcp::validate_schema_value;
using wren::mcp::validate_tool_arguments;
using wrenwin::JsonValue;

using wren::testing::json;

// "= <compact JSON>" for an accepted value, else the issues joined as the tool call reports
// them.
std::string outcome(std::string_view schema, std::string_view value) {
  // Starts empty for each call, and an accepted value must leave it so. This matters for anyOf,
  // where an alternative that failed before the accepting one must not leave its issues behind.
  wren::mcp::SchemaIssues issues;
  JsonValue normalized;
  // The empty path makes issues at the top level carry no prefix; members and elements put their
  // own in front, as in "id: " or "[1]: ".
  if (validate_schema_value(issues, json(schema), json(value), "", normalized)) {
    EXPECT_TRUE(issues.empty()) << schema << " " << value;
    return "= " + normalized.dump();
  }
  std::string joined;
  for (const std::string& issue : issues) joined += (joined.empty() ? "" : "; ") + issue;
  return joined;
}

// One row for outcome(): schema and value are JSON texts, and expected is either "= " with the
// normalised value or the joined issues.
struct Case {
  const char* schema;
  const char* value;
  const char* expected;
};

// Rows are independent, and a failed one names its schema and value. Three stages show in them: a
// wrong type stops the check before enum and lengths, a wrong enum value stops it before lengths,
// but both length bounds or both number bounds are reported together. So 5 against a string type
// with enum and minLength gives one issue, while "ab" with minLength 3 and maxLength 1 gives two.
TEST(ToolSchema, ChecksValuesAsTheTableSays) {
  // Some rows look alike but differ. A lone "integer", bare or in a list of one, calls 2.5 a
  // "float"; a list of two types calls 0.5 a "number". An unknown type name accepts everything,
  // even beside "string", whereas a list entry that is no string is dropped, so [1,"string"] still
  // rejects 3. An empty list or a type of 5 leaves no type to match and rejects with nothing after
  // "Expected". 1e999 overflows a double, so it is neither an integer nor an acceptable "number",
  // yet without a type it is still compared with the maximum.
  const Case cases[] = {
      // Schemas that constrain nothing.
      {"{}", R"({"a":[1,"x"]})", R"(= {"a":[1,"x"]})"},
      {"5", "null", "= null"},
      {R"({"type":"uuid"})", "5", "= 5"},
      {R"({"type":["uuid","string"]})", "5", "= 5"},
      // Types.
      {R"({"type":"integer"})", "2.5", "Expected integer, received float"},
      {R"({"type":"integer"})", R"("2")", "Expected integer, received string"},
      {R"({"type":"integer"})", "2.0", "= 2"},
      {R"({"type":"integer"})", "1e999", "Expected integer, received float"},
      {R"({"type":["integer"]})", "0.5", "Expected integer, received float"},
      {R"({"type":["integer","null"]})", "0.5", "Expected integer | null, received number"},
      {R"({"type":"number"})", "1e999", "Expected number, received number"},
      {R"({"type":"number"})", "-0.25", "= -0.25"},
      {R"({"type":["string","null"]})", "3", "Expected string | null, received number"},
      {R"({"type":["string","null"]})", "null", "= null"},
      {R"({"type":[1,"string"]})", "3", "Expected string, received number"},
      {R"({"type":[]})", R"("x")", "Expected , received string"},
      {R"({"type":5})", "null", "Expected , received null"},
      {R"({"type":"boolean"})", "[]", "Expected boolean, received array"},
      {R"({"type":"object"})", "true", "Expected object, received boolean"},
      {R"({"type":"array"})", "{}", "Expected array, received object"},
      // Enums: strings raw, everything else as compact JSON; containers by their text.
      {R"({"enum":["a","b"]})", R"("c")", "Invalid enum value. Expected 'a' | 'b', received 'c'"},
      {R"({"enum":["a","b"]})", "1", "Invalid enum value. Expected 'a' | 'b', received '1'"},
      {R"({"enum":[1,null,[1,2]]})", "1.0", "= 1"},
      {R"({"enum":[1,null,[1,2]]})", "[1,2.0]", "= [1,2]"},
      {R"({"enum":[{"a":1,"b":2}]})", R"({"b":2,"a":1})",
       R"(Invalid enum value. Expected '{"a":1,"b":2}', received '{"b":2,"a":1}')"},
      {R"({"enum":[true]})", "false", "Invalid enum value. Expected 'true', received 'false'"},
      {R"({"enum":[]})", R"("x")", "Invalid enum value. Expected , received 'x'"},
      {R"({"enum":"a"})", R"("b")", R"(= "b")"},
      {R"({"type":"string","enum":["a"],"minLength":5})", "5", "Expected string, received number"},
      {R"({"enum":["ab"],"minLength":5})", R"("x")",
       "Invalid enum value. Expected 'ab', received 'x'"},
      // String lengths in UTF-16 units, from the UTF-8 bytes.
      {R"({"maxLength":1})", "\"\xF0\x9F\x98\x80\"", "String must contain at most 1 character(s)"},
      {R"({"maxLength":2})", "\"\xF0\x9F\x98\x80\"", "= \"\xF0\x9F\x98\x80\""},
      {R"({"maxLength":1})", "\"\xC3\xA9\"", "= \"\xC3\xA9\""},
      {R"({"type":"string","minLength":3,"maxLength":1})", R"("ab")",
       "String must contain at least 3 character(s); String must contain at most 1 character(s)"},
      {R"({"minLength":0.5})", R"("")", "String must contain at least 0.5 character(s)"},
      {R"({"minLength":"3","maxLength":null})", R"("a")", R"(= "a")"},
      // Number bounds, inclusive; written as the JSON writer writes numbers.
      {R"({"minimum":1,"maximum":0})", "0.5",
       "Number must be greater than or equal to 1; Number must be less than or equal to 0"},
      {R"({"minimum":0.5,"maximum":4})", "0.25", "Number must be greater than or equal to 0.5"},
      {R"({"minimum":0.5,"maximum":4})", "5", "Number must be less than or equal to 4"},
      {R"({"minimum":0.5,"maximum":4})", "4", "= 4"},
      {R"({"maximum":8192})", "1e999", "Number must be less than or equal to 8192"},
      {R"({"minimum":1})", R"("0")", R"(= "0")"},
      // anyOf: the first accepting alternative decides; a failure says only "Invalid input".
      {R"({"anyOf":[{"type":"string"},{"type":"array","items":{"type":"string"}}]})", "5",
       "Invalid input"},
      {R"({"anyOf":[{"type":"string"},{"type":"array","items":{"type":"string"}}]})", R"(["a",1])",
       "Invalid input"},
      {R"({"anyOf":[{"type":"string"},{"type":"array","items":{"type":"string"}}]})", R"(["a"])",
       R"(= ["a"])"},
      {R"({"anyOf":[{"properties":{"a":{}}},{}]})", R"({"a":1,"b":2})", R"(= {"a":1})"},
      {R"({"anyOf":[],"type":"string"})", R"("x")", "Invalid input"},
      {R"({"anyOf":5,"type":"string"})", "3", "Expected string, received number"},
      // Arrays: every element is checked and reports at its index.
      {R"({"items":{"type":"string"}})", R"(["a",1,"b",true])",
       "[1]: Expected string, received number; [3]: Expected string, received boolean"},
      {R"({"type":"array"})", R"([1,"a"])", R"(= [1,"a"])"},
      {R"({"items":{"properties":{"a":{}}}})", R"([{"a":1,"b":2},3])", R"(= [{"a":1},3])"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(c.schema, c.value), c.expected) << c.schema << " with " << c.value;
}

// Lengths come from the bytes alone, valid UTF-8 or not, at every size and alignment.
TEST(ToolSchema, CountsStringLengthsFromTheBytes) {
  // The fixed seed makes the bytes the same on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  // Steps by one up to 8, then by about an eighth: 10, 12, 14, 16, 19, 22 and so on. Short lengths
  // are covered densely and long ones without many rounds.
  for (std::size_t size = 0; size < 700; size += 1 + size / 8) {
    JsonValue value;
    // Filled in directly instead of through json(), because random bytes include quotes, control
    // characters and broken UTF-8 that JSON text could not carry as they are.
    value.type = JsonValue::string_type;
    std::size_t units = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const auto byte = static_cast<unsigned char>(rng());
      value.text += static_cast<char>(byte);
      // A byte outside 0x80 to 0xBF starts a character and counts one; from 0xF0 on it counts one
      // more, for the second half of a surrogate pair. F0 9F 98 80 gives 2 and C3 A9 gives 1.
      // Stray continuation bytes count nothing.
      units += (byte < 0x80 || byte > 0xBF) + (byte >= 0xF0);
    }
    // A maximum of exactly units must pass and one less must fail, which together pin the count to
    // a single value. With zero units the subtraction wraps to the largest size_t, and the check
    // below skips it; that also covers a text made only of continuation bytes.
    for (std::size_t limit : {units, units - 1}) {
      if (limit > units) continue;  // units - 1 of an empty text
      JsonValue schema;
      schema.set("maxLength", static_cast<double>(limit));
      wren::mcp::SchemaIssues issues;
      JsonValue normalized;
      EXPECT_EQ(validate_schema_value(issues, schema, value, "", normalized), limit == units)
          << size << " bytes, " << units << " units";
    }
  }
}

// Checks how member issues are ordered and named, and which members survive. Issues follow the
// order of "properties", not of the value: {"b":2,"a":1} reports a before b. Paths grow from the
// outside in, with a dot before a nested member and none before an index, as in filters.tags[1].
TEST(ToolSchema, ChecksObjectsMemberByMember) {
  // Extra members are removed, not reported. "properties" of the wrong kind still switches that
  // on, so {"a":1} against a value of 5 becomes {}, and additionalProperties false does the same
  // without any "properties". With neither, the members are kept in the order of the value. In
  // "required", entries that are no strings are skipped, and a "required" that is no array demands
  // nothing.
  const Case cases[] = {
      {R"({"properties":{"id":{"type":"string"}},"required":["id","title"]})", R"({"id":5})",
       "id: Expected string, received number; title: Required"},
      // Every property is checked after a rejection; "Required" issues come last.
      {R"({"required":["c"],"properties":{"a":{"type":"string"},"b":{"type":"string"}}})",
       R"({"b":2,"a":1})",
       "a: Expected string, received number; b: Expected string, received number; c: Required"},
      // A null member is present: it fails its type and never reads "Required".
      {R"({"properties":{"x":{"type":"string"}},"required":["x"]})", R"({"x":null})",
       "x: Expected string, received null"},
      {R"({"required":[1,"a",null]})", "{}", "a: Required"},
      {R"({"required":"a"})", "{}", "= {}"},
      {R"({"properties":{"filters":{"properties":{"tags":{"items":{"type":"string"}}}}}})",
       R"({"filters":{"tags":["a",2]}})", "filters.tags[1]: Expected string, received number"},
      {R"({"properties":{"f":{"required":["id"]}}})", R"({"f":{}})", "f.id: Required"},
      // The schema's order; extras dropped when "properties" exists in any kind.
      {R"({"properties":{"b":{},"a":{}}})", R"({"a":1,"c":3,"b":2})", R"(= {"b":2,"a":1})"},
      {R"({"properties":5})", R"({"a":1})", "= {}"},
      {R"({"type":"object"})", R"({"b":1,"a":2})", R"(= {"b":1,"a":2})"},
      {R"({"additionalProperties":false})", R"({"b":1})", "= {}"},
      {R"({"additionalProperties":{"type":"string"}})", R"({"b":1})", R"(= {"b":1})"},
      {R"({"required":["a"]})", R"({"a":null,"b":[]})", R"(= {"a":null,"b":[]})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(c.schema, c.value), c.expected) << c.schema << " with " << c.value;
}

TEST(ToolSchema, ToolArgumentsAreAnObjectAndComeBackNormalised) {
  // additionalProperties is false here, yet the unknown member "z" below is dropped and does not
  // cause a rejection.
  const JsonValue schema = json(R"({"type":"object","properties":{"a":{"type":"string"}},
                                   "required":["a"],"additionalProperties":false})");
  std::string message;
  // Arguments that are no object are treated as an empty object. So an array or a string is
  // reported as a missing "a", not as a wrong type, and null against the empty schema is accepted
  // as {}.
  EXPECT_FALSE(validate_tool_arguments(schema, json("[1]"), nullptr, &message));
  EXPECT_EQ(message, "a: Required");
  EXPECT_FALSE(validate_tool_arguments(schema, json(R"("a")"), nullptr, &message));
  EXPECT_EQ(message, "a: Required");

  JsonValue normalized;
  // The message argument is left out here, as the normalised one is null in the failing calls:
  // either output may be omitted.
  ASSERT_TRUE(validate_tool_arguments(schema, json(R"({"z":1,"a":"x"})"), &normalized));
  EXPECT_EQ(normalized.dump(), R"({"a":"x"})");
  ASSERT_TRUE(validate_tool_arguments(json("{}"), json("null"), &normalized));
  EXPECT_EQ(normalized.dump(), "{}");

  // The top level has no path, so the issue stands without a "name: " prefix.
  EXPECT_FALSE(
      validate_tool_arguments(json(R"({"type":"string"})"), json("{}"), nullptr, &message));
  EXPECT_EQ(message, "Expected string, received object");
  // An accepted value that is no object still gives an object.
  ASSERT_TRUE(validate_tool_arguments(json(R"({"anyOf":[{}]})"), json("{}"), &normalized));
  EXPECT_EQ(normalized.type, JsonValue::object_type);
}

TEST(ToolSchema, ReportsEveryFailingElementOfALargeArrayInOrder) {
  // Each issue takes up to 47 bytes with its separator, so the message grows to nearly 4.7 MB.
  // Nothing here measures time, but joining that copied the whole text for each issue would make
  // this test very slow.
  constexpr int kCount = 100'000;
  JsonValue arguments;
  JsonValue numbers;
  numbers.type = JsonValue::array_type;
  // The elements are added directly, which avoids writing and parsing a large JSON text. All are
  // numbers where strings are required, so each index must give one issue.
  for (int i = 0; i < kCount; ++i) numbers.items.emplace_back(static_cast<double>(i));
  arguments.set("tags", std::move(numbers));
  const JsonValue schema =
      json(R"({"type":"object","properties":{"tags":{"type":"array","items":{"type":"string"}}}})");

  std::string message;
  ASSERT_FALSE(validate_tool_arguments(schema, arguments, nullptr, &message));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // does not scan the long message.
  EXPECT_EQ(message.rfind("tags[0]: Expected string, received number; tags[1]: ", 0), 0u);
  const std::string last = "tags[99999]: Expected string, received number";
  EXPECT_EQ(message.substr(message.size() - last.size()), last);
  // Starts at one because n issues have n - 1 separators; the issue text itself contains no "; ".
  // A missing or doubled issue in the middle, which the checks of both ends would not notice,
  // changes this count.
  std::size_t issues = 1;
  for (std::size_t at = message.find("; "); at != std::string::npos;
       at = message.find("; ", at + 2))
    ++issues;
  EXPECT_EQ(issues, static_cast<std::size_t>(kCount));
}

// Evaluates one condition per row against the same arguments. A condition without a usable form
// holds, so {}, 5 and an unknown key are true. Where a row has two forms, it shows which one is
// looked at first: or, and, and same come before defined, then nonBlank, equals and count.
TEST(ToolRefinements, TheFirstWellFormedFormDecides) {
  // The names q and r are absent on purpose, while x is present with null. "blank" holds only
  // space, tab, line feed, vertical tab, form feed and carriage return; "s" has some of these
  // around a letter and so is not blank.
  const JsonValue arguments =
      json(R"({"x":null,"n":1.0,"s":" \u000b\f x ","blank":" \t\n\u000b\f\r",
                                       "o":{"a":1,"b":[1,2]}})");
  // "same" asks whether two conditions agree, so two undefined names make it true, and it needs
  // exactly two entries. "equals" compares compact JSON: 1.0 matches 1, but swapped keys do not
  // match, and an absent name is not equal to null. "count" counts the defined names: n and x are
  // defined and q is not, giving 2, which 2.9 also matches once truncated. -0.5 becomes 0 and
  // matches only when none is defined. A repeated name counts twice, and an entry that is no
  // string counts nothing.
  const struct {
    const char* test;
    bool expected;
  } cases[] = {
      {"5", true},
      {"{}", true},
      {R"({"unknown":1})", true},
      {R"({"or":[]})", false},
      {R"({"and":[]})", true},
      {R"({"or":[{"defined":"q"},{"defined":"x"}]})", true},
      {R"({"and":[{"defined":"q"},{"defined":"x"}]})", false},
      {R"({"not":{"defined":"q"}})", true},
      {R"({"not":{"defined":"x"}})", false},
      {R"({"not":5})", false},
      {R"({"same":[{"defined":"q"},{"defined":"r"}]})", true},
      {R"({"same":[{"defined":"x"},{"defined":"r"}]})", false},
      {R"({"defined":"x"})", true},  // a null member is defined
      {R"({"nonBlank":"s"})", true},
      {R"({"nonBlank":"blank"})", false},
      {R"({"nonBlank":"n"})", false},
      {R"({"nonBlank":"q"})", false},
      {R"({"equals":["n",1]})", true},
      {R"({"equals":["x",null]})", true},
      {R"({"equals":["q",null]})", false},
      {R"({"equals":["n","1"]})", false},
      {R"({"equals":["o",{"a":1,"b":[1,2.0]}]})", true},
      {R"({"equals":["o",{"b":[1,2],"a":1}]})", false},
      // A form present but malformed passes to the next.
      {R"({"or":5,"defined":"x"})", true},
      {R"({"or":5,"defined":"q"})", false},
      {R"({"and":{},"defined":"q"})", false},
      {R"({"same":[{}],"defined":"q"})", false},
      {R"({"same":[{},{},{}],"defined":"q"})", false},
      {R"({"defined":5,"nonBlank":"blank"})", false},
      {R"({"nonBlank":[],"equals":["n",1]})", true},
      {R"({"equals":["n"],"count":{"of":["n"],"equals":0}})", false},
      {R"({"equals":[1,1],"count":{"of":["n"],"equals":0}})", false},
      {R"({"equals":["n",1,2]})", true},
      // count: the number truncated toward zero; malformed counts hold.
      {R"({"count":{"of":["n","x","q"],"equals":2}})", true},
      {R"({"count":{"of":["n","x","q"],"equals":2.9}})", true},
      {R"({"count":{"of":["n"],"equals":1.9}})", true},
      {R"({"count":{"of":["q"],"equals":-0.5}})", true},
      {R"({"count":{"of":["n"],"equals":-0.5}})", false},
      {R"({"count":{"of":["n",1,"n"],"equals":2}})", true},
      {R"({"count":{"of":["n"],"equals":1e999}})", false},
      {R"({"count":{"of":["n"],"equals":-1e999}})", false},
      {R"({"count":{"of":["n"],"equals":1e300}})", false},
      {R"({"count":5})", true},
      {R"({"count":{"of":"n","equals":5}})", true},
      {R"({"count":{"of":["n"],"equals":"1"}})", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_refinements(json(c.test), arguments), c.expected) << c.test;
}

TEST(ToolRefinements, EveryFailingRuleAddsItsMessage) {
  // The count must be exactly one, so giving both (2) fails just as giving neither (0) does, with
  // the same message.
  const JsonValue one_of = json(R"([{"test":{"count":{"of":["id","title"],"equals":1}},
                                     "message":"give id or title"}])");
  std::string message;
  EXPECT_TRUE(apply_refinements(one_of, json(R"({"id":"a"})"), &message));
  EXPECT_FALSE(apply_refinements(one_of, json(R"({"id":"a","title":"b"})"), &message));
  EXPECT_EQ(message, "give id or title");
  EXPECT_FALSE(apply_refinements(one_of, json("{}"), &message));
  EXPECT_EQ(message, "give id or title");

  // Against {"x":1} four rules fail: a is missing, b is missing and its rule has no message, c is
  // missing and its message is a number, and x is defined where it must not be. The two without a
  // usable message say "Invalid input". The entry 5, the rule without a test and the tests {} and
  // 5 add nothing.
  const JsonValue rules = json(R"([{"test":{"defined":"a"},"message":"first"},
                                   5, {"message":"no test"}, {"test":{}}, {"test":5},
                                   {"test":{"defined":"b"}},
                                   {"test":{"defined":"c"},"message":7},
                                   {"test":{"not":{"defined":"x"}},"message":"last"}])");
  EXPECT_FALSE(apply_refinements(rules, json(R"({"x":1})"), &message));
  EXPECT_EQ(message, "first; Invalid input; Invalid input; last");
  // With a, b and c defined and x absent each rule holds, including the malformed ones.
  EXPECT_TRUE(apply_refinements(rules, json(R"({"a":1,"b":2,"c":3})"), &message));

  // An empty message is still a message: it is not replaced by "Invalid input", and the separator
  // after it shows that the first failure was recorded.
  EXPECT_FALSE(apply_refinements(json(R"([{"test":{"or":[]},"message":""},
                                           {"test":{"or":[]},"message":"b"}])"),
                                 json("{}"), &message));
  EXPECT_EQ(message, "; b");

  // Refinements that are null or no array mean no rules. The object below would fail if it were
  // read as a single rule, since an empty "or" is false.
  EXPECT_TRUE(apply_refinements(JsonValue(), json("{}")));
  EXPECT_TRUE(apply_refinements(json(R"({"test":{"or":[]}})"), json("{}")));
}

}  // namespace
