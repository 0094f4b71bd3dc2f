/*
 * Builds and arranges a column of row layers: an upper group, a lower group under a separator, and
 * two fixed rows that stand in for hidden ones in narrow mode. New items are matched to existing
 * layers by key, then apply_selection() marks the rows and layout() stacks them, the lower group
 * towards the bottom of the content. Rows turn their flags into colours in restyle() and into
 * geometry and opacity in layout(), both writing animated targets; a Transaction around a change
 * sets how these animate. An autoscroller steps the scroll offset while the pointer stays near an
 * edge.
 */
#include "tamble/sidebar.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "anim/curve.hpp"

namespace wren::tamble {
namespace {

// Margin above the first upper row and below the last lower row; set_geometry() and layout() must
// both count it.
constexpr double kTop = 6;
constexpr double kEdgeBand = 24;
constexpr double kStep = 6;
constexpr anim::Nanos kStepNanos = 30'000'000;

// Ties a transaction to a scope: the destructor commits on early returns too, so begin and commit
// stay paired.
struct Transaction {
  Transaction(anim::Animator& a, anim::TransactionOptions options) : animator(a) {
    animator.begin_transaction(std::move(options));
  }
  ~Transaction() { animator.commit_transaction(); }
  anim::Animator& animator;
};

void set_color(anim::Color& c, const anim::Values& v) { c.set(v[0], v[1], v[2], v[3]); }

}  // namespace

// restyle() picks colours by index, so both tables must keep the same order.
SidebarPalette sidebar_palette(bool dark) {
  if (dark)
    return {{{0.18, 0.18, 0.18, 1},
             {1, 1, 1, 1},
             {1, 1, 1, 0.55},
             {1, 1, 1, 0.1},
             {1, 1, 1, 0.15},
             {1, 1, 1, 0.18},
             {10 / 255.0, 132 / 255.0, 1, 1}}};
  return {{{0.95, 0.95, 0.95, 1},
           {0.25, 0.25, 0.25, 1},
           {0.6, 0.6, 0.6, 1},
           {0, 0, 0, 0.1},
           {0, 0, 0, 0.12},
           {0, 0, 0, 0.18},
           {0, 122 / 255.0, 1, 1}}};
}

// Row 3 with "frame" gives "sb3.frame", to which AnimatedRect adds ".x" and so on. Row numbers
// come from a counter that only grows, so a new row does not take over the names of a removed one.
std::string sidebar_property_name(std::int32_t row, std::string_view suffix) {
  std::string name = "sb" + std::to_string(row);
  name += '.';
  name += suffix;
  return name;
}

AnimatedRect::AnimatedRect(anim::Animator& animator, const std::string& name)
    : x(animator, name + ".x", 0),
      y(animator, name + ".y", 0),
      w(animator, name + ".w", 0),
      h(animator, name + ".h", 0) {}

// The comparison is with the target, not the presented value, so a layout repeated in
// mid-animation leaves components alone that are already heading to the right place.
void AnimatedRect::set(double nx, double ny, double nw, double nh) {
  if (x.target[0] != nx) x.set(nx);
  if (y.target[0] != ny) y.set(ny);
  if (w.target[0] != nw) w.set(nw);
  if (h.target[0] != nh) h.set(nh);
}

// ---- SidebarRowLayer ----

SidebarRowLayer::SidebarRowLayer(anim::Animator& a, SidebarItem it, const SidebarTextMetrics* m,
                                 std::int32_t row)
    : frame(a, sidebar_property_name(row, "frame")),
      bubble(a, sidebar_property_name(row, "bubble")),
      bubble_radius(a, sidebar_property_name(row, "bubble.radius"), 6),
      bubble_opacity(a, sidebar_property_name(row, "bubble.opacity"), 0),
      bubble_color(a, sidebar_property_name(row, "bubble.color"), 0, 0, 0, 0),
      bubble_border(a, sidebar_property_name(row, "bubble.border"), 0),
      icon(a, sidebar_property_name(row, "icon")),
      icon_color(a, sidebar_property_name(row, "icon.color"), 0, 0, 0, 0),
      dot(a, sidebar_property_name(row, "dot")),
      label(a, sidebar_property_name(row, "label")),
      label_opacity(a, sidebar_property_name(row, "label.opacity"), 1),
      label_color(a, sidebar_property_name(row, "label.color"), 0, 0, 0, 0),
      counter_box(a, sidebar_property_name(row, "counter")),
      counter_opacity(a, sidebar_property_name(row, "counter.opacity"), 1),
      counter_color(a, sidebar_property_name(row, "counter.color"), 0, 0, 0, 0),
      visible(a, sidebar_property_name(row, "visible"), 1),
      item(std::move(it)),
      metrics(m) {}

// Replaces the data alone. Selection, drop target and animated values stay, so a reused layer
// carries on from where it is.
void SidebarRowLayer::assign(SidebarItem it) { item = std::move(it); }

// Without a palette nothing is written and the colours stay as they were. The drop target takes
// precedence over the selection for the bubble, while either one gives the emphasised text colour.
void SidebarRowLayer::restyle() {
  if (!palette) return;
  const SidebarPalette& p = *palette;
  set_color(bubble_color, drop_target ? p[5] : p[3]);
  border_color = p[6];
  const double border = drop_target ? 1 : 0;
  if (bubble_border.target[0] != border) bubble_border.set(border);
  const anim::Values& text = (selected || drop_target) ? p[1] : p[2];
  set_color(label_color, text);
  set_color(counter_color, text);
  if (item.icon_kind == 0)
    set_color(icon_color, text);
  else if (item.icon_kind == 1 || item.icon_kind == 2)
    set_color(icon_color, item.color);
}

// Works from the targets of the frame, so the frame must be set first. At 200 x 28 the regular
// style puts the bubble at x 8 with width 184 and the icon at (16, 4); at 80 x 44 the large style
// puts the bubble at x 18 and the icon at (27, 9).
void SidebarRowLayer::layout() {
  const double W = frame.w.target[0];
  const double H = frame.h.target[0];
  const bool large = style == 1;
  const auto set_scalar = [](anim::Scalar& s, double v) {
    if (s.target[0] != v) s.set(v);
  };
  if (large)
    bubble.set(std::floor((W - 44) / 2), std::floor((H - 44) / 2), 44, 44);
  else
    bubble.set(8, 0, std::max(1.0, W - 16), H);
  set_scalar(bubble_radius, large ? 10 : 6);
  const double s = large ? 26 : 20;
  const double ix = large ? std::floor((W - 26) / 2) : 16;
  icon.set(ix, std::floor((H - s) / 2), s, s);
  const double d = large ? 20 : 14;
  // The dot shares the icon's centre: with the regular icon at x 16, 16 + 10 - 7 puts it at 19.
  dot.set(std::floor(ix + s / 2 - d / 2), std::floor((H - d) / 2), d, d);
  set_scalar(label_opacity, large ? 0 : 1);
  set_scalar(counter_opacity, large ? 0 : 1);
  // Opacity follows the flags here and colour follows them in restyle(), so a changed flag needs
  // both calls.
  set_scalar(bubble_opacity, (selected || drop_target) ? 1 : 0);

  double c = 0;
  double title_h = 0, counter_h = 0;
  // Without metrics the text heights and the counter width stay 0.
  if (metrics) {
    if (!item.counter.empty()) c = std::ceil(metrics->text_width(item.counter, 12)) + 2;
    title_h = metrics->line_height(14);
    counter_h = metrics->line_height(12);
  }
  const double tx = ix + s + 10;
  // The label ends 6 before the counter, which ends 16 before the right edge. With W 200 and c 20
  // the label spans 46 to 158 and the counter 164 to 184. The floor of 1 keeps the width positive
  // in a very narrow frame.
  label.set(tx, std::floor((H - title_h) / 2), std::max(1.0, W - tx - 16 - c - 6), title_h);
  counter_box.set(W - 16 - c, std::floor((H - counter_h) / 2), c, counter_h);
}

// ---- Sidebar ----

Sidebar::Sidebar(anim::Animator& animator, const SidebarTextMetrics* metrics)
    : separator(animator, "sb.separator"),
      separator_opacity(animator, "sb.separator.opacity", 0),
      animator_(animator),
      metrics_(metrics) {}

// The frame is still empty here; the sidebar's layout() places the row later. A row made in narrow
// mode gets the large style at once, since set_mode() restyles only the rows that exist when the
// mode changes.
std::unique_ptr<SidebarRowLayer> Sidebar::make_row(SidebarItem item) {
  auto row =
      std::make_unique<SidebarRowLayer>(animator_, std::move(item), metrics_, rows_created_++);
  if (mode_ != 0) {
    row->style = mode_;
    row->restyle();
    row->layout();
  }
  // restyle() does nothing without a palette, so the colours are first written after this
  // assignment.
  row->palette = palette_;
  row->restyle();
  return row;
}

// Rebuilds the list in the order of items, moving layers over by key. From rows a, b and items b,
// c, b, the first b takes the old layer, c and the second b get new ones, and a is destroyed. Raw
// pointers to dropped rows dangle afterwards.
void Sidebar::reconcile_rows(Rows& rows, std::vector<SidebarItem> items) {
  std::map<std::string, std::unique_ptr<SidebarRowLayer>, std::less<>> by_key;
  for (auto& row : rows) {
    const std::string key = row->item.key;
    by_key.try_emplace(key, std::move(row));  // a later duplicate stays behind and goes
  }
  Rows next;
  next.reserve(items.size());
  for (SidebarItem& item : items) {
    auto it = by_key.find(item.key);
    // A layer already taken leaves a null pointer in the map, so a repeated key falls through to a
    // new row.
    if (it != by_key.end() && it->second) {
      std::unique_ptr<SidebarRowLayer> layer = std::move(it->second);
      layer->assign(std::move(item));
      next.push_back(std::move(layer));
    } else {
      next.push_back(make_row(std::move(item)));
    }
  }
  rows = std::move(next);  // the untaken layers leave with the map and the old list
}

void Sidebar::set_upper_rows(std::vector<SidebarItem> items) {
  Transaction t(animator_, anim::no_animation());
  reconcile_rows(upper_, std::move(items));
  // Runs before layout() because new rows start unselected; the stored keys outlive the row lists.
  apply_selection();
  layout();
}

void Sidebar::set_lower_rows(std::vector<SidebarItem> items) {
  Transaction t(animator_, anim::no_animation());
  reconcile_rows(lower_, std::move(items));
  apply_selection();
  layout();
}

// No item destroys the row, an existing row just gets new data, and otherwise one is created.
void Sidebar::set_fixed(std::unique_ptr<SidebarRowLayer>& slot, std::optional<SidebarItem> item) {
  if (!item) {
    slot.reset();
    return;
  }
  if (slot) {
    slot->assign(std::move(*item));
    return;
  }
  slot = make_row(std::move(*item));
  // Fixed rows are large whatever the mode; a row made in extended mode would otherwise keep the
  // regular style.
  slot->style = 1;
  slot->restyle();
  slot->layout();
}

void Sidebar::set_fixed_rows(std::optional<SidebarItem> upper, std::optional<SidebarItem> lower) {
  Transaction t(animator_, anim::no_animation());
  set_fixed(upper_fixed_, std::move(upper));
  set_fixed(lower_fixed_, std::move(lower));
  apply_selection();
  layout();
}

// key selects among the upper rows and the lower fixed row, lower_keys among the lower rows. Keys
// without a matching row are kept and take effect when such a row is added.
void Sidebar::update_rows(std::string key, std::set<std::string> lower_keys, bool animated) {
  anim::TransactionOptions o;
  if (animated) {
    o.duration = 0.3;
    o.curve = anim::kCurveEaseInOut;
  } else {
    o.disable_animation = true;
  }
  Transaction t(animator_, std::move(o));
  selected_key_ = std::move(key);
  selected_lower_ = std::move(lower_keys);
  apply_selection();
  layout();
}

void Sidebar::apply_selection() {
  const auto select = [](SidebarRowLayer& row, bool on) {
    // An unchanged row is skipped, so only rows whose state flips are recoloured here.
    if (row.selected == on) return;
    row.selected = on;
    row.restyle();
    row.layout();
  };
  bool type1_selected = false;
  for (auto& row : upper_) {
    const bool on = row->item.key == selected_key_;
    if (on && row->item.row_type == 1) type1_selected = true;
    select(*row, on);
  }
  for (auto& row : lower_) select(*row, selected_lower_.count(row->item.key) > 0);
  // The upper fixed row lights up for the rows it replaces: it is selected when a selected upper
  // row has row_type 1, and its own key plays no part.
  if (upper_fixed_) select(*upper_fixed_, type1_selected);
  if (lower_fixed_) select(*lower_fixed_, lower_fixed_->item.key == selected_key_);
}

void Sidebar::highlight_row(std::string_view key) {
  anim::TransactionOptions o;
  o.duration = 0.12;
  Transaction t(animator_, std::move(o));
  // Hidden rows are visited too, so a mark left on a row that has since been hidden is cleared as
  // well.
  for (SidebarRowLayer* row : visible_rows()) {
    // The test for an empty key keeps rows whose own key is empty from being marked when the
    // highlight is cleared.
    const bool on = !key.empty() && row->item.key == key;
    if (row->drop_target == on) continue;
    row->drop_target = on;
    row->restyle();
    row->layout();
  }
}

void Sidebar::set_mode(std::int32_t mode) {
  if (mode == mode_) return;
  mode_ = mode;
  // The fixed rows are left out because they keep the large style; layout() shows or hides them.
  for (Rows* rows : {&upper_, &lower_})
    for (auto& row : *rows) {
      if (row->style == mode) continue;
      row->style = mode;
      row->restyle();
      row->layout();
    }
  layout();
}

void Sidebar::set_geometry(double width, double height) {
  Transaction t(animator_, anim::no_animation());
  width_ = width;
  double upper = 0;
  for (SidebarRowLayer* row : upper_display_rows()) upper += row->height();
  // Content is at least as tall as the view. Five upper and three lower regular rows need 6 + 140
  // + 6 + 99 = 251, so a height of 200 gives 251 and a height of 400 stays 400.
  content_height_ = std::max(height, kTop + upper + kTop + lower_section_height());
  layout();
}

void Sidebar::set_palette(const SidebarPalette* palette) {
  palette_ = palette;
  // Hidden rows are included, so they already have the right colours when a mode change shows
  // them.
  for (SidebarRowLayer* row : visible_rows()) {
    row->palette = palette;
    row->restyle();
  }
}

std::vector<SidebarRowLayer*> Sidebar::visible_rows() const {
  std::vector<SidebarRowLayer*> out;
  out.reserve(upper_.size() + lower_.size() + 2);
  for (auto& row : upper_) out.push_back(row.get());
  if (upper_fixed_) out.push_back(upper_fixed_.get());
  if (lower_fixed_) out.push_back(lower_fixed_.get());
  for (auto& row : lower_) out.push_back(row.get());
  return out;
}

// The first match wins. The lower fixed row comes before the lower rows, so it is the one returned
// for a key they share, even while it is hidden.
SidebarRowLayer* Sidebar::row_for_key(std::string_view key) const {
  for (SidebarRowLayer* row : visible_rows())
    if (row->item.key == key) return row;
  return nullptr;
}

// Rows that take up space in the current mode, in stacking order; layout(), set_geometry() and
// row_at() rely on the same list.
std::vector<SidebarRowLayer*> Sidebar::upper_display_rows() const {
  std::vector<SidebarRowLayer*> out;
  for (auto& row : upper_)
    if (!(mode_ == 1 && row->item.row_type == 1)) out.push_back(row.get());
  if (mode_ == 1 && upper_fixed_) out.push_back(upper_fixed_.get());
  return out;
}

std::vector<SidebarRowLayer*> Sidebar::lower_display_rows() const {
  std::vector<SidebarRowLayer*> out;
  if (mode_ == 1) {
    if (lower_fixed_) out.push_back(lower_fixed_.get());
  } else {
    for (auto& row : lower_) out.push_back(row.get());
  }
  return out;
}

double Sidebar::lower_section_height() const {
  const auto rows = lower_display_rows();
  if (rows.empty()) return 0;
  // The 7 above the line and the 8 from the line to the first row, as layout() places them; change
  // them together.
  double h = 15;
  for (SidebarRowLayer* row : rows) h += row->height();
  return h;
}

void Sidebar::layout() {
  const bool narrow = mode_ == 1;
  // The flag changes at once for hit tests, while the visible property follows the current
  // transaction. Null is accepted because a fixed row may not exist.
  const auto hide = [](SidebarRowLayer* row, bool hidden) {
    if (!row || row->hidden == hidden) return;
    row->hidden = hidden;
    row->visible.set(hidden ? 0.0 : 1.0);
  };
  for (auto& row : upper_)
    if (row->item.row_type == 1) hide(row.get(), narrow);
  for (auto& row : lower_) hide(row.get(), narrow);
  hide(upper_fixed_.get(), !narrow);
  hide(lower_fixed_.get(), !narrow);

  double y = kTop;
  for (SidebarRowLayer* row : upper_display_rows()) {
    row->frame.set(0, y, width_, row->height());
    row->layout();
    y += row->height();
  }
  const auto lower = lower_display_rows();
  if (lower.empty()) {
    if (separator_opacity.target[0] != 0) separator_opacity.set(0.0);
    return;
  }
  // Pins the lower section to the bottom unless the upper rows reach further. With content 400,
  // upper rows ending at 146 and a section of 99, the line is at 302 and the rows run from 310 to
  // 394; with content 251 the line is at 153, right after the upper rows.
  const double line_y = std::max(content_height_ - kTop - lower_section_height(), y) + 7;
  separator.set(12, line_y, std::max(1.0, width_ - 24), 1);
  if (separator_opacity.target[0] != 1) separator_opacity.set(1.0);
  double ly = line_y + 8;
  for (SidebarRowLayer* row : lower) {
    row->frame.set(0, ly, width_, row->height());
    row->layout();
    ly += row->height();
  }
}

SidebarRowLayer* Sidebar::row_at(double x, double y) const {
  auto rows = upper_display_rows();
  const auto lower = lower_display_rows();
  rows.insert(rows.end(), lower.begin(), lower.end());
  // Searches backwards so that the row placed last wins an overlap. Edges are half-open: with rows
  // at 6 to 34 and 34 to 62, y 34 belongs to the second.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    SidebarRowLayer* row = *it;
    if (row->hidden) continue;
    const double fx = row->frame.x.target[0], fy = row->frame.y.target[0];
    if (x >= fx && x < fx + row->frame.w.target[0] && y >= fy && y < fy + row->frame.h.target[0])
      return row;
  }
  return nullptr;
}

