/*
 * Builds the parts of a .docx package as strings and zips them. The note is flattened to
 * paragraphs first; the body part is then written run by run, and each linked run adds its target
 * to a shared list. That list is the link between two parts: the body refers to a target by its
 * position, and the relationships part is written from the same list afterwards, so the body has
 * to come first. Paragraphs name their look by style id, and the same ids are defined in the
 * styles part, so the two sides must change together.
 */
#include "core/exp/docx.hpp"

#include <algorithm>
#include <utility>

#include "core/exp/textbundle.hpp"
#include "core/store/note_zip.hpp"

namespace wren::core::exp {

namespace {

constexpr char kStandaloneDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The transitional namespaces and relationship types, which every reader knows.
constexpr char kMainNs[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// Serves twice: as the `r:` namespace of the body and as the prefix of relationship types, to
// which "/officeDocument", "/styles" or "/hyperlink" is appended.
constexpr char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr char kPackageRelNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";

// The two Default entries go by file extension, so both .rels parts need no line of their own. The
// three Override entries name the parts whose type is more specific than plain XML; a part added
// to `write_docx` needs one too unless a default fits it.
std::string content_types_xml() {
  std::string x = kStandaloneDeclaration;
  x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
       "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
       "<Override PartName=\"/word/styles.xml\" ContentType=\"application/"
       "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
       "<Override PartName=\"/docProps/core.xml\" "
       "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
       "</Types>";
  return x;
}

// The entry point of the package: a reader starts here to find the body and the core properties.
// Targets are relative to the package root.
std::string package_rels_xml() {
  std::string x = kStandaloneDeclaration;
  x += std::string("<Relationships xmlns=\"") + kPackageRelNs + "\">" +
       "<Relationship Id=\"rId1\" Type=\"" + kRelNs + "/officeDocument\" " +
       "Target=\"word/document.xml\"/>" + "<Relationship Id=\"rId2\" Type=\"" + kPackageRelNs +
       "/metadata/core-properties\" Target=\"docProps/core.xml\"/>" + "</Relationships>";
  return x;
}

// The title is user text and has to be escaped, or a "&" or "<" in it would make the part
// malformed.
std::string core_xml(const std::u16string& title) {
  std::string x = kStandaloneDeclaration;
  x += "<cp:coreProperties "
       "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>";
  x += xml_escape(title);
  x += "</dc:title><dc:creator>Wrenfolio</dc:creator></cp:coreProperties>";
  return x;
}

// `links` must be the list that `docx_document_xml` filled, in the same order: element i becomes
// "rIdLink" + (i + 1), so the first target is rIdLink1. The styles relationship has an id of
// another form and cannot collide with these.
std::string document_rels_xml(const std::vector<std::u16string>& links) {
  std::string x = kStandaloneDeclaration;
  x += std::string("<Relationships xmlns=\"") + kPackageRelNs + "\">" +
       "<Relationship Id=\"rIdStyles\" Type=\"" + kRelNs + "/styles\" Target=\"styles.xml\"/>";
  for (std::size_t i = 0; i < links.size(); ++i) {
    x += "<Relationship Id=\"rIdLink" + std::to_string(i + 1) + "\" Type=\"" + kRelNs +
         "/hyperlink\" Target=\"";
    x += xml_escape(links[i]);
    // External marks the target as an address outside the package; without it a reader would look
    // for a part of that name.
    x += "\" TargetMode=\"External\"/>";
  }
  x += "</Relationships>";
  return x;
}

// The style id for a flat paragraph, or null for a normal one, which then gets no w:pPr and falls
// back to the default style. The case numbers are those of `FlatKind` in flat.cpp.
const char* paragraph_style(const FlatBlock& p) {
  static const char* const headings[] = {"Heading1", "Heading2", "Heading3",
                                         "Heading4", "Heading5", "Heading6"};
  switch (p.kind) {
    // The clamp keeps the index inside the array when a caller passes a level outside 1 to 6:
    // level 0 gives Heading1, level 9 gives Heading6.
    case 1: return headings[std::clamp(p.level, 1, 6) - 1];
    case 2: return "ListItem";
    case 3: return "Quote";
    case 4: return "CodeBlock";
    default: return nullptr;
  }
}

// Cuts the text at tabs and LFs, which have elements of their own. "a\t\nb" becomes w:t "a",
// w:tab, w:br, w:t "b": between the tab and the LF nothing is pending, so no empty w:t is written.
void append_run_text(std::string& out, const FlatRun& run) {
  std::size_t pending = 0;  // start of the units not yet written
  auto flush = [&](std::size_t end) {
    if (end <= pending) return;
    // Without xml:space="preserve" a reader may drop spaces at the ends of the text, and words of
    // neighbouring runs would join.
    out += "<w:t xml:space=\"preserve\">";
    out += xml_escape(std::u16string_view(run.text).substr(pending, end - pending));
    out += "</w:t>";
  };
  for (std::size_t i = 0; i < run.text.size(); ++i) {
    const char16_t u = run.text[i];
    if (u != u'\t' && u != u'\n') continue;
    flush(i);
    out += u == u'\t' ? "<w:tab/>" : "<w:br/>";
    pending = i + 1;
  }
  flush(run.text.size());
}

// The properties are written in the order the WordprocessingML schema prescribes (b, i, strike,
// color, u, shd), so a new one has to go in at its place, not at the end.
void append_run(std::string& out, const FlatRun& run, const std::string& accent, bool checked) {
  out += "<w:r>";
  const bool linked = !run.link.empty();
  const bool coloured = checked || linked || run.tag;
  // A link needs no test of its own here, since `coloured` already covers it. A run without
  // properties gets no w:rPr at all.
  if (run.bold || run.italic || run.strike || coloured || run.underline || run.code) {
    out += "<w:rPr>";
    if (run.bold) out += "<w:b/>";
    if (run.italic) out += "<w:i/>";
    if (run.strike) out += "<w:strike/>";
    if (coloured) {
      out += "<w:color w:val=\"";
      // Checked wins over the accent, so a link inside a ticked item is grey too, though still
      // underlined.
      out += checked ? std::string_view("A3A3A3") : std::string_view(accent);
      out += "\"/>";
    }
    if (run.underline || linked) out += "<w:u w:val=\"single\"/>";
    if (run.code) out += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"D4D4D4\"/>";
    out += "</w:rPr>";
  }
  append_run_text(out, run);
  out += "</w:r>";
}

}  // namespace

std::string docx_run_text(const FlatRun& run) {
  std::string out;
  append_run_text(out, run);
  return out;
}

std::string docx_run(const FlatRun& run, const std::string& accent, bool checked) {
  std::string out;
  append_run(out, run, accent, checked);
  return out;
}

std::string docx_document_xml(const std::vector<FlatBlock>& paragraphs, const std::string& accent,
                              std::vector<std::u16string>& links) {
  std::string x = kStandaloneDeclaration;
  x += std::string("<w:document xmlns:w=\"") + kMainNs + "\" xmlns:r=\"" + kRelNs + "\"><w:body>";
  for (const FlatBlock& p : paragraphs) {
    x += "<w:p>";
    if (const char* style = paragraph_style(p)) {
      x += "<w:pPr><w:pStyle w:val=\"";
      x += style;
      x += "\"/></w:pPr>";
    }
    for (const FlatRun& run : p.runs) {
      if (run.link.empty()) {
        append_run(x, run, accent, p.checked);
        continue;
      }
      // The target is pushed before the id is written, so the new size is the id's number: with
      // two links already listed, the third is rIdLink3.
      links.push_back(run.link);
      x += "<w:hyperlink r:id=\"rIdLink";
      x += std::to_string(links.size());
      x += "\">";
      append_run(x, run, accent, p.checked);
      x += "</w:hyperlink>";
    }
    x += "</w:p>";
  }
  x += "</w:body></w:document>";
  return x;
}

// The style ids here must match the strings returned by `paragraph_style`.
std::string docx_styles_xml() {
  struct Heading {
    const char* size;
    bool bold;
  };
  // Sizes are in half-points: "60" is 30 pt. Heading 4 has the body's size of 34, and 5 and 6 are
  // smaller than body text.
  static constexpr Heading kHeadings[] = {{"60", true},  {"44", true},  {"36", true},
                                          {"34", false}, {"30", false}, {"26", false}};
  std::string x = kStandaloneDeclaration;
  x += std::string("<w:styles xmlns:w=\"") + kMainNs + "\">" +
       "<w:docDefaults><w:rPrDefault><w:rPr>"
       "<w:rFonts w:ascii=\"Nunito Sans\" w:hAnsi=\"Nunito Sans\" w:cs=\"Nunito Sans\"/>"
       "<w:color w:val=\"404040\"/><w:sz w:val=\"34\"/><w:szCs w:val=\"34\"/>"
       "</w:rPr></w:rPrDefault>"
       "<w:pPrDefault><w:pPr><w:spacing w:after=\"180\"/></w:pPr></w:pPrDefault></w:docDefaults>"
       "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
       "<w:name w:val=\"Normal\"/></w:style>";
  for (int n = 1; n <= 6; ++n) {
    const Heading& h = kHeadings[n - 1];
    const std::string level = std::to_string(n);
    // Outline levels count from 0, so Heading1 gets 0. keepNext holds a heading on the same page
    // as the paragraph after it.
    x += "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + level + "\">" +
         "<w:name w:val=\"heading " + level + "\"/><w:basedOn w:val=\"Normal\"/>" +
         "<w:next w:val=\"Normal\"/><w:pPr><w:keepNext/><w:outlineLvl w:val=\"" +
         std::to_string(n - 1) + "\"/></w:pPr><w:rPr>" + (h.bold ? "<w:b/>" : "") +
         "<w:sz w:val=\"" + h.size + "\"/><w:szCs w:val=\"" + h.size + "\"/></w:rPr></w:style>";
  }
  // List items, quotes and code lines each set the spacing after to 0, overriding the default of
  // 180, so that consecutive ones sit together. Indents are in twentieths of a point: 560 is 28
  // pt.
  x += "<w:style w:type=\"paragraph\" w:styleId=\"ListItem\"><w:name w:val=\"List Item\"/>"
       "<w:basedOn w:val=\"Normal\"/>"
       "<w:pPr><w:spacing w:after=\"0\"/><w:ind w:left=\"560\"/></w:pPr></w:style>"
       "<w:style w:type=\"paragraph\" w:styleId=\"Quote\"><w:name w:val=\"Quote\"/>"
       "<w:basedOn w:val=\"Normal\"/>"
       "<w:pPr><w:spacing w:after=\"0\"/><w:ind w:left=\"560\"/></w:pPr></w:style>"
       "<w:style w:type=\"paragraph\" w:styleId=\"CodeBlock\"><w:name w:val=\"Code Block\"/>"
       "<w:basedOn w:val=\"Normal\"/>"
       "<w:pPr><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"D4D4D4\"/>"
       "<w:spacing w:after=\"0\"/><w:ind w:left=\"560\"/></w:pPr></w:style>"
       "</w:styles>";
  return x;
}

std::string write_docx(const Source& source) {
  const std::string accent = accent_color(source);
  std::vector<std::u16string> links;
  // Has to run before `document_rels_xml`, because it fills `links`.
  std::string document = docx_document_xml(flatten(source), accent, links);
  std::vector<std::pair<std::string, std::string>> parts;
  parts.reserve(6);
  parts.emplace_back("[Content_Types].xml", content_types_xml());
  parts.emplace_back("_rels/.rels", package_rels_xml());
  parts.emplace_back("docProps/core.xml", core_xml(source.title));
  parts.emplace_back("word/document.xml", std::move(document));
  parts.emplace_back("word/styles.xml", docx_styles_xml());
  parts.emplace_back("word/_rels/document.xml.rels", document_rels_xml(links));
  Result<std::string> zip = write_zip(parts);
  // A failed zip becomes an empty string; `package_file` in export_note.cpp turns that into an
  // error message.
  return zip.ok() ? std::move(zip).value() : std::string();
}

}  // namespace wren::core::exp
