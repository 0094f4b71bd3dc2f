// The print dialog's Scale: how much of a note a sheet holds, and how large it is drawn.
#include "export/print_sheets.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <random>

#include "core/dialect/parse.hpp"
#include "editor/font_environment.hpp"
#include "foundation/text.hpp"
#include "support/seed.hpp"

namespace wren {
namespace {

std::vector<core::dialect::Block> rows_note(int rows) {
  std::u16string text;
  for (int i = 1; i <= rows; ++i) text += u"row " + core::widen(std::to_string(i)) + u"\n";
  return core::dialect::parse(text);
}

TEST(PrintScale, DialogPercentagesBecomeFactorsAndNonsenseIsFullSize) {
  const struct {
    double percent, factor;
  } cases[] = {{100, 1}, {50, 0.5}, {200, 2}, {0, 1}, {-20, 1}, {NAN, 1}, {INFINITY, 1}};
  for (const auto& c : cases) EXPECT_EQ(print_scale(c.percent), c.factor) << c.percent;
}

// Papers upright and on their side at scales from a quarter to four times: a page of the note
// holds the printable height divided by the scale, less at most the line that did not fit.
TEST(PrintScale, APageHoldsThePrintableHeightDividedByTheScale) {
  const std::vector<core::dialect::Block> note = rows_note(400);
  const std::pair<double, double> papers[] = {{842, 1191}, {595, 842}, {420, 595}, {499, 709},
                                              {612, 792},  {612, 1008}};
  std::mt19937 rng(testing::test_seed(2121));
  for (int round = 0; round < 24; ++round) {
    auto [w, h] = papers[rng() % std::size(papers)];
    if (rng() % 2) std::swap(w, h);
    const double scale = round < 3 ? (round == 0 ? 0.5 : round == 1 ? 1 : 2)
                                   : std::uniform_real_distribution<double>(0.25, 4)(rng);
    const editor::PageSetup paper{w, h, 10, 20, 10, 20};
    const editor::PageSetup setup = scaled_setup(paper, scale);
    EXPECT_DOUBLE_EQ(setup.width * scale, w);
    EXPECT_DOUBLE_EQ(setup.margin_top * scale, 20);
    editor::PrintLayout layout(note, editor::Theme{}, nullptr, setup);
    const double room = std::max(50.0, (h - 40) / scale);
    const auto& pages = layout.pages();
    ASSERT_GE(pages.size(), 2u);
    for (std::size_t i = 0; i + 1 < pages.size(); ++i) {
      const double held = pages[i].to - pages[i].from;
      EXPECT_LE(held, room + 1e-9) << w << " x " << h << " at " << scale << ", page " << i;
      EXPECT_GE(held, room - 40) << w << " x " << h << " at " << scale << ", page " << i;
    }
  }
}

// The note's three lines drawn at 200 % are twice as high on the sheet as at 100 %, and at
// 50 % half as high, below the same top margin.
TEST(PrintScale, TheSheetShowsTheNoteAtTheScale) {
  const std::vector<core::dialect::Block> note = rows_note(3);
  struct Ink {
    int top = -1, bottom = -1;
  };
  auto ink_of = [&](double scale) {
    const editor::PageSetup setup = scaled_setup({300, 300, 10, 30, 10, 30}, scale);
    editor::PrintLayout layout(note, editor::Theme{}, nullptr, setup);
    std::vector<std::uint32_t> px(300 * 300);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(px.data()), CAIRO_FORMAT_ARGB32, 300, 300, 300 * 4);
    EXPECT_EQ(draw_sheets(surface, {300, 300, false, scale}, layout, {0}), u"");
    cairo_surface_destroy(surface);
    Ink ink;
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 300; ++x)
        if ((px[y * 300 + x] & 0xFF) < 0xC0) {
          if (ink.top < 0) ink.top = y;
          ink.bottom = y + 1;
        }
    return ink;
  };
  const Ink full = ink_of(1), double_size = ink_of(2), half = ink_of(0.5);
  ASSERT_GT(full.bottom - full.top, 20);
  EXPECT_GE(full.top, 30);
  EXPECT_NEAR(double_size.bottom - double_size.top, 2 * (full.bottom - full.top), 3);
  EXPECT_NEAR(half.bottom - half.top, 0.5 * (full.bottom - full.top), 2);
  EXPECT_GE(double_size.top, 30);
  EXPECT_GE(half.top, 30);
}

}  // namespace
}  // namespace wren
