// The sidebar: label rows above, further rows (starred notes) below a thin line, in an extended
// mode with titles and counters or a narrow one with icons and two fixed rows standing in for
// what does not fit. Rows are animated layers reused by key; the sidebar lays them out, keeps
// the selection and the drop target and answers hit tests. It draws nothing: the painter reads
// the rows' presented values, layout and hit tests their targets.
//
// Coordinates are DIPs in the sidebar's content (y down from the top of the content). UI
// thread only; the animator, the text metrics and the palette must outlive the sidebar.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "anim/animator.hpp"

namespace wren::tamble {

struct SidebarItem {
  std::string key;
  std::string title;
  std::string counter;         // empty for none
  std::int32_t icon_kind = 0;  // 0 text colours, 1 and 2 the item's colour, else unchanged
  std::string icon_name;
  anim::Values color{};       // RGBA
  std::int32_t row_type = 0;  // 1: hidden in narrow mode, stands behind the upper fixed row
  std::string target;
};

// How the sidebar measures its texts.
class SidebarTextMetrics {
 public:
  virtual ~SidebarTextMetrics() = default;
  virtual double text_width(std::string_view utf8, double size) const = 0;
  // Descent − ascent + leading, rounded up.
  virtual double line_height(double size) const = 0;
};

// Background, emphasised text, text, bubble, dividing line, drop-target bubble, accent.
using SidebarPalette = std::array<anim::Values, 7>;
SidebarPalette sidebar_palette(bool dark);

// "sb" + row number + "." + suffix.
std::string sidebar_property_name(std::int32_t row, std::string_view suffix);

// Four scalars name.x, .y, .w, .h.
class AnimatedRect {
 public:
  AnimatedRect(anim::Animator& animator, const std::string& name);
  // Writes only the components whose target differs.
  void set(double x, double y, double w, double h);
  anim::Scalar x, y, w, h;
};

class SidebarRowLayer {
 public:
  static constexpr double kRegularHeight = 28;
  static constexpr double kLargeHeight = 44;

  SidebarRowLayer(anim::Animator& animator, SidebarItem item, const SidebarTextMetrics* metrics,
                  std::int32_t row);
  void assign(SidebarItem item);
  void restyle();
  void layout();
  double height() const { return style == 1 ? kLargeHeight : kRegularHeight; }

  AnimatedRect frame;
  AnimatedRect bubble;
  anim::Scalar bubble_radius;
  anim::Scalar bubble_opacity;
  anim::Color bubble_color;
  anim::Scalar bubble_border;
  anim::Values border_color{};
  AnimatedRect icon;
  anim::Color icon_color;
  AnimatedRect dot;
  AnimatedRect label;
  anim::Scalar label_opacity;
  anim::Color label_color;
  AnimatedRect counter_box;
  anim::Scalar counter_opacity;
  anim::Color counter_color;
  anim::Scalar visible;

  SidebarItem item;
  const SidebarTextMetrics* metrics;
  const SidebarPalette* palette = nullptr;
  bool selected = false;
  bool drop_target = false;
  bool hidden = false;
  std::int32_t style = 0;  // 0 regular, 1 large
};

class Sidebar {
 public:
  Sidebar(anim::Animator& animator, const SidebarTextMetrics* metrics);
  Sidebar(const Sidebar&) = delete;
  Sidebar& operator=(const Sidebar&) = delete;

  void set_upper_rows(std::vector<SidebarItem> items);
  void set_lower_rows(std::vector<SidebarItem> items);
  void set_fixed_rows(std::optional<SidebarItem> upper, std::optional<SidebarItem> lower);
  void update_rows(std::string key, std::set<std::string> lower_keys, bool animated);
  // Marks the drop target; an empty key clears it.
  void highlight_row(std::string_view key);
  void set_mode(std::int32_t mode);  // 0 extended, 1 narrow
  void set_geometry(double width, double height);
  void set_palette(const SidebarPalette* palette);

  // Upper rows, upper fixed row, lower fixed row, lower rows; hidden ones included.
  std::vector<SidebarRowLayer*> visible_rows() const;
  SidebarRowLayer* row_for_key(std::string_view key) const;
  SidebarRowLayer* row_at(double x, double y) const;
  std::vector<SidebarRowLayer*> upper_display_rows() const;
  std::vector<SidebarRowLayer*> lower_display_rows() const;
  double lower_section_height() const;

  AnimatedRect separator;
  anim::Scalar separator_opacity;

  std::int32_t mode() const { return mode_; }
  double width() const { return width_; }
  double content_height() const { return content_height_; }
  const std::string& selected_key() const { return selected_key_; }
  std::int32_t rows_created() const { return rows_created_; }
  const std::vector<std::unique_ptr<SidebarRowLayer>>& upper_rows() const { return upper_; }
  const std::vector<std::unique_ptr<SidebarRowLayer>>& lower_rows() const { return lower_; }

 private:
  using Rows = std::vector<std::unique_ptr<SidebarRowLayer>>;
  void reconcile_rows(Rows& rows, std::vector<SidebarItem> items);
  std::unique_ptr<SidebarRowLayer> make_row(SidebarItem item);
  void set_fixed(std::unique_ptr<SidebarRowLayer>& slot, std::optional<SidebarItem> item);
  void apply_selection();
  void layout();

  anim::Animator& animator_;
  const SidebarTextMetrics* metrics_;
  std::int32_t rows_created_ = 0;
  Rows upper_;
  Rows lower_;
  std::unique_ptr<SidebarRowLayer> upper_fixed_;
  std::unique_ptr<SidebarRowLayer> lower_fixed_;
  std::string selected_key_;
  std::set<std::string> selected_lower_;
  std::int32_t mode_ = 0;
  const SidebarPalette* palette_ = nullptr;
  double width_ = 0;
  double content_height_ = 0;
};

// Scrolls the sidebar 6 DIPs every 30 ms while a drag hovers within 24 DIPs of its top or
// bottom edge.
class SidebarAutoscroll {
 public:
  explicit SidebarAutoscroll(anim::Animator& animator);
  ~SidebarAutoscroll();
  SidebarAutoscroll(const SidebarAutoscroll&) = delete;
  SidebarAutoscroll& operator=(const SidebarAutoscroll&) = delete;

  // On every pointer move of a drag over the sidebar.
  void update();
  void stop();
  bool running() const { return frame_id_ != 0; }

  std::function<double()> scroll_offset;
  std::function<double()> view_height;
  std::function<double()> content_height;
  std::function<double()> pointer_y;  // content coordinates
  std::function<void(double)> set_scroll_offset;
  std::function<void()> on_scrolled;

 private:
  bool step();

  anim::Animator& animator_;
  std::uint64_t frame_id_ = 0;
  anim::Nanos start_ = 0;
  std::int64_t steps_ = 0;
};

}  // namespace wren::tamble
