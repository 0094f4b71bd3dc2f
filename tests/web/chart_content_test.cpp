// Chart data, the chart configuration and its colours, and the scripts that load each page.
#include "web/chart_content.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "core/dialect/parse.hpp"
#include "foundation/base64.hpp"
#include "web/new_blocks.hpp"
#include "web/table_content.hpp"

namespace {

using namespace wren::web;
using wren::core::NoteColor;
using wren::core::dialect::Block;
using wren::core::dialect::EmbedKind;
using Rows = std::vector<std::vector<std::u16string>>;

TEST(ChartTypes, FixedOrder) {
  const auto& types = chart_types();
  ASSERT_EQ(types.size(), 7u);
  // The first half of each pair is the name to show, the second the type identifier. Both the
  // order and the spelling are pinned.
  EXPECT_EQ(types[1], (std::pair<std::u16string, std::u16string>{u"Horizontal Bar", u"horizontalBar"}));
  EXPECT_EQ(types[6].second, u"polarArea");
  // Comparing addresses shows that repeated calls return the same list and not a fresh copy.
  EXPECT_EQ(&types, &chart_types());
}

// Quoted fields keep commas and line breaks, and a doubled quote stands for one. Blank lines give
// no row, but a line holding just an empty quoted field gives a row with one empty cell. A comma
// at the end adds an empty cell, spaces are kept, and an unclosed quote takes the rest of the
// text, line break included.
TEST(ParseCsv, Cases) {
  const struct {
    std::u16string text;
    Rows rows;
  } cases[] = {
      {u"\"a,\nb \"\"q\"\"\",x\n", {{u"a,\nb \"q\"", u"x"}}},
      {u"a,b\r\nc,d\r\n", {{u"a", u"b"}, {u"c", u"d"}}},
      {u"a,b\n\n\r\n\nc\n", {{u"a", u"b"}, {u"c"}}},
      {u"a,b,\n", {{u"a", u"b", u""}}},
      {u"a, b", {{u"a", u" b"}}},
      {u",", {{u"", u""}}},
      {u"\"\"", {{u""}}},
      {u"\"open,\n", {{u"open,\n"}}},
      {u"", {}},
      {u"\n\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_csv(c.text), c.rows);
}

TEST(RgbaText, CLocaleEverywhere) {
  EXPECT_EQ(rgba_text(1, 0.6, 0, 0.7), "rgba(255,153,0,0.7)");
  // Copied into a string because a later setlocale call may overwrite the text the pointer refers
  // to.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  // German formatting writes a decimal comma, which would break the colour's comma-separated list.
  // Channels are cut, not rounded: 0.5 * 255 = 127.5 gives 127. An alpha of 1 keeps its decimal,
  // as 1.0.
  const std::string text = rgba_text(0.5, 0.2, 1, 1.0);
  // The locale belongs to the whole process, so it is put back before anything else runs.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(text, "rgba(127,51,255,1.0)");
}

const std::u16string kSample(kSampleChartData);

TEST(ChartJson, YellowSampleWrittenOut) {
  const NoteColor yellow = NoteColor::named("yellow");
  // Pins the input of the expected text: 0xFFD500 is 255, 213, 0, the colour of the first data
  // set. The second has the same hue, lighter: 40% of the way to white gives 213 + 0.4 * 42 =
  // 229.8, cut to 229, and 0.4 * 255 = 102. Fills use alpha 0.7 and borders 1.0, and the data
  // values stay strings.
  ASSERT_EQ(yellow.argb(), 0xFFFFD500u);
  EXPECT_EQ(chart_json(kSample, u"bar", yellow, false),
            "{\"labels\":[\"February\",\"March\",\"April\",\"May\",\"June\",\"July\"],"
            "\"datasets\":["
            "{\"label\":\"Expectations\",\"data\":[\"6\",\"2\",\"7\",\"1\",\"10\",\"11\"],"
            "\"backgroundColor\":\"rgba(255,213,0,0.7)\",\"borderColor\":\"rgba(255,213,0,1.0)\","
            "\"borderWidth\":1},"
            "{\"label\":\"Growth\",\"data\":[\"12\",\"19\",\"3\",\"5\",\"2\",\"3\"],"
            "\"backgroundColor\":\"rgba(255,229,102,0.7)\",\"borderColor\":\"rgba(255,229,102,1.0)\","
            "\"borderWidth\":1}],"
            "\"type\":\"bar\",\"darkmode\":false}");
  // An empty chart type falls back to bar.
  EXPECT_TRUE(chart_json(kSample, u"", yellow, true).ends_with(",\"type\":\"bar\",\"darkmode\":true}"));
}

// The colours of data sets 0, 4 and 8 for a note colour.
std::string colours(const NoteColor& color) {
  // The first row is the header and its first cell is a corner, so this header yields no labels.
  // Each later row is a data set named by its first cell; the digit arithmetic below holds for the
  // nine single-digit names.
  std::u16string data = u"c\n";
  for (int i = 0; i < 9; ++i) data += u"s" + std::u16string(1, char16_t(u'0' + i)) + u"\n";
  const std::string json = chart_json(data, u"line", color, false);
  std::string out;
  for (const char* label : {"\"s0\"", "\"s4\"", "\"s8\""}) {
    // Searching from the label onwards finds the colour of that data set and not of an earlier
    // one. The key with its colon is 18 characters, so the value starts after the opening quote,
    // at 19.
    const auto at = json.find("\"backgroundColor\":", json.find(label));
    out += json.substr(at + 19, json.find('"', at + 19) - at - 19) + " ";
  }
  return out;
}

TEST(ChartJson, HueOfTheNoteColour) {
  // Greys have hue 0 (red); the fifth data set is a grey of 0.8.
  EXPECT_EQ(colours(NoteColor::named("black")),
            "rgba(255,0,0,0.7) rgba(204,204,204,0.7) rgba(255,0,0,0.7) ");
  // White and black have no hue of their own, so both must give the same colours.
  EXPECT_EQ(colours(NoteColor::named("white")), colours(NoteColor::named("black")));
  const NoteColor cyan = NoteColor::named("cyan");
  ASSERT_EQ(cyan.argb(), 0xFF00D4FFu);
  // The colour is rebuilt from the hue and cut to whole numbers, so the green of 0xD4, which is
  // 212, comes out as 211. Data set 8 shows the same colour as data set 0.
  EXPECT_EQ(colours(cyan), "rgba(0,211,255,0.7) rgba(204,204,204,0.7) rgba(0,211,255,0.7) ");
}

TEST(ChartJson, ShortData) {
  const NoteColor red = NoteColor::named("red");
  // Empty text has no header row, and the result is still complete JSON with empty lists.
  EXPECT_EQ(chart_json(u"", u"pie", red, false),
            "{\"labels\":[],\"datasets\":[],\"type\":\"pie\",\"darkmode\":false}");
  // A row holding just its name still makes a data set, with no data, and the accented letter is
  // written as a JSON escape.
  EXPECT_TRUE(chart_json(u"corner\n\u00E9", u"pie", red, false)
                  .starts_with("{\"labels\":[],\"datasets\":[{\"label\":\"\\u00e9\",\"data\":[],"));
}

// The JSON a page function receives: the base64 argument of a one-argument call, decoded.
std::string argument_of(const std::string& script, const std::string& function) {
  const std::string open = function + "('";
  EXPECT_TRUE(script.starts_with(open)) << script;
  EXPECT_TRUE(script.ends_with("');")) << script;
  // The expectations above report a mismatch but do not stop, so this guard keeps the length below
  // from wrapping around. The 3 stands for the closing quote, bracket and semicolon.
  if (!script.starts_with(open) || script.size() < open.size() + 3) return {};
  return wren::base64_decode(script.substr(open.size(), script.size() - open.size() - 3));
}

// Builds the payload expected by setCodeHtml, with the text escaped by json_string, so the tests
// compare decoded JSON and not base64.
std::string page_content(std::u16string_view html) {
  return "{\"html\":" + json_string(html) + ",\"avoid_reload\":0}";
}

TEST(ContentScript, ByPage) {
  const NoteColor blue = NoteColor::named("blue");
  // A formula without any text shows the sample formula instead of an empty page.
  const Block empty_math = Block::embed(EmbedKind::math, u"m", u"", {});
  EXPECT_EQ(argument_of(content_script(PageKind::formula, empty_math, blue, false), "setCodeHtml"),
            page_content(kSampleFormula));
  const Block math = Block::embed(EmbedKind::math, u"m", u"x^2", {});
  EXPECT_EQ(argument_of(content_script(PageKind::formula, math, blue, true), "setCodeHtml"),
            page_content(u"x^2"));

  const Block embed = Block::embed(EmbedKind::table, u"t", u"<table>\u00E9</table>", {});
  EXPECT_EQ(argument_of(content_script(PageKind::table, embed, blue, false), "setCodeHtml"),
            page_content(u"<table>\u00E9</table>"));
  // A table written as Markdown lines is an ordinary block and not an embed; its HTML has to come
  // from table_html_for_block.
  const Block table = wren::core::dialect::parse(u"a | b | c\n--- | --- | ---\n1 | 2 | 3")[0];
  EXPECT_EQ(argument_of(content_script(PageKind::table, table, blue, false), "setCodeHtml"),
            page_content(*table_html_for_block(table)));
  // A formula block has no table to show, so the table page gets an empty script. The next line
  // does the same with a page kind outside the handled ones.
  EXPECT_EQ(content_script(PageKind::table, math, blue, false), "");
  EXPECT_EQ(content_script(static_cast<PageKind>(5), math, blue, false), "");

  // A chart needs both a type and data. If either is missing the whole sample is shown as bars:
  // the untyped block loses its own data, and the block without data loses its pie type.
  const std::string sample = chart_json(kSample, u"bar", blue, true);
  const Block untyped = Block::embed(EmbedKind::chart, u"c", u"x,y\nA,1", {});
  EXPECT_EQ(argument_of(content_script(PageKind::chart, untyped, blue, true), "setData"), sample);
  const Block no_data = Block::embed(EmbedKind::chart, u"c", u"", {{u"type", u"pie"}});
  EXPECT_EQ(argument_of(content_script(PageKind::chart, no_data, blue, true), "setData"), sample);
  // With both present the block's own data and type are used, and the dark flag is passed through
  // unchanged.
  const Block typed = Block::embed(EmbedKind::chart, u"c", u"x,y\nA,1", {{u"type", u"line"}});
  EXPECT_EQ(argument_of(content_script(PageKind::chart, typed, blue, false), "setData"),
            chart_json(u"x,y\nA,1", u"line", blue, false));
}

}  // namespace
