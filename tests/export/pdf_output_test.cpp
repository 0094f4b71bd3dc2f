// Notes exported as PDF, judged from outside by poppler's tools and qpdf.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "editor/editor_fixture.hpp"
#include "editor/test_attachments.hpp"
#include "export/page_setup.hpp"
#include "foundation/image_codec.hpp"
#include "export/outside_tool.hpp"
#include "support/temp_folder.hpp"

namespace wren {
namespace {

namespace fs = std::filesystem;

using testing::Outcome;
using testing::run;

void require_tools() {
  for (const char* tool : {"pdfinfo", "pdftotext", "pdftoppm", "qpdf"})
    ASSERT_EQ(run(std::string("command -v ") + tool).status, 0) << tool << " is not installed";
}

std::u16string fixture_note() {
  std::u16string md =
      u"# Heading one\n## Heading two\n"
      u"- a bullet\n- another bullet\n"
      u"[x] ticked checkbox\n\n"
      u"```\ncode line\n```\n\n"
      u"> quoted line\n\n"
      u"![photo](attachments/photo.png)\n\n"
      u"| A | B |\n| --- | --- |\n| 1 | 2 |\n\n"
      u"caf\u00E9 arrow\u2192here smile\U0001F600\n\n";
  for (int i = 1; i <= 400; ++i) {
    char word[8];
    std::snprintf(word, sizeof word, "w%03d", i);
    md += core::widen(word);
    md += i % 10 == 0 ? u"\n\n" : u" ";
  }
  return md;
}

struct PdfOutput : editor::testing::EditorFixture {
  testing::TempFolder dir;
  testing::TestAttachments source;

  PdfOutput() {
    source.sizes[u"attachments/photo.png"] = {120, 80};
    source.images[u"attachments/photo.png"] = testing::solid_image(120, 80, 0xFF3366CC);
  }
  ~PdfOutput() override { set_measurement_override(std::nullopt); }

  PrintSlot slot() {
    PrintSlot s;
    s.editor = &editor;
    s.color_name = "blue";
    s.attachments = &source;
    return s;
  }

  // Writes the note's PDF and checks it with qpdf; the path, or empty.
  fs::path export_pdf(const std::u16string& title, const std::string& name) {
    const std::string bytes = note_pdf(slot(), title);
    if (bytes.empty()) {
      ADD_FAILURE() << "no PDF";
      return {};
    }
    const fs::path file = dir / name;
    std::ofstream(file, std::ios::binary) << bytes;
    Outcome check = run("qpdf --check '" + file.string() + "'");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
    return file;
  }

