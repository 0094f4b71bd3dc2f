/*
 * Exercises the animator on a clock that moves only when a test assigns it, so starts, deadlines
 * and eased values can be checked exactly. Setting a property's target adds an animation to it; a
 * frame pass then samples the animations into the presented values, and an animation that ends
 * settles the transactions it belongs to. Completions are posted as timers, so a test has to run
 * the timers before it can see one. The fixture's frame step does both in order, while tests that
 * need a half-done state call the passes one by one.
 */
#include "anim/animator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "anim/curve.hpp"

namespace {

using namespace wren::anim;

constexpr Nanos kMs = 1'000'000;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::nullopt_t none = std::nullopt;

// The first three options may be absent, which leaves each to an enclosing transaction or the
// default; an empty completion means nobody is told.
TransactionOptions opts(std::optional<double> duration, std::optional<std::int32_t> curve,
                        std::optional<bool> disable, std::function<void()> completion = {}) {
  return TransactionOptions{duration, curve, disable, std::move(completion)};
}

struct AnimatorTest : ::testing::Test {
  // Starts above zero, at one second; tests that need absolute times count from 1000 ms.
  Nanos clock = 1000 * kMs;
  Animator animator{[this] { return clock; }};

  // Timers run twice: first those due by `t`, then the completions that the frame pass itself
  // posted, so an animation ending at `t` reports within the same step.
  void frame(Nanos t) {
    clock = t;
    animator.run_timers();
    animator.run_frame_callbacks(t);
    animator.run_timers();
  }
};

// The target is compared by value, and NaN never equals itself, so even NaN to NaN starts an
// animation.
TEST_F(AnimatorTest, SameTargetChangesNothingAndNaNAlwaysDoes) {
  Scalar s(animator, "row.y", 10);
  animator.take_dirty();
  s.set(10);
  EXPECT_TRUE(s.animations.empty());
  EXPECT_FALSE(animator.take_dirty());

  s.set(20);
  ASSERT_EQ(s.animations.size(), 1u);
  auto running = s.animations[0];
  s.set(20);  // the running animation goes on undisturbed
  ASSERT_EQ(s.animations.size(), 1u);
  EXPECT_EQ(s.animations[0], running);

  Scalar n(animator, "n", kNaN);
  n.set(kNaN);
  EXPECT_EQ(n.animations.size(), 1u);
}

// A frame repaints the areas of the properties that moved: they are named until take_dirty,
// and nothing is named once a frame callback ran or a moved property went away.
TEST_F(AnimatorTest, ChangedPropertiesAreNamedUntilSomethingUnnamedHappens) {
  Scalar a(animator, "a", 0), b(animator, "b", 0);
  animator.take_dirty();
  ASSERT_TRUE(animator.changed_properties());
  EXPECT_TRUE(animator.changed_properties()->empty());
  a.set(1);
  frame(clock + 100 * kMs);
  ASSERT_TRUE(animator.changed_properties());
  EXPECT_EQ(*animator.changed_properties(), std::vector<const Property*>{&a});
  EXPECT_TRUE(animator.take_dirty());
  EXPECT_TRUE(animator.changed_properties()->empty());

  // A frame callback could repaint anything, so registering one is enough to make the list null,
  // meaning unknown, as opposed to empty, meaning nothing moved.
  std::uint64_t id = animator.add_frame_callback([](Nanos) { return false; });
  EXPECT_FALSE(animator.changed_properties());
  frame(clock + 16 * kMs);
  EXPECT_FALSE(animator.changed_properties());
  EXPECT_TRUE(animator.take_dirty());
  animator.remove_frame_callback(id);

  {
    Scalar gone(animator, "gone", 0);
    gone.set(5);
    b.set(1);
  }
  EXPECT_FALSE(animator.changed_properties()) << "a property that went away is no area";
  EXPECT_TRUE(animator.take_dirty());
  // Animation `a` is 116 ms old here and `b` new, so 300 ms more passes the 250 ms end of both.
  frame(clock + 300 * kMs);  // a's and b's animations end, presenting their targets
  ASSERT_TRUE(animator.changed_properties());
  EXPECT_EQ(*animator.changed_properties(), (std::vector<const Property*>{&a, &b}));
}

TEST_F(AnimatorTest, ImplicitSetRunsQuarterSecondOnDefaultCurve) {
  Scalar s(animator, "scroller.y", 0);
  s.set(100);
  ASSERT_EQ(s.animations.size(), 1u);
  EXPECT_EQ(s.animations[0]->duration, 250 * kMs);
  EXPECT_EQ(s.animations[0]->curve, 0);
  EXPECT_EQ(s.animations[0]->key, "scroller.y");
  frame(clock + 125 * kMs);
  // Half of 250 ms gives progress 0.5, which the default curve eases to about 0.8024, so about
  // 80.24 is shown.
  EXPECT_NEAR(s.presented[0], 100 * curve(0).ease(0.5), 1e-9);
  EXPECT_TRUE(animator.busy());
  frame(clock + 125 * kMs);
  EXPECT_EQ(s.presented[0], 100);
  EXPECT_TRUE(s.animations.empty());
  EXPECT_FALSE(animator.busy());
}

// The second set replaces the running animation under the same key instead of stacking on it. It
// starts from the value shown at that moment, about 80.24, so nothing jumps, and ending the old
// animation is what settles the first transaction.
TEST_F(AnimatorTest, RetargetHalfwayStartsFromTheCurrentValue) {
  int completions = 0;
  Scalar s(animator, "x", 0);
  animator.begin_transaction(opts(none, none, none, [&] { ++completions; }));
  s.set(100);
  animator.commit_transaction();
  frame(clock + 125 * kMs);
  const double halfway = s.value_now();
  s.set(200);
  ASSERT_EQ(s.animations.size(), 1u);
  EXPECT_DOUBLE_EQ(s.animations[0]->from[0], halfway);
  EXPECT_EQ(s.animations[0]->start, clock);
  EXPECT_EQ(completions, 0);  // posted, never run inside the call that ended it
  animator.run_timers();
  EXPECT_EQ(completions, 1);
}

// An idle property takes the new value at once, but one in motion keeps its animation and only has
// its target moved. Over the two passes `moving` goes from 50 to 51 to 52, and since its original
// 250 ms still count, it has arrived by 300 ms.
TEST_F(AnimatorTest, DisabledOrZeroDurationShowsTheValueAtOnce) {
  Scalar idle(animator, "idle", 0);
  Scalar moving(animator, "moving", 0);
  moving.set(50);
  for (TransactionOptions options :
       {opts(none, none, true), opts(0.0, none, none)}) {
    animator.begin_transaction(std::move(options));
    idle.set(idle.target[0] + 1);
    moving.set(moving.target[0] + 1);
    animator.commit_transaction();
    EXPECT_EQ(idle.presented[0], idle.target[0]);
    EXPECT_TRUE(idle.animations.empty());
    EXPECT_EQ(moving.animations.size(), 1u);  // carries on toward the new target
  }
  frame(clock + 300 * kMs);
  EXPECT_EQ(moving.presented[0], 52);
}

// Each option comes from the innermost transaction that sets it: the curve from the inner one, the
// one-second duration from the outer, which the inner leaves open.
TEST_F(AnimatorTest, OptionsAreLookedUpIndependently) {
  Scalar s(animator, "s", 0);
  animator.begin_transaction(opts(1.0, none, false));
  animator.begin_transaction(opts(none, 4, none));
  s.set(1);
  animator.commit_transaction();
  animator.commit_transaction();
  ASSERT_EQ(s.animations.size(), 1u);
  EXPECT_EQ(s.animations[0]->duration, 1000 * kMs);
  EXPECT_EQ(s.animations[0]->curve, 4);
}

TEST_F(AnimatorTest, NestedTransactionsStartAtTheOutermostCommit) {
  std::vector<std::string> done;
  Scalar a(animator, "a", 0), b(animator, "b", 0);
  animator.begin_transaction(opts(0.1, none, none, [&] { done.push_back("outer"); }));
  a.set(1);
  animator.begin_transaction(opts(0.2, none, none, [&] { done.push_back("inner"); }));
  b.set(1);
  animator.commit_transaction();
  // A start of -1 marks an animation still waiting for the outermost commit; the inner commit does
  // not release it.
  EXPECT_EQ(b.animations[0]->start, -1);
  clock += 50 * kMs;
  animator.run_frame_callbacks(clock);
  EXPECT_EQ(a.presented[0], 0);  // waits at its start value
  animator.commit_transaction();
  // Both start at the time of the commit, 50 ms after they were set, so time spent inside the
  // transaction shortens neither.
  EXPECT_EQ(a.animations[0]->start, clock);
  EXPECT_EQ(b.animations[0]->start, clock);
  const Nanos started = clock;
  // At 100 ms `a` is finished, but `b` runs for 200 ms and counts for the enclosing transaction as
  // well as its own.
  frame(started + 100 * kMs);
  EXPECT_TRUE(done.empty());  // the outer one also waits for b
  frame(started + 200 * kMs);
  EXPECT_EQ(done, (std::vector<std::string>{"outer", "inner"}));  // owners settle outermost first
}

TEST_F(AnimatorTest, EmptyTransactionPostsItsCompletionAtCommit) {
  int runs = 0;
  animator.commit_transaction();  // empty stack: nothing
  animator.begin_transaction(opts(none, none, none, [&] { ++runs; }));
  animator.commit_transaction();
  EXPECT_EQ(runs, 0);
  // The result tells whether a timer ran: true for the posted completion, false once the queue is
  // empty.
  EXPECT_TRUE(animator.run_timers());
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(animator.run_timers());
}

TEST_F(AnimatorTest, ExplicitAnimations) {
  Scalar s(animator, "knob.opacity", 1);
  // Zero, negative and NaN durations add no animation and leave the presented value alone.
  s.animate("fade", 0, 0.5, 0, 0);
  s.animate("fade", 0, 0.5, -1, 0);
  s.animate("fade", 0, 0.5, kNaN, 0);
  EXPECT_TRUE(s.animations.empty());
  EXPECT_EQ(s.presented[0], 1);

  s.animate("fade", 0, 0.5, 0.1, 4);
  Values end;
  ASSERT_TRUE(s.animation_values("fade", end));
  EXPECT_EQ(end[0], 0.5);
  EXPECT_FALSE(s.animation_values("other", end));
  frame(clock + 50 * kMs);
  // Curve 4 maps 0.5 to 0.5, so halfway from 0 to 0.5 shows 0.25. The target stays 1 throughout,
  // which is why the value returns to 1 at the end.
  EXPECT_NEAR(s.presented[0], 0.25, 1e-9);
  frame(clock + 50 * kMs);
  EXPECT_EQ(s.presented[0], 1);  // finished: the target shows
}

TEST_F(AnimatorTest, FinishAndCancel) {
  Scalar s(animator, "s", 0);
  s.set(10);
  s.animate("extra", 5, std::nullopt, 1.0, 0);
  s.cancel("extra");
  EXPECT_EQ(s.animations.size(), 1u);
  EXPECT_EQ(s.presented[0], 0);  // waits for the next frame step
  s.finish();
  EXPECT_TRUE(s.animations.empty());
  EXPECT_EQ(s.presented[0], 10);
}

// Mixing each channel separately would show a red of 0.5 halfway, a dark fringe. Here the colour
// is that of the visible end from the first step on, and only alpha follows the curve.
TEST_F(AnimatorTest, TransparentToOpaqueRedNeverDarkens) {
  Color c(animator, "row.fill", 0, 0, 0, 0);
  c.set(1, 0, 0, 1);
  for (int ms = 25; ms < 250; ms += 25) {
    frame(1000 * kMs + ms * kMs);
    const Values v = c.value();
    EXPECT_DOUBLE_EQ(v[0], 1);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 0);
    EXPECT_NEAR(v[3], curve(0).ease(ms / 250.0), 1e-12);
  }
  Color clear(animator, "clear", 0, 0, 0, 0);
  // With alpha 0 at both ends neither colour has any weight, so the sample takes the end colour
  // and stays free of NaN.
  clear.animate("k", Values{0.2, 0.3, 0.4, 0}, Values{0.5, 0.6, 0.7, 0}, 1.0, 0);
  Values v;
  clear.sample(clock + 10 * kMs, true, v);
  EXPECT_EQ(v, (Values{0.5, 0.6, 0.7, 0}));
}

