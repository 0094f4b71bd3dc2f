// Exported notes read back by independent programs: pandoc reads the HTML page into plain text,
// which must hold every word of the note once and in order, and xmllint's HTML parser must
// find nothing to complain about. TextBundles: jq reads both info.json files, pandoc both
// texts, and every link of a text must find its asset. RTF: LibreOffice, pandoc and unrtf read
// it back. Fixture words are numbered (w01, w02, ...) so that a lost, doubled or reordered
// piece of text shows by name. The word-processor documents (DOCX, ODT) are read by
// LibreOffice, pandoc, python3-docx and python3-odf, listed by unzip and checked by xmllint.
// LibreOffice starts once for every RTF, DOCX and ODT file.
//
// Needs pandoc, xmllint, jq, unrtf, unzip, soffice and Debian's python3 modules
// (scripts/deps.sh installs them); a missing one fails by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "core/dialect/parse.hpp"
#include "core/exp/docx.hpp"
#include "core/exp/export_note.hpp"
#include "core/exp/flat.hpp"
#include "core/exp/html_page.hpp"
#include "core/exp/odt.hpp"
#include "core/exp/rtf.hpp"
#include "core/exp/textbundle.hpp"
#include "foundation/text.hpp"
#include "support/temp_folder.hpp"
#include "test_blocks.hpp"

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

// ---- TextBundles ----------------------------------------------------------------------------

bool all_installed(std::initializer_list<const char*> programs) {
  for (const char* program : programs)
    if (!on_path(program)) {
      ADD_FAILURE() << program << " is not installed: run scripts/deps.sh";
      return false;
    }
  return true;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The target as a file path: the query and fragment cut off, percent escapes decoded.
std::string url_path(std::string target) {
  target = target.substr(0, target.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size()) {
      path += static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += target[i];
    }
  }
  return path;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < text.size();) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

struct Bundle {
  std::map<std::u16string, std::string> bytes;
  Source source;

  Bundle() {
    source.blocks = parse(
        u"# w01 title\n"
        u"w02 ![Trip photo.png](attachments/a1.png) w03 caf\u00E9\n"
        u"w04 [Invoice #12.pdf](attachments/f1.pdf) w05 [1) Intro.pdf](attachments/f2.pdf) w06\n"
        u"w07 ![Trip photo.png](attachments/a1.png) [100% (draft).pdf](attachments/f3.pdf)\n"
        u"w08 ![lost.png](attachments/zz.png) [lost.pdf](attachments/zy.pdf) w09\n"
        u"[x] w10 [\u65E5\u672C.pdf](attachments/f4.pdf)");
    source.title = u"w00 Trip";
    source.color = Rgb{0.2, 0.5, 0.9};
    for (const char16_t* path : {u"attachments/a1.png", u"attachments/f1.pdf",
                                 u"attachments/f2.pdf", u"attachments/f3.pdf",
                                 u"attachments/f4.pdf"})
      bytes[path] = wren::core::narrow(path);
    source.data = [this](const std::u16string& path) -> const std::string* {
      auto it = bytes.find(path);
      return it == bytes.end() ? nullptr : &it->second;
    };
  }

  // Writes the bundle into `folder` / stem.textbundle and returns that folder.
  fs::path write(const fs::path& folder, const std::string& stem, bool html) const {
    const fs::path root = folder / (stem + ".textbundle");
    for (const auto& [name, content] : textbundle(source, html)) {
      fs::create_directories((root / name).parent_path());
      wren::testing::write_bytes(root / name, content);
    }
    return root;
  }
};

class TextBundleReaders : public ::testing::Test {
 protected:
  wren::testing::TempFolder folder_;
};

TEST_F(TextBundleReaders, JqReadsBothDescriptions) {
  if (!all_installed({"jq"})) return;
  const Bundle bundle;
  for (bool html : {false, true}) {
    const fs::path root = bundle.write(folder_.path(), html ? "h" : "m", html);
    const std::string type = html ? "public.html" : "net.daringfireball.markdown";
    int status = 0;
    run("jq -e '.version == 2 and .type == \"" + type +
            "\" and .creatorIdentifier == \"com.tallowby.wrenfolio\" and length == 3' " +
            quoted(root / "info.json") + " >/dev/null 2>&1",
        status);
    EXPECT_EQ(status, 0) << (html ? "html" : "markdown");
  }
}