  std::string info(const fs::path& file) { return run("pdfinfo '" + file.string() + "'").out; }
};

int pages_of(const std::string& info) {
  const std::size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

TEST_F(PdfOutput, MetricPaperMetadataAndEveryWordInOrder) {
  require_tools();
  set_measurement_override(1);
  load(fixture_note());
  auto layout = print_layout_for(slot(), default_page_setup(), true);
  ASSERT_TRUE(layout);
  ASSERT_GE(layout->page_count(), 3);
  const fs::path file = export_pdf(u"Fixture \u00E9", "fixture.pdf");
  ASSERT_FALSE(file.empty());
  const std::string meta = info(file);
  EXPECT_EQ(pages_of(meta), layout->page_count()) << meta;
  EXPECT_NE(meta.find("595 x 842 pts (A4)"), std::string::npos) << meta;
  EXPECT_NE(meta.find("Creator:         Wrenfolio\n"), std::string::npos) << meta;
  EXPECT_NE(meta.find("Producer:        Wrenfolio\n"), std::string::npos) << meta;
  EXPECT_NE(meta.find("Title:           Fixture \u00E9\n"), std::string::npos) << meta;

  const std::string text = run("pdftotext -enc UTF-8 '" + file.string() + "' -").out;
  std::size_t at = 0;
  for (int i = 1; i <= 400; ++i) {
    char word[8];
    std::snprintf(word, sizeof word, "w%03d", i);
    const std::size_t found = text.find(word, at);
    ASSERT_NE(found, std::string::npos) << word << " missing or out of order";
    EXPECT_EQ(text.find(word, found + 1), std::string::npos) << word << " twice";
    at = found;
  }
  for (const char* word : {"caf\u00E9", "arrow\u2192here", "smile\U0001F600"})
    EXPECT_NE(text.find(word), std::string::npos) << word;
}

TEST_F(PdfOutput, LigaturesAndListsComeBackAsTheirWordsInOrder) {
  require_tools();
  set_measurement_override(1);
  // Each block's words must come back in this order; the fonts join fi, ff, fl, ffi and ffl.
  const std::vector<std::pair<std::u16string, std::vector<std::string>>> cases = {
      {u"first office flow\n\n", {"first", "office", "flow"}},
      {u"**affluent** _waffle_ `shuffle`\n\n", {"affluent", "waffle", "shuffle"}},
      {u"# fjord finale\n", {"fjord", "finale"}},
      {u"1. one fifth\n2. two fluffy\n3. three\n\n", {"one fifth", "two fluffy", "three"}},
      {u"- alpha\n  - nested beta\n- gamma\n\n", {"alpha", "nested beta", "gamma"}},
      {u"- [ ] open efficacy\n- [x] done baffle\n\n", {"open efficacy", "done baffle"}},
      {u"> quoted fiction\n\n", {"quoted fiction"}},
      {u"caf\u00E9 na\u00EFve\n", {"caf\u00E9", "na\u00EFve"}},
  };
  std::u16string md;
  std::vector<std::string> words;
  for (const auto& [block, expected] : cases) {
    md += block;
    words.insert(words.end(), expected.begin(), expected.end());
  }
  load(md);
  const fs::path file = export_pdf(u"Ligatures", "ligatures.pdf");
  ASSERT_FALSE(file.empty());
  const std::string text = run("pdftotext -enc UTF-8 '" + file.string() + "' -").out;
  std::size_t at = 0;
  for (const std::string& word : words) {
    const std::size_t found = text.find(word, at);
    ASSERT_NE(found, std::string::npos) << "\"" << word << "\" missing or out of order in:\n"
                                        << text;
    at = found + word.size();
  }
}

TEST_F(PdfOutput, UsUnitsGiveLetter) {
  require_tools();
  set_measurement_override(2);
  load(u"Short note");
  const fs::path file = export_pdf(u"Letter", "letter.pdf");
  ASSERT_FALSE(file.empty());
  EXPECT_NE(info(file).find("612 x 792 pts (letter)"), std::string::npos) << info(file);
}

TEST_F(PdfOutput, PagesStayWhiteAroundTheTextUnderTheDarkAppearance) {
  require_tools();
  set_measurement_override(1);
  editor.set_theme(editor::Theme::colours(true));
  load(fixture_note());
  const fs::path file = export_pdf(u"Dark", "dark.pdf");
  ASSERT_FALSE(file.empty());
  const int pages = pages_of(info(file));
  ASSERT_GE(pages, 3);
  Outcome r = run("pdftoppm -r 72 -png '" + file.string() + "' '" + (dir / "page").string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().rfind("page", 0) != 0) continue;
    ++seen;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), {});
    std::int32_t w = 0, h = 0;
    std::vector<std::uint8_t> px;
    bool alpha = false;
    ASSERT_TRUE(decode_image(png, w, h, px, alpha)) << entry.path();
    EXPECT_EQ(w, 595);
    // The column is 50 in from each side; a web block's box reaches 4 past its right edge.
    long band_ink = 0, column_ink = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
        const bool white = p[0] == 255 && p[1] == 255 && p[2] == 255;
        if (white) continue;
        (x < 50 || x >= w - 45 ? band_ink : column_ink) += 1;
      }
    EXPECT_EQ(band_ink, 0) << entry.path();
    EXPECT_GT(column_ink, 0) << entry.path() << " is blank";
  }
  EXPECT_EQ(seen, pages);
}

TEST_F(PdfOutput, EmptyNoteIsOnePageAndTitlesComeBackExactly) {
  require_tools();
  load(u"");
  const fs::path empty = export_pdf(u"***", "empty.pdf");
  ASSERT_FALSE(empty.empty());
  EXPECT_EQ(pages_of(info(empty)), 1);
  EXPECT_NE(info(empty).find("Title:           ***\n"), std::string::npos) << info(empty);

  load(u"x");
  const fs::path odd = export_pdf(u"a (b) \\ \u00E9", "odd.pdf");
  ASSERT_FALSE(odd.empty());
  EXPECT_NE(info(odd).find("Title:           a (b) \\ \u00E9\n"), std::string::npos) << info(odd);
}

}  // namespace
}  // namespace wren
