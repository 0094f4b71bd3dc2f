#include "dialogs/hue_band.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dialogs/hue.hpp"
#include "gfx/image.hpp"
#include "gfx/pixels.hpp"

namespace {

using wren::hue_colour;
using wren::gfx::Color;
using wren::testing::near_color;

TEST(Hues, ColourOfAHue) {
  struct Row {
    double hue;
    std::uint32_t rgb;
  };
  const Row rows[] = {
      {0, 0xFF0000},   {30, 0xFF8000},  {60, 0xFFFF00},      {90, 0x80FF00},
      {180, 0x00FFFF}, {240, 0x0000FF}, {300, 0xFF00FF},     {360, 0xFF0000},
      {-30, 0xFF0080}, {735, 0xFF4000}, {-1e-300, 0xFF0000},
  };
  for (const Row& row : rows) EXPECT_EQ(hue_colour(row.hue), row.rgb) << row.hue;
  EXPECT_EQ(hue_colour(std::nan("")), 0xFF0000u);
}

TEST(Hues, PlaceOnTheBandAndPartsOfARange) {
  EXPECT_EQ(wren::hue_x(0, 90, 300), 225);
  EXPECT_EQ(wren::hue_x(90, 90, 300), 0);
  EXPECT_EQ(wren::hue_x(450, 0, 360), 90);

  using Stops = std::array<std::int32_t, 4>;
  struct Row {
    Stops stops, parts;
  };
  const Row rows[] = {
      {{300, 330, 30, 60}, {300, 30, 60, 30}},
      {{0, 100, 300, 10}, {0, 100, 200, 60}},  // the fade-out is capped at one turn
      {{10, 20, 350, 5}, {10, 10, 330, 15}},
      {{INT_MIN, INT_MAX, 0, 0}, {232, 255, 233, 0}},
      {{-30, -30, -30, -30}, {330, 0, 0, 0}},
  };
  for (const Row& row : rows) EXPECT_EQ(wren::hue_range_parts(row.stops), row.parts);
}

// A surface the size of a hue band, read back with straight alpha.
class Band {
 public:
  Band() : surface_(wren::gfx::Surface::make(300, 43)) {}
  wren::gfx::Canvas& canvas() { return surface_->canvas(); }
  void paint(const wren::DialogField& field, bool dark = false) {
    wrenwinui::paint_hue_band(canvas(), field, 300, dark);
    pixels_.clear();
  }
  // 0xAARRGGBB, unpremultiplied.
  Color at(int x, int y) {
    if (pixels_.empty()) {
      pixels_.resize(300 * 43);
      EXPECT_TRUE(surface_->read_pixels(pixels_.data(), 300 * 4, wren::gfx::AlphaType::unpremul));
    }
    return pixels_[static_cast<std::size_t>(y) * 300 + x];
  }
  std::vector<std::uint8_t> bytes() {
    std::vector<std::uint8_t> out(300 * 43 * 4);
    EXPECT_TRUE(surface_->read_pixels(out.data(), 300 * 4, wren::gfx::AlphaType::premul));
    return out;
  }