// ---- SidebarAutoscroll ----

SidebarAutoscroll::SidebarAutoscroll(anim::Animator& animator) : animator_(animator) {}

// The frame callback captures this, so it must be removed before the object goes.
SidebarAutoscroll::~SidebarAutoscroll() { stop(); }

void SidebarAutoscroll::stop() { animator_.remove_frame_callback(frame_id_); }

void SidebarAutoscroll::update() {
  if (!scroll_offset || !view_height || !content_height || !pointer_y) return;
  const double a = scroll_offset(), b = view_height(), p = pointer_y();
  // With offset 100 and view height 300, the bands are below 124 and above 376. An edge counts
  // only if there is still something to scroll to on that side.
  const bool near_top = p < a + kEdgeBand && a > 0;
  const bool near_bottom = p > a + b - kEdgeBand && content_height() > a + b;
  if (!near_top && !near_bottom) {
    stop();
    return;
  }
  // Already running: keeping the start time and step count stops pointer moves from resetting the
  // pace.
  if (frame_id_ != 0) return;
  start_ = animator_.now();
  steps_ = 0;
  frame_id_ = animator_.add_frame_callback([this](anim::Nanos t) {
    // Steps follow elapsed time, not the frame rate. At 95 ms three steps are due; if one is done,
    // two run in this frame.
    const std::int64_t due = (t - start_) / kStepNanos;
    while (steps_ < due) {
      ++steps_;
      if (!step()) {
        // Cleared so that a later update() can start again.
        frame_id_ = 0;
        return false;
      }
    }
    return true;
  });
}

// Reads the values afresh for each step, since scrolling or the pointer may have changed them.
// Returns false once the offset would not move, at a limit or with the pointer outside both bands.
// From 97 with a limit of 100 the step is cut to 100.
bool SidebarAutoscroll::step() {
  if (!scroll_offset || !view_height || !content_height || !pointer_y) return false;
  const double a = scroll_offset(), b = view_height(), p = pointer_y();
  double next = a;
  if (p < a + kEdgeBand)
    next = std::max(a - kStep, 0.0);
  else if (p > a + b - kEdgeBand)
    next = std::min(a + kStep, std::max(content_height() - b, 0.0));
  if (next == a) return false;
  if (set_scroll_offset) set_scroll_offset(next);
  if (on_scrolled) on_scrolled();
  return true;
}

}  // namespace wren::tamble
