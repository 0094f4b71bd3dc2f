// The note editor's scroll knob: where it sits beside the text and how it fades. It draws
// nothing; the editor reads its geometry and opacity when painting and hit-testing.
//
// The knob shows while the text scrolls and fades out a moment after the last step, unless the
// pointer holds it (hovering in its lane or dragging it).
#pragma once

#include <cstdint>

#include "anim/animator.hpp"

namespace wren::tamble {

class EditorScroller {
 public:
  // The animator must outlive the scroller.
  explicit EditorScroller(anim::Animator& animator);
  ~EditorScroller();
  EditorScroller(const EditorScroller&) = delete;
  EditorScroller& operator=(const EditorScroller&) = delete;

  // Places the knob for a view of `view_height` over `content_height` scrolled to `offset`;
  // returns the knob length, or view_height + 0.5 when the content fits and the knob hides.
  double layout_knob(double view_height, double content_height, double offset);

  // The text scrolled: show the knob at once and fade it out soon unless held.
  void scrolled();
  // The pointer entered the knob's lane or pressed the knob.
  void show_knob();
  // The pointer left the lane or the knob drag ended.
  void release_knob();
  // The pointer moves over the lane or drags the knob: stay fully shown.
  void keep_shown();
  void fade_out();

  bool hidden() const { return hidden_; }
  bool held() const { return held_; }
  double knob_y() const { return knob_y_; }
  double knob_length() const { return knob_length_; }
  // The presented opacity, 0 to 1.
  double opacity() const { return opacity_.presented[0]; }
  const anim::Scalar& opacity_property() const { return opacity_; }

  static constexpr double kFadeDelay = 59.0 / 120.0;  // seconds after the last scroll step

 private:
  anim::Scalar opacity_;
  anim::Animator& animator_;
  std::uint64_t fade_timer_ = 0;
  bool hidden_ = true;
  bool held_ = false;
  double knob_y_ = 0;
  double knob_length_ = 0;
};

}  // namespace wren::tamble
