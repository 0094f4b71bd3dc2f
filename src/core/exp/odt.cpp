/*
 * Flattens the note into paragraphs of styled runs and writes them as the XML members of an
 * OpenDocument archive. The body is generated before the head of content.xml, because the style
 * table fills up only while runs are written. Named paragraph styles are the link between two
 * members: the names odt_content_xml uses must be defined by odt_styles_xml. Within a paragraph
 * one OdtTextState passes from run to run, so spaces are judged across span borders.
 */
#include "core/exp/odt.hpp"

#include <algorithm>
#include <utility>

#include "core/exp/textbundle.hpp"
#include "core/store/note_zip.hpp"

namespace wren::core::exp {

namespace {

// Each XML member starts from this string, since an XML declaration may stand only at the very
// beginning.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// Written both as the content of "mimetype" and as the media type of "/" in the manifest; the two
// have to agree.
constexpr char kMediaType[] = "application/vnd.oasis.opendocument.text";

// The namespace strings begin with a space so that they can be appended straight after an element
// name.
constexpr char kOfficeNs[] = " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"";
constexpr char kStyleNs[] = " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\"";
constexpr char kTextNs[] = " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"";
constexpr char kFoNs[] =
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\"";

// Lists the package itself and its three content members. A member added in write_odt needs an
// entry here too.
std::string manifest_xml() {
  std::string x = kDeclaration;
  x += "<manifest:manifest "
       "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
       "manifest:version=\"1.2\">"
       "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
       "manifest:media-type=\"";
  x += kMediaType;
  x += "\"/>"
       "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
       "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
       "<manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>"
       "</manifest:manifest>";
  return x;
}

std::string meta_xml(const std::u16string& title) {
  std::string x = kDeclaration;
  x += std::string("<office:document-meta") + kOfficeNs +
       " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
       " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
       " office:version=\"1.2\"><office:meta><dc:title>";
  x += xml_escape(title);
  x += "</dc:title><meta:generator>Wrenfolio</meta:generator></office:meta>"
       "</office:document-meta>";
  return x;
}

// An open tag: the caller appends the count and then the closing quote and "/>".
constexpr char kElementSpace[] = "<text:s text:c=\"";

// Collects ordinary characters in a buffer and only counts spaces, which are written once the next
// character or the end of the run shows how many there are. In mid-paragraph "a", two spaces and
// "b" become "a", a plain space, a text:s with count 1 and "b"; at the start of a paragraph the
// two spaces become one text:s with count 2.
void append_text(std::string& out, const FlatRun& run, OdtTextState& state) {
  std::u16string buffer;
  std::size_t spaces = 0;
  auto flush_text = [&] {
    if (buffer.empty()) return;
    const std::string escaped = xml_escape(buffer);
    buffer.clear();
    if (escaped.empty()) return;  // only dropped characters: the state stands
    out += escaped;
    // Only settle_spaces puts a space into the buffer, so this is true just after a plain space
    // and false after other text.
    state.space_would_collapse = escaped.back() == ' ';
  };
  auto element = [&](const std::string& tag) {
    out += tag;
    // After an element a plain space is kept by readers, so the next one may be written as it is.
    state.space_would_collapse = false;
  };
  auto settle_spaces = [&] {
    if (spaces == 0) return;
    // The pending text must go out first: the test below asks about the character right before the
    // spaces.
    flush_text();
    // Where readers would drop a plain space, one text:s stands for all of them.
    if (state.space_would_collapse) {
      element(kElementSpace + std::to_string(spaces) + "\"/>");
    } else {
      buffer += u' ';
      flush_text();
      if (spaces >= 2) element(kElementSpace + std::to_string(spaces - 1) + "\"/>");
    }
    spaces = 0;
  };
  for (const char16_t u : run.text) {
    if (u == u' ') {
      ++spaces;
      continue;
    }
    settle_spaces();
    if (u == u'\t' || u == u'\n') {
      flush_text();
      element(u == u'\t' ? "<text:tab/>" : "<text:line-break/>");
    } else {
      buffer += u;
    }
  }
  // Trailing spaces are settled here and not carried over. With "a " in one run and " b" in the
  // next, the first leaves the state set and the second starts with a text:s.
  settle_spaces();
  flush_text();
}

}  // namespace

std::string odt_text(const FlatRun& run, OdtTextState& state) {
  std::string out;
  append_text(out, run, state);
  return out;
}

// Builds the attributes in a fixed order, so runs that look the same give the same text and share
// one style. The text is both the key of the table and what is later written into the style
// element.
std::string odt_span_style(const FlatRun& run, bool checked, OdtStyleTable& styles,
                           const std::string& accent) {
  std::string props;
  if (run.bold) props += " fo:font-weight=\"bold\"";
  if (run.italic) props += " fo:font-style=\"italic\"";
  if (run.strike) props += " style:text-line-through-style=\"solid\"";
  const bool linked = !run.link.empty();
  if (run.underline || linked)
    props +=
        " style:text-underline-style=\"solid\" style:text-underline-width=\"auto\""
        " style:text-underline-color=\"font-color\"";
  // Grey for checked items wins over the accent colour, so links and tags in them are grey as
  // well. The accent is expected without its '#'.
  if (checked)
    props += " fo:color=\"#A3A3A3\"";
  else if (linked || run.tag)
    props += " fo:color=\"#" + accent + "\"";
  if (run.code) props += " fo:background-color=\"#D4D4D4\"";
  if (props.empty()) return {};
  auto [it, added] = styles.try_emplace(std::move(props));
  // The size already includes the new entry, so the first style is "T1". Numbers stay unique
  // because nothing is removed from the table.
  if (added) it->second = "T" + std::to_string(styles.size());
  return it->second;
}

// Writes the paragraphs into a separate string while the style table fills, then puts the finished
// table in front of them, since automatic styles precede the body in the document.
std::string odt_content_xml(const std::vector<FlatBlock>& paragraphs, const std::string& accent) {
  OdtStyleTable styles;
  std::string body;
  for (const FlatBlock& p : paragraphs) {
    const char* element = "text:p";
    std::string style;
    switch (p.kind) {
      case 1: {
        // Clamped because odt_styles_xml defines heading styles for levels 1 to 6 only.
        const std::string level = std::to_string(std::clamp(p.level, 1, 6));
        element = "text:h";
        // The value closes its own quote and opens a second attribute, whose closing quote comes
        // from the code below. Level 2 thus gives text:style-name="Heading_20_2"
        // text:outline-level="2".
        style = "Heading_20_" + level + "\" text:outline-level=\"" + level;
        break;
      }
      case 2: style = "List_20_Item"; break;
      case 3: style = "Quote"; break;
      case 4: style = "Code_20_Block"; break;
      default: style = "Standard"; break;
    }
    body += std::string("<") + element + " text:style-name=\"" + style + "\">";
    // A new state per paragraph, as a plain space at its start would be dropped; declared outside
    // the run loop so that the runs share it.
    OdtTextState state;
    for (const FlatRun& run : p.runs) {
      const std::string name = odt_span_style(run, p.checked, styles, accent);
      // The link encloses the span.
      if (!run.link.empty()) {
        body += "<text:a xlink:type=\"simple\" xlink:href=\"";
        body += xml_escape(run.link);
        body += "\">";
      }
      if (!name.empty()) {
        body += "<text:span text:style-name=\"";
        body += name;
        body += "\">";
      }
      append_text(body, run, state);
      if (!name.empty()) body += "</text:span>";
      if (!run.link.empty()) body += "</text:a>";
    }
    body += std::string("</") + element + ">";
  }

  std::string x = kDeclaration;
  x += std::string("<office:document-content") + kOfficeNs + kStyleNs + kTextNs + kFoNs +
       " xmlns:xlink=\"http://www.w3.org/1999/xlink\" office:version=\"1.2\">"
       "<office:automatic-styles>";
  // The map is ordered by property text, so "T2" may be written before "T1"; spans refer to styles
  // by name, and the order does not matter.
  for (const auto& [props, name] : styles)
    x += "<style:style style:name=\"" + name + "\" style:family=\"text\"><style:text-properties" +
         props + "/></style:style>";
  x += "</office:automatic-styles><office:body><office:text>";
  x += body;
  x += "</office:text></office:body></office:document-content>";
  return x;
}

std::string odt_styles_xml() {
  struct Heading {
    const char* size;
    bool bold;
  };
  // Indexed by level minus 1; sizes are in points.
  static constexpr Heading kHeadings[] = {{"30", true},  {"22", true},  {"18", true},
                                          {"17", false}, {"15", false}, {"13", false}};
  std::string x = kDeclaration;
  x += std::string("<office:document-styles") + kOfficeNs + kStyleNs + kTextNs + kFoNs +
       " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
       " office:version=\"1.2\">"
       "<office:font-face-decls>"
       "<style:font-face style:name=\"Nunito Sans\" svg:font-family=\"'Nunito Sans'\"/>"
       "</office:font-face-decls><office:styles>"
       "<style:default-style style:family=\"paragraph\">"
       "<style:paragraph-properties fo:margin-bottom=\"9pt\"/>"
       "<style:text-properties style:font-name=\"Nunito Sans\" fo:font-size=\"17pt\""
       " fo:color=\"#404040\"/></style:default-style>"
       "<style:style style:name=\"Standard\" style:family=\"paragraph\"></style:style>";
  // "_20_" stands for a space in an ODF style name, and the display name carries the readable
  // form.
  for (int n = 1; n <= 6; ++n) {
    const Heading& h = kHeadings[n - 1];
    const std::string level = std::to_string(n);
    x += "<style:style style:name=\"Heading_20_" + level + "\" style:display-name=\"Heading " +
         level +
         "\" style:family=\"paragraph\" style:parent-style-name=\"Standard\""
         " style:next-style-name=\"Standard\" style:default-outline-level=\"" +
         level + "\"><style:text-properties fo:font-size=\"" + h.size + "pt\"" +
         (h.bold ? " fo:font-weight=\"bold\"" : "") + "/></style:style>";
  }
  // These styles inherit font and colour through Standard and replace the default 9pt bottom
  // margin with 0, so consecutive items or lines sit close together.
  x += "<style:style style:name=\"List_20_Item\" style:display-name=\"List Item\""
       " style:family=\"paragraph\" style:parent-style-name=\"Standard\">"
       "<style:paragraph-properties fo:margin-left=\"0.39in\" fo:margin-bottom=\"0pt\"/>"
       "</style:style>"
       "<style:style style:name=\"Quote\" style:family=\"paragraph\""
       " style:parent-style-name=\"Standard\">"
       "<style:paragraph-properties fo:margin-left=\"0.39in\" fo:margin-bottom=\"0pt\"/>"
       "</style:style>"
       "<style:style style:name=\"Code_20_Block\" style:display-name=\"Code Block\""
       " style:family=\"paragraph\" style:parent-style-name=\"Standard\">"
       "<style:paragraph-properties fo:margin-left=\"0.39in\" fo:margin-bottom=\"0pt\""
       " fo:background-color=\"#D4D4D4\"/></style:style>"
       "</office:styles></office:document-styles>";
  return x;
}

std::string write_odt(const Source& source) {
  const std::string accent = accent_color(source);
  std::vector<std::pair<std::string, std::string>> parts;
  parts.reserve(5);
  // The format wants "mimetype" as the first member of the archive, so this entry has to stay in
  // front.
  parts.emplace_back("mimetype", kMediaType);
  parts.emplace_back("META-INF/manifest.xml", manifest_xml());
  parts.emplace_back("meta.xml", meta_xml(source.title));
  parts.emplace_back("styles.xml", odt_styles_xml());
  parts.emplace_back("content.xml", odt_content_xml(flatten(source), accent));
  Result<std::string> zip = write_zip(parts);
  // The reason for a failed archive is dropped; the caller can only test for an empty string.
  return zip.ok() ? std::move(zip).value() : std::string();
}

}  // namespace wren::core::exp
