// A note with a table, a chart and a formula printed to every format the print dialog offers
// (PDF, PostScript, SVG), each drawn in a child process so that a drawing library that aborts
// fails the case instead of ending the run, and each file read back from outside.
#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo-svg.h>
#include <gtest/gtest-death-test.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/dialect/parse.hpp"
#include "core/dialect/plain_text.hpp"
#include "editor/editor_fixture.hpp"
#include "editor/test_attachments.hpp"
#include "export/page_setup.hpp"
#include "export/print_sheets.hpp"
#include "export/outside_tool.hpp"
#include "support/temp_folder.hpp"

namespace wren {
namespace {

namespace fs = std::filesystem;

using testing::Outcome;
using testing::run;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// A web block's picture as its page keeps it: packed, with a rule above each of `rows` rows
// and a mark of ink in each.
std::shared_ptr<const gfx::Image> packed_picture(int width, int rows, std::uint8_t ink) {
  const int height = rows * 30;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4, 0xFF);
  for (int row = 0; row < rows; ++row)
    for (int y = row * 30; y < row * 30 + 26; ++y)
      for (int x = y == row * 30 ? 0 : 10; x < (y == row * 30 ? width : 60); ++x) {
        std::uint8_t* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
        p[0] = p[1] = p[2] = y == row * 30 ? 0xC8 : ink;
      }
  auto image = gfx::Image::adopt_bgra(std::move(px), width, height, gfx::AlphaType::premul);
  auto packed = image->packed();
  return packed ? packed : image;
}

enum class Kind { pdf, ps, svg };

struct PrintFormats : editor::testing::EditorFixture {
  testing::TempFolder dir;
  testing::TestAttachments source;

  PrintFormats() {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this test's folder
    std::u16string md = u"Printed note\n\n";
    for (int i = 1; i <= 45; ++i) {
      char word[8];
      std::snprintf(word, sizeof word, "row%02d", i);
      md += core::widen(word) + u"\n\n";
    }
    md += u"| Item | Cost |\n| --- | --- |\n| tea | 3 |\n| cake | 5 |\n\n";
    md += u"```wrenfolio-chart c1\n{\"type\":\"bar\"}\n```\n\n";
    md += u"```wrenfolio-math m1\n\\int_0^1 x^2\\,dx=\\frac{1}{3}\n```\n\nlast words\n";
    load(md);
    int n = 0;
    for (const core::dialect::Block& block : core::dialect::parse(md))
      if (auto key = core::dialect::embed_key(block))
        source.snapshots[*key] = packed_picture(400, 2, static_cast<std::uint8_t>(0x20 + 0x30 * n++));
    EXPECT_EQ(n, 3) << "the table, the chart and the formula";
  }

  std::unique_ptr<editor::PrintLayout> layout(const editor::PageSetup& setup) {
    PrintSlot slot;
    slot.editor = &editor;
    slot.color_name = "blue";
    slot.attachments = &source;
    return print_layout_for(slot, setup, false);
  }

  // Draws every page to `file`; true when every page was drawn and the file finished.
  bool draw_file(Kind kind, const fs::path& file, const Sheet& sheet) {
    const editor::PageSetup setup =
        scaled_setup({sheet.turned ? sheet.height : sheet.width,
                      sheet.turned ? sheet.width : sheet.height, 10, 10, 10, 10},
                     sheet.scale);
    auto pages = layout(setup);
    const double w = sheet.width, h = sheet.height;
    cairo_surface_t* surface = kind == Kind::pdf  ? cairo_pdf_surface_create(file.c_str(), w, h)
                               : kind == Kind::ps ? cairo_ps_surface_create(file.c_str(), w, h)
                                                  : cairo_svg_surface_create(file.c_str(), w, h);
    std::vector<std::int32_t> all;
    for (std::int32_t i = 0; pages && i < pages->page_count(); ++i) all.push_back(i);
    const bool drawn = pages && draw_sheets(surface, sheet, *pages, all).empty();
    cairo_surface_destroy(surface);
    return drawn;
  }

  // Prints in a child process, which ends 0 only when the pages were drawn.
  void print_to(Kind kind, const fs::path& file, const Sheet& sheet) {
    EXPECT_EXIT(std::exit(draw_file(kind, file, sheet) ? 0 : 1), ::testing::ExitedWithCode(0),
                "")
        << file.filename();
  }
};

TEST_F(PrintFormats, EveryFormatWritesItsFileWithTheNotesPicturesAndWords) {
  for (const char* tool : {"pdftotext", "pdfinfo", "xmllint"})
    ASSERT_EQ(run(std::string("command -v ") + tool).status, 0) << tool << " is not installed";
  for (const bool turned : {false, true}) {
    Sheet sheet{595, 842, turned, 1};
    const auto reference = layout({turned ? 842.0 : 595.0, turned ? 595.0 : 842.0, 10, 10, 10, 10});
    ASSERT_TRUE(reference);
    const int pages = reference->page_count();
    ASSERT_GE(pages, 2);
    const std::string name = turned ? "landscape" : "portrait";
    SCOPED_TRACE(name);

    const fs::path pdf = dir / (name + ".pdf");
    print_to(Kind::pdf, pdf, sheet);
    const std::string info = run("pdfinfo '" + pdf.string() + "'").out;
    EXPECT_NE(info.find("Pages:           " + std::to_string(pages) + "\n"), std::string::npos)
        << info;
    const std::string text = run("pdftotext -enc UTF-8 '" + pdf.string() + "' -").out;
    std::size_t at = 0;
    for (int i = 1; i <= 45; ++i) {
      char word[8];
      std::snprintf(word, sizeof word, "row%02d", i);
      at = text.find(word, at);
      ASSERT_NE(at, std::string::npos) << word << " missing or out of order\n" << text;
    }
    EXPECT_NE(text.find("last words"), std::string::npos) << text;

    // PostScript is checked by its structure: no reader of it is installed.
    const fs::path ps = dir / (name + ".ps");
    print_to(Kind::ps, ps, sheet);
    const std::string ps_text = testing::read_bytes(ps);
    EXPECT_EQ(ps_text.rfind("%!PS-Adobe-3.0", 0), 0u);
    EXPECT_NE(ps_text.find("%%Pages: " + std::to_string(pages) + "\n"), std::string::npos);
    EXPECT_EQ(count_of(ps_text, "\n%%Page: "), static_cast<std::size_t>(pages));
    EXPECT_NE(ps_text.find("%%EOF"), std::string::npos);
    EXPECT_GE(count_of(ps_text, "image"), 3u) << "the three pictures";

    // The SVG writer keeps the last page; glyphs are shapes there, so its words are not text.
    const fs::path svg = dir / (name + ".svg");
    print_to(Kind::svg, svg, sheet);
    const Outcome parsed = run("xmllint --noout '" + svg.string() + "'");
    EXPECT_EQ(parsed.status, 0) << parsed.out;
    const std::string svg_text = testing::read_bytes(svg);
    EXPECT_GE(count_of(svg_text, "<image"), 1u) << "the pictures on the last page";
    EXPECT_GE(count_of(svg_text, "xlink:href=\"#glyph"), 9u) << "\"last words\", at the end";
  }
}

}  // namespace
}  // namespace wren
