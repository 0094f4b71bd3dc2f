/*
 * Checks the OpenDocument text export at two levels. Some tests write a whole package from
 * markdown and take its members apart; others call the content, text and style functions directly
 * with hand-made runs. Two kinds of state run through the code under test: a space state, which
 * decides how the next space is written, and a style table, which names each distinct set of text
 * properties on first use. Expected XML is compared as exact text, so attribute order matters.
 */
#include "core/exp/odt.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/dialect/parse.hpp"
#include "core/exp/test_blocks.hpp"
#include "core/exp/zip_members.hpp"
#include "foundation/text.hpp"

namespace {

using namespace wren::core::exp;
using namespace wren::core::dialect;
using wren::testing::plain_run;

// 39 bytes long, the length the mimetype test relies on when it cuts the raw package.
constexpr char kMediaType[] = "application/vnd.oasis.opendocument.text";

// The kind numbers as the tests below use them: 0 standard text, 1 heading, 2 list item, 3 quote,
// 4 code.
FlatBlock paragraph(std::vector<FlatRun> runs, std::int32_t kind = 0) {
  FlatBlock p;
  p.kind = kind;
  p.runs = std::move(runs);
  return p;
}

std::string write(std::u16string_view markdown, std::u16string title = u"T",
                  std::optional<Rgb> color = {}) {
  Source source;
  if (!markdown.empty()) source.blocks = parse(markdown);  // "": a note without blocks
  source.title = std::move(title);
  source.color = color;
  return write_odt(source);
}

// Takes the first opening marker and the last closing one, so the text between may hold tags of
// its own. If a marker is missing, the readable result makes the comparison fail with a clear
// message, where substr would throw or cut in the wrong place.
std::string between(const std::string& xml, const std::string& open, const std::string& close) {
  const std::size_t from = xml.find(open), to = xml.rfind(close);
  if (from == std::string::npos || to == std::string::npos) return "(missing " + open + ")";
  return xml.substr(from + open.size(), to - from - open.size());
}

std::string odt_body(const std::string& content) {
  return between(content, "<office:text>", "</office:text>");
}
std::string automatic_styles(const std::string& content) {
  return between(content, "<office:automatic-styles>", "</office:automatic-styles>");
}

// A reader can recognise the format from the first bytes alone, but only if this member comes
// first, uncompressed and without an extra field. The test therefore looks at raw offsets and not
// just at the unpacked members.
TEST(Odt, MimetypeIsTheFirstMemberStoredWithNothingAround) {
  const std::string zip = write(u"a");
  // The local header: method at 8, name length at 26, extra length at 28, name at 30.
  ASSERT_GT(zip.size(), 30u + 8 + 39);
  EXPECT_EQ(zip.substr(0, 4), "PK\3\4");
  // Method 0 means stored. The explicit length is needed, since a string made from the bare
  // literal would end at the first zero byte.
  EXPECT_EQ(zip.substr(8, 2), std::string("\0\0", 2));
  // Two little-endian 16-bit numbers: a name of 8 bytes and an extra field of 0. The content thus
  // begins at 30 + 8 = 38, where the media type is read below.
  EXPECT_EQ(zip.substr(26, 4), std::string("\x08\0\0\0", 4));
  EXPECT_EQ(zip.substr(30, 8), "mimetype");
  EXPECT_EQ(zip.substr(38, 39), kMediaType);
  const auto m = wren::testing::zip_members(zip);
  EXPECT_EQ(m.names, (std::vector<std::string>{"mimetype", "META-INF/manifest.xml", "meta.xml",
                                               "styles.xml", "content.xml"}));
  EXPECT_EQ(m.bytes.at("mimetype"), kMediaType);
  for (const auto& [name, bytes] : m.bytes) {
    if (name == "mimetype") continue;
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix. The final "<" makes sure markup follows the declaration directly.
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<", 0), 0u) << name;
  }
}

TEST(Odt, MetaHoldsTheEscapedTitleAndTheGenerator) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-meta "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" office:version=\"1.2\">"
      "<office:meta><dc:title>";
  const std::string tail =
      "</dc:title><meta:generator>Wrenfolio</meta:generator></office:meta>"
      "</office:document-meta>";
  EXPECT_EQ(wren::testing::zip_members(write(u"", u"<a & \"b\">")).bytes.at("meta.xml"),
            head + "&lt;a &amp; &quot;b&quot;&gt;" + tail);
  // An empty title keeps its element; dc:title is written with nothing in it.
  EXPECT_EQ(wren::testing::zip_members(write(u"", u"")).bytes.at("meta.xml"), head + tail);
}

