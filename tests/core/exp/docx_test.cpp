/*
 * Pins the exact output of the DOCX writer for small notes. Markdown is parsed into a Source,
 * write_docx turns it into a zip archive, and zip_members unpacks that again so a test can compare
 * member names, whole XML parts or only the inside of the body. Two tests go round the archive and
 * call docx_run and docx_run_text on runs built by hand. Nearly all checks compare literal
 * strings, so a change of element or attribute order fails here even where a reader would see the
 * same document.
 */
#include "core/exp/docx.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/dialect/parse.hpp"
#include "core/exp/test_blocks.hpp"
#include "core/exp/zip_members.hpp"

namespace {

using namespace wren::core::exp;
using namespace wren::core::dialect;
using wren::testing::plain_run;

// Holds the line feed after the declaration too, so a part that starts its root element on the
// same line does not match.
constexpr char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

FlatRun linked(std::u16string text, std::u16string target) {
  FlatRun r = plain_run(std::move(text));
  r.link = std::move(target);
  return r;
}

// With color left empty the writer falls back to the default accent, F5C400, which is what the
// link test below expects to see.
wren::testing::ZipMembers docx_of(std::u16string_view markdown, std::u16string title = u"T",
                                  std::optional<Rgb> color = {}) {
  Source source;
  if (!markdown.empty()) source.blocks = parse(markdown);  // "": a note without blocks
  source.title = std::move(title);
  source.color = color;
  return wren::testing::zip_members(write_docx(source));
}

// The text between the body's tags.
std::string docx_body(const std::string& document) {
  // The opening tag is searched from the front and the closing one from the back, so the result is
  // the widest span. A missing tag gives a text that matches no expected body, and the comparison
  // fails with a readable message.
  const std::size_t from = document.find("<w:body>"), to = document.rfind("</w:body>");
  if (from == std::string::npos || to == std::string::npos) return "(no body)";
  // 8 is the length of "<w:body>". For an empty body from + 8 equals to, and the result is the
  // empty string.
  return document.substr(from + 8, to - from - 8);
}

TEST(Docx, PackageMembersInOrder) {
  const auto m = docx_of(u"# a");
  // The names are compared as a vector, so the order of the members in the archive is part of the
  // check.
  EXPECT_EQ(m.names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels",
                                               "docProps/core.xml", "word/document.xml",
                                               "word/styles.xml", "word/_rels/document.xml.rels"}));
  // rfind with position 0 can match only at the very start, which makes it a test for a prefix: no
  // part may have a byte before its declaration.
  for (const auto& [name, bytes] : m.bytes) EXPECT_EQ(bytes.rfind(kDecl, 0), 0u) << name;
  EXPECT_EQ(m.bytes.at("_rels/.rels"),
            std::string(kDecl) +
                "<Relationships "
                "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" Type=\"" +
                kRelNs +
                "/officeDocument\" "
                "Target=\"word/document.xml\"/><Relationship Id=\"rId2\" "
                "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                "core-properties\" Target=\"docProps/core.xml\"/></Relationships>");
}

// A note without blocks still gives a complete package. The body has no paragraph at all, and the
// styles relationship stays because it belongs to the document and not to a link.
TEST(Docx, EmptyNoteHasAnEmptyBodyAndOnlyTheStylesRelationship) {
  const auto m = docx_of(u"");
  EXPECT_EQ(m.bytes.at("word/document.xml"),
            std::string(kDecl) +
                "<w:document "
                "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                "xmlns:r=\"" +
                kRelNs + "\"><w:body></w:body></w:document>");
  EXPECT_EQ(m.bytes.at("word/_rels/document.xml.rels"),
            std::string(kDecl) +
                "<Relationships "
                "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rIdStyles\" Type=\"" +
                kRelNs + "/styles\" Target=\"styles.xml\"/></Relationships>");
}

// The title ends in a carriage return that must vanish, and its é must come out as the two UTF-8
// bytes C3 A9. The double quotes are escaped although the title is element text, where XML would
// allow them bare.
TEST(Docx, TitleIsEscapedAndAnEmptyOneKeepsBothTags) {
  const std::string head =
      std::string(kDecl) +
      "<cp:coreProperties "
      "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>";
  const std::string tail = "</dc:title><dc:creator>Wrenfolio</dc:creator></cp:coreProperties>";
  EXPECT_EQ(docx_of(u"", u"a<b & \"c\" caf\u00E9\r").bytes.at("docProps/core.xml"),
            head + "a&lt;b &amp; &quot;c&quot; caf\xC3\xA9" + tail);
  EXPECT_EQ(docx_of(u"", u"").bytes.at("docProps/core.xml"), head + tail);
}