TEST_F(TextBundleReaders, PandocReadsTheWordsAndEveryLinkFindsItsAsset) {
  if (!all_installed({"pandoc", "jq"})) return;
  const Bundle bundle;
  for (bool html : {false, true}) {
    SCOPED_TRACE(html ? "html" : "markdown");
    const fs::path root = bundle.write(folder_.path(), html ? "h" : "m", html);
    const fs::path text = root / (html ? "text.html" : "text.md");
    const std::string from = html ? "html" : "gfm";
    int status = 0;
    const std::string plain =
        run("pandoc -f " + from + " -t plain --wrap=none " + quoted(text) + " 2>/dev/null", status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(markers(plain), numbered(html ? 0 : 1, 10)) << plain;
    EXPECT_NE(plain.find("caf\xC3\xA9"), std::string::npos) << plain;

    const std::string targets =
        run("pandoc -f " + from + " -t json " + quoted(text) +
                " | jq -r '.. | objects | select(.t == \"Link\" or .t == \"Image\") | .c[2][0]'",
            status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> assets;
    for (const std::string& target : lines_of(targets)) {
      EXPECT_TRUE(target.starts_with("assets/")) << target;
      EXPECT_TRUE(fs::is_regular_file(root / url_path(target))) << target;
      assets.push_back(target);
    }
    // Two links to the one photo, one to each file with bytes; none to the lost ones.
    EXPECT_EQ(assets.size(), 6u) << targets;
    EXPECT_EQ(std::count(assets.begin(), assets.end(), "assets/Trip_photo.png"), 2);
  }
}

TEST_F(TextBundleReaders, XmllintReportsOnlyTheSelfClosedFileAnchors) {
  if (!all_installed({"xmllint"})) return;
  const fs::path root = Bundle().write(folder_.path(), "h", true);
  int status = 0;
  const std::string report =
      run("xmllint --html --noout " + quoted(root / "text.html") + " 2>&1 >/dev/null", status);
  // Browsers read "<a href=... />name</a>" as an anchor around the name; the parser says that
  // the end tag has no start. Each report is three lines: the message, the source, a caret.
  int unexpected = 0;
  for (const std::string& line : lines_of(report)) {
    if (line.find("parser error") == std::string::npos) continue;
    EXPECT_NE(line.find("Unexpected end tag : a"), std::string::npos) << report;
    ++unexpected;
  }
  EXPECT_EQ(unexpected, 4) << report;
}

// ---- RTF --------------------------------------------------------------------------------------

struct RtfFixture {
  std::string stem;  // every file its own: equal stems would overwrite each other's text
  std::vector<Block> blocks;
  std::vector<std::string> words;         // every marker word, in order
  std::vector<std::string> outside_links; // the marker words not inside a link, in order
  std::vector<std::string> non_ascii;     // words that must come back as they are
};

std::vector<RtfFixture> rtf_fixtures() {
  std::vector<RtfFixture> all;
  all.push_back(
      {"blocks",
       parse(u"# w01 heading\n"
             u"w02 **w03** *w04* ~~w05~~ `w06` <u>w07</u> [w08](https://e.com/?a=1&b=2) "
             u"caf\u00E9 \u2192 \U0001D11E Z\u00FCrich {w09} back\\slash\n"
             u"Setext w10\n===\n"
             u"- w11\n1. w12\n2. w13\n[x] w14\n[ ] w15\n"
             u"> w16\n"
             u"```\nw17 {x} \\y\n\nw18\n```\n"
             u"| w19 | w20 |\n| --- | --- |\n| w21 | w22 |\n\n"
             u"```wrenfolio-note n1\nw23\n```\n"
             u"```wrenfolio-chart c1\n{}\n```\n"
             u"---\nw24 ![pic](attachments/p.png) w25"),
       numbered(1, 25),
       {},
       {"caf\xC3\xA9", "\xE2\x86\x92", "\xF0\x9D\x84\x9E", "Z\xC3\xBCrich"}});
  all.back().outside_links = all.back().words;
  all.back().outside_links.erase(all.back().outside_links.begin() + 7);  // w08 is a link
  InlineText crossing(u"w01 w02 w03 w04");
  crossing.runs = {wren::testing::make_run(InlineKind::bold, 0, 7),
                   wren::testing::make_run(InlineKind::italic, 4, 11),
                   wren::testing::make_run(InlineKind::link, 8, 15, u"https://e.com/\u00E9")};
  all.push_back({"overlapping", {Block::paragraph(crossing)}, numbered(1, 4), numbered(1, 2), {}});
  all.push_back({"scripts",
                 parse(u"w01 \u041F\u0440\u0438\u0432\u0435\u0442 w02 \u65E5\u672C\u8A9E "
                       u"w03 \u0645\u0631\u062D\u0628\u0627 w04 \U0001F600"),
                 numbered(1, 4),
                 numbered(1, 4),
                 {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
                  "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                  "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "\xF0\x9F\x98\x80"}});
  return all;
}

// ---- Word-processor documents ----------------------------------------------------------------

// The two notes every document reader sees: one of every block kind with numbered words, and
// one of spaces that ODF readers would collapse if they were written plainly, with headings of
// the other levels.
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
  for (Block& heading : parse(u"## h2\n### h3\n#### h4\n##### h5\n###### h6"))
    spaces.blocks.push_back(std::move(heading));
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

// ---- LibreOffice, started once for every RTF, DOCX and ODT file ------------------------------

std::vector<std::pair<std::string, std::string>> office_files() {
  std::vector<std::pair<std::string, std::string>> files;
  for (const RtfFixture& f : rtf_fixtures())
    files.emplace_back(f.stem + ".rtf", write_rtf(f.blocks));
  for (const OfficeNote& note : office_notes()) {
    files.emplace_back(note.name + "-docx.docx", write_docx(note.source));
    files.emplace_back(note.name + "-odt.odt", write_odt(note.source));
  }
  return files;
}

wren::testing::TempFolder& office_folder() {
  static wren::testing::TempFolder folder;
  return folder;
}

// The file written into the shared folder on first use.
fs::path office_file(const std::string& name) {
  static const bool written = [] {
    for (const auto& [file, bytes] : office_files())
      wren::testing::write_bytes(office_folder() / file, bytes);
    return true;
  }();
  (void)written;
  return office_folder() / name;
}

// What LibreOffice makes of each file as UTF-8 text, by file name; empty for a file it could
// not load (it exits 0 then). One conversion of all files, on first use.
const std::map<std::string, std::string>& office_texts() {
  static const std::map<std::string, std::string> texts = [] {
    std::map<std::string, std::string> out;
    std::string files;
    for (const auto& [name, bytes] : office_files()) files += " " + quoted(office_file(name));
    const fs::path dir = office_folder() / "txt";
    int status = 0;
    run("soffice --headless -env:UserInstallation=file://" +
            (office_folder() / "profile").string() +
            " --convert-to 'txt:Text (encoded):UTF8' --outdir " + quoted(dir) + files +
            " >/dev/null 2>&1",
        status);
    for (const auto& [name, bytes] : office_files()) {
      const fs::path txt = dir / fs::path(name).replace_extension(".txt");
      std::string text = fs::exists(txt) ? wren::testing::read_bytes(txt) : std::string();
      if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
      out[name] = std::move(text);
    }
    return out;
  }();
  return texts;
}

class RtfReaders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new wren::testing::TempFolder;
    for (const RtfFixture& f : rtf_fixtures())
      wren::testing::write_bytes(*folder_ / (f.stem + ".rtf"), write_rtf(f.blocks));
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static fs::path file(const RtfFixture& f) { return *folder_ / (f.stem + ".rtf"); }
  static wren::testing::TempFolder* folder_;
};

wren::testing::TempFolder* RtfReaders::folder_ = nullptr;

TEST_F(RtfReaders, UnrtfReadsTheWordsOutsideLinks) {
  if (!all_installed({"unrtf"})) return;
  for (const RtfFixture& f : rtf_fixtures()) {
    SCOPED_TRACE(f.stem);
    int status = 0;
    const std::string text = run("unrtf --text " + quoted(file(f)) + " 2>/dev/null", status);
    ASSERT_EQ(status, 0);
    // Its banner and the field instructions hold no marker words.
    EXPECT_EQ(markers(text), f.outside_links) << text;
  }
}

TEST_F(RtfReaders, PandocSeesStylesAndTheLink) {
  if (!all_installed({"pandoc"})) return;
  const fs::path path = *folder_ / "ascii.rtf";
  wren::testing::write_bytes(path, write_rtf(parse(u"w01 **w02** *w03* [w04](https://e.com/x)")));
  int status = 0;
  const std::string native = run("pandoc -f rtf -t native " + quoted(path) + " 2>&1", status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(native.find("Strong [ Str \"w02\" ]"), std::string::npos) << native;
  EXPECT_NE(native.find("Emph [ Str \"w03\" ]"), std::string::npos) << native;
  EXPECT_NE(native.find("Link"), std::string::npos) << native;
  EXPECT_NE(native.find("\"https://e.com/x\""), std::string::npos) << native;
  EXPECT_EQ(markers(native), numbered(1, 4)) << native;
}

class OfficeReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!all_installed({"pandoc", "xmllint", "unzip", "soffice"})) return;
    if (!fs::exists("/usr/bin/python3")) FAIL() << "/usr/bin/python3 is not installed";
  }

  static fs::path path(const std::string& note, const char* format) {
    return office_file(note + "-" + format + "." + format);
  }
  static std::string office_text(const std::string& note, const char* format) {
    return office_texts().at(note + "-" + format + "." + format);
  }
  // A reader script's output.
  static std::string python(const char* script, const char* name, const fs::path& file) {
    const fs::path program = office_folder().path() / name;
    wren::testing::write_bytes(program, script);
    int status = 0;
    std::string out =
        run("/usr/bin/python3 '" + program.string() + "' '" + file.string() + "' 2>&1", status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }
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
        const std::string report =
            run("unzip -p '" + file + "' '" + pattern + "' | xmllint --noout - 2>&1", status);
        EXPECT_EQ(status, 0) << member << ": " << report;
        EXPECT_EQ(report, "") << member;
      }
    }
  }
}

