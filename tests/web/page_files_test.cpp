// Page choice, page file names, template filling, the encoders the program talks to pages with,
// and the page's last report.
#include "web/page_files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/dialect/parse.hpp"

namespace {

using namespace wren::web;
using wren::core::dialect::Block;
using wren::core::dialect::EmbedKind;

// Name and body are the same for each embed, so in the cases below only the kind can decide the
// result.
Block embed(EmbedKind kind) { return Block::embed(kind, u"k", u"x", {}); }

// A table is edited in a page whether it was written as markdown rows or as an embed. Code and
// note embeds, paragraphs and rules yield no page at all.
TEST(PageKindForBlock, WebBlocksOnly) {
  const struct {
    Block block;
    std::optional<PageKind> kind;
  } cases[] = {
      {wren::core::dialect::parse(u"a | b | c\n--- | --- | ---\n1 | 2 | 3")[0], PageKind::table},
      {embed(EmbedKind::table), PageKind::table},
      {embed(EmbedKind::chart), PageKind::chart},
      {embed(EmbedKind::math), PageKind::formula},
      {embed(EmbedKind::code), std::nullopt},
      {embed(EmbedKind::note), std::nullopt},
      {Block::paragraph(wren::core::dialect::InlineText(u"p")), std::nullopt},
      {Block::rule(u"---"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(page_kind_for_block(c.block), c.kind);
}

TEST(PageFileNames, DarkVariantsAndRecognition) {
  EXPECT_EQ(page_file_name(PageKind::table, true), u"simple_table_dark.html");
  EXPECT_EQ(page_file_name(PageKind::formula, true), u"mathjax_dark.html");
  // The chart has a single file for both themes. Accordingly chart_dark.html is not recognised as
  // a page further down.
  EXPECT_EQ(page_file_name(PageKind::chart, true), u"chart.html");
  // A kind outside the known ones falls back to the table template instead of failing.
  EXPECT_EQ(template_file_name(static_cast<PageKind>(9)), u"simple_table.html");

  // Letter case is ignored, but the whole name must match: a leading folder or a shortened
  // extension gives no page.
  const struct {
    std::u16string name;
    std::optional<PageFile> page;
  } cases[] = {
      {u"SIMPLE_TABLE_DARK.HTML", PageFile{PageKind::table, true}},
      {u"simple_table.html", PageFile{PageKind::table, false}},
      {u"Chart.html", PageFile{PageKind::chart, false}},
      {u"mathjax_dark.html", PageFile{PageKind::formula, true}},
      {u"chart_dark.html", std::nullopt},
      {u"web/chart.html", std::nullopt},
      {u"chart.htm", std::nullopt},
      {u"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(page_from_file_name(c.name), c.page);
}

TEST(FillTemplate, MarkersThenBridgeAfterHead) {
  const std::string bridge(bridge_block());
  // Passes run in a fixed order, which shows when two markers share their hashes. In
  // #####UNDO#####JQUERY##### the JQUERY pass takes the middle five, so UNDO is left without its
  // closing hashes and stays as text. The bridge goes right after the closing bracket of the first
  // real head tag; header does not count, and with no complete head tag it goes to the very front.
  const struct {
    std::string in;
    bool dark;
    std::string out;
  } cases[] = {
      // Each marker at every place; a marker the earlier passes complete is replaced later.
      {"#####JQUERY##### #####JQUERY#####", false,
       bridge + "jquery-3.3.1.min.js jquery-3.3.1.min.js"},
      {"#####UNDO#####JQUERY#####", false, bridge + "#####UNDOjquery-3.3.1.min.js"},
      {"#####UNDO##########CHARTJS#####", false, bridge + "undomanager.jschart.bundle.min.js"},
      {"<HEAD lang=\"en\"><x>", false, "<HEAD lang=\"en\">" + bridge + "<x>"},
      {"<html><head>\n<title>", false, "<html><head>" + bridge + "\n<title>"},
      {"<head\tid=1>", false, "<head\tid=1>" + bridge},
      {"<header>a</header>", false, bridge + "<header>a</header>"},
      {"<header><head>", false, "<header><head>" + bridge},
      {"x<head", false, bridge + "x<head"},
      {"x<head ", false, bridge + "x<head "},
      {"", false, bridge},
      {"#####SIMPLE_TABLE_CSS##### #####MATHJAX_CSS#####", true,
       bridge + "simple_table_dark.css mathjax_dark.css"},
      {"#####SIMPLE_TABLE_CSS##### #####MATHJAX_CSS#####", false,
       bridge + "simple_table.css mathjax.css"},
      {"#####JQUERYFINGER#####", false, bridge + "jquery.finger.js"},
  };
  // The kind is chart for each row, so the table and formula style markers are filled by the dark
  // flag alone.
  for (const auto& c : cases)
    EXPECT_EQ(fill_template(c.in, PageKind::chart, c.dark), c.out) << c.in;
}

TEST(BridgeBlock, OneLineWithFontsFromThePageOrigin) {
  const std::string_view block = bridge_block();
  // Without a line feed, inserting the block adds no lines to the page.
  EXPECT_EQ(block.find('\n'), std::string_view::npos);
  EXPECT_TRUE(block.starts_with("<script>"));
  EXPECT_TRUE(block.ends_with("</style>"));
  const std::string origin(kPageOrigin);
  EXPECT_NE(block.find("url('" + origin + "/fonts/NunitoSans.ttf')"), std::string_view::npos);
  EXPECT_NE(block.find("url('" + origin + "/fonts/NunitoSans-Italic.ttf')"),
            std::string_view::npos);
  EXPECT_NE(block.find("font-family:'Wren Sans'"), std::string_view::npos);
  // The host's handlers must stay reachable: window.webkit is replaced only when it has none.
  EXPECT_NE(block.find("if(!(w.webkit&&w.webkit.messageHandlers))"), std::string_view::npos);
}

TEST(JsonString, AsciiEscapes) {
  // Output is pure ASCII. Characters beyond the basic plane become two escapes: U+1F600 less
  // 0x10000 is 0xF600, whose upper ten bits 0x3D give d83d and lower ten bits 0x200 give de00. DEL
  // is escaped too, while the slash is left as it is.
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", "\"\""},
      {u"caf\u00E9", "\"caf\\u00e9\""},
      {u"a\tb\nc\rd\be\ff", "\"a\\tb\\nc\\rd\\be\\ff\""},
      {u"\"\\/", "\"\\\"\\\\/\""},
      {u"\u007F\u0001", "\"\\u007f\\u0001\""},
      {u"\U0001F600", "\"\\ud83d\\ude00\""},
      {u"\uFFFF ~", "\"\\uffff ~\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out);
  // Appending keeps what the string already holds and adds the quotes itself.
  std::string appended = "x";
  append_json_string(appended, u"y");
  EXPECT_EQ(appended, "x\"y\"");
}

TEST(JsCall, EmptyArgumentHasNoQuotes) {
  EXPECT_EQ(js_call("undo", ""), "undo();");
  // The argument travels as base64, whose alphabet has no quote or backslash, so it cannot end the
  // script's string literal early. The two bytes of {} become e30=.
  EXPECT_EQ(js_call("setData", "{}"), "setData('e30=');");
  EXPECT_EQ(js_call("f", "ab"), "f('YWI=');");
}

TEST(EscapeHtml, LeavesQuotes) {
  // Since quotes pass through unchanged, the result suits element text but not a quoted attribute
  // value.
  EXPECT_EQ(escape_html(u"a<b>&\"'"), u"a&lt;b&gt;&amp;\"'");
}

TEST(TrimSpace, FourCharactersOnly) {
  // The no-break space is not trimmed, so it also shields the plain space before it; only the line
  // feed after it goes.
  EXPECT_EQ(trim_space(u" \t\r\n x \u00A0\n"), u"x \u00A0");
  EXPECT_EQ(trim_space(u"\u3000x"), u"\u3000x");
  EXPECT_EQ(trim_space(u" \t "), u"");
}

TEST(DecodeEntities, OneLevelAndNoLineFeed) {
  EXPECT_EQ(decode_entities(u"&amp;lt;"), u"&lt;");
  // Unlisted references such as &#40; and a lone ampersand stay as written, and both forms of the
  // no-break space become a plain space.
  EXPECT_EQ(decode_entities(u"&lt;u&gt;&quot;&#39;&nbsp;\u00A0&#40;&"), u"<u>\"'  &#40;&");
  // A line feed makes the whole decode give no value, whereas a carriage return is kept.
  EXPECT_EQ(decode_entities(u"a\nb"), std::nullopt);
  EXPECT_EQ(decode_entities(u"a\rb"), u"a\rb");
}

// The seven replacements read literally, one after another.
std::u16string seven_passes(std::u16string text) {
  // The ampersand has to come last. Done first, it would turn &amp;lt; into &lt; and a later pass
  // would then make it <, decoding two levels.
  const std::pair<std::u16string, std::u16string> steps[] = {
      {u"&nbsp;", u" "}, {u"\u00A0", u" "}, {u"&lt;", u"<"},  {u"&gt;", u">"},
      {u"&quot;", u"\""}, {u"&#39;", u"'"}, {u"&amp;", u"&"},
  };
  for (const auto& [from, to] : steps) {
    std::u16string out;
    std::size_t pos = 0;
    // The search runs over the pass's input and never over its output, so text just inserted is
    // not matched again in the same pass.
    for (std::size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, pos)) {
      out.append(text, pos, at - pos);
      out += to;
      pos = at + from.size();
    }
    out.append(text, pos);
    text = std::move(out);
  }
  return text;
}

TEST(DecodeEntities, MatchesSevenPassesOnEntityPieces) {
  // Split entities let neighbours join into whole or nested ones, such as & followed by amp; and
  // lt;. No piece holds a line feed, so a decoded value is expected each time.
  const std::u16string pieces[] = {u"&",    u"amp;", u"lt;", u"gt;", u"quot;", u"#39;", u"nbsp;",
                                   u"&amp;", u"&lt;", u"\u00A0", u"a", u"b;", u"#", u";", u"&#3"};
  // The fixed seed repeats the same strings on each run with a given standard library, so the
  // printed index is enough to find a failing one.
  std::mt19937 rng(38);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), count(0, 12);
  for (int n = 0; n < 3000; ++n) {
    std::u16string s;
    for (std::size_t k = count(rng); k > 0; --k) s += pieces[pick(rng)];
    ASSERT_EQ(decode_entities(s), seven_passes(s)) << n;
  }
}

TEST(PageState, HeightsAndHtml) {
  PageState table;
  // Zero, negative and NaN heights are ignored and leave the stored height unset.
  EXPECT_EQ(table.update(0.0, u"<t>"), std::nullopt);
  EXPECT_EQ(table.update(-4.0, u"<t>"), std::nullopt);
  EXPECT_EQ(table.height, std::nullopt);
  EXPECT_EQ(table.update(std::numeric_limits<double>::quiet_NaN(), u"<t>"), std::nullopt);
  // A height is returned only when the stored whole number changes: 12.5 is stored as 13, and 13.2
  // afterwards changes nothing.
  EXPECT_EQ(table.update(12.5, u"<t>"), 13u);
  EXPECT_EQ(table.update(13.2, u"<t>"), std::nullopt);
  EXPECT_EQ(table.pending_html(), u"<t>");
  // An absent height keeps the old one, but absent html clears what was pending.
  EXPECT_EQ(table.update(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(table.height, 13u);
  EXPECT_EQ(table.pending_html(), std::nullopt);
  // Huge finite heights are capped at the largest 32-bit value, while infinity is ignored like
  // NaN.
  EXPECT_EQ(table.update(1e300, std::nullopt), 4294967295u);
  EXPECT_EQ(table.update(std::numeric_limits<double>::infinity(), std::nullopt), std::nullopt);
  table.update(std::nullopt, u"<t>");
  table.mark_ready();
  EXPECT_TRUE(table.ready);
  EXPECT_EQ(table.pending_html(), std::nullopt);

  PageState chart;
  // The kind must be set before the first report, because a chart's html is dropped and only its
  // height is kept.
  chart.kind = PageKind::chart;
  EXPECT_EQ(chart.update(40.0, u"<t>"), 40u);
  EXPECT_EQ(chart.html, std::nullopt);
  EXPECT_EQ(chart.pending_html(), std::nullopt);
}

// The first table a page reports is the one it was given: the same again is no edit, until
// the note takes another.
TEST(PageState, OnlyATableOtherThanTheGivenOneIsAnEdit) {
  PageState table;
  table.update(40.0, u"<given>");
  EXPECT_EQ(table.edited_html(), std::nullopt);
  table.update(40.0, u"<typed>");
  EXPECT_EQ(table.edited_html(), u"<typed>");
  table.given_html = u"<typed>";  // the note took it
  EXPECT_EQ(table.edited_html(), std::nullopt);
  // The comparison is with the table last given, not the first one, so going back to the original
  // counts as an edit again.
  table.update(40.0, u"<given>");  // undone in the page
  EXPECT_EQ(table.edited_html(), u"<given>");
  // Without this call <again> would be compared with <typed> and taken for an edit.
  table.mark_ready();  // reloaded: its next report is what it was given
  table.update(40.0, u"<again>");
  EXPECT_EQ(table.edited_html(), std::nullopt);
}

}  // namespace
