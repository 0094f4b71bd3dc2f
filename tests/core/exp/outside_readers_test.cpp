// Exported notes read back by independent programs: pandoc reads the HTML page into plain text,
// which must hold every word of the note once and in order, and xmllint's HTML parser must
// find nothing to complain about. Fixture words are numbered (w01, w02, ...) so that a lost,
// doubled or reordered piece of text shows by name.
//
// The word-processor documents (DOCX, ODT) are read by LibreOffice (started once for all of
// them), pandoc, python3-docx and python3-odf, listed by unzip and checked by xmllint.
//
// Needs pandoc, xmllint, unzip, LibreOffice and Debian's python3 modules (scripts/deps.sh
// installs them); a missing one fails by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/dialect/parse.hpp"
#include "core/exp/docx.hpp"
#include "core/exp/flat.hpp"
#include "core/exp/html_page.hpp"
#include "core/exp/odt.hpp"
#include "foundation/text.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace wren::core::exp;
using namespace wren::core::dialect;
namespace fs = std::filesystem;

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (std::size_t from = 0; from <= dirs.size();) {
    std::size_t colon = dirs.find(':', from);
    if (colon == std::string::npos) colon = dirs.size();
    std::error_code ec;
    if (fs::exists(fs::path(dirs.substr(from, colon - from)) / program, ec)) return true;
    from = colon + 1;
  }
  return false;
}

// The command's standard output; its exit status in `status`.
std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    status = -1;
    return out;
  }
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  status = ::pclose(pipe);
  return out;
}

// Every "w" followed by two digits, in order.
std::vector<std::string> markers(const std::string& text) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
    const bool word_start = i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]));
    if (word_start && (text[i] == 'w' || text[i] == 'W') &&
        std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(text[i + 2])))
      found.push_back("w" + text.substr(i + 1, 2));
  }
  return found;
}

std::vector<std::string> numbered(int first, int last) {
  std::vector<std::string> words;
  for (int i = first; i <= last; ++i) {
    char word[8];
    std::snprintf(word, sizeof word, "w%02d", i);
    words.emplace_back(word);
  }
  return words;
}

const std::string kNonAscii[] = {"caf\xC3\xA9", "\xE2\x86\x92", "\xF0\x9D\x84\x9E"};  // é → 𝄞

struct Fixture {
  const char* name;
  std::vector<Block> blocks;
  std::vector<std::string> words;  // the marker words the page must show, in order
  bool overlapping = false;        // tags that cross: the HTML parser must say so
};

std::vector<Fixture> fixtures() {
  std::vector<Fixture> all;
  all.push_back({"every block kind",
                 parse(u"# w01 heading\n"
                       u"w02 **w03** *w04* ~~w05~~ `w06` <u>w07</u> [w08](https://e.com/?a=1&b=2) "
                       u"[w09](javascript:alert(1)) caf\u00E9 \u2192 \U0001D11E\n"
                       u"Setext w10\n===\n"
                       u"- w11\n1. w12\n2. w13\n[x] w14\n[ ] w15\n"
                       u"> w16\n> w17 <b>\n"
                       u"```\nw18 <i> & \"q\"\n\nw19\n```\n"
                       u"| w20 | w21 |\n| --- | --- |\n| w22 | w23 |\n\n"
                       u"```wrenfolio-note n1\nw24\n```\n"
                       u"```wrenfolio-chart c1\n{}\n```\n"
                       u"---\nw25 ![pic](attachments/p.png) w26"),
                 numbered(1, 26)});
  Block editor_table = Block::embed(
      EmbedKind::table, u"t1",
      u"<table  class=\"editor_table\"><thead style=\"display: none;\"><tr><th><div "
      u"class=\"editor_table_header\" contenteditable=\"true\">w01</div></th></tr></thead><tbody>"
      u"<tr><td height=\"1px\" width=\"1px\"><div contenteditable=\"true\" "
      u"class=\"editor_table_cell\" style=\"color: rgb(255, 0, 0);\">w02 "
      u"<div style=\"background-color:lightgray\" >w03</div><br></div></td></tr></tbody></table>",
      {});
  Block hostile_table =
      Block::embed(EmbedKind::table, u"t2",
                   u"<table><tr><td onclick=alert(1)>w04</td><script>w99</script><td>w05<img src=x "
                   u"onerror=alert(1)></td><td>w06<!--</td></tr></table>w98--></td></tr></table>",
                   {});
  all.push_back({"table embeds", {editor_table, hostile_table}, numbered(1, 6)});
  InlineText crossing(u"w01 w02 w03");
  InlineRun bold, italic;
  bold.kind = InlineKind::bold;
  bold.end = 7;
  italic.kind = InlineKind::italic;
  italic.start = 4;
  italic.end = 11;
  crossing.runs = {bold, italic};
  all.push_back({"overlapping tags", {Block::paragraph(crossing)}, numbered(1, 3), true});
  return all;
}

class OutsideReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"pandoc", "xmllint"})
      if (!on_path(program)) FAIL() << program << " is not installed: run scripts/deps.sh";
  }
  wren::testing::TempFolder folder_;
};

TEST_F(OutsideReaders, PandocReadsEveryWordOfThePageOnceInOrder) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    HtmlOptions options;
    options.title = u"Title \u00E9";
    options.color = Rgb{0.2, 0.5, 0.9};
    const fs::path page = folder_ / "page.html";
    wren::testing::write_bytes(page, write_html(f.blocks, options));
    int status = 0;
    const std::string text =
        run("pandoc -f html -t plain --wrap=none '" + page.string() + "' 2>/dev/null", status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(markers(text), f.words) << text;
    if (f.words.size() > 20) {
      for (const std::string& word : kNonAscii)
        EXPECT_NE(text.find(word), std::string::npos) << word;
    }
  }
}

TEST_F(OutsideReaders, XmllintFindsNothingToReport) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const fs::path page = folder_ / "page.html";
    wren::testing::write_bytes(page, write_html(f.blocks, {}));
    // xmllint exits 0 on HTML errors too: what it reports is on standard error.
    int status = 0;
    const std::string report =
        run("xmllint --html --noout '" + page.string() + "' 2>&1 >/dev/null", status);
    if (f.overlapping)
      EXPECT_NE(report, "");
    else
      EXPECT_EQ(report, "");
  }
}

// ---- Word-processor documents ----------------------------------------------------------------

// The two notes every document reader sees: one of every block kind with numbered words, and
// one of spaces that ODF readers would collapse if they were written plainly.
struct OfficeNote {
  std::string name;
  Source source;
};

std::vector<OfficeNote> office_notes() {
  std::vector<OfficeNote> notes;
  Source words;
  words.blocks = fixtures().front().blocks;
  words.title = u"Title \u00E9 <&>";
  words.color = Rgb{0.2, 0.5, 0.9};
  notes.push_back({"words", std::move(words)});

  Source spaces;
  spaces.blocks = parse(u"```\n  two\n one\n    four\nend  \n   \nx\t  y\n```");
  InlineText split(u"a  b");
  InlineRun bold;
  bold.kind = InlineKind::bold;
  bold.end = 2;
  split.runs = {bold};
  spaces.blocks.push_back(Block::paragraph(split));
  spaces.blocks.push_back(Block::paragraph(InlineText(u"p\n  q")));
  spaces.title = u"";
  notes.push_back({"spaces", std::move(spaces)});
  return notes;
}

// The words of a text joined back with LF, a paragraph per line, as the flat paragraphs hold
// them.
std::vector<std::string> flat_texts(const Source& source) {
  std::vector<std::string> texts;
  for (const FlatBlock& p : flatten(source)) {
    std::u16string text;
    for (const FlatRun& r : p.runs) text += r.text;
    texts.push_back(wren::core::narrow(text));
  }
  return texts;
}

std::string without(std::string text, const std::string& units) {
  std::erase_if(text, [&](char c) { return units.find(c) != std::string::npos; });
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

constexpr char kDocxReader[] = R"(import sys
import docx
from docx.oxml.ns import qn

out = []
d = docx.Document(sys.argv[1])
out.append("title\t" + (d.core_properties.title or ""))
for p in d.paragraphs:
    # paragraph.text leaves out the runs inside w:hyperlink
    out.append("p\t" + p.style.name + "\t" + "".join(t.text or "" for t in p._p.iter(qn("w:t"))))
for h in d.element.body.iter(qn("w:hyperlink")):
    out.append("link\t" + d.part.rels[h.get(qn("r:id"))].target_ref)
sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))
)";

constexpr char kOdtReader[] = R"(import sys
from odf import dc, meta, teletype
from odf.namespaces import TEXTNS
from odf.opendocument import load

def clean(s):
    return s.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")

out = []
doc = load(sys.argv[1])
out.append("title\t" + clean(teletype.extractText(doc.meta.getElementsByType(dc.Title)[0])))
out.append("generator\t" + teletype.extractText(doc.meta.getElementsByType(meta.Generator)[0]))
for el in doc.text.childNodes:
    if el.qname in ((TEXTNS, "h"), (TEXTNS, "p")):
        style = el.getAttribute("stylename")
        out.append(el.qname[1] + "\t" + style + "\t" + clean(teletype.extractText(el)))
sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))
)";

class OfficeReaders : public ::testing::Test {
 protected:
  // Writes every note as DOCX and ODT and converts them all to text in one LibreOffice start.
  static void SetUpTestSuite() {
    folder_ = new wren::testing::TempFolder();
    for (const OfficeNote& note : office_notes()) {
      wren::testing::write_bytes(path(note.name, "docx"), write_docx(note.source));
      wren::testing::write_bytes(path(note.name, "odt"), write_odt(note.source));
    }
    if (!on_path("soffice")) return;
    std::string command = "cd '" + folder_->path().string() +
                          "' && soffice -env:UserInstallation=file://" +
                          (*folder_ / "profile").string() +
                          " --headless --convert-to 'txt:Text (encoded):UTF8' --outdir text";
    for (const OfficeNote& note : office_notes())
      command += " " + note.name + "-docx.docx " + note.name + "-odt.odt";
    int status = 0;
    run(command + " >/dev/null 2>&1", status);
    for (const OfficeNote& note : office_notes()) {
      for (const char* format : {"docx", "odt"}) {
        std::string text;
        const fs::path out = *folder_ / "text" / (note.name + "-" + format + ".txt");
        std::error_code ec;
        if (fs::exists(out, ec)) text = wren::testing::read_bytes(out);
        if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
        (*office_text_)[note.name + "." + format] = text;
      }
    }
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
    office_text_->clear();
  }
  void SetUp() override {
    for (const char* program : {"pandoc", "xmllint", "unzip", "soffice", "/usr/bin/python3"})
      if (!on_path(program) && !fs::exists(program))
        FAIL() << program << " is not installed: run scripts/deps.sh";
  }

