#include "tamble/scroll_view.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tamble/fake_clock.hpp"

namespace {

using namespace wren::tamble;

struct Scrolled {
  double offset;
  ScrollType type;
  bool animated;
  bool operator==(const Scrolled&) const = default;
};

struct Recorder : ScrollView::Delegate {
  std::vector<Scrolled> scrolls;
  int ended = 0;
  void did_scroll(double offset, ScrollType type, bool animated) override {
    scrolls.push_back({offset, type, animated});
  }
  void scroll_ended() override { ++ended; }
};

struct ScrollViewTest : ::testing::Test {
  test::FakeClock fake;
  Recorder delegate;
  ScrollView view{fake.animator, delegate};

  void SetUp() override { size(100, 10'000); }
  void size(double viewport, double content) {
    view.viewport_height = viewport;
    view.content_height = content;
    view.layout_knob();
  }
  double target() const { return view.offset_value.target[0]; }
};

TEST_F(ScrollViewTest, KnobGeometry) {
  struct Case {
    double viewport, content, offset;
    bool hidden;
    double length, y;
  } cases[] = {
      {100, 100.5, 0, true, 24, 0},     // 0.5 DIP taller: still fits
      {100, 100.6, 0, false, 95, 2},    // 0.6 DIP taller: the knob shows
      {100, 10'000, 0, false, 24, 2},   // a computed length of 0 is raised to 24
      {100, 10'000, 9'900, false, 24, 74},
      {100, 10'000, -30, false, 24, 2},  // pulled past the top: the knob stays at the top
      {0, 10'000, 0, true, 24, 0},
  };
  for (const Case& c : cases) {
    ScrollView v(fake.animator, delegate);
    v.bounces = true;
    v.viewport_height = c.viewport;
    v.content_height = c.content;
    v.offset_value.set(c.offset);
    v.layout_knob();
    SCOPED_TRACE(c.content);
    EXPECT_EQ(v.knob_hidden, c.hidden);
    EXPECT_EQ(v.knob_length, c.length);
    EXPECT_EQ(v.knob_y, c.y);
  }
}

TEST_F(ScrollViewTest, ScrollToPointFloorsClampsAndReportsOnlyChanges) {
  view.scroll_to_point(10.7, ScrollType::program, false);
  EXPECT_EQ(view.offset(), 10);
  view.scroll_to_point(10, ScrollType::program, false);
  view.scroll_to_point(-5, ScrollType::program, false);  // no bouncing: the top
  view.scroll_to_point(1e9, ScrollType::program, false);  // the largest offset
  EXPECT_EQ(delegate.scrolls, (std::vector<Scrolled>{{10, ScrollType::program, false},
                                                     {0, ScrollType::program, false},
                                                     {9'900, ScrollType::program, false}}));
  // Only the wheel pulls past the top: a key's scroll (Page Up at the top) stays at the first
  // row even where bouncing is on, so the rows never leave an empty pane.
  view.bounces = true;
  view.scroll_to_point(-5, ScrollType::program, false);
  EXPECT_EQ(view.offset(), 0);
  view.scroll_to_point(-5, ScrollType::wheel, false);
  EXPECT_EQ(view.offset(), -5);
  EXPECT_EQ(view.clamped_offset(), 0);
  view.scroll_to_point(-100, ScrollType::program, false);  // from above the top: back to it
  EXPECT_EQ(view.offset(), 0);

  view.offset_value.set(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(view.offset(), 0);
}

TEST_F(ScrollViewTest, WheelLinesAnimateAndReportWhenTheyEnd) {
  view.scroll_wheel(-3, false, ScrollPhase::none);
  EXPECT_EQ(target(), 36);
  EXPECT_TRUE(delegate.scrolls.empty());
  fake.advance(0.2);
  EXPECT_GT(view.offset_value.presented[0], 0);
  EXPECT_LT(view.offset_value.presented[0], 36);
  EXPECT_TRUE(delegate.scrolls.empty());
  fake.advance(0.05);
  fake.tick();
  EXPECT_EQ(view.offset_value.presented[0], 36);
  EXPECT_EQ(delegate.scrolls, (std::vector<Scrolled>{{36, ScrollType::wheel, true}}));
}

TEST_F(ScrollViewTest, WheelPullsPastTheTopWithARubberBandAndSpringsBack) {
  view.bounces = true;
  const double lines[] = {1, 1, -1};
  const double expected[] = {-12, -14, -2};
  for (int i = 0; i < 3; ++i) {
    view.scroll_wheel(lines[i], false, ScrollPhase::none);
    EXPECT_EQ(target(), expected[i]) << i;
    fake.advance(0.3);  // each event restarts the 0.4 s wait
  }
  EXPECT_EQ(delegate.ended, 0);
  fake.advance(0.1);
  EXPECT_EQ(target(), 0);
  EXPECT_EQ(delegate.ended, 1);  // told as the spring-back starts
  fake.advance(0.1);
  EXPECT_LT(view.offset_value.presented[0], 0);  // the default 0.25 s motion
  fake.advance(0.2);
  EXPECT_EQ(view.offset_value.presented[0], 0);
  EXPECT_EQ(delegate.ended, 1);

  view.scroll_to_point(-5, ScrollType::wheel, false);
  view.scroll_wheel(-1, false, ScrollPhase::none);
  EXPECT_EQ(target(), 7);
}

TEST_F(ScrollViewTest, TrackpadSpringsBackAtTheEndOfAGestureAndLocksUntilTheNext) {
  view.bounces = true;
  view.scroll_wheel(3, true, ScrollPhase::none);
  EXPECT_EQ(target(), 0);  // a discrete precise event never leaves the offset negative

  view.scroll_wheel(2, true, ScrollPhase{2});
  EXPECT_EQ(target(), -16);
  fake.advance(0.25);
  view.scroll_wheel(1, true, ScrollPhase::ended);
  EXPECT_EQ(target(), 0);
  EXPECT_EQ(delegate.ended, 0);
  fake.advance(0.1);
  EXPECT_LT(view.offset_value.presented[0], 0);
  fake.advance(0.1);
  fake.tick();
  EXPECT_EQ(view.offset_value.presented[0], 0);
  EXPECT_EQ(delegate.ended, 1);  // told as it ends

  view.scroll_wheel(-1, true, ScrollPhase{2});
  EXPECT_EQ(target(), 0);  // ignored: locked
  view.scroll_wheel(-1, true, ScrollPhase::began);
  EXPECT_EQ(target(), 8);
}

TEST_F(ScrollViewTest, KnobStaysOpaqueForOneSecondAfterTheLastScrollThenFades) {
  view.scroll_to_point(100, ScrollType::program, false);
  EXPECT_EQ(view.knob_opacity.presented[0], 1);
  fake.advance(0.5);
  view.scroll_to_point(200, ScrollType::program, false);
  fake.advance(0.9);
  EXPECT_EQ(view.knob_opacity.presented[0], 1);  // 1.4 s after the first scroll
  fake.advance(0.1);
  fake.advance(0.15);
  EXPECT_GT(view.knob_opacity.presented[0], 0);
  EXPECT_LT(view.knob_opacity.presented[0], 1);
  fake.advance(0.15);
  EXPECT_EQ(view.knob_opacity.presented[0], 0);
  EXPECT_FALSE(fake.animator.busy());
}

TEST(RubberBand, ShrinksEachStepOfAPull) {
  EXPECT_EQ(rubber_band(0, 40, 1.7), 0);
  EXPECT_NEAR(rubber_band(-24, 40, 1.7), -13.88, 0.01);
  EXPECT_NEAR(rubber_band(-2, 40, 1.7), -1.44, 0.01);
}

}  // namespace
