// Hues of a hue band: colours around the colour circle, where a hue lies on a band, and the
// parts of a hue range. Pure functions, shared by every renderer of a band.
#pragma once

#include <array>
#include <cstdint>

namespace wren {

// The fully saturated, full-value colour of hue `h` (degrees, any finite real, taken modulo
// 360) as 0xRRGGBB, each channel rounded to the nearest, halves away from zero. A hue that is
// not finite counts as 0.
std::uint32_t hue_colour(double h);

// Where hue `h` lies on a band `width` wide whose left edge shows `left_hue`.
double hue_x(double h, double left_hue, double width);

// The parts of a range given by its four hue angles (outer start, inner start, inner end,
// outer end): {start, fade-in, full, fade-out}, each 0..359. The fade-out never makes the
// range longer than one turn. Any 32-bit angles are taken.
std::array<std::int32_t, 4> hue_range_parts(const std::array<std::int32_t, 4>& stops);

}  // namespace wren
