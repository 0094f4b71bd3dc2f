// Notes exported as PDF, judged from outside by poppler's tools and qpdf.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/dialect/plain_text.hpp"
#include "editor/editor_fixture.hpp"
#include "editor/test_attachments.hpp"
#include "export/page_setup.hpp"
#include "foundation/image_codec.hpp"
#include "export/outside_tool.hpp"
#include "support/seed.hpp"
#include "support/temp_folder.hpp"

namespace wren {
namespace {

namespace fs = std::filesystem;

using testing::Outcome;
using testing::run;

// `command -v` ends nonzero when the shell can't find the tool, so the failure names it. The
// helper has to return void for ASSERT_EQ to compile in it.
void require_tools() {
  for (const char* tool : {"pdfinfo", "pdftotext", "pdftoppm", "qpdf"})
    ASSERT_EQ(run(std::string("command -v ") + tool).status, 0) << tool << " is not installed";
}

// One of each common block, then w001 to w400 in paragraphs of ten words, enough to run over
// several pages. The padded numbers keep a word from being the start of another, as w1 would be of
// w10, so a plain text search finds the right one.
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

  // The key must equal the path in fixture_note's picture link, or the source has nothing to offer
  // for it.
  PdfOutput() {
    source.sizes[u"attachments/photo.png"] = {120, 80};
    source.images[u"attachments/photo.png"] = testing::solid_image(120, 80, 0xFF3366CC);
  }
  ~PdfOutput() override { set_measurement_override(std::nullopt); }

  // The slot points at the fixture's own editor and attachments, so it must not outlive the test.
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
    // ADD_FAILURE doesn't stop the test, so the empty path tells the caller to; each caller
    // asserts on it before using the file.
    if (bytes.empty()) {
      ADD_FAILURE() << "no PDF";
      return {};
    }
    const fs::path file = dir / name;
    // The unnamed stream closes at the end of this statement, which puts all bytes on disk before
    // qpdf opens the file.
    std::ofstream(file, std::ios::binary) << bytes;
    Outcome check = run("qpdf --check '" + file.string() + "'");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
    return file;
  }

  std::string info(const fs::path& file) { return run("pdfinfo '" + file.string() + "'").out; }
};