TEST_F(AnimatorTest, TimersRunInDeadlineThenIdOrder) {
  std::vector<int> order;
  animator.after(0.002, [&] { order.push_back(3); });
  animator.post([&] { order.push_back(1); });
  animator.post([&] { order.push_back(2); });
  // A negative delay gives a deadline before now, so this timer runs ahead of the two posts
  // although its id is the highest.
  animator.after(-5, [&] { order.push_back(0); });
  EXPECT_TRUE(animator.run_timers());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  clock += 2 * kMs;
  animator.run_timers();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// A timer that runs late sees its own deadline as the time, so chained timers and animations
// gather no drift. Run at 180 ms, the timer due at 100 ms sets the next for 200 ms, not 280 ms.
TEST_F(AnimatorTest, TimeIsPinnedToTheDeadlineInsideATimer) {
  Scalar s(animator, "s", 0);
  Nanos seen = 0;
  std::uint64_t later = 0;
  const Nanos deadline = clock + 100 * kMs;
  animator.after(0.1, [&] {
    seen = animator.now();
    s.set(1);
    later = animator.after(0.1, [] {});
  });
  clock += 180 * kMs;
  animator.run_timers();
  EXPECT_EQ(seen, deadline);
  EXPECT_EQ(s.animations[0]->start, deadline);
  EXPECT_EQ(animator.now(), clock);  // unpinned again
  EXPECT_NE(later, 0u);
  // One nanosecond before the second deadline nothing may run; at the deadline itself it is due.
  clock = deadline + 100 * kMs - 1;
  EXPECT_TRUE(animator.busy());
  s.finish();
  animator.run_frame_callbacks(clock);
  EXPECT_FALSE(animator.run_timers());
  clock += 1;
  EXPECT_TRUE(animator.run_timers());
}

// The cap lets a callback that keeps posting itself return control to the caller; the post left
// over is run by the next call.
TEST_F(AnimatorTest, AChainOfPostsStopsAt256PerCall) {
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    animator.post(again);
  };
  animator.post(again);
  EXPECT_TRUE(animator.run_timers());
  EXPECT_EQ(runs, 256);
  animator.run_timers();
  EXPECT_EQ(runs, 512);
}

