/*
 * Runs a table of cases through add_to_region, which gathers rectangles into a short list that
 * still covers them. Each case starts from an empty list, adds its rectangles one by one under the
 * same limit, then compares the whole result with the expected list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gfx/types.hpp"

namespace {

using wren::gfx::Rect;

// Order counts as well as content, so a case also fixes where a merged rectangle ends up in the
// list.
bool same(const std::vector<Rect>& a, const std::vector<Rect>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].left != b[i].left || a[i].top != b[i].top || a[i].right != b[i].right ||
        a[i].bottom != b[i].bottom)
      return false;
  return true;
}

TEST(Region, KeepsAFewRectanglesThatCoverWhatWasAdded) {
  const Rect caret = Rect::ltrb(500, 300, 502, 320), row = Rect::ltrb(0, 100, 200, 150);
  // In the last case the gap from 10 to 12 is far smaller than that from 10 to 500, so those two
  // merge.
  const struct {
    const char* what;
    std::vector<Rect> added;
    std::size_t most;
    std::vector<Rect> region;
  } cases[] = {
      {"apart", {caret, row}, 4, {caret, row}},
      {"nothing added", {Rect{}, caret, Rect::ltrb(5, 5, 5, 9)}, 4, {caret}},
      {"overlapping", {row, Rect::ltrb(150, 140, 250, 160)}, 4, {Rect::ltrb(0, 100, 250, 160)}},
      {"touching", {row, Rect::ltrb(200, 100, 210, 150)}, 4, {Rect::ltrb(0, 100, 210, 150)}},
      // The third joins the first two into one.
      {"bridging",
       {Rect::ltrb(0, 0, 10, 10), Rect::ltrb(20, 0, 30, 10), Rect::ltrb(5, 0, 25, 10)},
       4,
       {Rect::ltrb(0, 0, 30, 10)}},
      // Past the limit the two nearest become one.
      {"too many",
       {Rect::ltrb(0, 0, 10, 10), Rect::ltrb(500, 0, 510, 10), Rect::ltrb(12, 0, 20, 10)},
       2,
       {Rect::ltrb(500, 0, 510, 10), Rect::ltrb(0, 0, 20, 10)}},
  };
  for (const auto& c : cases) {
    std::vector<Rect> region;
    for (const Rect& r : c.added) wren::gfx::add_to_region(region, r, c.most);
    EXPECT_TRUE(same(region, c.region)) << c.what;
  }
}

}  // namespace
