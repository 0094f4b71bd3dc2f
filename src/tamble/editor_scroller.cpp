/*
 * Works out the place of the scroll knob and runs its fades through one opacity property and one
 * timer. Each scroll step shows the knob and restarts the timer, which ends in fade_out(); while
 * the pointer holds the knob no timer is started, and release_knob() fades it directly.
 * fade_timer_ is 0 when no fade is waiting.
 */
#include "tamble/editor_scroller.hpp"

#include <algorithm>
#include <cmath>

#include "anim/curve.hpp"

namespace wren::tamble {

namespace {

constexpr double kMinKnobLength = 24;
constexpr double kTrackInset = 2;  // the track leaves this much at each end

}  // namespace

EditorScroller::EditorScroller(anim::Animator& animator)
    : opacity_(animator, "editor.scroller.opacity", 0), animator_(animator) {}

// The timer's callback captures this without a liveness token, so it must not outlast the object.
EditorScroller::~EditorScroller() { animator_.cancel_timer(fade_timer_); }

double EditorScroller::layout_knob(double view_height, double content_height, double offset) {
  // Written so that NaN inputs hide the knob rather than place it.
  if (!(content_height > view_height + 0.5) || !(view_height > 0)) {
    hidden_ = true;
    return view_height + 0.5;
  }
  // A view of 400 over 1000 gives a track of 396 and a knob of 158. Offset 300 is halfway, so the
  // knob sits at 238 * 0.5 + 2 = 121.
  const double track = view_height - 2 * kTrackInset;
  knob_length_ = std::max(kMinKnobLength, std::floor(track * view_height / content_height));
  double p = offset / (content_height - view_height);
  p = std::isnan(p) ? 0 : std::clamp(p, 0.0, 1.0);
  knob_y_ = (track - knob_length_) * p + kTrackInset;
  hidden_ = false;
  return knob_length_;
}

void EditorScroller::scrolled() {
  animator_.cancel_timer(fade_timer_);
  animator_.begin_transaction({std::nullopt, std::nullopt, true, {}});
  opacity_.set(1);
  animator_.commit_transaction();
  if (held_) return;
  fade_timer_ = animator_.after(kFadeDelay, [this] {
    fade_timer_ = 0;
    fade_out();
  });
}

void EditorScroller::show_knob() {
  held_ = true;
  animator_.cancel_timer(fade_timer_);
  animator_.begin_transaction({0.1, anim::kCurveDefault, std::nullopt, {}});
  opacity_.set(1);
  animator_.commit_transaction();
}

void EditorScroller::release_knob() {
  held_ = false;
  animator_.cancel_timer(fade_timer_);
  fade_out();
}

void EditorScroller::keep_shown() {
  if (!opacity_.animations.empty()) return;
  animator_.begin_transaction({std::nullopt, std::nullopt, true, {}});
  opacity_.set(1);
  animator_.commit_transaction();
}

void EditorScroller::fade_out() {
  if (opacity_.target[0] == 0) return;
  animator_.begin_transaction({0.255, anim::kCurveEaseInOut, std::nullopt, {}});
  opacity_.set(0);
  animator_.commit_transaction();
}

}  // namespace wren::tamble