// Cancelling zeroes the caller's id, even one that names no timer, so cancelling again through the
// same variable is harmless.
TEST_F(AnimatorTest, CancelAndRemoveById) {
  std::uint64_t id = 0;
  animator.cancel_timer(id);
  EXPECT_EQ(id, 0u);
  id = 12345;
  animator.cancel_timer(id);
  EXPECT_EQ(id, 0u);
  bool ran = false;
  id = animator.post([&] { ran = true; });
  animator.cancel_timer(id);
  animator.run_timers();
  EXPECT_FALSE(ran);
}

TEST_F(AnimatorTest, FrameCallbacksRunBeforePropertiesOverCopies) {
  Scalar s(animator, "s", 0);
  s.set(1);
  animator.take_dirty();
  std::vector<std::string> calls;
  std::uint64_t second = 0;
  const std::uint64_t first = animator.add_frame_callback([&](Nanos) {
    // The animation would be over after 300 ms, yet 0 is still presented here, which shows that
    // callbacks run before properties are sampled.
    calls.push_back("first:" + std::to_string(s.presented[0]));
    animator.remove_frame_callback(second);  // still runs in this pass
    animator.add_frame_callback([&](Nanos) {
      calls.push_back("added");
      return false;
    });
    return false;
  });
  second = animator.add_frame_callback([&](Nanos) {
    calls.push_back("second");
    return true;
  });
  EXPECT_NE(first, 0u);
  EXPECT_TRUE(animator.take_dirty());
  frame(clock + 300 * kMs);
  EXPECT_EQ(calls, (std::vector<std::string>{"first:0.000000", "second"}));
  EXPECT_TRUE(animator.take_dirty());
  frame(clock + 16 * kMs);
  EXPECT_EQ(calls.back(), "added");
  frame(clock + 16 * kMs);
  // The third call is the last: `second` was removed despite returning true, and the others
  // returned false, which ends a callback.
  EXPECT_EQ(calls.size(), 3u);
  EXPECT_FALSE(animator.busy());
}

