// A linear gradient paint: laid in the canvas's coordinates, padded beyond its ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gfx/canvas.hpp"
#include "gfx/image.hpp"
#include "pixels.hpp"

namespace {

using namespace wren::gfx;
using wren::testing::near_color;

Paint gradient(Point from, Point to, std::vector<GradientStop> stops) {
  Paint p;
  p.gradient = LinearGradient{from, to, std::move(stops)};
  return p;
}

TEST(Gradient, FillsInCurrentCoordinatesAndPadsBeyondItsEnds) {
  auto surface = Surface::make(40, 10);
  ASSERT_TRUE(surface);
  Canvas& canvas = surface->canvas();
  canvas.translate(10, 0);
  // Black to white over x = 0..20 of the moved canvas: columns 10..30 of the surface.
  canvas.draw_rect(Rect::xywh(-10, 2, 40, 6),
                   gradient({0, 0}, {20, 0}, {{0, 0xFF000000}, {1, 0xFFFFFFFF}}));
  std::vector<std::uint32_t> px(40 * 10);
  ASSERT_TRUE(surface->read_pixels(px.data(), 40 * 4, AlphaType::unpremul));
  EXPECT_TRUE(near_color(px[5 * 40 + 2], 0xFF000000, 1));   // padded before the start
  EXPECT_TRUE(near_color(px[5 * 40 + 19], 0xFF7A7A7A, 2));  // centre 9.5 of 20
  EXPECT_TRUE(near_color(px[5 * 40 + 35], 0xFFFFFFFF, 1));  // padded after the end
  EXPECT_EQ(px[1 * 40 + 20] >> 24, 0u);                     // outside the rectangle
  EXPECT_EQ(px[8 * 40 + 20] >> 24, 0u);

  // Stops with alpha blend over what is there; without stops the paint's colour draws.
  canvas.draw_rect(Rect::xywh(-10, 0, 40, 2),
                   gradient({0, 0}, {20, 0}, {{0, 0x80FF0000}, {1, 0x80FF0000}}));
  Paint plain = gradient({0, 0}, {20, 0}, {});
  plain.color = 0xFF0000FF;
  canvas.draw_rect(Rect::xywh(-10, 8, 40, 2), plain);
  ASSERT_TRUE(surface->read_pixels(px.data(), 40 * 4, AlphaType::unpremul));
  EXPECT_TRUE(near_color(px[0 * 40 + 20], 0x80FF0000, 1));
  EXPECT_TRUE(near_color(px[9 * 40 + 20], 0xFF0000FF, 1));
}

}  // namespace
