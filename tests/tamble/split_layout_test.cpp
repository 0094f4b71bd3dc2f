/*
 * Checks how the layout shares a window's width between sidebar, list and detail pane, and which
 * widths it stores. A fake window keeps the settings in maps, records each resize the layout asks
 * for and normally reports the new width back at once. A test fills the maps, calls make, then
 * drags a divider or toggles the sidebar and settles the animation before reading the end widths.
 * In full screen the panes trade space inside a fixed width, while in a window the window itself
 * can grow or shrink. Each divider is 1 wide, which is where sums such as 217 and 381 come from.
 */
#include "tamble/split_layout.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tamble/fake_clock.hpp"

namespace {

using namespace wren::tamble;

// A window that answers every resize at once (unless it lags), and settings in maps.
struct FakeWindow {
  // Declared before the layout so that the animator is still there when the layout is destroyed.
  test::FakeClock fake;
  std::map<std::string, double> numbers;
  std::map<std::string, bool> bools;
  int writes = 0;
  bool fullscreen = false;
  bool lags = false;  // a resize arrives only when deliver() says so
  // Every width asked for, in order, including those that a lagging window has not taken yet.
  std::vector<double> resizes;
  std::vector<bool> extended_changes;
  std::unique_ptr<SplitLayout> split;

  // Fill the maps before calling this, because the layout reads stored widths when it is built. A
  // width of 0 skips the first size report, so a test can look at the loaded values alone.
  void make(double window_width) {
    SplitPrefs prefs;
    prefs.get_double = [this](const char* key) -> std::optional<double> {
      auto it = numbers.find(key);
      // A missing key gives nullopt, which is not the same as a stored 0.
      return it == numbers.end() ? std::nullopt : std::optional<double>(it->second);
    };
    prefs.get_bool = [this](const char* key) -> std::optional<bool> {
      auto it = bools.find(key);
      return it == bools.end() ? std::nullopt : std::optional<bool>(it->second);
    };
    prefs.set_double = [this](const char* key, double v) {
      numbers[key] = v;
      // Counts every write, also one that stores the value already there, so
      // UnchangedWidthSavesNothing can notice redundant saves.
      ++writes;
    };
    prefs.set_bool = [this](const char* key, bool v) {
      bools[key] = v;
      ++writes;
    };
    split = std::make_unique<SplitLayout>(fake.animator, std::move(prefs));
    split->is_fullscreen = [this] { return fullscreen; };
    split->resize_window = [this](double w) {
      resizes.push_back(w);
      // This calls back into the layout while it is still inside its own resize request, so the
      // layout has to cope with being re-entered.
      if (!lags) split->set_window_width(w);
    };
    split->on_extended_changed = [this](bool on) { extended_changes.push_back(on); };
    if (window_width > 0) split->set_window_width(window_width);
  }
  // Steps frames 1/60 s apart until no animation runs (bounded).
  void settle() {
    // 200 frames are over 3 seconds, well past the half-second animation, so an animation that
    // never ends cannot hang the test.
    for (int i = 0; i < 200 && split->animating; ++i) fake.advance(1.0 / 60);
  }
};

TEST(SplitLayoutTest, StoredWidthsCountOnlyAboveZero) {
  // A stored 0 or negative width counts as absent and gives 216 or 380. A positive list width is
  // raised to at least 300, so 250 becomes 300, while a sidebar of 60 is kept.
  struct Case {
    std::optional<double> sidebar, list;
    double want_sidebar, want_list;
  } cases[] = {{std::nullopt, std::nullopt, 216, 380},
               {250, 400, 250, 400},
               {0, 250, 216, 300},
               {-3, -1, 216, 380},
               {60, 500, 60, 500}};
  for (const Case& c : cases) {
    FakeWindow w;
    if (c.sidebar) w.numbers["WrenfolioSidebarWidth"] = *c.sidebar;
    if (c.list) w.numbers["WrenfolioListWidth"] = *c.list;
    w.make(0);
    EXPECT_EQ(w.split->sidebar_width, c.want_sidebar);
    EXPECT_EQ(w.split->list_width, c.want_list);
    EXPECT_TRUE(w.split->shown);
    // 60 is the collapsed width, and anything wider counts as extended.
    EXPECT_EQ(w.split->extended, c.want_sidebar > 60);
  }
  FakeWindow off;
  off.bools["WrenfolioSidebarEnabled"] = false;
  off.make(0);
  EXPECT_FALSE(off.split->shown);
  EXPECT_FALSE(off.split->enabled);
}

TEST(SplitLayoutTest, ExtendingTakesTheStoredWidthWithinLimits) {
  // The stored extended width is held between 216 and 400: 120 is raised, 500 is cut and 300
  // passes unchanged.
  for (auto [stored, want] : {std::pair{120.0, 216.0}, {500.0, 400.0}, {300.0, 300.0}}) {
    FakeWindow w;
    w.fullscreen = true;
    w.numbers["WrenfolioSidebarWidth"] = 60;
    w.numbers["WrenfolioSidebarExtendedWidth"] = stored;
    w.make(1600);
    w.split->set_sidebar_extended(true);
    EXPECT_TRUE(w.split->animating);
    w.settle();
    EXPECT_EQ(w.split->sidebar_width, want);
    EXPECT_TRUE(w.split->extended);
    EXPECT_EQ(w.extended_changes, std::vector<bool>{true});
    // Already extended: nothing.
    w.split->set_sidebar_extended(true);
    EXPECT_FALSE(w.split->animating);
  }
}

TEST(SplitLayoutTest, SidebarDragSnapsAndFollows) {
  FakeWindow narrow;
  narrow.fullscreen = true;
  narrow.numbers["WrenfolioSidebarWidth"] = 60;
  narrow.make(1600);
  // Below 100 the sidebar stays collapsed. Past that it jumps straight to 150, so widths between
  // 60 and 150 do not occur while dragging.
  narrow.split->drag_divider(0, 101);
  EXPECT_EQ(narrow.split->sidebar_width, 150);  // snaps on the first step past 100
  narrow.split->drag_divider(0, 120);
  EXPECT_EQ(narrow.split->sidebar_width, 150);  // max(position, 150)
  narrow.split->drag_divider(0, 260);
  EXPECT_EQ(narrow.split->sidebar_width, 260);
  narrow.split->end_divider_drag();
  // Full screen keeps its sidebar width under a key of its own; the extended width has one key for
  // both.
  EXPECT_EQ(narrow.numbers["WrenfolioFullscreenSidebarWidth"], 260);
  EXPECT_EQ(narrow.numbers["WrenfolioSidebarExtendedWidth"], 260);

  // 90 is short of the snap point and collapses the sidebar to 60; 450 is cut to the maximum of
  // 400.
  for (auto [x, want] : {std::pair{90.0, 60.0}, {450.0, 400.0}}) {
    FakeWindow w;
    w.make(1200);
    w.split->drag_divider(0, x);
    EXPECT_EQ(w.split->sidebar_width, want);
    // In a window the window grows by what the sidebar grows; the other panes keep theirs.
    ASSERT_FALSE(w.resizes.empty());
    // For 60 the window shrinks to 1200 + 60 − 216 = 1044, and for 400 it grows to 1384. The
    // detail pane keeps its 602 both times.
    EXPECT_EQ(w.resizes.back(), 1200 + want - 216);
    EXPECT_EQ(w.split->list_width, 380);
    EXPECT_EQ(w.split->detail_width(), 1200 - 217 - 381);
  }
}

TEST(SplitLayoutTest, ListDragKeepsItsLimits) {
  FakeWindow full;
  full.fullscreen = true;
  full.make(1200);
  full.split->drag_divider(1, 0);
  EXPECT_EQ(full.split->list_width, 300);
  full.split->drag_divider(1, 5000);
  // The detail pane keeps at least 400, which leaves the list 1200 − 217 − 400 − 1 = 582.
  EXPECT_EQ(full.split->list_width, 1200 - 1 - 400 - 217);
  EXPECT_EQ(full.split->detail_width(), 400);

  FakeWindow tight;
  tight.fullscreen = true;
  tight.make(700);
  tight.split->drag_divider(1, 5000);
  // The detail minimum would leave the list only 700 − 217 − 400 − 1 = 82, so the list's own
  // minimum wins.
  EXPECT_EQ(tight.split->list_width, 300);  // too narrow for both: the list keeps 300
  tight.split->set_window_width(400);
  // 400 − 217 − 301 is −118, which is stored as 0.
  EXPECT_EQ(tight.numbers["WrenfolioMessageViewWidth"], 0);  // never negative
}

TEST(SplitLayoutTest, NarrowDetailPaneMakesTheWindowFollowTheList) {
  // Detail 502 ≤ 535: the window grows with the list.
  FakeWindow follow;
  follow.make(1100);
  // The position is measured from the window's left edge, so 217 for the sidebar and its divider
  // comes off: the list becomes 450. It grew by 70, and so does the window.
  follow.split->drag_divider(1, 217 + 450);
  EXPECT_EQ(follow.split->list_width, 450);
  ASSERT_EQ(follow.resizes.size(), 1u);
  EXPECT_EQ(follow.resizes[0], 1170);
  EXPECT_EQ(follow.split->detail_width(), 502);
  // At exactly 535 it still follows.
  FakeWindow edge;
  edge.make(217 + 381 + 535);
  edge.split->drag_divider(1, 217 + 400);
  EXPECT_EQ(edge.resizes.size(), 1u);
  // Detail 602 > 535: the detail pane gives way, the window stays.
  FakeWindow wide;
  wide.make(1200);
  wide.split->drag_divider(1, 217 + 500);
  EXPECT_TRUE(wide.resizes.empty());
  // The pane ends at 482, below 535, and the window still stays: what counts is the 602 it had
  // when the step began.
  EXPECT_EQ(wide.split->detail_width(), 1200 - 217 - 501);
  EXPECT_EQ(wide.numbers["WrenfolioListWidth"], 500);
}

TEST(SplitLayoutTest, AWindowThatReportsItsSizeLateStillGetsTheWholeSidebar) {
  FakeWindow w;
  w.numbers["WrenfolioSidebarWidth"] = 60;
  w.make(1000);
  const double detail = w.split->detail_width();
  w.lags = true;
  w.split->set_sidebar_extended(true);
  w.fake.advance(1.0 / 60);
  // Only the latest width asked for arrives, and later requests stay unanswered while the
  // animation runs on. The sidebar must reach its full width all the same.
  w.split->set_window_width(w.resizes.back());  // one size reaches the window mid-way
  w.settle();
  EXPECT_EQ(w.split->sidebar_width, 216);
  EXPECT_EQ(w.numbers["WrenfolioSidebarExtendedWidth"], 216);
  w.split->set_window_width(w.resizes.back());
  // The window grows by exactly what the sidebar gains, 216 − 60, which is why the detail pane
  // ends as wide as it began.
  EXPECT_EQ(w.resizes.back(), 1000 + 216 - 60);
  EXPECT_EQ(w.split->sidebar_width, 216);
  EXPECT_EQ(w.split->detail_width(), detail);
}

TEST(SplitLayoutTest, HidingInAWindowShrinksTheWindowOnly) {
  FakeWindow w;
  w.make(1200);
  const double detail = w.split->detail_width();
  w.split->set_sidebar_enabled(false);
  EXPECT_TRUE(w.split->animating);
  // A minimum for the panes would stop the window from shrinking frame by frame. It returns once
  // the animation is over, as checked below.
  EXPECT_EQ(w.split->min_width(), 0);  // the window animation is not held back
  EXPECT_TRUE(w.split->shown);         // until the animation ends
  w.settle();
  EXPECT_FALSE(w.split->shown);
  // The sidebar's 216 and its divider go together.
  EXPECT_EQ(w.resizes.back(), 1200 - 217);
  EXPECT_EQ(w.split->list_width, 380);
  EXPECT_EQ(w.split->detail_width(), detail);
  EXPECT_FALSE(w.bools["WrenfolioSidebarEnabled"]);
  // With the sidebar gone the minimum is the list with its divider plus 400 for the detail pane.
  EXPECT_EQ(w.split->min_width(), 381 + 400);

  // Shown again: the window grows by the stored width + 1 and the new space is the sidebar's.
  w.split->set_sidebar_enabled(true);
  w.settle();
  EXPECT_EQ(w.resizes.back(), 1200);
  EXPECT_EQ(w.split->sidebar_width, 216);
  EXPECT_EQ(w.split->detail_width(), detail);
  EXPECT_TRUE(w.bools["WrenfolioSidebarEnabled"]);
}

TEST(SplitLayoutTest, DividerAnimationEndsOnTheFirstFrameAfterHalfASecond) {
  FakeWindow w;
  w.fullscreen = true;
  w.make(1400);
  int done = 0;
  w.split->animate_divider(216, 60, [&] { ++done; });
  w.fake.advance(0.25);
  EXPECT_TRUE(w.split->animating);
  EXPECT_GT(w.split->sidebar_width, 60);
  EXPECT_LT(w.split->sidebar_width, 216);
  // Stored during the animation too; the extended width only when none runs.
  EXPECT_EQ(w.numbers["WrenfolioFullscreenSidebarWidth"], w.split->sidebar_width);
  w.fake.advance(0.25);  // exactly 0.5 s: still registered
  // The end test is strictly later than 0.5 s, so the frame at exactly 0.5 s neither ends the
  // animation nor calls done. One more millisecond does both.
  EXPECT_TRUE(w.split->animating);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(w.split->list_width, 380);  // full screen: the detail pane absorbs the change
  w.fake.advance(0.001);
  EXPECT_FALSE(w.split->animating);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(w.split->sidebar_width, 60);
  EXPECT_FALSE(w.split->extended);
  // 1400 − 61 − 381 = 958: the detail pane has taken over the 156 the sidebar gave up.
  EXPECT_EQ(w.numbers["WrenfolioMessageViewWidth"], 1400 - 61 - 381);
  // Requests during an animation drop.
  w.split->animate_divider(60, 200, {});
  w.split->drag_divider(0, 300);
  w.split->set_sidebar_enabled(false);
  // The request to hide came mid-animation and was dropped, not queued, so the sidebar is still
  // enabled.
  EXPECT_TRUE(w.split->enabled);
  w.settle();
}

TEST(SplitLayoutTest, UnchangedWidthSavesNothing) {
  FakeWindow w;
  w.make(1200);
  // Taken after make, so that anything saved during set-up does not count.
  const int writes = w.writes;
  int layouts = 0;
  w.split->on_layout_changed = [&] { ++layouts; };
  w.split->set_window_width(1200);
  EXPECT_EQ(w.writes, writes);
  EXPECT_EQ(layouts, 0);
  w.split->set_window_width(1300);
  EXPECT_GT(w.writes, writes);
  EXPECT_EQ(layouts, 1);
}

TEST(SplitLayoutTest, DestroyedLayoutGetsNoFrames) {
  FakeWindow w;
  w.make(1200);
  // Starts an animation and leaves it running, so the layout is destroyed while it still has
  // frames to come.
  w.split->set_sidebar_enabled(false);
  w.split.reset();
  w.fake.advance(1);  // no frame reaches the destroyed layout
  SUCCEED();
}

TEST(SplitLayoutTest, MonotonicClockMoves) {
  const auto a = monotonic_ns();
  const auto b = monotonic_ns();
  EXPECT_GT(a, 0);
  // Two reads may fall on the same tick, so equal values are allowed.
  EXPECT_GE(b, a);
}

}  // namespace
