// What the sketch window decides, without the window: sizes, the sheet's place, the toolbar,
// presets and the stroke operations.
#include <algorithm>
#include <cmath>

#include "mainview/sketch_window.hpp"

namespace wren::sketch {

namespace {
int round_int(double v) { return static_cast<int>(std::lround(v)); }
}  // namespace

// The two 44-DIP bars account for the extra 88 in the height, and the 24 for a margin of 12 on
// both sides of the sheet. A 1600 × 1000 work area at s = 1 gives a 700 × 788 window and a side of
// 676.
Opening opening_size(int work_width, int work_height, double s) {
  Opening o;
  o.window_width = static_cast<int>(0.7 * std::min(work_width, work_height));
  o.window_height = o.window_width + static_cast<int>(88 * s);
  o.side = std::max(64, round_int((o.window_width - 24 * s) / s));
  return o;
}

std::array<Rect, 7> toolbar_rects(double W, double H, double s) {
  std::array<Rect, 7> r;
  r[close] = {0, 0, round_int(90 * s), round_int(44 * s)};
  r[done] = {round_int(W - 90 * s), 0, round_int(W), round_int(44 * s)};
  // Five buttons of 60 with gaps of 8 make 5 * 60 + 4 * 8 = 332, centred: in a 700-DIP width the
  // first starts at 184 and the next at 252.
  const double x0 = (W / s - 332) * 0.5;
  // Seven DIPs above and below centre a 30-DIP button in the 44-DIP bar.
  const double y = H / s - 44 + 7;
  for (int k = 0; k < 5; ++k) {
    const double left = x0 + 68 * k;
    r[static_cast<std::size_t>(2 + k)] = {round_int(left * s), round_int(y * s),
                                          round_int((left + 60) * s), round_int((y + 30) * s)};
  }
  return r;
}

int button_at(const std::array<Rect, 7>& rects, double x, double y) {
  // The right and bottom edges are outside a rectangle, so buttons that touch never both match; -1
  // doubles as "no hover".
  for (std::size_t i = 0; i < rects.size(); ++i)
    if (rects[i].contains(x, y)) return static_cast<int>(i);
  return -1;
}

core::drawing::Stroke preset(int tool, std::uint32_t colour) {
  core::drawing::Stroke s;
  s.tool = tool == 2 ? core::drawing::eraser : core::drawing::pen;
  s.color = "#000000FF";
  switch (tool) {
    case 0: s.min_width = 4, s.max_width = 10, s.min_alpha = 0.9f, s.max_alpha = 0.9f; break;
    case 1:
      // The top byte is replaced by an opaque alpha, whatever the caller left there.
      s.color = core::drawing::format_color(0xFF000000u | (colour & 0xFFFFFFu));
      s.min_width = 6, s.max_width = 10, s.min_alpha = 0.1f, s.max_alpha = 0.9f;
      break;
    default: s.min_width = 24, s.max_width = 60, s.min_alpha = 1, s.max_alpha = 1; break;
  }
  // Pens start at the middle of their range, 7 for the black and 8 for the coloured one; the
  // eraser starts at its widest.
  s.width =
      tool == 2 ? 60.0f : std::clamp((s.min_width + s.max_width) / 2, s.min_width, s.max_width);
  return s;
}

KeyAction key_action(std::uint32_t key, bool control, bool shift) {
  if (key == 0x1b) return KeyAction::close;
  if (!control) return KeyAction::none;
  if (key == 'z') return shift ? KeyAction::redo : KeyAction::undo;
  if (key == 'y') return KeyAction::redo;
  return KeyAction::none;
}

Sketch::Sketch(std::optional<core::drawing::State> given, std::uint32_t colour_rgb, double dpi,
               int window_width)
    : colour(colour_rgb & 0xFFFFFFu), dpi_scale(dpi) {
  // A drawing with no area could not be scaled in `layout`, so a blank square replaces it.
  if (given && given->width > 0 && given->height > 0) {
    state = std::move(*given);
  } else {
    const int side = std::max(64, round_int((window_width - 24 * dpi) / dpi));
    state.width = state.height = 2 * side;
  }
}

// The smaller of the two ratios wins, so the whole sheet fits and keeps its proportions. A new
// 1352-unit drawing in a 700 × 788 client at s = 1 gets scale 0.5 and a 676-pixel sheet at (12,
// 56).
void Sketch::layout(double W, double H) {
  const double s = dpi_scale;
  const double aw = W - 24 * s;
  const double ah = H - 44 * s - 44 * s - 24 * s;
  if (aw > 0 && ah > 0 && state.width > 0 && state.height > 0) {
    scale = std::min(ah / state.height, aw / state.width);
    sheet_w = scale * state.width;
    sheet_h = scale * state.height;
    sheet_x = (W - sheet_w) / 2;
    sheet_y = (H - 88 * s - sheet_h) / 2 + 44 * s;
  } else {
    sheet_w = sheet_h = 0;
  }
}

bool Sketch::in_sheet(double x, double y) const {
  return sheet_w > 0 && x >= sheet_x && x <= sheet_x + sheet_w && y >= sheet_y &&
         y <= sheet_y + sheet_h;
}

// Needs a `layout` first, because points are stored in drawing units: with sheet_x = 12 and scale
// = 0.5, x = 112 becomes 200. The `eraser` flag overrides the tool for this stroke only.
bool Sketch::begin_stroke(double x, double y, float pressure, bool stylus, bool eraser,
                          std::int64_t now_ms) {
  if (sheet_w <= 0) return false;
  core::drawing::Stroke stroke = preset(eraser ? 2 : tool, colour);
  stroke.stylus = stylus;
  stroke_start = now_ms;
  stroke.points.push_back({static_cast<float>((x - sheet_x) / scale),
                           static_cast<float>((y - sheet_y) / scale), pressure, 0});
  current = std::move(stroke);
  return true;
}

bool Sketch::add_point(double x, double y, float pressure, std::int64_t now_ms) {
  if (!current) return false;
  current->points.push_back({static_cast<float>((x - sheet_x) / scale),
                             static_cast<float>((y - sheet_y) / scale), pressure,
                             now_ms - stroke_start});
  return true;
}

bool Sketch::end_stroke() {
  if (!current) return false;
  state.strokes.push_back(std::move(*current));
  current.reset();
  // A new stroke ends the redo history; undone strokes would otherwise return on top of it.
  redone.clear();
  return true;
}

// Acts on finished strokes only; `current` stays as it is. Moving the last stroke to the end of
// `redone` lets `redo` bring them back in reverse order.
bool Sketch::undo() {
  if (state.strokes.empty()) return false;
  redone.push_back(std::move(state.strokes.back()));
  state.strokes.pop_back();
  return true;
}

bool Sketch::redo() {
  if (redone.empty()) return false;
  state.strokes.push_back(std::move(redone.back()));
  redone.pop_back();
  return true;
}

}  // namespace wren::sketch