// One test, so that LibreOffice starts once however the tests are run.
TEST_F(OfficeReaders, LibreOfficeReadsEveryRtfDocxAndOdtFile) {
  for (const RtfFixture& f : rtf_fixtures()) {
    SCOPED_TRACE(f.stem);
    const std::string& text = office_texts().at(f.stem + ".rtf");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(markers(text), f.words) << text;
    for (const std::string& word : f.non_ascii)
      EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
  }
  // The words of every block kind, and the spaces that ODF readers would collapse.
  for (const char* format : {"docx", "odt"}) {
    SCOPED_TRACE(format);
    const std::string words = office_text("words", format);
    EXPECT_EQ(markers(words), fixtures().front().words) << words;
    for (const std::string& word : kNonAscii)
      EXPECT_NE(words.find(word), std::string::npos) << word;
    // Each paragraph is a line; a line break inside one is one more.
    EXPECT_EQ(lines_of(office_text("spaces", format)),
              (std::vector<std::string>{"  two", " one", "    four", "end  ", "   ", "x\t  y",
                                        "a  b", "p", "  q", "h2", "h3", "h4", "h5", "h6"}));
  }
}

// What LibreOffice reads of a word-processor document is what the left-out list says: the
// table and the lists as their plain lines, the embedded note as its bracketed text, and no
// trace of the picture or the chart, each named once.
TEST_F(OfficeReaders, LibreOfficeSeesWhatTheLeftOutListNames) {
  const Source source = office_notes().front().source;
  for (const char* format : {"docx", "odt"}) {
    SCOPED_TRACE(format);
    const std::vector<LeftOut> list =
        left_out(std::string(format) == "docx" ? Format::docx : Format::odt, source);
    EXPECT_EQ(list, (std::vector<LeftOut>{{Loss::table_as_text, 1}, {Loss::list_as_text, 1},
                                          {Loss::note_as_text, 1}, {Loss::image, 1},
                                          {Loss::chart, 1}}));
    const std::string text = office_text("words", format);
    const std::vector<std::string> lines = lines_of(text);
    const auto has_line = [&](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has_line("| w20 | w21 |") && has_line("| w22 | w23 |")) << text;
    EXPECT_TRUE(has_line("- w11") && has_line("[x] w14") && has_line("[ ] w15")) << text;
    EXPECT_TRUE(has_line("[w24]")) << text;
    for (const char* trace : {"pic", "p.png", "c1", "{}"})
      EXPECT_EQ(text.find(trace), std::string::npos) << trace << " in\n" << text;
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
    for (char c : text)
      out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\\' ? "\\\\" : std::string(1, c);
    return out;
  };
  for (const OfficeNote& note : office_notes()) {
    SCOPED_TRACE(note.name);
    std::string want =
        "title\t" + clean(wren::core::narrow(note.source.title)) + "\ngenerator\tWrenfolio\n";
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
