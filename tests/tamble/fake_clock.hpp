// An animator on a fake clock for the list view tests: time moves only when a test says so,
// and each step runs the timers and the frame as the window's tick would.
#pragma once

#include <cmath>

#include "anim/animator.hpp"

namespace wren::tamble::test {

struct FakeClock {
  anim::Nanos now = 1'000'000'000;
  anim::Animator animator{[this] { return now; }};

  // Advances by `seconds` and runs one tick: timers, the frame, timers again.
  void advance(double seconds) {
    now += static_cast<anim::Nanos>(std::llround(seconds * 1e9));
    animator.run_timers();
    animator.run_frame_callbacks(now);
    animator.run_timers();
  }
  // Runs what is due now without moving time (posted steps).
  void tick() { advance(0); }
};

}  // namespace wren::tamble::test