TEST(Odt, EmptyNoteHasNoStylesAndNoParagraphs) {
  // Compares the whole member, so adding or reordering a namespace declaration breaks this test
  // even though no paragraph is involved.
  const std::string content = wren::testing::zip_members(write(u"")).bytes.at("content.xml");
  EXPECT_EQ(content,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
            "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
            "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
            "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
            "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
            "xmlns:xlink=\"http://www.w3.org/1999/xlink\" office:version=\"1.2\">"
            "<office:automatic-styles></office:automatic-styles><office:body><office:text>"
            "</office:text></office:body></office:document-content>");
}

// Runs of spaces: a plain space and text:s for the rest, except where a plain space would be
// lost (paragraph start, after a plain space), which gets one text:s for all of them.
TEST(Odt, SpacesSurviveWhiteSpaceCollapsing) {
  struct Case {
    std::u16string text;
    std::string xml;
  };
  // In "a   b" the first space is written plainly and the other two become one element with count
  // 2. At the start of a paragraph a plain space would be lost, so "  two" puts both in the
  // element. After a tab or line break a plain space is kept. A carriage return is dropped and
  // leaves the state alone, so "\r  b" still counts as a paragraph start.
  const Case cases[] = {
      {u"a b", "a b"},
      {u"a   b", "a <text:s text:c=\"2\"/>b"},
      {u"a  \tb", "a <text:s text:c=\"1\"/><text:tab/>b"},
      {u"a \nb", "a <text:line-break/>b"},
      {u"  two", "<text:s text:c=\"2\"/>two"},
      {u" one", "<text:s text:c=\"1\"/>one"},
      {u"    four", "<text:s text:c=\"4\"/>four"},
      {u"end  ", "end <text:s text:c=\"1\"/>"},
      {u"   ", "<text:s text:c=\"3\"/>"},
      {u"x\t  y", "x<text:tab/> <text:s text:c=\"1\"/>y"},
      {u"x\n  y", "x<text:line-break/> <text:s text:c=\"1\"/>y"},
      {u"\t \t", "<text:tab/> <text:tab/>"},
      {u"a<&>\"'\r", "a&lt;&amp;&gt;&quot;'"},
      {u"\r  b", "<text:s text:c=\"2\"/>b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wren::core::narrow(c.text));
    // A fresh state stands for the start of a paragraph; reusing one across cases would change how
    // leading spaces are written.
    OdtTextState state;
    EXPECT_EQ(odt_text(plain_run(c.text), state), c.xml);
  }
}

TEST(Odt, SpaceStateCarriesAcrossRunsAndSpans) {
  FlatRun bold = plain_run(u"a ");
  bold.bold = true;
  // The bold run ends in a plain space, so the space opening the next run must become an element
  // although a span ends between them. In the second paragraph the run begins after a letter, so
  // its first space stays plain and the other is counted. The third shows that a tab at the end of
  // a run also carries over.
  const std::string content = odt_content_xml(
      {paragraph({bold, plain_run(u" b")}), paragraph({plain_run(u"a"), plain_run(u"  b")}),
       paragraph({plain_run(u"a\t"), plain_run(u" b")})},
      "F5C400");
  EXPECT_EQ(odt_body(content),
            "<text:p text:style-name=\"Standard\"><text:span text:style-name=\"T1\">a "
            "</text:span><text:s text:c=\"1\"/>b</text:p>"
            "<text:p text:style-name=\"Standard\">a <text:s text:c=\"1\"/>b</text:p>"
            "<text:p text:style-name=\"Standard\">a<text:tab/> b</text:p>");
}

TEST(Odt, StylesAreSharedNamedByFirstUseAndSortedByPropertyText) {
  FlatRun bold = plain_run(u"b"), italic = plain_run(u"i");
  bold.bold = true;
  italic.italic = true;
  // Bold appears in both paragraphs but gets one style. It is met first and becomes T1, yet T2 is
  // listed first, because the table is ordered by property text and "font-style" sorts before
  // "font-weight".
  const std::string content =
      odt_content_xml({paragraph({bold}), paragraph({bold, italic})}, "F5C400");
  EXPECT_EQ(automatic_styles(content),
            "<style:style style:name=\"T2\" style:family=\"text\"><style:text-properties "
            "fo:font-style=\"italic\"/></style:style>"
            "<style:style style:name=\"T1\" style:family=\"text\"><style:text-properties "
            "fo:font-weight=\"bold\"/></style:style>");
  EXPECT_EQ(odt_body(content),
            "<text:p text:style-name=\"Standard\"><text:span text:style-name=\"T1\">b</text:span>"
            "</text:p><text:p text:style-name=\"Standard\"><text:span text:style-name=\"T1\">b"
            "</text:span><text:span text:style-name=\"T2\">i</text:span></text:p>");
}

TEST(Odt, PropertyTextInOrder) {
  FlatRun all = plain_run(u"x");
  // The run is both underlined and a link, and either asks for an underline; the expected text has
  // it once. It also has two claims on the colour: the accent for links and tags, and grey for
  // checked items, where grey wins. The code background stays in both cases.
  all.bold = all.italic = all.strike = all.underline = all.code = all.tag = true;
  all.link = u"https://e.com";
  FlatRun tag = plain_run(u"#t");
  tag.tag = true;
  const std::string underline =
      " style:text-underline-style=\"solid\" style:text-underline-width=\"auto\""
      " style:text-underline-color=\"font-color\"";
  struct Case {
    FlatRun run;
    bool checked;
    std::string props;
  };
  const Case cases[] = {
      {plain_run(u"x"), false, ""},
      {all, false,
       " fo:font-weight=\"bold\" fo:font-style=\"italic\" style:text-line-through-style=\"solid\"" +
           underline + " fo:color=\"#FF0000\" fo:background-color=\"#D4D4D4\""},
      {all, true,
       " fo:font-weight=\"bold\" fo:font-style=\"italic\" style:text-line-through-style=\"solid\"" +
           underline + " fo:color=\"#A3A3A3\" fo:background-color=\"#D4D4D4\""},
      {tag, false, " fo:color=\"#FF0000\""},
      {plain_run(u"[x] "), true, " fo:color=\"#A3A3A3\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.props);
    // A new table for each case, so the first style made is T1 whatever ran before.
    OdtStyleTable styles;
    const std::string name = odt_span_style(c.run, c.checked, styles, "FF0000");
    // A run without properties gets an empty name and leaves the table untouched, which is how
    // plain text ends up without a span.
    if (c.props.empty()) {
      EXPECT_EQ(name, "");
      EXPECT_TRUE(styles.empty());
    } else {
      EXPECT_EQ(name, "T1");
      ASSERT_EQ(styles.size(), 1u);
      EXPECT_EQ(styles.begin()->first, c.props);
    }
  }
}

TEST(Odt, LinkEnclosesTheSpanAndCheckedItemsAreGrey) {
  const std::string content =
      wren::testing::zip_members(
          write(u"[l](https://e.com/?a&b)\n[x] done [m](https://f.org)", u"T", Rgb{1, 0, 0}))
          .bytes.at("content.xml");
  const std::string underline =
      " style:text-underline-style=\"solid\" style:text-underline-width=\"auto\""
      " style:text-underline-color=\"font-color\"";
  // Names follow first use: T1 the link, T2 the grey text, T3 the grey link. The listing follows
  // the property text: " fo:color" comes before " style:", and the two link styles differ only in
  // colour, where #A3A3A3 sorts before #FF0000.
  EXPECT_EQ(automatic_styles(content),
            "<style:style style:name=\"T2\" style:family=\"text\"><style:text-properties "
            "fo:color=\"#A3A3A3\"/></style:style>"
            "<style:style style:name=\"T3\" style:family=\"text\"><style:text-properties" +
                underline +
                " fo:color=\"#A3A3A3\"/></style:style>"
                "<style:style style:name=\"T1\" style:family=\"text\"><style:text-properties" +
                underline + " fo:color=\"#FF0000\"/></style:style>");
  // The checkbox marker and the text after it are separate runs, so they get two spans with the
  // same style and are not merged. The ampersand in the address is escaped.
  EXPECT_EQ(odt_body(content),
            "<text:p text:style-name=\"Standard\"><text:a xlink:type=\"simple\" "
            "xlink:href=\"https://e.com/?a&amp;b\"><text:span text:style-name=\"T1\">l</text:span>"
            "</text:a></text:p><text:p text:style-name=\"List_20_Item\">"
            "<text:span text:style-name=\"T2\">[x] </text:span>"
            "<text:span text:style-name=\"T2\">done </text:span>"
            "<text:a xlink:type=\"simple\" xlink:href=\"https://f.org\">"
            "<text:span text:style-name=\"T3\">m</text:span></text:a></text:p>");
}

TEST(Odt, ParagraphElementsByKind) {
  // Paragraphs without runs still give an element, so blank lines in a note are kept. The heading
  // has no level set here and comes out as level 1.
  const std::string content = odt_content_xml({paragraph({plain_run(u"h")}, 1), paragraph({}, 2),
                                               paragraph({}, 3), paragraph({}, 4), paragraph({})},
                                              "F5C400");
  FlatBlock h2 = paragraph({plain_run(u"h")}, 1);
  // The level goes into both the style name and the outline number; the two must agree.
  h2.level = 2;
  EXPECT_EQ(odt_body(content),
            "<text:h text:style-name=\"Heading_20_1\" text:outline-level=\"1\">h</text:h>"
            "<text:p text:style-name=\"List_20_Item\"></text:p>"
            "<text:p text:style-name=\"Quote\"></text:p>"
            "<text:p text:style-name=\"Code_20_Block\"></text:p>"
            "<text:p text:style-name=\"Standard\"></text:p>");
  EXPECT_EQ(odt_body(odt_content_xml({h2}, "F5C400")),
            "<text:h text:style-name=\"Heading_20_2\" text:outline-level=\"2\">h</text:h>");
}

TEST(Odt, StylesPart) {
  const std::string s = odt_styles_xml();
  // The package must carry exactly what odt_styles_xml returns. The checks below then look at
  // fragments of it rather than at the whole text.
  EXPECT_EQ(s, wren::testing::zip_members(write(u"")).bytes.at("styles.xml"));
  EXPECT_NE(s.find("<style:font-face style:name=\"Nunito Sans\" "
                   "svg:font-family=\"'Nunito Sans'\"/>"),
            std::string::npos);
  // Running on into the start of Heading 4 also fixes the order of the styles and shows that
  // nothing stands between the two.
  EXPECT_NE(s.find("<style:style style:name=\"Heading_20_3\" style:display-name=\"Heading 3\" "
                   "style:family=\"paragraph\" style:parent-style-name=\"Standard\" "
                   "style:next-style-name=\"Standard\" style:default-outline-level=\"3\">"
                   "<style:text-properties fo:font-size=\"18pt\" fo:font-weight=\"bold\"/>"
                   "</style:style><style:style style:name=\"Heading_20_4\""),
            std::string::npos);
  EXPECT_NE(s.find("<style:text-properties fo:font-size=\"17pt\"/>"), std::string::npos);
  EXPECT_NE(s.find("<style:style style:name=\"Quote\" style:family=\"paragraph\" "
                   "style:parent-style-name=\"Standard\"><style:paragraph-properties "
                   "fo:margin-left=\"0.39in\" fo:margin-bottom=\"0pt\"/></style:style>"),
            std::string::npos);
}

}  // namespace
