// Exported notes read back by independent programs: pandoc reads the HTML page into plain text,
// which must hold every word of the note once and in order, and xmllint's HTML parser must
// find nothing to complain about. Fixture words are numbered (w01, w02, ...) so that a lost,
// doubled or reordered piece of text shows by name.
//
// Needs pandoc and xmllint (scripts/deps.sh installs them); a missing one fails by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/dialect/parse.hpp"
#include "core/exp/html_page.hpp"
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

}  // namespace
