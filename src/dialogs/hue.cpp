/*
 * Does the angle arithmetic of a hue band in degrees: angles are first brought into one turn, then
 * become a colour, a position or the lengths of a range. The functions hold no state and can be
 * called in any order.
 */
#include "dialogs/hue.hpp"

#include <algorithm>
#include <cmath>

namespace wren {
namespace {

// In 64 bits: differences of 32-bit angles overflow 32.
std::int64_t degrees_mod(std::int64_t v) { return (v % 360 + 360) % 360; }

double turn_mod(double v) {
  v = std::fmod(v, 360.0);
  if (v < 0) v += 360.0;
  return v >= 360.0 ? 0.0 : v;  // a tiny negative one lands on 360 itself
}

}  // namespace

// Hue 90 gives sector 1.5 and x 0.5, so case 1 yields red 0.5 and green 1, which is 0x80FF00.
std::uint32_t hue_colour(double h) {
  h = std::isfinite(h) ? turn_mod(h) : 0.0;
  const double sector = h / 60.0;
  const double x = 1.0 - std::fabs(std::fmod(sector, 2.0) - 1.0);
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(sector)) {
    case 0: r = 1, g = x; break;
    case 1: r = x, g = 1; break;
    case 2: g = 1, b = x; break;
    case 3: g = x, b = 1; break;
    case 4: r = x, b = 1; break;
    default: r = 1, b = x; break;
  }
  auto channel = [](double c) { return static_cast<std::uint32_t>(std::lround(c * 255.0)); };
  return channel(r) << 16 | channel(g) << 8 | channel(b);
}

double hue_x(double h, double left_hue, double width) {
  // With left_hue 350, hue 10 gives -340, then 20, so it lies 20/360 along the band.
  double d = std::fmod(h - left_hue, 360.0);
  if (d < 0) d += 360.0;
  return d / 360.0 * width;
}

std::array<std::int32_t, 4> hue_range_parts(const std::array<std::int32_t, 4>& stops) {
  const std::int64_t outer_start = stops[0], inner_start = stops[1], inner_end = stops[2],
                     outer_end = stops[3];
  const std::int64_t start = degrees_mod(outer_start);
  const std::int64_t fade_in = degrees_mod(inner_start - outer_start);
  const std::int64_t full = degrees_mod(inner_end - inner_start);
  // Stops {0, 100, 300, 50} ask for a fade-out of 110, but 100 + 200 leaves only 60 of the turn.
  const std::int64_t fade_out =
      std::min(degrees_mod(outer_end - inner_end), std::max<std::int64_t>(0, 360 - full - fade_in));
  return {static_cast<std::int32_t>(start), static_cast<std::int32_t>(fade_in),
          static_cast<std::int32_t>(full), static_cast<std::int32_t>(fade_out)};
}

}  // namespace wren
