/*
 * Turns wheel, trackpad and program scrolling into one animated offset, with an elastic pull past
 * the top and a scroll knob that fades when idle. Input goes from scroll_wheel through scroll_by,
 * which damps the pull, to scroll_to_point, which limits and sets the offset and tells the
 * delegate. A pull left above the top springs back by timer for a wheel, or at the end of the
 * gesture for a trackpad.
 */
#include "tamble/scroll_view.hpp"

#include <algorithm>
#include <cmath>

#include "anim/curve.hpp"

namespace wren::tamble {
namespace {

constexpr double kWheelLine = 12;      // DIPs per line of a mouse wheel
constexpr double kPreciseUnit = 8;     // DIPs per unit of a trackpad delta
constexpr double kKnobMin = 24;
constexpr double kKnobVisible = 1.0;   // seconds at full opacity after the last scroll
constexpr double kKnobFade = 0.3;
constexpr double kSpringBackDelay = 0.4;

}  // namespace

// Damps a pull logarithmically, so each further DIP moves less. The result is never positive,
// whatever the sign of x, and c must be above zero. With c = 40 and k = 1.7, a pull of -40 gives
// about -20.5.
double rubber_band(double x, double c, double k) {
  if (x == 0) return 0;
  return -c * k * std::log10(std::fabs(x) / c + 1);
}

ScrollView::ScrollView(anim::Animator& animator, Delegate& delegate)
    : offset_value(animator, "scroller.y", 0),
      knob_opacity(animator, "knob.opacity", 0),
      animator_(animator),
      delegate_(delegate) {}

// The timer callbacks capture this directly, so they must not outlive the view.
ScrollView::~ScrollView() { cancel_timers(); }

void ScrollView::cancel_timers() {
  animator_.cancel_timer(knob_fade_timer_);
  animator_.cancel_timer(spring_back_timer_);
}

// Reads the target, not the position in mid-animation, so quick successive scrolls add up from
// where the last one was heading.
double ScrollView::offset() const {
  const double y = offset_value.target[0];
  return std::isfinite(y) ? y : 0;
}

double ScrollView::clamped_offset() const { return std::max(0.0, offset()); }

double ScrollView::largest_offset() const {
  return std::max(0.0, content_height - viewport_height);
}

void ScrollView::scroll_to_point(double x, ScrollType type, bool animated) {
  // Only the wheel and the trackpad pull past the top: a key or a program never leaves the
  // rows above an empty pane.
  if (x < 0 && (!bounces || type != ScrollType::wheel)) x = 0;
  x = std::min(x, largest_offset());
  if (x == offset()) return;
  x = std::floor(x);
  if (animated) {
    // The callback may run after the view is gone, so it holds a weak pointer and does nothing
    // once that has expired.
    std::weak_ptr<ScrollView*> alive = alive_;
    animator_.begin_transaction(anim::TransactionOptions{
        0.25, anim::kCurveEaseOut, {}, [alive, x, type] {
          if (auto self = alive.lock()) (*self)->delegate_.did_scroll(x, type, true);
        }});
    offset_value.set(x);
  } else {
    animator_.begin_transaction(anim::no_animation());
    // Rounding down can bring x back to the current target: with a limit of 100.5 and the offset
    // at 100, x passes the first check and then becomes 100 again.
    if (offset_value.target[0] != x) {
      offset_value.set(x);
      delegate_.did_scroll(x, type, false);
    }
  }
  // Comes after the offset is set, because the knob's place is worked out from it.
  layout_knob();
  if (!knob_hidden) show_vertical_knob();
  animator_.commit_transaction();
}

void ScrollView::scroll_by(double delta, ScrollType type, bool animated, bool precise,
                           ScrollPhase phase) {
  const double current = offset();
  double proposed = current + delta;
  if (bounces && type == ScrollType::wheel) {
    // A precise event without a phase can't pull past the top; it stops at 0.
    if (precise && proposed < 0 && phase == ScrollPhase::none) {
      proposed = 0;
    } else if (current < 0) {
      // Damping applies only once the offset is already negative. With a bounce distance of 40, a
      // wheel step of -36 from 0 lands on -36, and the next proposes -72, which is damped to about
      // -30.4 and floored to -31.
      if (!precise && proposed < 0)
        proposed = rubber_band(proposed, bounce_distance, 1.7);
      else if (precise && phase == ScrollPhase::none)
        proposed = 0;
      else if (precise && proposed < 0)
        proposed = rubber_band(proposed, bounce_distance * 1.5, 3);
    }
  }
  scroll_to_point(proposed, type, animated);
}

void ScrollView::scroll_wheel(double delta, bool precise, ScrollPhase phase) {
  // After a trackpad gesture ends, events are dropped until a new one begins, so trailing ones
  // can't disturb the spring back.
  if (phase == ScrollPhase::began) trackpad_locked_ = false;
  if (trackpad_locked_) return;
  scroll_by(-delta * (precise ? kPreciseUnit : kWheelLine), ScrollType::wheel, true, precise,
            phase);
  const double y = offset_value.target[0];
  if (!bounces || !std::isfinite(y) || y >= 0) return;
  if (!precise) {
    // Each wheel step past the top restarts the wait, so the spring back comes 0.4 s after the
    // last one.
    animator_.cancel_timer(spring_back_timer_);
    spring_back_timer_ = animator_.after(kSpringBackDelay, [this] {
      spring_back_timer_ = 0;
      const double now = offset_value.target[0];
      // Another scroll may have brought the offset back to the rows during the wait.
      if (!(std::isfinite(now) && now < 0)) return;
      offset_value.set(0);  // outside any transaction: the animator's default motion
      delegate_.scroll_ended();
    });
  } else if (phase == ScrollPhase::ended) {
    end_scrolling_trackpad();
  }
}

void ScrollView::end_scrolling_trackpad() {
  trackpad_locked_ = true;
  std::weak_ptr<ScrollView*> alive = alive_;
  animator_.begin_transaction(anim::TransactionOptions{0.2, anim::kCurveEaseOut, {}, [alive] {
    if (auto self = alive.lock()) (*self)->delegate_.scroll_ended();
  }});
  offset_value.set(0);
  layout_knob();
  if (!knob_hidden) show_vertical_knob();
  animator_.commit_transaction();
}

void ScrollView::layout_knob() {
  // The knob is hidden unless the content is more than half a DIP taller than the viewport; its
  // length and place then keep their old values.
  if (viewport_height <= 0 || content_height <= viewport_height + 0.5) {
    knob_hidden = true;
    return;
  }
  knob_hidden = false;
  const double track = std::max(kKnobMin, viewport_height - 4);
  // A viewport of 500 over content of 2000 gives a track of 496 and a knob of 124; at offset 750
  // of 1500 it sits at 188. A pull past the top leaves it at 2.
  knob_length = std::max(kKnobMin, std::floor(track * viewport_height / content_height));
  const double largest = largest_offset();
  const double fraction = largest > 0 ? std::clamp(offset() / largest, 0.0, 1.0) : 0.0;
  knob_y = (track - knob_length) * fraction + 2;
}

void ScrollView::show_vertical_knob() {
  // Both the pending fade and a running one are stopped, or they would dim the knob during this
  // scroll.
  animator_.cancel_timer(knob_fade_timer_);
  knob_opacity.cancel("knob_fade");
  animator_.begin_transaction(anim::no_animation());
  knob_opacity.set(1);
  animator_.commit_transaction();
  knob_fade_timer_ = animator_.after(kKnobVisible, [this] { fade_knob(); });
}

void ScrollView::fade_knob() {
  knob_fade_timer_ = 0;
  if (knob_opacity.target[0] == 0) return;
  knob_opacity.animate("knob_fade", 1, 0.0, kKnobFade, anim::kCurveLinear);
  // The target drops to 0 at once while the named animation draws the fade, so the knob rests at 0
  // afterwards.
  animator_.begin_transaction(anim::no_animation());
  knob_opacity.set(0);
  animator_.commit_transaction();
}

}  // namespace wren::tamble