// The first two links share one address and still get an id each, rIdLink1 and rIdLink2: targets
// are not merged. The numbers in the body and in the relationships part must run in step, or a
// link would open another link's target.
TEST(Docx, LinksGetOneRelationshipEachInDocumentOrder) {
  const auto m =
      docx_of(u"[k](https://e.com/?a=1&b=2)[y](https://e.com/?a=1&b=2) [z](https://f.org)");
  // The colour stands before the underline. RunPropertiesInOrder checks the same order with all
  // the other properties present.
  const std::string run_props = "<w:rPr><w:color w:val=\"F5C400\"/><w:u w:val=\"single\"/></w:rPr>";
  EXPECT_EQ(docx_body(m.bytes.at("word/document.xml")),
            "<w:p><w:hyperlink r:id=\"rIdLink1\"><w:r>" + run_props +
                "<w:t xml:space=\"preserve\">k</w:t></w:r></w:hyperlink>"
                "<w:hyperlink r:id=\"rIdLink2\"><w:r>" +
                run_props +
                "<w:t xml:space=\"preserve\">y</w:t></w:r></w:hyperlink>"
                "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"
                "<w:hyperlink r:id=\"rIdLink3\"><w:r>" +
                run_props + "<w:t xml:space=\"preserve\">z</w:t></w:r></w:hyperlink></w:p>");
  const std::string rels = m.bytes.at("word/_rels/document.xml.rels");
  const std::string link = std::string("\" Type=\"") + kRelNs + "/hyperlink\" Target=\"";
  // The searched text runs from the styles entry to the closing tag without a gap, so finding it
  // also proves that the links follow the styles in document order and that nothing comes after
  // them. The & of each address must be &amp; here.
  EXPECT_NE(rels.find("<Relationship Id=\"rIdStyles\" Type=\"" + std::string(kRelNs) +
                      "/styles\" Target=\"styles.xml\"/>"
                      "<Relationship Id=\"rIdLink1" +
                      link +
                      "https://e.com/?a=1&amp;b=2\" TargetMode=\"External\"/>"
                      "<Relationship Id=\"rIdLink2" +
                      link +
                      "https://e.com/?a=1&amp;b=2\" TargetMode=\"External\"/>"
                      "<Relationship Id=\"rIdLink3" +
                      link + "https://f.org\" TargetMode=\"External\"/></Relationships>"),
            std::string::npos)
      << rels;
}

// Checking an item replaces the accent of its link by grey A3A3A3 but leaves the underline. The
// marker "[x] " is a run apart from the text and turns grey as well, while the open item has no
// run properties at all.
TEST(Docx, CheckedItemIsGreyThroughoutAndItsLinkStaysUnderlined) {
  const auto m = docx_of(u"[x] done [l](https://e.com)\n[ ] open");
  const std::string grey = "<w:rPr><w:color w:val=\"A3A3A3\"/></w:rPr>";
  EXPECT_EQ(docx_body(m.bytes.at("word/document.xml")),
            "<w:p><w:pPr><w:pStyle w:val=\"ListItem\"/></w:pPr>"
            "<w:r>" +
                grey +
                "<w:t xml:space=\"preserve\">[x] </w:t></w:r>"
                "<w:r>" +
                grey +
                "<w:t xml:space=\"preserve\">done </w:t></w:r>"
                "<w:hyperlink r:id=\"rIdLink1\"><w:r><w:rPr><w:color w:val=\"A3A3A3\"/>"
                "<w:u w:val=\"single\"/></w:rPr><w:t xml:space=\"preserve\">l</w:t></w:r>"
                "</w:hyperlink></w:p>"
                "<w:p><w:pPr><w:pStyle w:val=\"ListItem\"/></w:pPr>"
                "<w:r><w:t xml:space=\"preserve\">[ ] </w:t></w:r>"
                "<w:r><w:t xml:space=\"preserve\">open</w:t></w:r></w:p>");
}

// Sets every flag at once to fix the order of the property elements, then tests tag and code alone
// to show which element each one brings.
TEST(Docx, RunPropertiesInOrder) {
  FlatRun all = linked(u"x", u"https://e.com");
  // The run is a link, a tag and underlined together, yet the cases below expect one colour
  // element and one underline element: the causes must not each write their own.
  all.bold = all.italic = all.strike = all.underline = all.code = all.tag = true;
  FlatRun tag = plain_run(u"#t");
  tag.tag = true;
  FlatRun code = plain_run(u"c");
  code.code = true;
  struct Case {
    FlatRun run;
    bool checked;
    std::string props;
  };
  // The two cases for the full run differ only in the colour: the accent FF0000 when unchecked and
  // grey A3A3A3 when checked. The shading for code stays the same in both.
  const Case cases[] = {
      {plain_run(u"x"), false, ""},
      {all, false,
       "<w:b/><w:i/><w:strike/><w:color w:val=\"FF0000\"/><w:u w:val=\"single\"/>"
       "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"D4D4D4\"/>"},
      {all, true,
       "<w:b/><w:i/><w:strike/><w:color w:val=\"A3A3A3\"/><w:u w:val=\"single\"/>"
       "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"D4D4D4\"/>"},
      {tag, false, "<w:color w:val=\"FF0000\"/>"},
      {code, false, "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"D4D4D4\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.props);
    // A run without properties must have no w:rPr element, not an empty one.
    const std::string props = c.props.empty() ? "" : "<w:rPr>" + c.props + "</w:rPr>";
    // The text part is taken from docx_run_text itself, so a fault there cannot fail this test;
    // the next one covers it. Even for a linked run the result is a bare w:r, without the
    // w:hyperlink element around it.
    EXPECT_EQ(docx_run(c.run, "FF0000", c.checked),
              "<w:r>" + props + docx_run_text(c.run) + "</w:r>");
  }
}