TEST(AnimatorLifecycle, DestructionRefusesNewTimersAndDestroysCallbacksWhole) {
  struct Probe {
    Animator* animator;
    int* refused;
    // Calls back into the animator while its queues are being torn down; an id of 0 means the
    // timer was refused.
    ~Probe() {
      if (animator->post([] {}) == 0) ++*refused;
      if (animator->after(1, [] {}) == 0) ++*refused;
    }
  };
  int refused = 0;
  Nanos now = 0;
  {
    Animator animator([&] { return now; });
    // The temporary copied from here is destroyed while the animator still takes timers, so its
    // two calls get real ids and are not counted.
    auto probe = std::make_shared<Probe>(Probe{&animator, &refused});
    animator.post([probe] {});
    animator.add_frame_callback([probe](Nanos) { return true; });
    probe.reset();
  }
  EXPECT_EQ(refused, 2);
}

TEST(AnimatorLifecycle, PropertyDestructionSettlesItsTransactions) {
  Nanos now = 0;
  int done = 0;
  Animator animator([&] { return now; });
  {
    Scalar s(animator, "s", 0);
    animator.begin_transaction(opts(none, none, none, [&] { ++done; }));
    s.set(5);
    animator.commit_transaction();
  }
  // The timers run before `done` is read, so a completion posted by the property's destruction
  // counts.
  EXPECT_FALSE(animator.run_timers() && done == 0);
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(animator.busy());
}