  static fs::path path(const std::string& note, const char* format) {
    return *folder_ / (note + "-" + format + "." + format);
  }
  static std::string office_text(const std::string& note, const char* format) {
    return (*office_text_)[note + "." + format];
  }
  // A reader script's output, written into the folder once.
  static std::string python(const char* script, const char* name, const fs::path& file) {
    const fs::path program = *folder_ / name;
    wren::testing::write_bytes(program, script);
    int status = 0;
    std::string out =
        run("/usr/bin/python3 '" + program.string() + "' '" + file.string() + "' 2>&1", status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  static inline wren::testing::TempFolder* folder_ = nullptr;
  static inline std::map<std::string, std::string>* office_text_ =
      new std::map<std::string, std::string>();
};

TEST_F(OfficeReaders, MembersAreListedInOrderAndEveryXmlMemberIsWellFormed) {
  const std::map<std::string, std::string> members = {
      {"docx",
       "[Content_Types].xml\n_rels/.rels\ndocProps/core.xml\nword/document.xml\n"
       "word/styles.xml\nword/_rels/document.xml.rels\n"},
      {"odt", "mimetype\nMETA-INF/manifest.xml\nmeta.xml\nstyles.xml\ncontent.xml\n"}};
  for (const OfficeNote& note : office_notes()) {
    for (const char* format : {"docx", "odt"}) {
      SCOPED_TRACE(note.name + "." + format);
      int status = 0;
      const std::string file = path(note.name, format).string();
      const std::string names = run("unzip -Z1 '" + file + "'", status);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(names, members.at(format));
      for (const std::string& member : lines_of(names)) {
        if (member == "mimetype") continue;
        // unzip reads "[" in a member name as a wildcard: escape it.
        const std::string pattern = member[0] == '[' ? "[[]" + member.substr(1) : member;
        const std::string report = run("unzip -p '" + file + "' '" + pattern +
                                           "' | xmllint --noout - 2>&1",
                                       status);
        EXPECT_EQ(status, 0) << member << ": " << report;
        EXPECT_EQ(report, "") << member;
      }
    }
  }
}

TEST_F(OfficeReaders, LibreOfficeKeepsEveryWordAndEverySpace) {
  for (const char* format : {"docx", "odt"}) {
    SCOPED_TRACE(format);
    const std::string words = office_text("words", format);
    EXPECT_EQ(markers(words), fixtures().front().words) << words;
    for (const std::string& word : kNonAscii) EXPECT_NE(words.find(word), std::string::npos) << word;
    // Each paragraph is a line; a line break inside one is one more.
    EXPECT_EQ(lines_of(office_text("spaces", format)),
              (std::vector<std::string>{"  two", " one", "    four", "end  ", "   ", "x\t  y",
                                        "a  b", "p", "  q"}));
  }
}

// In pandoc's native form: "H" + the level of every Header, "L " + the target of every Link
// (a string followed by an empty title: ( "target" , "" )), in order.
std::vector<std::string> native_structure(const std::string& native) {
  std::vector<std::string> found;
  auto skip_space = [&](std::size_t i) {
    while (i < native.size() && std::isspace(static_cast<unsigned char>(native[i]))) ++i;
    return i;
  };
  for (std::size_t i = 0; i < native.size(); ++i) {
    if (native.compare(i, 6, "Header") == 0) {
      const std::size_t digit = skip_space(i + 6);
      if (digit < native.size()) found.push_back("H" + native.substr(digit, 1));
      continue;
    }
    if (native.compare(i, 3, "( \"") != 0) continue;
    std::string target;
    std::size_t j = i + 3;
    for (; j < native.size() && native[j] != '"'; ++j) {
      if (native[j] == '\\' && j + 1 < native.size()) ++j;
      target += native[j];
    }
    j = skip_space(j + 1);
    if (native.compare(j, 1, ",") != 0) continue;
    j = skip_space(j + 1);
    if (native.compare(j, 2, "\"\"") == 0 && native.compare(skip_space(j + 2), 1, ")") == 0)
      found.push_back("L " + target);
  }
  return found;
}

TEST_F(OfficeReaders, PandocReadsTheWordsTheHeadingLevelsAndTheLinks) {
  const Source source = office_notes().front().source;
  // Headings with their levels and link targets, in document order, as the flat paragraphs
  // give them.
  std::vector<std::string> structure;
  for (const FlatBlock& p : flatten(source)) {
    if (p.kind == 1) structure.push_back("H" + std::to_string(p.level));
    for (const FlatRun& r : p.runs)
      if (!r.link.empty()) structure.push_back("L " + wren::core::narrow(r.link));
  }
  for (const char* format : {"docx", "odt"}) {
    SCOPED_TRACE(format);
    const std::string file = path("words", format).string();
    int status = 0;
    const std::string plain =
        run(std::string("pandoc -f ") + format + " -t plain --wrap=none '" + file + "'", status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(markers(plain), fixtures().front().words) << plain;
    const std::string native =
        run(std::string("pandoc -f ") + format + " -t native '" + file + "'", status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(native_structure(native), structure) << native;
  }
}

TEST_F(OfficeReaders, PythonDocxSeesStylesTextsLinksAndTitle) {
  static const char* const kStyles[] = {"Normal", "Heading ", "List Item", "Quote", "Code Block"};
  for (const OfficeNote& note : office_notes()) {
    SCOPED_TRACE(note.name);
    std::string want = "title\t" + wren::core::narrow(note.source.title) + "\n";
    std::string links;
    const std::vector<FlatBlock> paragraphs = flatten(note.source);
    const std::vector<std::string> texts = flat_texts(note.source);
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
      const FlatBlock& p = paragraphs[i];
      std::string style = kStyles[p.kind];
      if (p.kind == 1) style += std::to_string(p.level);
      // Tabs and line feeds are w:tab and w:br, not text.
      want += "p\t" + style + "\t" + without(texts[i], "\t\n") + "\n";
      for (const FlatRun& r : p.runs)
        if (!r.link.empty()) links += "link\t" + wren::core::narrow(r.link) + "\n";
    }
    EXPECT_EQ(python(kDocxReader, "docx_reader.py", path(note.name, "docx")), want + links);
  }
}

TEST_F(OfficeReaders, OdfpySeesStylesTextsTitleAndGenerator) {
  static const char* const kStyles[] = {"p\tStandard", "h\tHeading_20_", "p\tList_20_Item",
                                        "p\tQuote", "p\tCode_20_Block"};
  auto clean = [](const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\\' ? "\\\\" : std::string(1, c);
    return out;
  };
  for (const OfficeNote& note : office_notes()) {
    SCOPED_TRACE(note.name);
    std::string want = "title\t" + clean(wren::core::narrow(note.source.title)) +
                       "\ngenerator\tWrenfolio\n";
    const std::vector<FlatBlock> paragraphs = flatten(note.source);
    const std::vector<std::string> texts = flat_texts(note.source);
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
      std::string style = kStyles[paragraphs[i].kind];
      if (paragraphs[i].kind == 1) style += std::to_string(paragraphs[i].level);
      want += style + "\t" + clean(texts[i]) + "\n";
    }
    EXPECT_EQ(python(kOdtReader, "odt_reader.py", path(note.name, "odt")), want);
  }
}

}  // namespace
