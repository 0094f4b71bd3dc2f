// The widths of a main window's three panes (sidebar, note list, detail pane) with a 1-DIP
// divider after each of the first two: defaults and limits, divider drags, showing, hiding,
// narrowing and extending the sidebar with their animations, and saving the widths.
//
// In full screen (the window cannot grow) a sidebar change moves the panes inside the window;
// otherwise the window grows or shrinks by the change and the other panes keep their widths.
// It draws nothing and takes no input itself. Lengths are DIPs. UI thread only; the animator
// must outlive the layout.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "anim/animator.hpp"

namespace wren::tamble {

// Monotonic nanoseconds, the clock of a view's animator.
std::int64_t monotonic_ns();

// Where the split reads and writes its settings. An empty getter reads nothing; an empty
// setter stores nothing.
struct SplitPrefs {
  std::function<std::optional<double>(const char* key)> get_double;
  std::function<std::optional<bool>(const char* key)> get_bool;
  std::function<void(const char* key, double value)> set_double;
  std::function<void(const char* key, bool value)> set_bool;
};

class SplitLayout {
 public:
  static constexpr double kNarrowSidebar = 60;
  static constexpr double kSnapPoint = 100;
  static constexpr double kSmallestExtended = 150;
  static constexpr double kDefaultSidebar = 216;
  static constexpr double kWidestSidebar = 400;
  static constexpr double kSmallestList = 300;
  static constexpr double kDefaultList = 380;
  static constexpr double kSmallestDetail = 400;
  static constexpr double kWindowFollowingLimit = 535;
  static constexpr double kDivider = 1;
  static constexpr double kDividerSeconds = 0.5;

  SplitLayout(anim::Animator& animator, SplitPrefs prefs);
  ~SplitLayout();
  SplitLayout(const SplitLayout&) = delete;
  SplitLayout& operator=(const SplitLayout&) = delete;

  // The window's client width after a size change.
  void set_window_width(double width);
  // The smallest window width that fits the panes; 0 while the window animates.
  double min_width() const;

  void begin_divider_drag(std::int32_t divider);
  // x becomes the right edge of the sidebar (divider 0) or of the list (divider 1).
  void drag_divider(std::int32_t divider, double x);
  void end_divider_drag();

  void set_sidebar_enabled(bool on);
  void set_sidebar_extended(bool on);
  void animate_divider(double from, double to, std::function<void()> done);
  void animate_window(double delta, std::function<void()> done);

  void layout();
  // Saves the widths that count now and tells the owner.
  void widths_changed();

  double detail_width() const;
  const char* sidebar_width_key() const;

  // Any of them may be empty.
  std::function<bool()> is_fullscreen;
  std::function<double()> current_window_width;
  std::function<void(double)> resize_window;
  std::function<void(bool)> on_extended_changed;
  std::function<void()> on_layout_changed;

  double window_width = 0;
  double sidebar_width = 0;
  double list_width = 0;
  bool shown = true;  // stays set while the sidebar animates away
  bool enabled = true;
  bool extended = true;
  bool animating = false;

 private:
  bool fullscreen() const { return is_fullscreen && is_fullscreen(); }
  double window_now() const;
  std::optional<double> stored(const char* key) const;
  void store(const char* key, double value);
  void layout_changed();

  anim::Animator& animator_;
  SplitPrefs prefs_;
  double saved_list_ = 0;
  double saved_detail_ = 0;
  std::uint64_t divider_anim_ = 0;
  std::uint64_t window_anim_ = 0;
  std::int32_t dragged_ = -1;
  double drag_sidebar_ = 0;
  double drag_list_ = 0;
  double drag_detail_ = 0;
  double drag_window_ = 0;
};

}  // namespace wren::tamble