 private:
  std::unique_ptr<wren::gfx::Surface> surface_;
  std::vector<std::uint32_t> pixels_;  // read on first use after painting
};

Color opaque(std::uint32_t rgb) { return 0xFF000000u | rgb; }

wren::DialogField band_field(double value) {
  wren::DialogField f;
  f.kind = 15;
  f.value = value;
  return f;
}

TEST(HueBand, StripsShowTheRampFromTheLeftEdgeHue) {
  for (double value : {0.0, 90.0, 350.0}) {
    Band band;
    band.paint(band_field(value));
    for (int i = 1; i < 24; i += 2) {
      const int x = static_cast<int>(12.5 * i - 0.5);
      const Color expected = opaque(hue_colour(value + 15 * i));
      for (int y : {1, 5, 10, 19, 24, 28})
        EXPECT_TRUE(near_color(band.at(x, y), expected, 1))
            << "value " << value << " at " << x << "," << y;
    }
  }
  Band band;
  band.paint(band_field(0));
  for (int x : {149, 150}) EXPECT_TRUE(near_color(band.at(x, 5), 0xFF00FFFF, 3)) << x;
  // The outline: black at alpha 110 over the ramp.
  const Color ramp = opaque(hue_colour(0 + 15 * 5.5 / 12.5));
  const auto darkened = [](Color c, int shift) {
    const int channel = static_cast<int>(c >> shift & 0xFF);
    return static_cast<Color>((channel * (255 - 110) + 127) / 255) << shift;
  };
  EXPECT_TRUE(near_color(
      band.at(5, 0), 0xFF000000 | darkened(ramp, 16) | darkened(ramp, 8) | darkened(ramp, 0), 2));
  // No range without the flag: the gap and everything below the lower strip stay clear.
  for (int y = 12; y < 43; ++y) {
    if (y == 18) y = 30;
    for (int x = 0; x < 300; ++x) ASSERT_EQ(band.at(x, y) >> 24, 0u) << x << "," << y;
  }
}

TEST(HueBand, LowerStripShowsTheSeriesOfTwoOrMoreColours) {
  wren::DialogField field = band_field(0);
  field.series = {0xFFFF0000, 0x0000FF};  // the high byte is not an alpha
  Band band;
  band.paint(field);
  EXPECT_TRUE(near_color(band.at(149, 20), 0xFF80007F, 1));
  EXPECT_TRUE(
      near_color(band.at(12, 5), opaque(hue_colour(15)), 1));  // the upper strip is the ramp

  field.series = {0x00FF00};
  band.paint(field);
  EXPECT_TRUE(near_color(band.at(62, 24), opaque(hue_colour(75)), 1));
}

TEST(HueBand, RangeMarksAndHandles) {
  wren::DialogField field = band_field(0);
  field.hue_range_editable = true;
  field.hue_stops = {300, 330, 30, 60};
  // Cairo keeps premultiplied bytes and truncates: at alpha 110 the grey reads back 88, not 90.
  const Color fade = 0x6E5A5A5A, full = 0xE66E6E6E;
  for (bool dark : {false, true}) {
    Band band;
    band.paint(field, dark);
    for (int y : {14, 15}) {
      EXPECT_TRUE(near_color(band.at(262, y), fade, 2));
      EXPECT_TRUE(near_color(band.at(37, y), fade, 2));
      EXPECT_TRUE(
          near_color(band.at(287, y), full, 1));  // the full part wraps round the right edge
      EXPECT_TRUE(near_color(band.at(12, y), full, 1));
      EXPECT_EQ(band.at(150, y) >> 24, 0u);
      EXPECT_EQ(band.at(245, y) >> 24, 0u);
    }
    const Color handle = dark ? 0xD9FFFFFF : 0xD9000000;
    EXPECT_TRUE(near_color(band.at(250, 38), handle, 1)) << dark;  // outer handles
    EXPECT_TRUE(near_color(band.at(50, 38), handle, 1)) << dark;
    EXPECT_TRUE(near_color(band.at(275, 36), handle, 1)) << dark;  // inner handles
    EXPECT_TRUE(near_color(band.at(25, 36), handle, 1)) << dark;
    EXPECT_EQ(band.at(150, 36) >> 24, 0u);
  }

  // A fade-in of no degrees draws no mark; both handles on it are still drawn.
  field.hue_stops = {300, 300, 30, 60};
  Band band;
  band.paint(field);
  EXPECT_EQ(band.at(245, 14) >> 24, 0u);
  EXPECT_TRUE(near_color(band.at(262, 14), full, 1));
  EXPECT_TRUE(near_color(band.at(247, 39), 0xD9000000, 1));  // the outer handle alone
  EXPECT_TRUE(near_color(band.at(250, 40), 0xD9000000, 1));  // the inner handle alone
  EXPECT_TRUE(near_color(band.at(250, 38), 0xF9000000, 1));  // one over the other
}

TEST(HueBand, PaintingAgainLeavesOnlyTheLastBand) {
  wren::DialogField a = band_field(40);
  a.hue_range_editable = true;
  a.hue_stops = {300, 330, 30, 60};
  a.series = {0x123456, 0x654321, 0xABCDEF};
  wren::DialogField b = band_field(200);
  b.hue_range_editable = true;
  b.hue_stops = {10, 20, 350, 5};

  Band twice;
  twice.paint(a);
  twice.paint(b, true);
  Band once;
  once.paint(b, true);
  EXPECT_EQ(twice.bytes(), once.bytes());
}

}  // namespace
