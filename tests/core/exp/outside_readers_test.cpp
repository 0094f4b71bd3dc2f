// Exported notes read back by independent programs: pandoc reads the HTML page into plain text,
// which must hold every word of the note once and in order, and xmllint's HTML parser must
// find nothing to complain about. TextBundles: jq reads both info.json files, pandoc both
// texts, and every link of a text must find its asset. RTF: LibreOffice, pandoc and unrtf read
// it back. Fixture words are numbered (w01, w02, ...) so that a lost, doubled or reordered
// piece of text shows by name.
//
// Needs pandoc, xmllint, jq, unrtf and soffice (scripts/deps.sh installs them); a missing one
// fails by name.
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
#include "core/exp/html_page.hpp"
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

// LibreOffice starts once for every file: it is slow to start.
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

TEST_F(RtfReaders, LibreOfficeReadsEveryWord) {
  if (!all_installed({"soffice"})) return;
  const fs::path out = *folder_ / "txt";
  std::string files;
  for (const RtfFixture& f : rtf_fixtures()) files += " " + quoted(file(f));
  int status = 0;
  run("soffice --headless -env:UserInstallation=file://" + (*folder_ / "profile").string() +
          " --convert-to 'txt:Text (encoded):UTF8' --outdir " + quoted(out) + files +
          " >/dev/null 2>&1",
      status);
  ASSERT_EQ(status, 0);
  for (const RtfFixture& f : rtf_fixtures()) {
    SCOPED_TRACE(f.stem);
    // It exits 0 when a file fails to load: the text must be there.
    const fs::path txt = out / (f.stem + ".txt");
    ASSERT_TRUE(fs::exists(txt));
    std::string text = wren::testing::read_bytes(txt);
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    EXPECT_EQ(markers(text), f.words) << text;
    for (const std::string& word : f.non_ascii)
      EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
  }
}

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

}  // namespace