TEST(Docx, RunTextKeepsSpacesAndTurnsTabsAndLineFeedsIntoElements) {
  struct Case {
    std::u16string text;
    std::string xml;
  };
  // A tab or line feed ends the current w:t and stands between two of them. No empty w:t is
  // written beside it, so "\t" alone gives just one w:tab. The control character U+0001 is
  // dropped, and the apostrophe stays unescaped.
  const Case cases[] = {
      {u"a\tb", "<w:t xml:space=\"preserve\">a</w:t><w:tab/><w:t xml:space=\"preserve\">b</w:t>"},
      {u"a\nb", "<w:t xml:space=\"preserve\">a</w:t><w:br/><w:t xml:space=\"preserve\">b</w:t>"},
      {u"\t", "<w:tab/>"},
      {u"\n\n", "<w:br/><w:br/>"},
      {u"  two  ", "<w:t xml:space=\"preserve\">  two  </w:t>"},
      {u"<&>\"'\u0001", "<w:t xml:space=\"preserve\">&lt;&amp;&gt;&quot;'</w:t>"},
  };
  for (const Case& c : cases) EXPECT_EQ(docx_run_text(plain_run(c.text)), c.xml);
}

TEST(Docx, AccentIsTheNoteColourOrTheDefault) {
  // The note is a single link because a link's run shows the accent in the document part.
  auto document = [](std::optional<Rgb> color) {
    return docx_of(u"[l](https://e.com)", u"T", color).bytes.at("word/document.xml");
  };
  EXPECT_NE(document({}).find("<w:color w:val=\"F5C400\"/>"), std::string::npos);
  EXPECT_NE(document(Rgb{1, 0, 0}).find("<w:color w:val=\"FF0000\"/>"), std::string::npos);
}

TEST(Docx, ParagraphStylesByKind) {
  const auto m = docx_of(u"#### h4\n###### h6\n- item\n> quote\n```\ncode\n```\nplain");
  std::string styles;
  const std::string body = docx_body(m.bytes.at("word/document.xml"));
  // The pattern includes the closing bracket, so w:pPr does not count as a paragraph. The ++at
  // steps past the match just handled; without it the same paragraph would be found forever.
  for (std::size_t at = 0; (at = body.find("<w:p>", at)) != std::string::npos; ++at) {
    const std::size_t style = body.find("<w:pStyle w:val=\"", at);
    const std::size_t next = body.find("<w:p>", at + 1);
    // A style found after the next paragraph's start belongs to a later paragraph, so this one is
    // recorded as "-". For the last paragraph next is npos, the largest value, and any style found
    // passes. 17 is the length of the searched pStyle text up to its opening quote.
    if (style != std::string::npos && style < next)
      styles += body.substr(style + 17, body.find('"', style + 17) - style - 17) + ",";
    else
      styles += "-,";
  }
  EXPECT_EQ(styles, "Heading4,Heading6,ListItem,Quote,CodeBlock,-,");
  // Level 4 is as large as the body text and not bold.
  const std::string s = m.bytes.at("word/styles.xml");
  // Sizes in w:sz count half points, so 34 is 17 points, and w:outlineLvl counts from 0, so
  // heading 4 has level 3.
  EXPECT_NE(
      s.find("<w:style w:type=\"paragraph\" w:styleId=\"Heading4\"><w:name w:val=\"heading "
             "4\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:pPr><w:keepNext/>"
             "<w:outlineLvl w:val=\"3\"/></w:pPr><w:rPr><w:sz w:val=\"34\"/>"
             "<w:szCs w:val=\"34\"/></w:rPr></w:style>"),
      std::string::npos);
  EXPECT_NE(s.find("<w:rPr><w:b/><w:sz w:val=\"60\"/>"), std::string::npos);
  // The styles part is the same for every note: docx_styles_xml takes no argument, and its text
  // goes into the package unchanged.
  EXPECT_EQ(s, docx_styles_xml());
}

}  // namespace