TEST(DurationTest, SecondsBecomeNanosecondsSaturating) {
  EXPECT_EQ(duration_nanos(0.25), 250'000'000);
  // Less than half a nanosecond rounds to 0, and values beyond the range stop at its ends.
  EXPECT_EQ(duration_nanos(1e-9 * 0.4), 0);
  EXPECT_EQ(duration_nanos(1e300), std::numeric_limits<Nanos>::max());
  EXPECT_EQ(duration_nanos(-1e300), std::numeric_limits<Nanos>::min());
  EXPECT_EQ(duration_nanos(kNaN), 0);

  Nanos now = 0;
  Animator animator([&] { return now; });
  Scalar s(animator, "s", 0);
  s.animate("k", 0, 1, 1e300, 0);  // saturates instead of overflowing
  EXPECT_EQ(s.animations[0]->duration, std::numeric_limits<Nanos>::max());
  animator.run_frame_callbacks(std::numeric_limits<Nanos>::max());
  EXPECT_NE(animator.after(1e300, [] {}), 0u);
  EXPECT_NE(animator.after(kNaN, [] {}), 0u);
  s.finish();
}

TEST(DurationTest, ForDistance) {
  struct Case {
    double distance, seconds;
  };
  // Sign is ignored and growth slows: 15 takes half the time of 30, but 45 takes less than one and
  // a half times as long. From 400 on it stays at 0.35 s, infinity included, and NaN gives 0.
  const Case cases[] = {{0, 0},       {15, 0.03165},  {30, 0.0633},    {45, 0.08835},
                        {-45, 0.08835}, {100, 0.165933}, {400, 0.35},  {500, 0.35},
                        {kNaN, 0},    {-kNaN, 0},     {std::numeric_limits<double>::infinity(), 0.35}};
  for (const Case& c : cases)
    EXPECT_NEAR(duration_for_distance(c.distance), c.seconds, 1e-6) << c.distance;
}

}  // namespace
