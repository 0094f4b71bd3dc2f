#include "anim/curve.hpp"

#include <array>
#include <cmath>

namespace wren::anim {
namespace {

constexpr std::array<Curve, 8> kCurves{{
    {0, "def", true, 0.25, 0.1, 0.25, 1},
    {1, "eio", true, 0.42, 0, 0.58, 1},
    {2, "ei", true, 0.42, 0, 1, 1},
    {3, "eo", true, 0, 0, 0.58, 1},
    {4, "lin", false, 0, 0, 1, 1},
    {5, "pill", true, 0.12, 0.51, 0, 1},
    {6, "title", true, 0, 0, 0.55, 1},
    {7, "t3", false, 0, 0, 1, 1},
}};

constexpr std::int32_t kLinear = 4;
constexpr std::int32_t kCubic = 7;

// One coordinate of the Bézier as a polynomial in t.
struct Axis {
  double a, b, c;
  Axis(double p1, double p2) {
    c = 3 * p1;
    b = 3 * (p2 - p1) - c;
    a = 1 - c - b;
  }
  double at(double t) const { return ((a * t + b) * t + c) * t; }
  double slope(double t) const { return (3 * a * t + 2 * b) * t + c; }
};

// The parameter t at which the horizontal coordinate is x: Newton's method for at most eight
// steps, else bisection from x again.
double solve(const Axis& ax, double x) {
  double t = x;
  for (int step = 0; step < 8; ++step) {
    const double err = ax.at(t) - x;
    if (std::fabs(err) < 1e-9) return t;
    const double d = ax.slope(t);
    if (std::fabs(d) < 1e-12) break;
    t -= err / d;
  }
  double lo = 0, hi = 1;
  t = x;
  while (lo < hi) {
    const double v = ax.at(t);
    if (std::fabs(v - x) < 1e-9) return t;
    if (x > v)
      lo = t;
    else
      hi = t;
    t = lo + (hi - lo) * 0.5;
    if (hi - lo < 1e-15) return t;
  }
  return t;
}

}  // namespace

double Curve::ease(double x) const {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  if (std::isnan(x)) return 0;
  if (id == kLinear) return x;
  if (id == kCubic) return x * x * x;
  const Axis ax(x1, x2);
  const Axis ay(y1, y2);
  return ay.at(solve(ax, x));
}

const Curve& curve(std::int32_t id) {
  for (const Curve& c : kCurves)
    if (c.id == id) return c;
  return kCurves[0];
}

}  // namespace wren::anim
