/*
 * Tests the editor's scroll knob: where it lies for a given view, content and offset, and when it
 * shows and fades. Scrolling shows it at once and starts a delay before the fade, while holding it
 * suspends that fade until the release. The tests set a clock of their own and call frame() to run
 * the timers and one animation frame at the new time, so the delays are checked without real
 * waiting.
 */
#include "tamble/editor_scroller.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using wren::anim::Animator;
using wren::anim::Nanos;
using wren::tamble::EditorScroller;

constexpr Nanos kMs = 1'000'000;

// The order of the members matters: the animator reads the clock, and the scroller uses the
// animator and is destroyed before it.
struct ScrollerTest : ::testing::Test {
  Nanos clock = 1000 * kMs;
  Animator animator{[this] { return clock; }};
  EditorScroller scroller{animator};

  // Timers run first so that a fade that has come due starts before the frame, and again
  // afterwards for what the frame itself scheduled.
  void frame(Nanos t) {
    clock = t;
    animator.run_timers();
    animator.run_frame_callbacks(t);
    animator.run_timers();
  }
};

TEST_F(ScrollerTest, StartsHiddenAndTransparent) {
  EXPECT_TRUE(scroller.hidden());
  EXPECT_FALSE(scroller.held());
  EXPECT_EQ(scroller.opacity(), 0);
  EXPECT_EQ(scroller.opacity_property().name, "editor.scroller.opacity");
}

// The knob keeps 2 clear at both ends: at the end of the content 359 + 39 = 398 in a view of 400.
// The largest offset is 4000 - 400 = 3600. In the hidden cases the length returned is the view
// plus 0.5.
TEST_F(ScrollerTest, KnobGeometry) {
  struct Case {
    double view, content, offset;
    bool hidden;
    double length, y;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {400, 4000, 0, false, 39, 2},        // at the start
      {400, 4000, 3600, false, 39, 359},   // at the end
      {400, 4000, 99999, false, 39, 359},  // past the end: clamped
      {400, 4000, -50, false, 39, 2},      // before the start: clamped
      {400, 400000, 0, false, 24, 2},      // very long: the minimum length
      {400, 400.5, 0, true, 400.5, 0},     // half a pixel taller still fits
      {0, 4000, 0, true, 0.5, 0},          // no view
      {400, nan, 0, true, 400.5, 0},
  };
  for (const Case& c : cases) {
    // A new scroller for each case, so that no state carries over. The shared one below checks the
    // change from shown to hidden.
    EditorScroller s(animator);
    const double length = s.layout_knob(c.view, c.content, c.offset);
    SCOPED_TRACE(testing::Message() << c.view << " over " << c.content << " at " << c.offset);
    EXPECT_EQ(s.hidden(), c.hidden);
    EXPECT_DOUBLE_EQ(length, c.length);
    if (!c.hidden) {
      EXPECT_DOUBLE_EQ(s.knob_y(), c.y);
    }
  }
  scroller.layout_knob(400, 4000, 0);
  EXPECT_FALSE(scroller.hidden());
  scroller.layout_knob(400, 300, 0);
  EXPECT_TRUE(scroller.hidden()) << "content that shrank below the view hides the knob";
}

TEST_F(ScrollerTest, ScrollingShowsAtOnceThenFadesAfterTheDelay) {
  scroller.scrolled();
  EXPECT_EQ(scroller.opacity(), 1);
  // The delay of 59/120 s is about 492 ms, so at 400 ms the knob is still fully shown.
  frame(clock + 400 * kMs);
  EXPECT_EQ(scroller.opacity(), 1);
  frame(clock + 100 * kMs);  // 500 ms: past 59/120 s, the fade starts
  EXPECT_EQ(scroller.opacity_property().target[0], 0);
  frame(clock + 300 * kMs);
  EXPECT_EQ(scroller.opacity(), 0);
}

TEST_F(ScrollerTest, EachScrollStepRestartsTheDelay) {
  scroller.scrolled();
  frame(clock + 400 * kMs);
  scroller.scrolled();
  // 800 ms after the first scroll but 400 ms after the second, which is the one that counts.
  frame(clock + 400 * kMs);
  EXPECT_EQ(scroller.opacity_property().target[0], 1);
  frame(clock + 100 * kMs);
  EXPECT_EQ(scroller.opacity_property().target[0], 0);
}

TEST_F(ScrollerTest, HeldKnobStaysUntilReleased) {
  scroller.show_knob();
  EXPECT_TRUE(scroller.held());
  frame(clock + 150 * kMs);
  EXPECT_EQ(scroller.opacity(), 1);
  scroller.scrolled();  // scrolling while held schedules no fade
  frame(clock + 2000 * kMs);
  EXPECT_EQ(scroller.opacity(), 1);
  scroller.keep_shown();
  EXPECT_EQ(scroller.opacity(), 1);
  scroller.release_knob();
  EXPECT_FALSE(scroller.held());
  // 300 ms is shorter than the delay after scrolling, so the release must start the fade at once.
  frame(clock + 300 * kMs);
  EXPECT_EQ(scroller.opacity(), 0);
}

TEST_F(ScrollerTest, KeepShownWaitsForARunningAnimation) {
  scroller.show_knob();  // fades in over 0.1 s
  frame(clock + 50 * kMs);
  const double midway = scroller.opacity();
  EXPECT_GT(midway, 0);
  EXPECT_LT(midway, 1);
  // Must not jump to full opacity while the fade in is still halfway.
  scroller.keep_shown();
  EXPECT_EQ(scroller.opacity(), midway);
  frame(clock + 100 * kMs);
  scroller.fade_out();
  scroller.fade_out();  // already fading: nothing new
  EXPECT_EQ(scroller.opacity_property().animations.size(), 1u);
}

TEST(ScrollerLifetime, DestroyingCancelsThePendingFade) {
  Nanos clock = 0;
  Animator animator{[&] { return clock; }};
  {
    EditorScroller scroller(animator);
    scroller.scrolled();
  }
  // Well past the delay, so a timer left behind by the destroyed scroller would run now and make
  // run_timers() return true.
  clock = 1000 * kMs;
  EXPECT_FALSE(animator.run_timers());
}

}  // namespace
