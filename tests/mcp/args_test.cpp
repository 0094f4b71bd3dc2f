/*
 * Checks how command arguments are read from a JSON request, and how answer values are put
 * together. Getters return the value, return nothing when the key is absent or null, or throw a
 * Refusal whose text goes back to the caller, so the tests compare whole messages. Most tests
 * build an Args from JSON text with args_of and, where a refusal is expected, run the getter
 * inside refusal_of. The free functions for limits, trimming, colours and tags are called
 * directly, without a request.
 */
#include "mcp/args.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/locale.hpp"

namespace {

using wren::mcp::Args;
using wren::mcp::Refusal;
using wrenwin::JsonValue;

Args args_of(const std::string& json) {
  Args args;
  // Refusal texts start with the command's name, so the messages expected below begin with this
  // word.
  args.command = "cmd_name";
  EXPECT_TRUE(JsonValue::parse(json, &args.request)) << json;
  return args;
}

// The refusal text of `call`, or "(given)" when it gives a value.
std::string refusal_of(const std::function<void()>& call) {
  // Catches Refusal alone. An exception of another type escapes and fails the test.
  try {
    call();
  } catch (const Refusal& refusal) {
    return refusal.what();
  }
  return "(given)";
}

TEST(CommandArgs, GettersRefuseWithTheirMessages) {
  // The value a getter gives is thrown away here; what counts is that it refuses, and in which
  // words.
  struct Case {
    const char* request;
    std::function<void(const Args&)> call;
    const char* message;
  };
  // Integers need a whole JSON number: 2.5, "2" and true are all refused. So is 1e15 in either
  // direction, and 1e999, which is too large for a double but still parses. A value outside the
  // limits is told only the limit it broke: 0 hears of 1, and 501 hears of 500.
  const Case cases[] = {
      {R"({"b":1})", [](const Args& a) { a.opt_bool("b"); },
       R"(cmd_name: "b" must be true or false.)"},
      {R"({"n":2.5})", [](const Args& a) { a.opt_int("n"); },
       R"(cmd_name: "n" must be an integer.)"},
      {R"({"n":"2"})", [](const Args& a) { a.opt_int("n"); },
       R"(cmd_name: "n" must be an integer.)"},
      {R"({"n":true})", [](const Args& a) { a.opt_int("n"); },
       R"(cmd_name: "n" must be an integer.)"},
      {R"({"n":1e15})", [](const Args& a) { a.opt_int("n"); },
       R"(cmd_name: "n" must be an integer.)"},
      {R"({"n":-1e15})", [](const Args& a) { a.opt_int("n"); },
       R"(cmd_name: "n" must be an integer.)"},
      {R"({"n":1e300})", [](const Args& a) { a.opt_int("n"); },
       R"(cmd_name: "n" must be an integer.)"},
      {R"({"n":1e999})", [](const Args& a) { a.opt_int("n"); },
       R"(cmd_name: "n" must be an integer.)"},
      {R"({"limit":0})", [](const Args& a) { a.opt_int("limit", 1, 500); },
       R"(cmd_name: "limit" must be 1 or more.)"},
      {R"({"limit":501})", [](const Args& a) { a.opt_int("limit", 1, 500); },
       R"(cmd_name: "limit" must be 500 or less.)"},
      {R"({"scale":5})", [](const Args& a) { a.opt_number("scale", 0.5, 4.0); },
       R"(cmd_name: "scale" must be 4.0 or less.)"},
      {R"({"scale":0.25})", [](const Args& a) { a.opt_number("scale", 0.5, 4.0); },
       R"(cmd_name: "scale" must be 0.5 or more.)"},
      {R"({"scale":1e999})", [](const Args& a) { a.opt_number("scale"); },
       R"(cmd_name: "scale" must be a number.)"},
      {R"({"scale":"2"})", [](const Args& a) { a.opt_number("scale"); },
       R"(cmd_name: "scale" must be a number.)"},
      {R"({"s":[]})", [](const Args& a) { a.opt_string("s"); },
       R"(cmd_name: "s" must be a string.)"},
      {R"({"at":"middle"})",
       [](const Args& a) {
         // The message quotes the value received in curly quotes and the accepted ones in straight
         // quotes, in the order given here.
         a.opt_one_of("at", {"start", "end"});
       },
       "cmd_name: \"at\" is \u201cmiddle\u201d; it must be one of \"start\", \"end\"."},
      {R"({"at":3})", [](const Args& a) { a.opt_one_of("at", {"start"}); },
       R"(cmd_name: "at" must be a string.)"},
      {R"({"tags":["a",1]})", [](const Args& a) { a.opt_string_list("tags"); },
       R"(cmd_name: "tags" must be an array of strings.)"},
      {R"({"tags":{}})", [](const Args& a) { a.opt_string_list("tags"); },
       R"(cmd_name: "tags" must be an array of strings.)"},
      {R"({"q":"   "})", [](const Args& a) { a.require_string("q"); },
       R"(cmd_name: "q" is empty.)"},
      {R"({"q":" \t\r\n"})", [](const Args& a) { a.require_string("q"); },
       R"(cmd_name: "q" is empty.)"},
      {R"({"q":null})", [](const Args& a) { a.require_string("q"); }, R"(cmd_name requires "q".)"},
      {R"({})", [](const Args& a) { a.require_string("q", true); }, R"(cmd_name requires "q".)"},
      {R"({"q":7})", [](const Args& a) { a.require_string("q"); },
       R"(cmd_name: "q" must be a string.)"},
      {R"({"cmd":"star","zguid":"A","starred":true,"color":"red"})",
       [](const Args& a) {
         // "cmd" is never reported, though it is not in the list. Other unknown keys are named
         // once each in byte order, so "z" given twice appears once and "Z" comes before "b". A
         // key whose value is null still counts.
         a.check_unknown({"zguid", "starred"});
       },
       R"(cmd_name: unknown argument "color". It takes: "zguid", "starred".)"},
      {R"({"cmd":"ping","x":null})", [](const Args& a) { a.check_unknown({}); },
       R"(cmd_name: unknown argument "x". It takes: none.)"},
      {R"({"cmd":"ping","z":1,"b":2,"z":3,"Z":0})", [](const Args& a) { a.check_unknown({"a"}); },
       R"(cmd_name: unknown argument "Z", "b", "z". It takes: "a".)"},
  };
  // Each case parses its request anew, inside the guarded call.
  for (const Case& c : cases)
    EXPECT_EQ(refusal_of([&] { c.call(args_of(c.request)); }), c.message) << c.request;
}

TEST(CommandArgs, GettersGiveValuesAndTreatNullAsAbsent) {
  // "last" is given twice on purpose: the later value wins, so it reads as 2.
  const Args a = args_of(
      R"({"cmd":"x","i":2.0,"big":-999999999999999,"r":4,"s":"  three  ","one":"t","list":["a","b"],)"
      R"("empty":[],"b":false,"n":null,"last":1,"last":2,"blank":"   "})");
  // 2.0 has a fraction part of zero and so passes as an integer.
  EXPECT_EQ(a.opt_int("i"), 2);
  // One step inside the range; -1e15 itself is refused in the test above.
  EXPECT_EQ(a.opt_int("big"), -999999999999999);
  // Limits are inclusive: with both set to 4, the value 4 passes.
  EXPECT_EQ(a.opt_int("r", 4, 4), 4);
  EXPECT_EQ(a.opt_number("r", 0.5, 4.0), 4.0);
  EXPECT_EQ(a.opt_string("s"), "  three  ");
  // Text comes back with its outer blanks. require_string ignores them only when it decides
  // whether the text is empty.
  EXPECT_EQ(a.require_string("s"), "  three  ");
  // The second argument lets blank text through. It does not excuse a missing key, which is still
  // refused.
  EXPECT_EQ(a.require_string("blank", true), "   ");
  EXPECT_EQ(a.opt_one_of("one", {"s", "t"}), "t");
  // A single string is taken as a list of one.
  EXPECT_EQ(a.opt_string_list("one"), std::vector<std::string>{"t"});
  EXPECT_EQ(a.opt_string_list("list"), (std::vector<std::string>{"a", "b"}));
  // An empty array is a value, unlike null, which gives nullopt below.
  EXPECT_EQ(a.opt_string_list("empty"), std::vector<std::string>{});
  EXPECT_EQ(a.opt_bool("b"), false);
  EXPECT_EQ(a.opt_int("last"), 2);
  EXPECT_FALSE(a.has("n"));
  EXPECT_FALSE(a.has("missing"));
  EXPECT_EQ(a.opt_bool("n"), std::nullopt);
  EXPECT_EQ(a.opt_int("n", 1, 2), std::nullopt);
  EXPECT_EQ(a.opt_number("n"), std::nullopt);
  EXPECT_EQ(a.opt_string("n"), std::nullopt);
  EXPECT_EQ(a.opt_string_list("n"), std::nullopt);
  EXPECT_EQ(
      refusal_of([&] {
        // "n" has to be listed although its value is null: has() treats it as absent, but
        // check_unknown looks at the key alone. "cmd" needs no mention.
        a.check_unknown({"i", "big", "r", "s", "one", "list", "empty", "b", "n", "last", "blank"});
      }),
      "(given)");
}

TEST(CommandArgs, LimitsAreWrittenInTheCLocale) {
  // German writes a comma as the decimal sign. The limits must keep the point, or the messages
  // would change with the user's language.
  wren::testing::ScopedLocale german("de_DE.UTF-8");
  if (!german.ok()) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  // Whole numbers get ".0" so that they read as decimals. 1e15 is written with an exponent and
  // gets none.
  EXPECT_EQ(wren::mcp::format_limit(4), "4.0");
  EXPECT_EQ(wren::mcp::format_limit(-12), "-12.0");
  EXPECT_EQ(wren::mcp::format_limit(0.5), "0.5");
  EXPECT_EQ(wren::mcp::format_limit(0.125), "0.125");
  EXPECT_EQ(wren::mcp::format_limit(1e15), "1e+15");
  EXPECT_EQ(refusal_of([] { args_of(R"({"s":1.5})").opt_number("s", 2.5); }),
            R"(cmd_name: "s" must be 2.5 or more.)");
}

TEST(CommandArgs, TrimsOnlyAsciiBlanksAndLineEnds) {
  EXPECT_EQ(wren::mcp::trim_text(" \t\r\nword \n"), "word");
  // These two bytes are a no-break space in UTF-8. It is not one of the blanks that are trimmed,
  // so it stays at both ends.
  EXPECT_EQ(wren::mcp::trim_text("\xc2\xa0word\xc2\xa0"), "\xc2\xa0word\xc2\xa0");
  EXPECT_EQ(wren::mcp::trim_text(" \t \r\n"), "");
  EXPECT_EQ(wren::mcp::trim_text("a b"), "a b");
}

TEST(CommandArgs, ColourArgumentsMatchNamesAndDisplayNames) {
  // Outer blanks and letter case do not matter, and the result is the lower-case name.
  EXPECT_EQ(wren::mcp::color_argument("  BLUE ", "set_color"), "blue");
  EXPECT_EQ(wren::mcp::color_argument("Yellow", "set_color"), "yellow");
  EXPECT_EQ(wren::mcp::color_argument("white\n", "set_color"), "white");
  // The refusal quotes the text as it was received, with its leading blank.
  EXPECT_EQ(refusal_of([] { wren::mcp::color_argument(" teal", "create_note"); }),
            "create_note: \u201c teal\u201d is not a note colour. The colours are: yellow, red, "
            "orange, green, blue, "
            "cyan, magenta, purple, brown, black, white.");
  // rfind from position 0 asks whether the message starts with this text. The list of colours
  // after it is not compared.
  EXPECT_EQ(refusal_of([] {
              wren::mcp::color_argument("", "set_color");
            }).rfind("set_color: \u201c\u201d is not", 0),
            0u);
}

TEST(CommandArgs, TagArgumentsAreNormalisedOrRefused) {
  // Outer blanks and the leading # go, and the letters become lower case. " ## " has nothing left
  // after that, so it is refused as empty and not as a malformed tag.
  EXPECT_EQ(wren::mcp::tag_argument("  #Work-Log ", "add_tag"), "work-log");
  EXPECT_EQ(refusal_of([] { wren::mcp::tag_argument(" ## ", "add_tag"); }),
            "add_tag: the tag is empty.");
  EXPECT_EQ(refusal_of([] { wren::mcp::tag_argument("two words", "remove_tag"); }),
            "remove_tag: \u201ctwo words\u201d is not one tag (no spaces or punctuation other than "
            "- _ . in a tag).");
}

TEST(CommandArgs, AnswerValuesAreBuiltWithPut) {
  JsonValue answer = wren::mcp::json_object();
  wren::mcp::put(answer, "s", std::string("text"));
  // A null C string is written as empty text and not as JSON null.
  wren::mcp::put(answer, "p", static_cast<const char*>(nullptr));
  wren::mcp::put(answer, "i", std::int32_t{-3});
  // Too large for 32 bits, so this shows that the 64-bit value is kept whole.
  wren::mcp::put(answer, "l", std::int64_t{1700000000000});
  wren::mcp::put(answer, "d", 0.5);
  wren::mcp::put(answer, "b", true);
  JsonValue list = wren::mcp::json_array();
  wren::mcp::json_append(list, wren::mcp::json_string("x"));
  wren::mcp::json_append(list, wren::mcp::json_null());
  wren::mcp::put(answer, "a", std::move(list));
  wren::mcp::put(answer, "o", wren::mcp::json_object());
  wren::mcp::put(answer, "e", wren::mcp::json_array());
  // The key keeps its place at the front. Plain dump() writes keys in the order they were first
  // put, so a moved key would show.
  wren::mcp::put(answer, "s", "again");  // replaced where it stands
  EXPECT_EQ(
      answer.dump(),
      R"({"s":"again","p":"","i":-3,"l":1700000000000,"d":0.5,"b":true,"a":["x",null],"o":{},"e":[]})");
  EXPECT_EQ(wren::mcp::json_find(answer, "d")->number, 0.5);
  EXPECT_EQ(wren::mcp::json_find(answer, "none"), nullptr);
  // Searching something that is not an object gives null, just like a missing key.
  EXPECT_EQ(wren::mcp::json_find(wren::mcp::json_array(), "d"), nullptr);
}

}  // namespace
