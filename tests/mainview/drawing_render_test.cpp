/*
 * Paints small hand-made sheets and checks single pixels inside, outside and on the edge of the
 * ink. Some pixels are read straight from the surface that draw_drawing paints. Others come from
 * the PNG of render_drawing_png, put back through the image decoder, so those checks also cover
 * how alpha is stored. The last test looks at the file itself: its size, its density and the
 * sheets that yield no PNG.
 */
#include "mainview/drawing_render.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/dialect/png_density.hpp"
#include "foundation/image_codec.hpp"
#include "gfx/pixels.hpp"
#include "support/temp_folder.hpp"

namespace wren {
namespace {

using core::drawing::Point;
using core::drawing::State;
using core::drawing::Stroke;
using testing::pixel;

// Equal least and greatest widths keep the line one thickness throughout. The colour is
// "#RRGGBBAA", so the default is opaque black.
Stroke stroke(std::vector<Point> points, float width, std::string color = "#000000FF") {
  Stroke s;
  s.color = std::move(color);
  s.min_width = s.max_width = s.width = width;
  s.points = std::move(points);
  return s;
}

State sheet(int w, int h, std::vector<Stroke> strokes,
            std::optional<std::string> background = std::nullopt) {
  State st;
  st.width = w;
  st.height = h;
  st.background = std::move(background);
  st.strokes = std::move(strokes);
  return st;
}

std::unique_ptr<gfx::Surface> draw(const State& st, float scale = 1) {
  auto s =
      gfx::Surface::make(static_cast<int>(st.width * scale), static_cast<int>(st.height * scale));
  draw_drawing(s->canvas(), st, scale);
  return s;
}

// Straight-alpha BGRA of the PNG's pixel (x, y) as 0xAARRGGBB.
gfx::Color png_pixel(const std::string& png, int x, int y) {
  std::int32_t w = 0, h = 0;
  std::vector<std::uint8_t> px;
  bool alpha = false;
  // An undecodable PNG gives a colour that fails the callers' checks, and the empty buffer is not
  // indexed.
  if (!decode_image(png, w, h, px, alpha)) return 0xDEADBEEF;
  const std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
  return gfx::color_argb(p[3], p[2], p[1], p[0]);
}

TEST(StrokeDrawing, OnePointIsARoundDot) {
  auto s = draw(sheet(40, 40, {stroke({{20, 20}}, 10)}));
  EXPECT_TRUE(testing::near_color(pixel(*s, 20, 20), 0xFF000000, 2));
  EXPECT_TRUE(testing::near_color(pixel(*s, 22, 22), 0xFF000000, 2));  // inside the circle
  EXPECT_EQ(pixel(*s, 26, 20), 0xFFFFFFFFu);                           // radius + 1
  // The pixel's nearest corner is 4·√2, about 5.7, from the centre and so beyond the radius of 5;
  // a square of half side 5 would reach x = 25.
  EXPECT_EQ(pixel(*s, 24, 24), 0xFFFFFFFFu);  // a square cap would ink this corner

  // At scale 2 the dot doubles.
  auto big = draw(sheet(40, 40, {stroke({{20, 20}}, 10)}), 2);
  EXPECT_TRUE(testing::near_color(pixel(*big, 49, 40), 0xFF000000, 40));
  EXPECT_EQ(pixel(*big, 51, 40), 0xFFFFFFFFu);
}

TEST(StrokeDrawing, CurvesRunThroughMidpointsNotControlPoints) {
  auto s = draw(sheet(40, 40, {stroke({{10, 30}, {20, 10}, {30, 30}}, 2)}));
  EXPECT_LT(gfx::color_red(pixel(*s, 15, 20)), 128);
  EXPECT_LT(gfx::color_red(pixel(*s, 25, 20)), 128);
  EXPECT_LT(gfx::color_red(pixel(*s, 20, 15)), 128);  // the curve's apex
  EXPECT_EQ(pixel(*s, 20, 10), 0xFFFFFFFFu);          // the control point stays clean
  EXPECT_LT(gfx::color_red(pixel(*s, 30, 30)), 128);  // the last point is reached
}

TEST(StrokeDrawing, TranslucentStrokeDoesNotDarkenWhereItCrossesItself) {
  // A mouse stroke of the black pen: opacity 0.9 at every point.
  Stroke x = stroke({{10, 10}, {50, 50}, {50, 10}, {10, 50}}, 6);
  // Black at 0.9 over white leaves 255 · 0.1, about 25. Blending the stroke with itself at the
  // crossing would leave 255 · 0.01, about 3.
  x.min_alpha = x.max_alpha = 0.9f;
  auto s = draw(sheet(60, 60, {x}));
  EXPECT_NEAR(gfx::color_red(pixel(*s, 30, 30)), 25, 1);  // the crossing
  EXPECT_NEAR(gfx::color_red(pixel(*s, 20, 20)), 25, 1);  // one pass
}

TEST(StrokeDrawing, MarkerDrawsLikePen) {
  Stroke pen = stroke({{5, 5}, {30, 12}, {12, 30}}, 4, "#2060C0FF");
  Stroke marker = pen;
  marker.tool = core::drawing::marker;
  Stroke odd = pen;
  odd.tool = static_cast<core::drawing::Tool>(7);
  const std::string png = render_drawing_png(sheet(40, 40, {pen}));
  // A failed rendering is an empty string, and three of those would compare equal.
  ASSERT_FALSE(png.empty());
  EXPECT_EQ(render_drawing_png(sheet(40, 40, {marker})), png);
  EXPECT_EQ(render_drawing_png(sheet(40, 40, {odd})), png);
}

TEST(StrokeDrawing, EraserClearsStrokesButNotTheBackground) {
  Stroke ink = stroke({{5, 20}, {35, 20}}, 10, "#0000FFFF");
  Stroke eraser = stroke({{20, 5}, {20, 35}}, 6);
  eraser.tool = core::drawing::eraser;
  eraser.color = "#00FF0080";  // the eraser's colour and opacity do not matter

  auto red = draw(sheet(40, 40, {ink, eraser}, "#FF0000FF"));
  EXPECT_EQ(pixel(*red, 20, 20), 0xFFFF0000u);  // the background shows through the stroke
  EXPECT_EQ(pixel(*red, 20, 8), 0xFFFF0000u);   // erasing bare background leaves it
  EXPECT_EQ(pixel(*red, 10, 20), 0xFF0000FFu);  // the rest of the stroke stays

  const std::string png = render_drawing_png(sheet(40, 40, {ink, eraser}, "#00000000"));
  EXPECT_EQ(gfx::color_alpha(png_pixel(png, 20, 20)), 0);
  EXPECT_EQ(png_pixel(png, 10, 20), 0xFF0000FFu);
}

TEST(StrokeDrawing, HalfOpaqueStrokeOnTransparentSheetIsStraightAlpha) {
  const std::string png =
      render_drawing_png(sheet(40, 40, {stroke({{5, 20}, {35, 20}}, 8, "#FF000080")}, "#00000000"));
  // Red stays 255 because the PNG stores colour apart from alpha; multiplied by the alpha of 0x80
  // it would read about 128.
  gfx::Color c = png_pixel(png, 20, 20);
  EXPECT_EQ(gfx::color_red(c), 255);
  EXPECT_EQ(gfx::color_green(c), 0);
  EXPECT_NEAR(gfx::color_alpha(c), 128, 1);
}

TEST(DrawingPng, SizeDensityAndLimits) {
  const std::string thin = render_drawing_png(sheet(0, 5, {}));
  std::int32_t w = 0, h = 0;
  ASSERT_TRUE(image_size(thin, w, h));
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 5);

