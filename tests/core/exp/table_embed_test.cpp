/*
 * Checks how the HTML of an embedded table is made fit for export. A strict scan,
 * is_plain_table_markup, decides whether markup is plain; table_embed_html passes plain markup
 * through without its contenteditable attributes and rebuilds the rest into plain markup that
 * keeps the cell text. The tests cover both paths, the scan by itself, and the finished pages of
 * three exports. A last test feeds random broken markup and demands that the result passes the
 * scan.
 */
#include "core/exp/table_embed.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/dialect/parse.hpp"
#include "core/exp/html_page.hpp"
#include "core/exp/selection_formats.hpp"
#include "core/exp/textbundle.hpp"
#include "foundation/text.hpp"

namespace {

using namespace wren::core::exp;

using wren::core::narrow;

// What the table editor writes: a hidden header row, a cell styled in the editor, a code div
// with its space before ">", a line break and an entity.
constexpr std::u16string_view kEditorTable =
    u"<table  class=\"editor_table\"><thead style=\"display: none;\"><tr><th><div "
    u"class=\"editor_table_header\" contenteditable=\"true\">H &amp; 1</div></th><th><div "
    u"class=\"editor_table_header\" contenteditable=\"true\">H2</div></th></tr></thead><tbody>"
    u"<tr><td height=\"1px\" width=\"1px\"><div contenteditable=\"true\" "
    u"class=\"editor_table_cell\" "
    u"style=\"color: rgb(255, 0, 0); text-align: center;\" align=\"center\"><strong>a</strong>"
    u"<div style=\"background-color:lightgray\" >code</div><br></div></td><td height=\"1px\" "
    u"width=\"1px\"><div contenteditable=\"false\" class=\"editor_table_cell\">x<br/>y "
    u"<font face='Arial' color=\"#ff0000\">f</font></div></td></tr></tbody></table>";

// Only the attribute itself is cut, so the spaces on both sides of it stay. An output with tidied
// spacing would fail this comparison.
TEST(TableEmbed, TheEditorsTablePassesByteForByte) {
  ASSERT_TRUE(is_plain_table_markup(kEditorTable));
  const std::u16string out = table_embed_html(kEditorTable);
  EXPECT_EQ(out, replace_all(replace_all(kEditorTable, u"contenteditable=\"true\"", u""),
                             u"contenteditable=\"false\"", u""));
}

// Requires that the scan refuses the input, that each kept text survives, that no active content
// is left, and that the output passes the scan that its input failed.
void expect_rebuilt(std::u16string_view html, std::initializer_list<std::u16string_view> kept) {
  SCOPED_TRACE(narrow(html));
  EXPECT_FALSE(is_plain_table_markup(html));
  const std::u16string out = table_embed_html(html);
  SCOPED_TRACE(narrow(out));
  for (std::u16string_view text : kept)
    EXPECT_NE(out.find(text), std::u16string::npos) << narrow(text);
  std::u16string folded = out;
  // Folds ASCII capitals only, which is enough because the forbidden strings below are all ASCII
  // lower case.
  for (char16_t& u : folded) u = (u >= u'A' && u <= u'Z') ? static_cast<char16_t>(u + 32) : u;
  for (std::u16string_view bad :
       {u"<script", u"alert", u"onerror", u"onclick", u"<img", u"<iframe", u"<svg", u"url(",
        u"<!--", u"javascript", u"<a ", u"<style", u"contenteditable", u"@import", u"expression"})
    EXPECT_EQ(folded.find(bad), std::u16string::npos) << narrow(bad);
  EXPECT_TRUE(is_plain_table_markup(out));
}

// A tag that holds active content goes, but the cells around it stay. Harmless attributes are kept
// and normalised, so colspan=2 comes back as colspan="2", while title and event handlers are
// dropped.
TEST(TableEmbed, ActiveContentIsRebuiltAwayWithEveryCellText) {
  expect_rebuilt(u"<table><tr><td>c1</td><script>alert(1)</script><td>c2</td></tr></table>",
                 {u"<td>c1</td>", u"<td>c2</td>"});
  expect_rebuilt(
      u"<table><tr><td onclick=\"alert(1)\" class=\"k\">c1</td><td>c2<img src=x "
      u"onerror=alert(1)></td></tr></table>",
      {u"<td class=\"k\">c1</td>", u"<td>c2</td>"});
  expect_rebuilt(
      u"<table><tr><td>c1<iframe src=\"javascript:alert(1)\"></iframe></td>"
      u"<td><svg onload=alert(1)><circle/></svg>c2</td></tr></table>",
      {u"c1", u"c2"});
  expect_rebuilt(u"<table><tr><td class=unquoted>c1</td><td colspan=2>c2</td></tr></table>",
                 {u"<td class=\"unquoted\">c1</td>", u"<td colspan=\"2\">c2</td>"});
  expect_rebuilt(
      u"<table><tr><td>c1<!--</td></tr></table><img src=x onerror=alert(1)>--></td>"
      u"<td>c2</td></tr></table>",
      {u"c1", u"c2"});
  // A suspect style is dropped whole, not trimmed: "color:red" goes with the url beside it.
  // Disguised spellings count as well, since &#114; is "r" and the CSS escape \75 is "u", and both
  // spell "url(".
  expect_rebuilt(
      u"<table><tr><td style=\"background:URL(javascript:alert(1))\">c1</td>"
      u"<td style=\"color:red;background:u&#114;l(x)\">c2</td>"
      u"<td style=\"width:expression(alert(1))\">c3</td><td style=\"x:\\75rl(y)\">c4</td>"
      u"</tr></table>",
      {u"<td>c1</td>", u"<td>c2</td>", u"<td>c3</td>", u"<td>c4</td>"});
  expect_rebuilt(
      u"<style>@import 'x';</style><table><tr><td><a href=\"javascript:alert(1)\">c1</a>"
      u"</td><td contenteditable=\"true\" title=\"t\">c2 &lt;b&gt;</td></tr></table>",
      {u"<td>c1</td>", u"<td>c2 &lt;b&gt;</td>"});
}

// Taking contenteditable out of a style value must not join a url( that the scan saw apart.
TEST(TableEmbed, RemovingTheEditableAttributeCannotAssembleAUrl) {
  // Cutting the attribute text out of this value would join "ur" and "l(x)" into "url(x)",
  // although the input never contained "url(".
  const std::u16string html =
      u"<table><tr><td style='urcontenteditable=\"true\"l(x)'>c1</td></tr></table>";
  const std::u16string out = table_embed_html(html);
  EXPECT_EQ(out.find(u"url("), std::u16string::npos) << narrow(out);
  EXPECT_NE(out.find(u"c1"), std::u16string::npos);
}

// The image functions take a plain string as an address: a browser opening the page would
// fetch it, telling the sender the page was read.
TEST(TableEmbed, ImageFunctionsInStylesReachNoExportedPage) {
  for (std::u16string_view style :
       {u"background-image:image-set('http://x.test/a.png' 1x)",
        u"background:-webkit-image-set(\"http://x.test/a.png\" 1x)",
        u"background:image('http://x.test/a.png')",
        u"background:cross-fade('http://x.test/a.png', 'b.png', 50%)",
        u"background:element(#x)", u"font-family:'Remote Font'"}) {
    // Styles sit on the cell itself or on a div inside it, and both places must be covered.
    for (bool in_div : {false, true}) {
      // The style goes into a double-quoted attribute, so its own double quotes have to be written
      // as entities or they would end the value early.
      const std::u16string quoted = replace_all(style, u"\"", u"&quot;");
      const std::u16string cell =
          in_div ? u"<td><div style=\"" + quoted + u"\">c1</div></td>"
                 : u"<td style=\"" + quoted + u"\">c1</td>";
      const std::u16string markdown =
          u"```wrenfolio-table t1\n<table><tr>" + cell + u"<td>c2</td></tr></table>\n```\n";
      wren::core::dialect::Document document;
      document.blocks = wren::core::dialect::parse(markdown);
      Source source;
      source.blocks = document.blocks;
      const auto length = static_cast<std::int32_t>(editable_text(document).size());
      // The same table goes through three exports, to show that none of them gets round the
      // cleaning. Member 1 of the bundle is the HTML text, since info.json comes first.
      const std::pair<const char*, std::string> pages[] = {
          {"HTML", write_html(source.blocks, {})},
          {"TextBundle", textbundle(source, true).at(1).second},
          {"rich copy", copy_selection_formats(document.blocks, 0, length).html}};
      for (const auto& [what, page] : pages) {
        SCOPED_TRACE(std::string(what) + ": " + narrow(cell));
        // Both cell texts must still be there, so an export that simply dropped the table would
        // fail.
        EXPECT_NE(page.find("c1"), std::string::npos) << page;
        EXPECT_NE(page.find("c2"), std::string::npos) << page;
        // The whole page is searched, not just the table, so the word "image" in the page's own
        // stylesheet would fail this check too.
        for (const char* bad : {"x.test", "image", "cross-fade", "element(", "Remote"})
          EXPECT_EQ(page.find(bad), std::string::npos) << bad << "\n" << page;
      }
    }
  }
  // These go to the scan alone. Function names are matched in any letter case, and a quoted string
  // inside a style is refused even without a function around it.
  for (std::u16string_view html :
       {u"<td style=\"background:image-set('a.png' 1x)\">", u"<td style='a:IMAGE(\"b\")'>",
        u"<td style=\"a:-webkit-cross-fade(x, y, 1%)\">", u"<td style='a:\"b\"'>"})
    EXPECT_FALSE(is_plain_table_markup(html)) << narrow(html);
}

TEST(TableEmbed, TheScanRefusesWhatItCannotVouchFor) {
  // A refusal is not an error; it only sends the markup to the rebuild. The scan can therefore be
  // strict about form as well as content: it refuses a missing space between attributes, spaces
  // around "=", an unclosed quote, a bare "<", and entities or backslashes in a style.
  for (std::u16string_view html :
       {u"<table><tr><td title=\"x\">a</td></tr></table>", u"<td class=\"a\"style=\"b\">",
        u"<td class = \"a\">", u"<td class=\"a<b\">", u"<td class=\"a>", u"<td/onclick=x>",
        u"<td style=\"color:&#114;ed\">", u"<td style='a:b\\c'>", u"<table", u"<!-- x -->",
        u"a < b", u"</td class=\"x\">", u"<tablex>", u"<td style=\"@IMPORT x\">"})
    EXPECT_FALSE(is_plain_table_markup(html)) << narrow(html);
  // The accepted forms mark the other side of the line: empty input, a bare "&" or ">" in text, a
  // space before the closing ">", capital tag names, and a double quote inside a single-quoted
  // class.
  for (std::u16string_view html : {u"", u"plain & text > here", u"<br/>", u"<BR >", u"</td >",
                                   u"<td class='a\"b'>", u"<td style=\"color: rgb(1, 2, 3);\">"})
    EXPECT_TRUE(is_plain_table_markup(html)) << narrow(html);
}

// Any soup of table markup, active content and broken tags comes out as plain table markup
// once the style values (which the rebuild escapes, and may hold "&") are set aside.
TEST(TableEmbed, RandomSoupAlwaysComesOutPlain) {
  // Whole elements are mixed with lone brackets, quotes and comment marks, so that tags,
  // attributes and comments can open in one piece and be closed, or not, by another.
  const std::u16string_view pieces[] = {u"<table>",
                                        u"</table>",
                                        u"<tr>",
                                        u"<td>",
                                        u"</td>",
                                        u"<td style=\"a:&quot;b&quot;\">",
                                        u"<script>alert(1)</script>",
                                        u"<img src=x onerror=y>",
                                        u"<!--",
                                        u"-->",
                                        u"<",
                                        u">",
                                        u"text",
                                        u"&amp;",
                                        u"<svg>",
                                        u"</svg>",
                                        u"<td class=x>",
                                        u"<div contenteditable>",
                                        u"<a href='javascript:x'>",
                                        u"</a>",
                                        u"\"",
                                        u"'",
                                        u"<br>",
                                        u"<iframe>",
                                        u"<p onclick=1>"};
  std::mt19937 rng(35);
  for (int n = 0; n < 2000; ++n) {
    std::u16string html;
    // Each input joins 0 to 11 pieces, so the empty string is tried as well.
    for (int k = static_cast<int>(rng() % 12); k > 0; --k)
      html += pieces[rng() % std::size(pieces)];
    std::u16string out = table_embed_html(html);
    // The opening text is 8 units long, so the search from at + 8 finds the closing quote and not
    // the opening one. Each pass removes one attribute, which is what ends the loop.
    for (std::size_t at; (at = out.find(u" style=\"")) != std::u16string::npos;)
      out.erase(at, out.find(u'"', at + 8) + 1 - at);
    ASSERT_TRUE(is_plain_table_markup(out)) << narrow(html) << "\n -> " << narrow(out);
  }
}

}  // namespace
