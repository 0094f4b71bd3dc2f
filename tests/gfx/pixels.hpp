// Pixel reading and comparing for the drawing tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gfx/image.hpp"
#include "gfx/types.hpp"

namespace wren::testing {

// The premultiplied pixel (x, y) as 0xAARRGGBB.
inline gfx::Color pixel(gfx::Surface& s, int x, int y) {
  gfx::Pixmap pm = s.pixmap();
  std::uint32_t v;
  std::memcpy(&v, pm.pixels + y * pm.row_bytes + x * 4, 4);
  return v;
}

// Every channel within `tolerance`.
inline ::testing::AssertionResult near_color(gfx::Color actual, gfx::Color expected,
                                             int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    int a = actual >> shift & 0xFF, e = expected >> shift & 0xFF;
    if (std::abs(a - e) > tolerance) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "0x%08X, expected 0x%08X", actual, expected);
      return ::testing::AssertionFailure() << buf;
    }
  }
  return ::testing::AssertionSuccess();
}

// Sum of the ink (alpha) of every pixel inside the rectangle.
inline long ink(gfx::Surface& s, int x0, int y0, int x1, int y1) {
  long sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) sum += pixel(s, x, y) >> 24;
  return sum;
}

// Pixels inside the rectangle (the whole surface when x1 is negative) that are not `color`.
inline long count_not(gfx::Surface& s, gfx::Color color, int x0 = 0, int y0 = 0, int x1 = -1,
                      int y1 = -1) {
  if (x1 < 0) x1 = s.width(), y1 = s.height();
  long n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += pixel(s, x, y) != color;
  return n;
}

}  // namespace wren::testing
