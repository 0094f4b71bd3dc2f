/*
 * Keeps the widths of a sidebar, a list and a detail pane that takes the remainder, through window
 * resizes, divider drags and animated changes of the sidebar. Outside fullscreen a sidebar change
 * resizes the window, and in fullscreen the panes trade space instead. Changes to the widths pass
 * through widths_changed(), which stores them and reports them, mostly after layout() has applied
 * the limits. While either animation runs, drags and sidebar switches are ignored, and layout()
 * works from the widths saved at its start.
 */
#include "tamble/split_layout.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "anim/curve.hpp"

namespace wren::tamble {
namespace {

// Names under which the widths persist. Renaming one makes its stored value go unread, so the
// default applies.
constexpr const char* kSidebarWidth = "WrenfolioSidebarWidth";
constexpr const char* kFullscreenSidebarWidth = "WrenfolioFullscreenSidebarWidth";
constexpr const char* kListWidth = "WrenfolioListWidth";
constexpr const char* kMessageViewWidth = "WrenfolioMessageViewWidth";
constexpr const char* kSidebarEnabled = "WrenfolioSidebarEnabled";
constexpr const char* kExtendedWidth = "WrenfolioSidebarExtendedWidth";

}  // namespace

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The seconds are widened before the multiplication, which would overflow a 32-bit type.
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Stored values pass through stored(), so a missing or unusable one gives the default. The list is
// raised to its minimum, and extended is derived from the sidebar width rather than stored.
SplitLayout::SplitLayout(anim::Animator& animator, SplitPrefs prefs)
    : animator_(animator), prefs_(std::move(prefs)) {
  sidebar_width = stored(kSidebarWidth).value_or(kDefaultSidebar);
  list_width = std::max(kSmallestList, stored(kListWidth).value_or(kDefaultList));
  extended = sidebar_width > kNarrowSidebar;
  std::optional<bool> on;
  if (prefs_.get_bool) on = prefs_.get_bool(kSidebarEnabled);
  enabled = shown = on.value_or(true);
}

// Both callbacks capture this and must not outlive it.
SplitLayout::~SplitLayout() {
  animator_.remove_frame_callback(divider_anim_);
  animator_.remove_frame_callback(window_anim_);
}

std::optional<double> SplitLayout::stored(const char* key) const {
  if (!prefs_.get_double) return std::nullopt;
  auto v = prefs_.get_double(key);
  if (v && *v > 0) return v;  // NaN and values ≤ 0 count as missing
  return std::nullopt;
}

void SplitLayout::store(const char* key, double value) {
  if (prefs_.set_double) prefs_.set_double(key, value);
}

void SplitLayout::layout_changed() {
  if (on_layout_changed) on_layout_changed();
}

// The live width when the owner supplies it, else the last one passed to set_window_width().
// Window resizes are computed from this value.
double SplitLayout::window_now() const {
  return current_window_width ? current_window_width() : window_width;
}

const char* SplitLayout::sidebar_width_key() const {
  return fullscreen() ? kFullscreenSidebarWidth : kSidebarWidth;
}

// What the list, its divider and a shown sidebar with its own divider leave over, or 0 if they
// need more than the window has.
double SplitLayout::detail_width() const {
  const double side = shown ? sidebar_width + kDivider : 0;
  return std::max(0.0, window_width - side - list_width - kDivider);
}

// During a window animation this is how the sidebar moves: resize_window changes the window, the
// new width arrives here and layout() derives the sidebar from it.
void SplitLayout::set_window_width(double width) {
  if (width == window_width) return;
  window_width = width;
  layout();
  widths_changed();
}

double SplitLayout::min_width() const {
  // No minimum applies while the window animates, so it cannot hold up the sizes in between.
  if (window_anim_ != 0) return 0;
  double w = 0;
  if (shown)
    w += (extended ? std::max(sidebar_width, kSmallestExtended) : kNarrowSidebar) + kDivider;
  return w + std::max(list_width, kSmallestList) + kDivider + kSmallestDetail;
}

void SplitLayout::layout() {
  if (!animating) {
    list_width = std::max(kSmallestList, list_width);
    if (shown) sidebar_width = std::max(0.0, sidebar_width);
    return;
  }
  // The list keeps its saved width. Outside fullscreen the sidebar gets what the window leaves
  // after the saved list and detail; in fullscreen animate_divider() sets it per frame.
  list_width = std::max(kSmallestList, saved_list_);
  if (!fullscreen())
    sidebar_width =
        std::max(0.0, window_width - (list_width + kDivider) - (saved_detail_ + kDivider));
}

void SplitLayout::widths_changed() {
  // Widths in mid-animation are transient, so list and detail are stored only at rest.
  if (!animating) {
    if (list_width >= kSmallestList) store(kListWidth, list_width);
    store(kMessageViewWidth, detail_width());
  }
  if (shown) {
    const bool now_extended = sidebar_width > kNarrowSidebar;
    if (now_extended != extended) {
      extended = now_extended;
      if (on_extended_changed) on_extended_changed(now_extended);
    }
    // set_sidebar_enabled(false) clears enabled before the sidebar shrinks, so the shrinking
    // widths are not stored and the next show finds the former one.
    if (enabled) {
      store(sidebar_width_key(), sidebar_width);
      if (!animating && sidebar_width >= kSmallestExtended) store(kExtendedWidth, sidebar_width);
    }
  }
  layout_changed();
}

// Records the widths at the start of the drag. Later moves are computed from these, so they do not
// add up errors from one move to the next.
void SplitLayout::begin_divider_drag(std::int32_t divider) {
  dragged_ = divider;
  drag_list_ = list_width;
  drag_sidebar_ = shown ? sidebar_width : 0;
  drag_detail_ = detail_width();
  drag_window_ = window_now();
}

void SplitLayout::drag_divider(std::int32_t divider, double x) {
  if (divider_anim_ != 0 || window_anim_ != 0) return;
  if (dragged_ == -1) begin_divider_drag(divider);
  const bool full = fullscreen();
  if (divider == 0 && shown) {
    const double pos = std::clamp(x, kNarrowSidebar, kWidestSidebar);
    // A narrow sidebar jumps to the smallest extended width once the pointer passes the snap
    // point. widths_changed() then sets extended, so the next move follows the pointer, until it
    // falls back to the snap point and the sidebar turns narrow.
    if (!extended)
      sidebar_width = pos > kSnapPoint ? kSmallestExtended : kNarrowSidebar;
    else
      sidebar_width = pos > kSnapPoint ? std::max(pos, kSmallestExtended) : kNarrowSidebar;
    if (full) {
      // The window cannot grow here, so the list gives way once the detail pane is down to its
      // minimum.
      list_width = std::max(
          kSmallestList,
          std::min(drag_list_, window_width - sidebar_width - 2 * kDivider - kSmallestDetail));
    } else {
      list_width = drag_list_;
      // The window takes up the whole change: from sidebar 200 and window 1000, a sidebar of 250
      // asks for 1050.
      if (resize_window) resize_window(sidebar_width - drag_sidebar_ + drag_window_);
    }
  } else {
    const double s = shown ? sidebar_width + kDivider : 0;
    const double low = s + kSmallestList;
    // std::clamp needs its upper bound not below the lower one, which a small window would break
    // without the max.
    const double pos = std::clamp(x, low, std::max(low, window_width - kDivider - kSmallestDetail));
    list_width = pos - s;
    // With a detail pane that was narrow at the start of the drag the window follows the list;
    // otherwise the detail pane absorbs the change.
    if (!full && drag_detail_ <= kWindowFollowingLimit && resize_window)
      resize_window(list_width - drag_list_ + drag_window_);
  }
  widths_changed();
}

// -1 means no drag, so the next drag_divider() records fresh starting widths.
void SplitLayout::end_divider_drag() { dragged_ = -1; }

void SplitLayout::set_sidebar_enabled(bool on) {
  if (divider_anim_ != 0 || window_anim_ != 0) return;
  enabled = on;
  if (prefs_.set_bool) prefs_.set_bool(kSidebarEnabled, on);
  const bool full = fullscreen();
  if (on && !shown) {
    const double w =
        stored(full ? kFullscreenSidebarWidth : kSidebarWidth).value_or(kDefaultSidebar);
    shown = true;
    if (full) {
      sidebar_width = w;
      saved_list_ = list_width;
      animate_divider(0, w, {});
    } else {
      // shown is already true, so detail_width() would subtract the sidebar's divider as well; the
      // width before the change is worked out by hand.
      const double detail_before = std::max(0.0, window_width - list_width - kDivider);
      sidebar_width = 0;
      animate_window(w + kDivider, {});
      // Must follow animate_window(), which saves a detail width one divider too small. With this
      // value the sidebar ends at exactly w.
      saved_detail_ = detail_before;
    }
  } else if (!on && shown) {
    const double w = sidebar_width;
    // Runs when the animation ends: shown stays true until then so that the shrinking sidebar
    // still takes part in the layout.
    auto hidden = [this] {
      shown = false;
      layout();
      layout_changed();
    };
    if (full)
      animate_divider(w, 0, hidden);
    else
      animate_window(-(w + kDivider), hidden);
  }
  layout_changed();
}

void SplitLayout::set_sidebar_extended(bool on) {
  if (!shown || divider_anim_ != 0 || window_anim_ != 0) return;
  double t = kNarrowSidebar;
  if (on) {
    t = stored(kExtendedWidth).value_or(kDefaultSidebar);
    // A stored width below the extended minimum is replaced by the default, and a sidebar already
    // as wide as the target is left alone.
    if (t < kSmallestExtended) t = kDefaultSidebar;
    t = std::min(t, kWidestSidebar);
    if (!(t > sidebar_width)) return;
  } else if (sidebar_width <= kNarrowSidebar) {
    return;
  }
  if (fullscreen()) {
    saved_list_ = list_width;
    saved_detail_ = detail_width();
    animate_divider(sidebar_width, t, {});
  } else {
    animate_window(t - sidebar_width, {});
  }
}

void SplitLayout::animate_divider(double from, double to, std::function<void()> done) {
  animator_.remove_frame_callback(divider_anim_);
  animating = true;
  saved_list_ = list_width;
  saved_detail_ = detail_width();
  const anim::Nanos start = animator_.now();
  sidebar_width = std::max(0.0, from);
  layout();
  widths_changed();
  divider_anim_ = animator_.add_frame_callback(
      [this, from, to, start, done = std::move(done)](anim::Nanos now) {
        const double elapsed = static_cast<double>(now - start) / 1e9;
        if (elapsed <= kDividerSeconds) {
          const double p = std::min(elapsed / kDividerSeconds, 1.0);
          sidebar_width = std::max(0.0, from + (to - from) * anim::curve(anim::kCurveT3).ease(p));
          layout();
          widths_changed();
          return true;
        }
        // Cleared before the handlers run, so one that switches the sidebar from there is not
        // turned away by the guard.
        divider_anim_ = 0;
        sidebar_width = std::max(0.0, to);
        layout();
        widths_changed();
        animating = false;
        if (done) done();
        // The call above ran with animating set and skipped the list and detail widths; this one
        // stores them.
        widths_changed();
        return false;
      });
}

// Animates the window, not the panes. from uses the live window width, while panes_to uses the
// width the panes were last laid out for, because the two can differ.
void SplitLayout::animate_window(double delta, std::function<void()> done) {
  animator_.remove_frame_callback(window_anim_);
  animating = true;
  saved_list_ = list_width;
  saved_detail_ = detail_width();
  const double from = window_now();
  const double to = from + delta;
  const double panes_to = window_width + delta;
  const double seconds = anim::duration_for_distance(delta);
  const double nanos = std::round(seconds * 1e9);  // halves away from zero
  // Converting a non-finite or out-of-range double to an integer is undefined, hence the check and
  // the clamp. A duration below 1 finishes on the first frame and avoids dividing by zero.
  const anim::Nanos duration =
      std::isfinite(nanos) ? static_cast<anim::Nanos>(std::clamp(nanos, -9e18, 9e18)) : 0;
  const anim::Nanos start = animator_.now();
  window_anim_ = animator_.add_frame_callback([this, from, to, panes_to, duration, start,
                                               done = std::move(done)](anim::Nanos now) {
    double p = 1;
    if (duration >= 1)
      p = std::clamp(static_cast<double>(now - start) / static_cast<double>(duration), 0.0, 1.0);
    if (resize_window) resize_window(from + (to - from) * anim::curve(anim::kCurveEaseInOut).ease(p));
    if (p < 1) return true;
    window_anim_ = 0;
    // The window reports its new size when it gets there, which can be after this last frame:
    // the sidebar ends at the width it was going to, not at the last width reported.
    if (!fullscreen()) {
      sidebar_width = std::max(0.0, panes_to - (std::max(kSmallestList, saved_list_) + kDivider) -
                                        (saved_detail_ + kDivider));
    }
    // Cleared before done() so that its layout() applies the plain limits and not the saved
    // widths.
    animating = false;
    if (done) done();
    widths_changed();
    return false;
  });
  layout_changed();
}

}  // namespace wren::tamble
