// The fixed timing curves animations ease their progress through, chosen by a small id.
// Evaluation is constant data and arithmetic: it allocates nothing.
#pragma once

#include <cstdint>
#include <string_view>

namespace wren::anim {

struct Curve {
  std::int32_t id;
  std::string_view name;
  bool bezier;  // a label only: the id decides how the curve is evaluated
  double x1, y1, x2, y2;  // inner control points of a cubic Bézier from (0, 0) to (1, 1)

  // Eased progress at x; 0 at or below 0, 1 at or above 1.
  double ease(double x) const;
};

// The table's ids.
inline constexpr std::int32_t kCurveDefault = 0;
inline constexpr std::int32_t kCurveEaseInOut = 1;
inline constexpr std::int32_t kCurveEaseIn = 2;
inline constexpr std::int32_t kCurveEaseOut = 3;
inline constexpr std::int32_t kCurveLinear = 4;
inline constexpr std::int32_t kCurvePill = 5;
inline constexpr std::int32_t kCurveTitle = 6;
inline constexpr std::int32_t kCurveT3 = 7;

// The curve with that id; an id outside the table gives curve 0, "def".
const Curve& curve(std::int32_t id);

}  // namespace wren::anim
