// The vertical scroller of a table view: the offset as an animated value, the knob's geometry
// and fade, wheel and trackpad deltas with a rubber band above the top, and the reports to
// its delegate when the offset settles or a spring-back ends. It draws nothing: the list
// painter offsets the rows by the presented offset and draws the knob from the values here.
//
// Lengths are DIPs; offset 0 shows the first row at the top. UI thread only; the animator
// and the delegate must outlive the scroll view.
#pragma once

#include <cstdint>
#include <memory>

#include "anim/animator.hpp"

namespace wren::tamble {

enum class ScrollType : std::int32_t {
  program = 0,  // keyboard commands, scroll to a row, reset on reload
  wheel = 1,    // wheel or trackpad
  fit = 2,      // back to 0 when a resize makes the content fit
};

// Phase of a wheel or trackpad event; values other than these are events inside a gesture.
enum class ScrollPhase : std::int32_t { none = 0, began = 1, ended = 3 };

// 0 for x = 0, else −c × k × log10(|x| / c + 1): the further the pull, the less each step moves.
double rubber_band(double x, double c, double k);

class ScrollView {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // The offset target changed: at once for a jump, when the animation ends for an animated
    // scroll.
    virtual void did_scroll(double offset, ScrollType type, bool animated) = 0;
    // A spring-back after a pull past the top has started (wheel) or finished (trackpad).
    virtual void scroll_ended() = 0;
  };

  ScrollView(anim::Animator& animator, Delegate& delegate);
  ~ScrollView();
  ScrollView(const ScrollView&) = delete;
  ScrollView& operator=(const ScrollView&) = delete;

  // Moves the offset to x (floored; never past the largest offset, never above the top unless
  // bouncing); nobody is told when x is the current offset.
  void scroll_to_point(double x, ScrollType type, bool animated);
  // Moves the offset by delta; wheel scrolls while bouncing pull past the top with a rubber band.
  void scroll_by(double delta, ScrollType type, bool animated, bool precise, ScrollPhase phase);
  // A wheel event of delta lines (positive towards the top); precise for trackpad deltas.
  void scroll_wheel(double delta, bool precise, ScrollPhase phase);
  // Springs a trackpad pull back to the top and ignores events until the next gesture begins.
  void end_scrolling_trackpad();
  void layout_knob();
  // Shows the knob at full opacity and fades it 1 s after the last call.
  void show_vertical_knob();
  // Drops the pending fade and spring-back; the owner calls it before the properties go.
  void cancel_timers();

  // The offset target, or 0 when it is not a finite number.
  double offset() const;
  double clamped_offset() const;
  double largest_offset() const;

  double width = 0;  // the owner's width, kept for it
  double viewport_height = 0;
  double content_height = 0;
  anim::Scalar offset_value;  // "scroller.y"; the painter reads the presented value
  anim::Scalar knob_opacity;  // "knob.opacity"
  double knob_y = 0;          // top of the knob from the top of the viewport
  double knob_length = 24;
  bool knob_hidden = true;
  bool bounces = false;
  double bounce_distance = 40;

 private:
  void fade_knob();

  anim::Animator& animator_;
  Delegate& delegate_;
  std::uint64_t knob_fade_timer_ = 0;
  std::uint64_t spring_back_timer_ = 0;
  bool trackpad_locked_ = false;
  // Completions of transactions cannot be cancelled: they hold this weakly.
  std::shared_ptr<ScrollView*> alive_ = std::make_shared<ScrollView*>(this);
};

}  // namespace wren::tamble
