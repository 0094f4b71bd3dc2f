/*
 * Checks the easing curves by id: exact ends, known values between them, the fallback for unknown
 * ids, and that no curve runs backwards.
 */
#include "anim/curve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using wren::anim::curve;

// Progress outside 0 to 1 is clamped and NaN counts as 0, so a curve never passes NaN on.
TEST(CurveTest, EndsAreExactAndClamped) {
  for (int id = 0; id < 8; ++id) {
    const auto& c = curve(id);
    EXPECT_EQ(c.id, id);
    EXPECT_EQ(c.ease(0), 0.0) << c.name;
    EXPECT_EQ(c.ease(1), 1.0) << c.name;
    EXPECT_EQ(c.ease(-3), 0.0) << c.name;
    EXPECT_EQ(c.ease(7), 1.0) << c.name;
    EXPECT_EQ(c.ease(std::numeric_limits<double>::quiet_NaN()), 0.0) << c.name;
  }
  EXPECT_EQ(curve(4).ease(0.5), 0.5);
  EXPECT_EQ(curve(7).ease(0.5), 0.125);
}

TEST(CurveTest, BezierReferenceValues) {
  struct Case {
    int id;
    double at25, at50, at75;
  };
  const Case cases[] = {
      {0, 0.408511, 0.802403, 0.960459}, {1, 0.129162, 0.5, 0.870838},
      {2, 0.093465, 0.315357, 0.621862}, {3, 0.378138, 0.684643, 0.906535},
      {5, 0.794327, 0.937754, 0.987776}, {6, 0.390947, 0.698757, 0.913783},
  };
  for (const Case& c : cases) {
    const auto& k = curve(c.id);
    // The table is rounded to six decimals, so half a unit of the last place, 5e-7, is the
    // tolerance.
    EXPECT_NEAR(k.ease(0.25), c.at25, 5e-7) << k.name;
    EXPECT_NEAR(k.ease(0.5), c.at50, 5e-7) << k.name;
    EXPECT_NEAR(k.ease(0.75), c.at75, 5e-7) << k.name;
  }
}

TEST(CurveTest, UnknownIdIsDefault) {
  for (int id : {-1, 8, 100, std::numeric_limits<int>::min()}) {
    // Compares addresses: an unknown id yields the default curve object itself.
    EXPECT_EQ(&curve(id), &curve(0));
    EXPECT_EQ(curve(id).name, "def");
  }
}

TEST(CurveTest, MonotonicAcrossTheRange) {
  for (int id = 0; id < 8; ++id) {
    double last = 0;
    for (int i = 1; i <= 1000; ++i) {
      const double v = curve(id).ease(i / 1000.0);
      // The slack of 1e-9 forgives rounding between neighbouring steps, not a real dip.
      EXPECT_GE(v, last - 1e-9) << curve(id).name << " at " << i;
      last = v;
    }
  }
}

}  // namespace