// Skips the six characters of "Pages:" and lets atoi pass over the padding. Gives -1 when the line
// is absent, which can't be mistaken for a page count.
int pages_of(const std::string& info) {
  const std::size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

TEST_F(PdfOutput, MetricPaperMetadataAndEveryWordInOrder) {
  require_tools();
  set_measurement_override(1);
  load(fixture_note());
  // Laid out a second time with the settings export_pdf relies on, to have a page count to hold
  // against pdfinfo's.
  auto layout = print_layout_for(slot(), default_page_setup(), true);
  ASSERT_TRUE(layout);
  // With several pages, the word check below also covers the breaks between them.
  ASSERT_GE(layout->page_count(), 3);
  const fs::path file = export_pdf(u"Fixture \u00E9", "fixture.pdf");
  ASSERT_FALSE(file.empty());
  const std::string meta = info(file);
  EXPECT_EQ(pages_of(meta), layout->page_count()) << meta;
  // pdfinfo pads its labels to a column, so the runs of spaces in the expected lines below count.
  EXPECT_NE(meta.find("595 x 842 pts (A4)"), std::string::npos) << meta;
  EXPECT_NE(meta.find("Creator:         Wrenfolio\n"), std::string::npos) << meta;
  EXPECT_NE(meta.find("Producer:        Wrenfolio\n"), std::string::npos) << meta;
  EXPECT_NE(meta.find("Title:           Fixture \u00E9\n"), std::string::npos) << meta;

  const std::string text = run("pdftotext -enc UTF-8 '" + file.string() + "' -").out;
  std::size_t at = 0;
  for (int i = 1; i <= 400; ++i) {
    char word[8];
    std::snprintf(word, sizeof word, "w%03d", i);
    // Searching from the previous word proves the order; the second search, from just past this
    // match to the end, proves that the word isn't repeated.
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
  // The note and the list of expected words grow together, so the words stand in the order of
  // their blocks.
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
    // Moves past the whole word, so the next one can't match inside it. In "first office flow" the
    // matches start at 0, 6 and 13.
    at = found + word.size();
  }
}

TEST_F(PdfOutput, UsUnitsGiveLetter) {
  require_tools();
  set_measurement_override(2);
  load(u"Short note");
  const fs::path file = export_pdf(u"Letter", "letter.pdf");
  ASSERT_FALSE(file.empty());
  // Letter is 8.5 by 11 inches, which at 72 points to the inch is 612 by 792.
  EXPECT_NE(info(file).find("612 x 792 pts (letter)"), std::string::npos) << info(file);
}

TEST_F(PdfOutput, PagesStayWhiteAroundTheTextUnderTheDarkAppearance) {
  require_tools();
  set_measurement_override(1);
  // Set before the export, so that a dark colour leaking from the window's theme into the PDF
  // would show as ink in the margins.
  editor.set_theme(editor::Theme::colours(true));
  load(fixture_note());
  const fs::path file = export_pdf(u"Dark", "dark.pdf");
  ASSERT_FALSE(file.empty());
  const int pages = pages_of(info(file));
  ASSERT_GE(pages, 3);
  // At 72 dpi a pixel is a point, so the layout's distances can be used on the picture unchanged.
  Outcome r = run("pdftoppm -r 72 -png '" + file.string() + "' '" + (dir / "page").string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    // The folder also holds dark.pdf; only names that begin with "page" are pdftoppm's pictures.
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
    // On a page 595 wide the column ends at 545 and a block's box at 549, so the right band starts
    // at 550, the first x that must stay white. Only exact white passes, so even a faint tint
    // counts as ink.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
        const bool white = p[0] == 255 && p[1] == 255 && p[2] == 255;
        if (white) continue;
        (x < 50 || x >= w - 45 ? band_ink : column_ink) += 1;
      }
    EXPECT_EQ(band_ink, 0) << entry.path();
    // Without this a blank page would pass the margin check.
    EXPECT_GT(column_ink, 0) << entry.path() << " is blank";
  }
  // Guards against the loop finding no pictures, or too few, and checking nothing.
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

// A table's picture as its page draws it: white rows of the given heights under a grey rule
// each, over the whole width.
std::shared_ptr<const gfx::Image> ruled_picture(int width, const std::vector<int>& heights) {
  // Heights {30, 50} make a picture 80 high with rules at y 0 and 30. Each height must be at least
  // 1, since each row's first line is its rule.
  int height = 0;
  for (int h : heights) height += h;
  std::vector<std::uint32_t> px(static_cast<std::size_t>(width) * height, 0xFFFFFFFF);
  int y = 0;
  for (int h : heights) {
    std::fill_n(&px[static_cast<std::size_t>(y) * width], width, 0xFFC8C8C8);
    y += h;
  }
  return gfx::Image::from_bgra(px.data(), width, height, width * 4, gfx::AlphaType::premul);
}

// Tables drawn at random (cells of one to many words, rows of any height, after text that
// puts them across page breaks): pdftotext gives every cell's text, each once, row after row,
// and the text lies under the picture, never over it.
TEST_F(PdfOutput, TableTextIsFoundUnderItsPictureRowAfterRow) {
  require_tools();
  set_measurement_override(1);
  const unsigned seed = testing::test_seed(121);
  std::mt19937 draw(seed);
  // Both ends are included. Every choice comes from the one generator in turn, so adding or moving
  // a call changes all later tables for the same seed.
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(draw); };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(::testing::Message() << "WREN_TEST_SEED=" << seed << " round " << round);
    // Even rounds have no lead lines, which leaves the table alone on its pages for the darkness
    // check at the end. Odd rounds push it down by 1 to 60 paragraphs.
    const int columns = pick(2, 5), rows = pick(2, 70), lead = round % 2 ? pick(1, 60) : 0;
    std::u16string md;
    for (int i = 0; i < lead; ++i) md += u"lead line\n\n";
    std::vector<std::vector<std::string>> cells;
    for (int r = 0; r < rows; ++r) {
      std::vector<std::string> row;
      md += u"|";
      for (int c = 0; c < columns; ++c) {
        char word[16];
        // Gives labels such as q0r03c2, unique in the document and of equal length, so no label is
        // found inside another.
        std::snprintf(word, sizeof word, "q%dr%02dc%d", round, r, c);
        // About one cell in eleven gets extra words, counted down: a draw of 5 gives "q0r03c2 w5
        // w4 w3 w2 w1".
        std::string text = word;
        // Now and then a long cell that wraps many times in its column.
        for (int extra = pick(0, 10) == 0 ? pick(5, 80) : 0; extra > 0; --extra)
          text += " w" + std::to_string(extra);
        row.push_back(text);
        md += u" " + core::widen(text) + u" |";
      }
      md += u"\n";
      // The separator line after the first row is what makes the lines a table.
      if (r == 0) {
        md += u"|";
        for (int c = 0; c < columns; ++c) md += u" --- |";
        md += u"\n";
      }
      cells.push_back(std::move(row));
    }
    load(md);
    std::vector<int> heights;
    // One height for each row, the header included, drawn without regard to how much text the row
    // holds.
    for (int r = 0; r < rows; ++r) heights.push_back(pick(24, 90));
    PrintSlot s = slot();
    // The pictures must be in the slot before the layout is made from it. This is also why the
    // test calls render_pdf itself: export_pdf builds a fresh slot without them.
    for (const auto& block : editor.blocks())
      if (auto key = core::dialect::embed_key(block)) s.paper[*key] = {ruled_picture(1000, heights)};
    auto layout = print_layout_for(s, default_page_setup(), true);
    ASSERT_TRUE(layout);
    const std::string bytes = render_pdf(*layout, u"Tables");
    ASSERT_FALSE(bytes.empty());
    const fs::path file = dir / ("tables" + std::to_string(round) + ".pdf");
    std::ofstream(file, std::ios::binary) << bytes;
    const std::string text = run("pdftotext -enc UTF-8 '" + file.string() + "' -").out;
    std::size_t at = 0;
    for (const auto& row : cells)
      for (const std::string& cell : row) {
        // A cell of one word has no space, so find gives npos and substr takes the whole cell.
        const std::string first = cell.substr(0, cell.find(' '));
        const std::size_t found = text.find(first, at);
        ASSERT_NE(found, std::string::npos) << first << " missing or out of order\n" << text;
        EXPECT_EQ(text.find(first, found + 1), std::string::npos) << first << " twice";
        // A long cell's words follow it, before the next cell.
        for (std::size_t w = cell.find(" w"); w != std::string::npos; w = cell.find(" w", w + 1)) {
          // In "q0r00c0 w2 w1" the first " w" is at 7 and the next space at 10, so the length is
          // 10 - 7 - 1 = 2, giving "w2". For the last word find gives npos, and substr cuts the
          // huge length off at the end of the cell.
          const std::string word = cell.substr(w + 1, cell.find(' ', w + 1) - w - 1);
          at = text.find(word, at);
          ASSERT_NE(at, std::string::npos) << word << " of " << first << " missing";
        }
        // After a short cell this moves on to its label; after a long one the position is already
        // at its last word and must not fall back.
        at = std::max(at, found);
      }

    // Drawn, the pages show the pictures' white and grey alone where the table lies.
    Outcome r = run("pdftoppm -r 36 -gray '" + file.string() + "' '" + (dir / ("t" + std::to_string(round))).string() + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    // Lead lines are dark text in their own right, so only rounds without them can expect no dark
    // pixel.
    if (lead == 0) {
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        // The dash keeps out tables0.pdf and its like, and the number keeps out the pages of other
        // rounds.
        if (name.rfind("t" + std::to_string(round) + "-", 0) != 0) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string pgm((std::istreambuf_iterator<char>(in)), {});
        // The rules are grey 0xC8, well above the limit of 0x80, so neither they nor their blend
        // with white count as dark.
        std::size_t dark = 0;
        // The header of a binary grey map ends at its fourth white-space-separated field.
        std::size_t body = 0;
        // The header reads like "P5", width, height, 255. Each pass skips the blanks and then one
        // field, which leaves `body` on the single white-space byte before the pixels.
        for (int fields = 0; fields < 4; ++fields) {
          body = pgm.find_first_not_of(" \n", body);
          body = pgm.find_first_of(" \n", body);
        }
        // Starts exactly one byte on: skipping further blanks would be wrong, as a pixel may have
        // the value of a space or newline.
        for (std::size_t i = body + 1; i < pgm.size(); ++i)
          dark += static_cast<unsigned char>(pgm[i]) < 0x80;
        EXPECT_EQ(dark, 0u) << name << ": the table's text shows over its picture";
      }
    }
  }
}

}  // namespace
}  // namespace wren
