/*
 * Checks scroll_to_show, which returns the scroll position that brings a vertical span into view
 * with the smallest move. A table fixes exact results for the edge cases, and random spans then
 * test the general rules, with span_shows deciding which of them were already in view.
 */
#include "editor/view_scroll.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "../support/seed.hpp"

namespace wren::editor {
namespace {

// A span below the view is aligned by its bottom: 623 - 400 gives 223, and 3813 - 934 gives 2879.
// A span taller than the view is aligned by its top instead, since both edges cannot show.
TEST(ViewScroll, MovesTheLeastThatShowsTheSpan) {
  const struct {
    const char* what;
    Span span;
    double scroll_y;
    double view_height;
    double expected;
  } cases[] = {
      {"inside the view", {120, 143}, 100, 400, 100},
      {"flush with both edges", {100, 500}, 100, 400, 100},
      {"above the view: its top at the view's top", {40, 63}, 100, 400, 40},
      {"below the view: its bottom at the view's bottom", {600, 623}, 100, 400, 223},
      {"half out at the bottom", {490, 513}, 100, 400, 113},
      {"half out at the top", {90, 113}, 100, 400, 90},
      {"taller than the view, below it: its top shows", {800, 1600}, 100, 400, 800},
      {"taller than the view, covering it: its top shows", {0, 3800}, 1000, 934, 0},
      {"a table page's caret far down a long cell", {3790, 3813}, 0, 934, 2879},
      {"a view with no height never moves", {600, 623}, 100, 0, 100},
      {"a view of negative height never moves", {0, 23}, 100, -5, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(scroll_to_show(c.span, c.scroll_y, c.view_height), c.expected);
  }
}

// Drawn spans and views: the span shows after the move whenever it can (it is no taller than the
// view), its top shows always, a span in view never moves, and the move is never larger than the
// one to either edge.
TEST(ViewScroll, AfterTheMoveTheSpanShowsAndNothingMovesNeedlessly) {
  // The seed is printed with each failure, so the same rounds can be drawn again.
  const unsigned seed = wren::testing::test_seed(6106);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> any(0, 5000);
  for (int round = 0; round < 20000; ++round) {
    // Heights start at 1 because a view without height does not move and would break the rules
    // below.
    const double view = std::uniform_real_distribution<double>(1, 1200)(random);
    const double scroll_y = any(random);
    const double top = any(random);
    const double bottom = top + std::uniform_real_distribution<double>(0, 1500)(random);
    SCOPED_TRACE(::testing::Message() << "WREN_TEST_SEED=" << seed << " round " << round
                                      << ": span " << top << ".." << bottom << ", view at "
                                      << scroll_y << " of " << view);
    const Span span{top, bottom};
    const double y = scroll_to_show(span, scroll_y, view);
    // Compared exactly: a span already in view must give back the very same number.
    if (span_shows(span, scroll_y, view)) ASSERT_EQ(y, scroll_y);
    ASSERT_LE(y, top);
    ASSERT_GE(y + view, top);
    // Subtracting the view height and adding it again can round, so a tolerance scaled to the
    // position is allowed.
    if (bottom - top <= view) ASSERT_LE(bottom, y + view + 1e-9 * bottom);
    ASSERT_LE(std::abs(y - scroll_y),
              std::max(std::abs(top - scroll_y), std::abs(bottom - view - scroll_y)) + 1e-9);
  }
}

}  // namespace
}  // namespace wren::editor
