/*
 * Checks the RTF writer and the selection copy that offers the same blocks as plain text,
 * Markdown, RTF and HTML. Hand-written cases fix the output for each block kind, with the constant
 * header stripped off first. Inline styling is also compared with a slow, literal implementation
 * on thousands of random run lists. The copy tests select a range by offsets in the editable text
 * and check the formats against the single writers, then check that a whole note comes back
 * unchanged.
 */
#include "core/exp/rtf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "core/edit/links.hpp"
#include "core/exp/html_page.hpp"
#include "core/exp/plain_text.hpp"
#include "core/exp/selection_formats.hpp"
#include "foundation/text.hpp"
#include "test_blocks.hpp"

namespace {

using namespace wren::core::exp;
using namespace wren::core::dialect;
using wren::testing::make_run;

const std::string kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n"
    "{\\fonttbl{\\f0\\fswiss\\fcharset0 Segoe UI;}{\\f1\\fmodern\\fcharset0 Consolas;}}\n"
    "{\\colortbl;\\red0\\green102\\blue204;}\n"
    "\\viewkind4\\f0\\fs34\n";

// The document's body: what lies between the header and the closing brace.
std::string body(const std::vector<Block>& blocks) {
  const std::string rtf = write_rtf(blocks);
  EXPECT_TRUE(rtf.starts_with(kHeader));
  EXPECT_TRUE(rtf.ends_with("}"));
  EXPECT_TRUE(std::all_of(rtf.begin(), rtf.end(), [](char c) { return (c & 0x80) == 0; }));
  // The extra 1 takes off the brace that closes the whole document.
  return rtf.substr(kHeader.size(), rtf.size() - kHeader.size() - 1);
}

// Attaches the runs unchecked, so a case can pass reversed, overlapping or out-of-range runs.
Block styled(std::u16string text, std::vector<InlineRun> runs) {
  InlineText t(std::move(text));
  t.runs = std::move(runs);
  return Block::paragraph(t);
}

// The underline text marks the heading as setext. It outranks the level: level 2 gives \fs60 with
// an underline and \fs44 without.
Block heading_with(std::int32_t level, bool underline) {
  Block h = Block::heading(level, InlineText(u"T"));
  if (underline) h.setext_underline = u"---";
  return h;
}

TEST(Rtf, HeaderAndEmptyDocument) {
  EXPECT_EQ(kHeader.size(), 165u);
  EXPECT_EQ(write_rtf({}), kHeader + "}");
}

// Overlapping runs are cut into segments that each carry a full set of styles. Bold over 0 to 4
// and italic over 2 to 6 of "abcdef" give "ab" bold, "cd" both and "ef" italic, so the RTF groups
// never have to overlap.
TEST(Rtf, Blocks) {
  using K = InlineKind;
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    std::string out;
  };
  const Case cases[] = {
      {"quoting", {Block::paragraph(InlineText(u"a{b}\\c"))}, "\\pard\\fs34 a\\{b\\}\\\\c\\par\n"},
      {"escapes",
       {Block::paragraph(InlineText(u"\u00E9\u2192\uFFFD\U0001D11E~\u007F"))},
       "\\pard\\fs34 \\u233?\\u8594?\\u-3?\\u-10188?\\u-8930?~\x7F\\par\n"},
      {"vanishing",
       {Block::paragraph(InlineText(u"a\r\uFFFCb\tc\u0001"))},
       "\\pard\\fs34 ab\\tab c\\u1?\\par\n"},
      {"overlap",
       {styled(u"abcdef", {make_run(K::bold, 0, 4), make_run(K::italic, 2, 6)})},
       "\\pard\\fs34 {\\b ab}{\\b\\i cd}{\\i ef}\\par\n"},
      {"link",
       {styled(u"a site", {make_run(K::link, 2, 6, u"x")})},
       "\\pard\\fs34 a {\\field{\\*\\fldinst{HYPERLINK \"x\"}}{\\fldrslt{\\ul\\cf1 site}}}\\par\n"},
      {"every word, in order",
       {styled(u"w", {make_run(K::code, 0, 1), make_run(K::strikethrough, 0, 1),
                      make_run(K::underline, 0, 1), make_run(K::italic, 0, 1),
                      make_run(K::bold, 0, 1)})},
       "\\pard\\fs34 {\\b\\i\\ul\\strike\\f1 w}\\par\n"},
      {"styled link, last link wins, URL escaped",
       {styled(u"ab", {make_run(K::link, 0, 2, u"u1"), make_run(K::bold, 0, 1),
                       make_run(K::autolink, -5, 9, u"h{\u00E9}")})},
       "\\pard\\fs34 {\\field{\\*\\fldinst{HYPERLINK \"h\\{\\u233?\\}\"}}{\\fldrslt{\\ul\\cf1\\b "
       "a}}}{\\field{\\*\\fldinst{HYPERLINK \"h\\{\\u233?\\}\"}}{\\fldrslt{\\ul\\cf1 b}}}\\par\n"},
      {"tags and attachments style nothing; reversed and outside runs neither",
       {styled(u"ab", {make_run(K::tag, 0, 2), make_run(K::attachment, 0, 2),
                       make_run(K::bold, 2, 0), make_run(K::italic, 5, 9)})},
       "\\pard\\fs34 ab\\par\n"},
      {"setext heading is level 1", {heading_with(2, true)}, "\\pard\\fs60\\b T\\b0\\fs34\\par\n"},
      {"heading levels",
       {heading_with(2, false), heading_with(3, false), heading_with(4, false),
        heading_with(5, false), heading_with(0, false), heading_with(9, false)},
       "\\pard\\fs44\\b T\\b0\\fs34\\par\n\\pard\\fs36\\b T\\b0\\fs34\\par\n"
       "\\pard\\fs34 T\\fs34\\par\n\\pard\\fs30 T\\fs34\\par\n"
       "\\pard\\fs26\\b T\\b0\\fs34\\par\n\\pard\\fs26 T\\fs34\\par\n"},
      {"numbering restarts after any other block",
       parse(u"1. a\n1. b\n- c\n1. d\n\n1. e\n[x] f\n[ ] g"),
       "\\pard\\li360\\fi-360\\fs34 1.\\tab a\\par\n\\pard\\li360\\fi-360\\fs34 2.\\tab b\\par\n"
       "\\pard\\li360\\fi-360\\fs34 \\u8226?\\tab c\\par\n"
       "\\pard\\li360\\fi-360\\fs34 1.\\tab d\\par\n\\pard\\par\n"
       "\\pard\\li360\\fi-360\\fs34 1.\\tab e\\par\n"
       "\\pard\\li360\\fi-360\\fs34 \\u9745?\\tab f\\par\n"
       "\\pard\\li360\\fi-360\\fs34 \\u9744?\\tab g\\par\n"},
      {"rule and quote",
       parse(u"---\n> q"),
       "\\pard\\brdrb\\brdrs\\brdrw10\\brsp20 \\par\n\\pard\\li720\\fs34 q\\par\n"},
      {"code keeps LF as a line, drops CR",
       {Block::code(u"a\r\n{b}", u"")},
       "\\pard\\f1\\fs26 a\\line \\{b\\}\\f0\\fs34\\par\n"},
      {"table as its Markdown",
       parse(u"| a | \u00E9 |\n| --- | --- |\n| c | d |\n\n"),
       "\\pard\\f1\\fs26 | a | \\u233? |\\line | --- | --- |\\line | c | d |\\f0\\fs34\\par\n"
       "\\pard\\par\n\\pard\\par\n"},
      {"only note embeds, untrimmed",
       {Block::embed(EmbedKind::chart, u"c", u"{}", {}), Block::embed(EmbedKind::math, u"m", u"x", {}),
        Block::embed(EmbedKind::code, u"k", u"y", {}), Block::embed(EmbedKind::table, u"t", u"z", {}),
        Block::embed(EmbedKind::note, u"n", u" a {b} ", {})},
       "\\pard\\fs34 [ a \\{b\\} ]\\par\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(body(c.blocks), c.out) << c.name;
  // A block of a kind outside the enum writes nothing at all, not even an empty paragraph.
  Block unknown;
  unknown.kind = static_cast<BlockKind>(42);
  EXPECT_EQ(body({unknown}), "");
}

// The rules read literally: every boundary, every segment, a scan of every run for each.
std::string slow_inline_rtf(const InlineText& text) {
  const auto length = static_cast<std::int32_t>(text.text.size());
  std::vector<std::int32_t> bounds = {0, length};
  for (const InlineRun& r : text.runs) {
    // Clamping turns a run from -5 to 9 over two units into the bounds 0 and 2. Reversed and empty
    // runs add their ends too, so they may split a segment although they style nothing.
    bounds.push_back(std::clamp(r.start, 0, length));
    bounds.push_back(std::clamp(r.end, 0, length));
  }
  std::sort(bounds.begin(), bounds.end());
  // Without this, equal bounds would yield empty segments. For an empty text only the single bound
  // 0 remains and the loop below does not run.
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  std::string out;
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    const std::int32_t a = bounds[k], b = bounds[k + 1];
    bool set[5] = {};
    const std::u16string* url = nullptr;
    for (const InlineRun& r : text.runs) {
      // No run starts or ends inside a segment, so a run covers it wholly or not at all. A
      // reversed or empty run can never pass this test, since a is less than b.
      if (r.start > a || r.end < b) continue;
      const auto kind = static_cast<int>(r.kind);
      // Kinds are taken by number: 0 to 4 are styles and 5 to 7 carry a URL, so reordering
      // InlineKind breaks this oracle. Other numbers, including the unknown kind that the random
      // texts contain, are ignored.
      if (kind >= 0 && kind <= 4) set[kind] = true;
      // Each later covering run overwrites the pointer, so the last link in run order wins.
      if (kind >= 5 && kind <= 7) url = &r.url;
    }
    std::string words;
    // The control words have a fixed order that differs from the enum's: underline, number 4,
    // comes before strikethrough and code.
    if (set[0]) words += "\\b";
    if (set[1]) words += "\\i";
    if (set[4]) words += "\\ul";
    if (set[2]) words += "\\strike";
    if (set[3]) words += "\\f1";
    std::string segment;
    rtf_escape(segment, std::u16string_view(text.text).substr(a, b - a));
    if (url) {
      std::string link;
      rtf_escape(link, *url);
      // The style words belong inside the field result, after the link's own underline and colour,
      // so that they apply to the visible text and not to the address.
      out += "{\\field{\\*\\fldinst{HYPERLINK \"" + link + "\"}}{\\fldrslt{\\ul\\cf1" + words +
             " " + segment + "}}}";
    } else if (!words.empty()) {
      out += "{" + words + " " + segment + "}";
    } else {
      out += segment;
    }
  }
  return out;
}

TEST(Rtf, InlineMatchesTheLiteralRulesOnRandomRuns) {
  // The seed is fixed and the engine's sequence is set by the C++ standard, so a failing case
  // number names the same text on the next run.
  std::mt19937 rng(20261213);
  for (int i = 0; i < 3000; ++i) {
    const InlineText text = wren::testing::random_inline_text(rng);
    std::string fast;
    inline_rtf(fast, text);
    ASSERT_EQ(fast, slow_inline_rtf(text)) << "case " << i << ": " << wren::to_utf8(text.text);
  }
}

TEST(RichCopy, SelectionFromAParagraphIntoAListOverATableEmbed) {
  Document document;
  document.blocks = parse(
      u"# Head\n"
      u"Intro **bold** text\n"
      u"```wrenfolio-table t1\n<table><tr><td>cell</td><script>evil()</script></tr></table>\n```\n"
      u"- first item\n"
      u"- second item\n"
      u"tail");
  const std::u16string all = editable_text(document);
  // Offsets count UTF-16 units of the editable text, not of the Markdown source, so the ** markers
  // do not shift them.
  const auto from = static_cast<std::int32_t>(all.find(u"bold"));
  // The search for "item" starts at "second", which skips the "item" of the first list entry.
  const auto to = static_cast<std::int32_t>(all.find(u"item", all.find(u"second")));
  const SelectionFormats formats = copy_selection_formats(document.blocks, from, to);
  const std::vector<Block> blocks = wren::core::edit::copy_range(document.blocks, from, to);
  // The four blocks are the rest of the paragraph, the table embed, the first item and the cut
  // second item. The heading and "tail" lie outside the selection.
  ASSERT_EQ(blocks.size(), 4u);

  EXPECT_EQ(formats.text, write_plain_text(blocks));
  EXPECT_TRUE(formats.text.starts_with(u"bold text\n")) << wren::to_utf8(formats.text);
  EXPECT_EQ(formats.markdown, wren::core::narrow(wren::core::dialect::to_markdown(blocks)));
  EXPECT_TRUE(formats.markdown.starts_with("**bold** text\n```wrenfolio-table t1\n"))
      << formats.markdown;
  EXPECT_TRUE(formats.markdown.ends_with("- second ")) << formats.markdown;
  EXPECT_EQ(formats.rtf, write_rtf(blocks));
  EXPECT_EQ(formats.html, write_html(blocks, {}));
  // The HTML is a complete page but has no note header. The embed keeps its cell text while the
  // script element goes, contents included.
  EXPECT_NE(formats.html.find("<!DOCTYPE html>"), std::string::npos);
  EXPECT_EQ(formats.html.find("class=\"header\""), std::string::npos);
  EXPECT_NE(formats.html.find("cell"), std::string::npos) << formats.html;
  EXPECT_EQ(formats.html.find("evil"), std::string::npos) << formats.html;
  EXPECT_EQ(formats.html.find("<script"), std::string::npos);

  // An empty selection gives empty Markdown rather than the block around the caret.
  EXPECT_EQ(copy_selection_formats(document.blocks, from, from).markdown, "");
}

// The note mixes spellings that a normalising serializer would change: "__" for bold, "*" as
// bullet, an indented "12.", a four-backtick fence with spaces around its language. Getting the
// exact text back shows that the blocks keep their source form through the copy.
TEST(RichCopy, WholeNoteGivesTheNoteBack) {
  const std::u16string note =
      u"Title\n===\n\n__bold__ and _it_ #tag [l](u) ![p](attachments/p.png)\n"
      u"* star\n  12. twelve\n[x] done\n>> deep\n````  py  \nx ``` y\n````\n"
      u"| a | b |\n| --- | --- |\n| c | d |\n\n```wrenfolio-note n1\nbody\n```\n***";
  Document document;
  document.blocks = parse(note);
  const auto length = static_cast<std::int32_t>(editable_text(document).size());
  const SelectionFormats formats = copy_selection_formats(document.blocks, 0, length);
  EXPECT_EQ(formats.markdown, wren::core::narrow(note));
  EXPECT_EQ(parse(wren::core::widen(formats.markdown)).size(), document.blocks.size());
}

}  // namespace