  const std::string big = render_drawing_png(sheet(1464, 1464, {stroke({{100, 100}}, 9)}));
  ASSERT_TRUE(image_size(big, w, h));
  EXPECT_EQ(w, 1464);
  EXPECT_EQ(h, 1464);
  EXPECT_EQ(core::png_read_dpi(big), 144);
  testing::TempFolder dir;
  const auto path = dir.path() / "sketch.png";
  // The unnamed stream closes at the end of this statement, so the whole file is on disk before
  // pngcheck opens it.
  std::ofstream(path, std::ios::binary) << big;
  std::string out;
  if (FILE* f = ::popen(("pngcheck -v '" + path.string() + "' 2>&1").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    ASSERT_EQ(::pclose(f), 0) << "pngcheck missing or failed:\n" << out;
  }
  // 144 dots per inch over 0.0254 m is 5669.3, stored as a whole number.
  EXPECT_NE(out.find("5669 pixels/meter"), std::string::npos) << out;

  // More pixels than the image decoder takes: nothing is allocated.
  EXPECT_EQ(render_drawing_png(sheet(16385, 16384, {})), "");
  // 900 million pixels at four bytes each make 3.6 billion bytes, more than a signed 32-bit
  // integer holds.
  EXPECT_EQ(render_drawing_png(sheet(30000, 30000, {})), "");
}

}  // namespace
}  // namespace wren
