/*
 * Draws the toolbar glyphs and texts on small off-screen surfaces and judges them by their pixels.
 * The glyph sheet is compared with a stored PNG within a tolerance, while the other drawing tests
 * count pixels that differ from the background or are nearly white. `pixels_of` is the shared way
 * back from a surface to bytes, four to a pixel. Setting `WREN_WRITE_REFERENCE` makes the sheet
 * test rewrite its PNG first, after which it compares the sheet with itself.
 */
#include "canvas/chrome.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/image_codec.hpp"
#include "gfx/canvas.hpp"
#include "gfx/image.hpp"

namespace {

using namespace wren;

constexpr int kCell = 40;
constexpr char kReference[] = "data/chrome_icons.png";

// Glyphs 0 to 6 in a row, the light look above the dark one.
std::unique_ptr<gfx::Surface> icon_sheet() {
  auto surface = gfx::Surface::make(7 * kCell, 2 * kCell);
  gfx::Canvas& canvas = surface->canvas();
  for (int look = 0; look < 2; ++look) {
    const bool dark = look == 1;
    const float top = static_cast<float>(look * kCell);
    canvas.draw_rect(gfx::Rect::xywh(0, top, 7 * kCell, kCell), gfx::Paint(chrome_panel_color(dark)));
    for (int icon = 0; icon <= 6; ++icon) {
      const gfx::Color color = icon == chrome_icon_clear ? chrome_secondary_text_color(dark)
                                                         : chrome_text_color(dark);
      // Glyphs sit at the middle of their cells: glyph 3 in the dark row is centred at x = 3 × 40
      // + 20 = 140 and y = 40 + 20 = 60.
      draw_chrome_icon(canvas, icon, icon * kCell + kCell / 2.0f, top + kCell / 2.0f, 24, color,
                       2);
    }
  }
  return surface;
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> pixels_of(gfx::Surface& surface) {
  // The cast comes first so that the product is computed in `size_t`, not `int`.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(surface.width()) * surface.height() * 4);
  EXPECT_TRUE(surface.read_pixels(out.data(), surface.width() * 4u, gfx::AlphaType::unpremul));
  return out;
}

TEST(ChromeIcons, SheetMatchesTheReference) {
  auto sheet = icon_sheet();
  if (std::getenv("WREN_WRITE_REFERENCE")) {
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read below.
    std::ofstream(kReference, std::ios::binary) << gfx::encode_png(sheet->pixmap());
  }
  std::int32_t w = 0, h = 0;
  std::vector<std::uint8_t> reference;
  bool alpha = false;
  ASSERT_TRUE(decode_image(read_file(kReference), w, h, reference, alpha)) << kReference;
  // Both sizes must match before the loop, which indexes the reference by the length of the drawn
  // pixels.
  ASSERT_EQ(w, sheet->width());
  ASSERT_EQ(h, sheet->height());
  const std::vector<std::uint8_t> drawn = pixels_of(*sheet);
  // Anti-aliasing may differ a little between rasterisers; shapes may not.
  int off = 0;
  for (std::size_t i = 0; i < drawn.size(); ++i)
    if (std::abs(int{drawn[i]} - int{reference[i]}) > 24) ++off;
  // The sheet has 280 × 80 × 4 = 89,600 channels. Up to 39 may be off by more than 24, enough for
  // edge pixels but not for a moved or changed shape.
  EXPECT_LT(off, 40) << "channels off by more than 24 of " << drawn.size();
}

int inked(gfx::Surface& surface, std::uint32_t background) {
  int n = 0;
  const auto px = pixels_of(surface);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    // The bytes come as blue, green, red, alpha, so this packs them into 0xAARRGGBB, the form of
    // the background argument.
    const std::uint32_t c = std::uint32_t{px[i + 3]} << 24 | std::uint32_t{px[i + 2]} << 16 |
                            std::uint32_t{px[i + 1]} << 8 | px[i];
    if (c != background) ++n;
  }
  return n;
}

TEST(ChromeIcons, UnknownGlyphsDrawNothing) {
  // Takes the values just outside 0 to 6 on both sides, and one far away.
  for (int icon : {-1, 7, 1000}) {
    auto surface = gfx::Surface::make(40, 40);
    surface->canvas().clear(0xFFFFFFFF);
    draw_chrome_icon(surface->canvas(), icon, 20, 20, 30, 0xFF000000, 2);
    EXPECT_EQ(inked(*surface, 0xFFFFFFFF), 0) << icon;
  }
}

// White pixels of the clear glyph's cross, drawn ten times larger so widths show.
int clear_cross_area(float stroke) {
  auto surface = gfx::Surface::make(400, 400);
  gfx::Canvas& canvas = surface->canvas();
  canvas.clear(0xFF000000);
  canvas.scale(10, 10);
  draw_chrome_icon(canvas, chrome_icon_clear, 20, 20, 36, 0xFF0000FF, stroke);
  int white = 0;
  const auto px = pixels_of(*surface);
  // The glyph's own colour is pure blue and the background black, so only the cross can have all
  // three channels above 200.
  for (std::size_t i = 0; i < px.size(); i += 4)
    if (px[i] > 200 && px[i + 1] > 200 && px[i + 2] > 200) ++white;
  return white;
}

TEST(ChromeIcons, ClearCrossIsNeverThinnerThanOne) {
  // The cross is 0.8 of the stroke wide but at least 1. Stroke 1 gives 0.8, raised to 1, and
  // stroke 2 gives 1.6, so the areas differ by about 1.6; without the floor the ratio would be
  // near 2 and miss the upper bound.
  const int one = clear_cross_area(1);
  EXPECT_EQ(clear_cross_area(0.5f), one);  // 0.4 wide becomes 1
  const double ratio = static_cast<double>(clear_cross_area(2)) / one;  // 1.6 wide
  EXPECT_GT(ratio, 1.4);
  EXPECT_LT(ratio, 1.75);
}

TEST(ChromeText, EmptyTextDrawsAndMeasuresNothing) {
  const gfx::Font font = chrome_font(13, false);
  EXPECT_EQ(chrome_text_width(font, u""), 0);
  EXPECT_GT(chrome_text_width(font, u"Find"), chrome_text_width(font, u"Fi"));
  auto surface = gfx::Surface::make(60, 20);
  surface->canvas().clear(0xFFFFFFFF);
  draw_chrome_text(surface->canvas(), font, u"", 2, 15, 0xFF000000);
  EXPECT_EQ(inked(*surface, 0xFFFFFFFF), 0);
  // The same surface now takes ink, which shows that the zero above came from the empty text and
  // not from a drawing call that never works.
  draw_chrome_text(surface->canvas(), font, u"1 of 3", 2, 15, 0xFF000000);
  EXPECT_GT(inked(*surface, 0xFFFFFFFF), 0);
}

TEST(ChromeText, FontsAndColours) {
  const gfx::Font font = chrome_font(11.5, true);
  EXPECT_EQ(font.size, 11.5f);
  EXPECT_TRUE(font.subpixel);
  EXPECT_EQ(font.typeface, chrome_typeface(true));
  ASSERT_TRUE(chrome_typeface(false));
  EXPECT_NE(chrome_typeface(true), chrome_typeface(false));
  auto& fonts = gfx::FontManager::shared();
  // The default typeface is what to expect only where the font manager has no match for the named
  // one; elsewhere the check would be wrong.
  if (!fonts.match("Segoe UI", 600, false)) {  // the bold is 600, not 700
    EXPECT_EQ(chrome_typeface(true), fonts.default_typeface(600, false));
  }

  EXPECT_EQ(chrome_secondary_text_color(false), 0x80000000u);
  EXPECT_EQ(chrome_secondary_text_color(true), 0x8CFFFFFFu);
  EXPECT_EQ(chrome_accent_color(true), 0xFF0A84FFu);
  EXPECT_EQ(find_bar_field_color(false), 0x42000000u);
}

}  // namespace
