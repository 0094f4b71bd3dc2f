/*
 * Pins down, byte for byte, the HTML page that notes are exported to. Most tests parse a piece of
 * markdown, write the page and compare the part inside the container; others hand hand-made blocks
 * or inline runs straight to the writer. Options carry title, colour, attachment mode and the
 * callbacks that supply images and links. One test sends a page back through the HTML importer,
 * and another compares the inline writer with a slow second implementation kept here. The tests
 * share no state except the process locale, which one of them changes and puts back.
 */
#include "core/exp/html_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <random>

#include "core/dialect/parse.hpp"
#include "core/exp/test_blocks.hpp"
#include "core/html/writer.hpp"
#include "foundation/ids.hpp"
#include "foundation/text.hpp"

namespace {

using namespace wren::core::exp;
using namespace wren::core::dialect;
using wren::testing::make_run;

// Start of every expected page, up to the title element. The frame test appends title, style sheet
// and body to it, so a change to the doctype or the charset line shows up there.
const std::string kHead =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
    "charset=UTF-8\">\n";

using wren::core::narrow;

// The expected pages are built from the same style_sheet() that the writer uses, so they still
// match after the sheet is edited. The size and hash in TheStyleSheetIsFixed are what catch such
// an edit.
std::string sheet() { return narrow(style_sheet()); }

// The page's blocks: what follows the container's start tag, up to its end tag.
std::string page_body(const std::string& page) {
  // The page must hold the container's start tag and the closing pair. The newline belongs to the
  // marker, so an empty note gives an empty string. The end is searched from the back, so div tags
  // inside a table embed do not cut the body short.
  const std::string open = "<div class=\"container\">\n";
  const std::size_t from = page.find(open) + open.size();
  return page.substr(from, page.rfind("</div></body>") - from);
}

std::string blocks_html(std::u16string_view markdown, const HtmlOptions& options = {}) {
  return page_body(write_html(parse(markdown), options));
}

// Any deliberate change to the style sheet has to update both numbers: the length in bytes and the
// SHA-256 of its text.
TEST(HtmlPage, TheStyleSheetIsFixed) {
  EXPECT_EQ(sheet().size(), 1066u);
  EXPECT_EQ(wren::core::to_hex(wren::core::sha256(sheet())),
            "1d57d55b9688e2c935d07df1be24294cc918e68f3933bfeab63502db3110015e");
}

TEST(HtmlPage, FrameWithAndWithoutTitleAndColour) {
  const std::string tail = "</div></body>\n</html>\n";
  EXPECT_EQ(write_html({}, {}), kHead + "<title></title>\n<style>" + sheet() +
                                    "</style></head>\n<body><div class=\"container\">\n" + tail);
  HtmlOptions titled;
  // Holds the characters that have to be escaped. A title alone fills the title element but gives
  // no header in the body.
  titled.title = u"A <b> & \"c\"";
  EXPECT_EQ(write_html({}, titled),
            kHead + "<title>A &lt;b&gt; &amp; &quot;c&quot;</title>\n<style>" + sheet() +
                "</style></head>\n<body><div class=\"container\">\n" + tail);

  HtmlOptions coloured;
  coloured.color = Rgb{1.0, 0.5, 0.0};
  // Channels are scaled by 255 and cut, not rounded: 0.5 gives 127.5 and is written as 127. The
  // rule is appended after the fixed sheet, inside the same style element.
  const std::string rule = "\na { color: rgba(255,127,0,1.0);}";
  EXPECT_EQ(write_html({}, coloured), kHead + "<title></title>\n<style>" + sheet() + rule +
                                          "</style></head>\n<body><div class=\"container\">\n" +
                                          tail);
  // The coloured header appears when title and colour are both set; the two cases above, with one
  // of them each, expect a body without it.
  coloured.title = u"T";
  EXPECT_EQ(write_html({}, coloured),
            kHead + "<title>T</title>\n<style>" + sheet() + rule +
                "</style></head>\n<body><div class=\"header\" style=\"background-color: "
                "rgba(255,127,0,1.0);\">T</div><div class=\"container\">\n" +
                tail);
}

TEST(HtmlPage, ColourTextIgnoresTheProcessLocale) {
  // A null argument asks for the current locale without changing it. The name is copied into a
  // string because a later setlocale call may overwrite the buffer it returns.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  // A failed call leaves the locale as it was, so nothing needs restoring before the skip.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  char probe[8];
  std::snprintf(probe, sizeof probe, "%.1f", 1.0);
  HtmlOptions options;
  // The channels become 51, 102 and 153, which look the same in any locale. The alpha is the part
  // at risk: formatted under the German locale it would read "1,0" and break the CSS.
  options.color = Rgb{0.2, 0.4, 0.6};
  const std::string page = write_html({}, options);
  // Restored before the assertions, since a failing ASSERT leaves the function at once and later
  // tests in the process would then run with the German decimal comma.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_STREQ(probe, "1,0");  // the locale is really in force
  EXPECT_NE(page.find("rgba(51,102,153,1.0)"), std::string::npos);
}

TEST(HtmlPage, WritesEachBlockKind) {
  struct Case {
    std::u16string_view markdown;
    std::string html;
  };
  // Points that are easy to miss: empty markdown still gives one blank paragraph; a line of dashes
  // under text gives both an h1 and a rule; list numbers lose their dot. Neighbouring quote lines
  // share one blockquote, while a paragraph between them makes two. Each code line becomes its own
  // paragraph, with a br for a blank one. Chart and math embeds without a picture fall back to a
  // placeholder, and a note embed shows its trimmed, escaped text in brackets.
  const Case cases[] = {
      {u"", "<p><br></p>\n"},
      {u"a <b>", "<p>a &lt;b&gt;</p>\n"},
      {u"## Two", "<h2>Two</h2>\n"},
      {u"Three\n---", "<h1>Three</h1>\n<hr>\n"},
      {u"***", "<hr>\n"},
      {u"- a\n1. b\n2. c\n\n1. d",
       "<p>-<span class=\"Apple-converted-space\">&nbsp;</span>a</p>\n"
       "<p>1<span class=\"Apple-converted-space\">&nbsp;</span>b</p>\n"
       "<p>2<span class=\"Apple-converted-space\">&nbsp;</span>c</p>\n<p><br></p>\n"
       "<p>1<span class=\"Apple-converted-space\">&nbsp;</span>d</p>\n"},
      {u"[x] a\n[ ] b",
       "<p><input type=\"checkbox\" checked><span "
       "class=\"Apple-converted-space\">&nbsp;</span>a</p>\n"
       "<p><input type=\"checkbox\"><span class=\"Apple-converted-space\">&nbsp;</span>b</p>\n"},
      {u"> a\n> b\n> c",
       "<blockquote type=\"cite\" "
       "class=\"strike_quote\"><p>a</p><p>b</p><p>c</p></blockquote><br>\n"},
      {u"> a\np\n> b",
       "<blockquote type=\"cite\" class=\"strike_quote\"><p>a</p></blockquote><br>\n<p>p</p>\n"
       "<blockquote type=\"cite\" class=\"strike_quote\"><p>b</p></blockquote><br>\n"},
      {u"```\na\n\n<b>\n```",
       "<blockquote "
       "class=\"strike_code_block\"><p>a</p><p><br></p><p>&lt;b&gt;</p></blockquote><br>\n"},
      {u"```wrenfolio-chart c1\n{}\n```", "<p>[chart]</p>\n"},
      {u"```wrenfolio-math m1\nx\n```", "<p>[math]</p>\n"},
      {u"```wrenfolio-note n1\n  a<b \n```", "<p>[a&lt;b]</p>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(blocks_html(c.markdown), c.html) << narrow(c.markdown);
}

TEST(HtmlPage, Tables) {
  // The second body row has no cells and must come out as an empty tr; rows are not padded to the
  // header's width.
  Block t = wren::testing::table_block({u"a", u"b"}, {{u"1", u"<2>"}, {}});
  // Makes the second header's text bold, to show that cell text goes through the inline writer and
  // not just through escaping.
  t.header_cells()[1].content.runs = {make_run(InlineKind::bold, 0, 1)};
  EXPECT_EQ(page_body(write_html({t}, {})),
            "<table class=\"editor_table\"><thead><tr><th class=\"editor_table_header\">a</th>"
            "<th class=\"editor_table_header\"><b>b</b></th></tr></thead><tbody><tr>"
            "<td class=\"editor_table_cell\">1</td><td class=\"editor_table_cell\">&lt;2&gt;</td>"
            "</tr><tr></tr></tbody></table>\n");
}

// The program reads back what it writes: the page shows a cell's "\|" as the pipe it stands
// for, and the page opened again gives the cells byte for byte, trip after trip.
TEST(HtmlPage, PipeCellsReadBackAsTheyWereAtEveryTrip) {
  // Each cell's text without the spaces around it; the empty ones outer pipes split off go.
  auto cells = [](std::u16string_view markdown) {
    // Takes its argument by value and strips only spaces, so a backslash or a tab inside a cell
    // would still show up as a difference.
    auto trim = [](std::u16string t) {
      while (!t.empty() && t.front() == u' ') t.erase(t.begin());
      while (!t.empty() && t.back() == u' ') t.pop_back();
      return t;
    };
    std::vector<std::u16string> texts;
    for (const Block& block : parse(markdown)) {
      if (block.kind != wren::core::dialect::BlockKind::table) continue;
      for (const auto& cell : block.header_cells()) texts.push_back(trim(cell.content.text));
      for (const auto& row : block.rows())
        for (const auto& cell : row) texts.push_back(trim(cell.content.text));
    }
    // Dropping empty texts lets tables with and without outer pipes compare equal, at the price
    // that an extra empty cell goes unnoticed here.
    std::erase(texts, u"");
    return texts;
  };
  // In the C++ literal "\\|" is the two characters \| of the note. A bare pipe would split "ls |
  // wc" into two cells.
  std::u16string markdown = u"| cmd | what |\n| --- | --- |\n| ls \\| wc | a \\| b |\n";
  const std::vector<std::u16string> want = {u"cmd", u"what", u"ls \\| wc", u"a \\| b"};
  // Checks the parser alone first: a cell's text keeps its backslash. Without this, a failure
  // below could not be put down to the round trip.
  ASSERT_EQ(cells(markdown), want);
  // The second trip starts from the markdown the first one produced, so a backslash that is
  // doubled or lost on the way back shows up even if one pass happens to look right.
  for (int trip = 1; trip <= 2; ++trip) {
    SCOPED_TRACE(trip);
    const std::string page = write_html(parse(markdown), {});
    EXPECT_NE(page.find(">ls | wc<"), std::string::npos) << page_body(page);
    markdown = wren::core::html::to_markdown(wren::core::widen(page)).markdown;
    EXPECT_EQ(cells(markdown), want) << wren::core::narrow(markdown);
  }
}

TEST(HtmlPage, SnapshotsAndTableEmbeds) {
  HtmlOptions options;
  // Only c1 has a picture. An empty result for c2 must lead to the placeholder and not to an img
  // with no data.
  options.web_snapshot_base64 = [](const Block& b) -> std::optional<std::string> {
    if (b.embed_name() == u"c1") return "iVBO";
    return std::nullopt;
  };
  EXPECT_EQ(blocks_html(u"```wrenfolio-chart c1\n{}\n```\n```wrenfolio-chart c2\n{}\n```", options),
            "<p><img src=\"data:image/png;base64,iVBO\" /></p>\n<p>[chart]</p>\n");
  // A table embed's markup is copied as it stands, apart from the contenteditable attributes,
  // which go whatever their value. The space before each one stays behind, hence the two spaces in
  // the first div and "<div >" in the second. The double space after "<table" was there from the
  // start.
  const std::vector<Block> embed = {Block::embed(
      EmbedKind::table, u"t1",
      u"<table  class=\"editor_table\"><tbody><tr><td><div contenteditable=\"true\" "
      u"class=\"editor_table_cell\">x</div></td><td><div contenteditable=\"false\">y</div></td>"
      u"</tr></tbody></table>",
      {})};
  EXPECT_EQ(
      page_body(write_html(embed, {})),
      "<table  class=\"editor_table\"><tbody><tr><td><div  class=\"editor_table_cell\">x</div>"
      "</td><td><div >y</div></td></tr></tbody></table>\n");
}

TEST(InlineHtml, TagsFollowRunBoundariesWithoutRenesting) {
  InlineText t(u"abcdefgh");
  // Bold covers 0 to 5 and italic 3 to 8. Bold closes at 5 while italic is still open, so the tags
  // overlap; the writer does not split italic to make them nest.
  t.runs = {make_run(InlineKind::bold, 0, 5), make_run(InlineKind::italic, 3, 8)};
  EXPECT_EQ(inline_html(t, {}), u"<b>abc<i>de</b>fgh</i>");
  // At position 0 the longest run opens first, so bold comes before code and strikethrough, which
  // tie and keep run order. The tag run has no markup on this page, and the empty run (3 to 3) and
  // the reversed one (5 to 2) are dropped.
  t.runs = {make_run(InlineKind::bold, 0, 8),          make_run(InlineKind::code, 0, 3),
            make_run(InlineKind::strikethrough, 0, 3), make_run(InlineKind::tag, 0, 8),
            make_run(InlineKind::underline, 3, 3),     make_run(InlineKind::italic, 5, 2)};
  // Ties close in run order too, so code closes before strike here.
  EXPECT_EQ(inline_html(t, {}), u"<b><code><s>abc</code></s>defgh</b>");
}

// The scheme has to be recognised in spite of mixed case, a leading space or control character,
// and a tab in the middle. The anchor itself stays, without href, so the text is unchanged.
TEST(InlineHtml, ScriptLinksLoseTheirHref) {
  InlineText t(u"abc");
  for (std::u16string url :
       {u"javascript:alert(1)", u" JaVa\tScript:alert(1)", u"\x01javascript:x"}) {
    t.runs = {make_run(InlineKind::link, 0, 3, url)};
    EXPECT_EQ(inline_html(t, {}), u"<a>abc</a>") << narrow(url);
  }
  // Image runs become plain links too, with quotes and ampersands escaped in the href. "java"
  // merely begins like the scheme and keeps its href.
  t.runs = {make_run(InlineKind::image, 0, 1, u"https://e.com/?a=\"b\"&c"),
            make_run(InlineKind::autolink, 1, 2, u"java")};
  EXPECT_EQ(inline_html(t, {}),
            u"<a href=\"https://e.com/?a=&quot;b&quot;&amp;c\">a</a><a href=\"java\">b</a>c");
}

TEST(InlineHtml, AttachmentsByMode) {
  const std::u16string obj(1, kObjectChar);
  // The text is a, object, b, object, with the attachment runs sitting exactly on units 1 and 3.
  InlineText t(u"a" + obj + u"b" + obj);
  InlineRun image = make_run(InlineKind::attachment, 1, 2);
  image.attachment = AttachmentRef::image(u"pic", u"attachments/p.png");
  InlineRun file = make_run(InlineKind::attachment, 3, 4);
  file.attachment = AttachmentRef::file(u"Report <1>", u"attachments/r.pdf");
  t.runs = {image, file};
  HtmlOptions options;
  // The address holds quotes to show that what the callback returns is escaped before it goes into
  // an attribute.
  options.attachment_src = [](const AttachmentRef& ref) -> std::optional<std::u16string> {
    return u"assets/" + ref.stem() + u"?x=\"1\"";
  };
  EXPECT_EQ(inline_html(t, options), u"ab");  // mode none: not even the U+FFFC
  options.attachment_mode = HtmlAttachmentMode::images;
  EXPECT_EQ(inline_html(t, options), u"a<img src=\"assets/p?x=&quot;1&quot;\" />b");
  options.attachment_mode = HtmlAttachmentMode::images_and_files;
  EXPECT_EQ(inline_html(t, options),
            u"a<img src=\"assets/p?x=&quot;1&quot;\" />b"
            u"<a href=\"assets/r?x=&quot;1&quot;\" />Report &lt;1&gt;</a>");
  // With no address to point to, an attachment disappears even in the mode that allows both kinds,
  // and its object character goes with it.
  options.attachment_src = [](const AttachmentRef&) -> std::optional<std::u16string> {
    return std::nullopt;
  };
  EXPECT_EQ(inline_html(t, options), u"ab");
  // An object character that no attachment run covers is text like any other.
  t.runs.clear();
  EXPECT_EQ(inline_html(t, options), t.text);
}

// End tags for the slow version below. Kinds without markup fall to the default and add nothing.
std::u16string close_of(InlineKind kind) {
  switch (kind) {
    case InlineKind::bold: return u"</b>";
    case InlineKind::italic: return u"</i>";
    case InlineKind::strikethrough: return u"</s>";
    case InlineKind::code: return u"</code>";
    case InlineKind::underline: return u"</u>";
    case InlineKind::link:
    case InlineKind::image:
    case InlineKind::autolink: return u"</a>";
    default: return u"";
  }
}

// The rules read literally: at every position, scan every run.
std::u16string literal_inline_html(const InlineText& t, const HtmlOptions& options) {
  // This version shares open_tag, attachment_html and html_escape with the code under test. It
  // therefore checks where tags go and in what order, while their wording is left to the fixed
  // cases above.
  const auto length = static_cast<std::int32_t>(t.text.size());
  struct Styled {
    std::int32_t start, end;
    const InlineRun* run;
  };
  std::vector<Styled> styled;
  std::vector<const InlineRun*> attachments;
  for (const InlineRun& r : t.runs) {
    if (r.kind == InlineKind::tag || r.end < r.start) continue;
    if (r.kind == InlineKind::attachment) {
      attachments.push_back(&r);
      continue;
    }
    // Cuts runs to the text: with length 5, a run from 3 to 9 becomes 3 to 5. One lying wholly
    // outside ends up empty and is dropped by the next check, as is a run that was empty from the
    // start.
    Styled s{std::clamp(r.start, 0, length), std::clamp(r.end, 0, length), &r};
    if (s.start < s.end) styled.push_back(s);
  }
  std::u16string out;
  // Goes one step past the last unit, because runs that reach the end of the text close there.
  for (std::int32_t p = 0; p <= length; ++p) {
    std::vector<Styled> closing, opening;
    for (const Styled& s : styled) {
      if (s.end == p) closing.push_back(s);
      if (s.start == p) opening.push_back(s);
    }
    // The run that started last closes first, and at equal starts run order decides. That needs a
    // stable sort; a plain one could swap the ties and differ from the writer.
    std::stable_sort(closing.begin(), closing.end(),
                     [](auto& a, auto& b) { return a.start > b.start; });
    std::stable_sort(opening.begin(), opening.end(),
                     [](auto& a, auto& b) { return a.end > b.end; });
    // Closing before opening keeps a run that ends at p from enclosing one that begins there.
    for (const Styled& s : closing) out += close_of(s.run->kind);
    for (const Styled& s : opening) out += open_tag(*s.run);
    if (p == length) break;
    const InlineRun* first = nullptr;
    // If several attachment runs start at the same unit, the first in run order wins.
    for (const InlineRun* a : attachments)
      if (a->start == p) {
        first = a;
        break;
      }
    const char16_t unit = t.text[static_cast<std::size_t>(p)];
    // The run must carry an attachment and sit on an object character. Failing either, the unit is
    // written as ordinary escaped text.
    if (first && first->attachment && unit == kObjectChar)
      out += attachment_html(*first->attachment, options);
    else
      out += html_escape(std::u16string(1, unit));
  }
  return out;
}

TEST(InlineHtml, AgreesWithTheLiteralRulesOnRandomRuns) {
  HtmlOptions options;
  options.attachment_src = [](const AttachmentRef& ref) -> std::optional<std::u16string> {
    if (ref.kind == AttachmentKind::file) return u"f";
    return u"i";
  };
  // The fixed seed makes a reported case number repeatable. Another seed, or another order of
  // draws, gives different cases.
  std::mt19937 rng(1213);
  for (int n = 0; n < 3000; ++n) {
    const InlineText t = wren::testing::random_inline_text(rng);
    // Cycles through the three modes, a thousand cases each. The cast relies on the enum values
    // being 0, 1 and 2.
    options.attachment_mode = static_cast<HtmlAttachmentMode>(n % 3);
    ASSERT_EQ(inline_html(t, options), literal_inline_html(t, options)) << "case " << n;
  }
}

TEST(ReplaceAll, ContinuesAfterTheInsertedText) {
  // The search has to go on behind the inserted "aa". Starting again at its first character would
  // find "a" each time and never finish.
  EXPECT_EQ(replace_all(u"aaa", u"a", u"aa"), u"aaaaaa");
  EXPECT_EQ(replace_all(u"xabyab", u"ab", u""), u"xy");
  EXPECT_EQ(replace_all(u"none", u"zz", u"q"), u"none");
}

TEST(HtmlPage, LoneSurrogatesBecomeReplacementCharacters) {
  // The literal is split because a hex escape takes every hex digit that follows, and "b" is one.
  // The lone surrogate must come out as U+FFFD, in UTF-8 the bytes EF BF BD.
  const std::string page = write_html({Block::paragraph(InlineText(std::u16string(u"a\xD800"
                                                                                  u"b")))},
                                      {});
  EXPECT_NE(page.find("<p>a\xEF\xBF\xBD"
                      "b</p>"),
            std::string::npos);
}

}  // namespace
