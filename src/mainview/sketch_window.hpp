// The sketch window: a drawing sheet between a top bar (Close, the title, Done) and a bottom
// bar of five buttons (undo, redo, black pen, colour pen, eraser). `Sketch` holds what the
// window edits and decides; GTK only shows it and feeds it input.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/native_window.hpp"
#include "core/dialect/drawing_state.hpp"
#include "gfx/canvas.hpp"

struct _GtkWidget;

namespace wren {

namespace sketch {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool contains(double x, double y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }
  bool operator==(const Rect&) const = default;
};

// A window of `window_width` × `window_height` device pixels for a work area of that size; a
// new drawing is a square of `side` DIPs drawn at twice that many units.
struct Opening {
  int window_width = 0;
  int window_height = 0;
  int side = 0;
};
Opening opening_size(int work_width, int work_height, double dpi_scale);

enum Button : int {
  close = 0,
  done = 1,
  undo = 2,
  redo = 3,
  black_pen = 4,
  colour_pen = 5,
  eraser = 6
};

// Close, Done, then the bottom row, in device pixels of a W × H client at scale s.
std::array<Rect, 7> toolbar_rects(double width, double height, double s);
int button_at(const std::array<Rect, 7>& rects, double x, double y);

// The stroke a press starts with tool 0 (black pen), 1 (colour pen) or 2 (eraser).
core::drawing::Stroke preset(int tool, std::uint32_t colour);

enum class KeyAction { none, close, undo, redo };
// `key` is the lower-case Latin letter of the key (or 0x1b for Escape).
KeyAction key_action(std::uint32_t key, bool control, bool shift);

class Sketch {
 public:
  Sketch(std::optional<core::drawing::State> given, std::uint32_t colour, double dpi_scale,
         int window_width);

  // Places the sheet in a W × H client (device pixels); no room leaves sheet_w = 0.
  void layout(double width, double height);
  // Each answers whether anything changed (the window then repaints).
  bool begin_stroke(double x, double y, float pressure, bool stylus, bool eraser,
                    std::int64_t now_ms);
  bool add_point(double x, double y, float pressure, std::int64_t now_ms);
  bool end_stroke();
  bool undo();
  bool redo();
  bool in_sheet(double x, double y) const;

  core::drawing::State state;
  std::vector<core::drawing::Stroke> redone;  // taken off by undo, the most recent last
  std::optional<core::drawing::Stroke> current;
  std::int64_t stroke_start = 0;
  int tool = 1;
  std::uint32_t colour = 0;  // 0xRRGGBB
  double dpi_scale = 1;
  double sheet_x = 0, sheet_y = 0, sheet_w = 0, sheet_h = 0;
  double scale = 1;
  int hover = -1;
};

// The toolbar's pictures: undo, redo, pen, eraser; null where the file in the folder "drawing"
// beside the program is missing or unreadable (its button shows blank).
using Icons = std::array<std::shared_ptr<const gfx::Image>, 4>;
Icons load_icons();

// The whole window on a canvas of W × H device pixels: bars, labels, buttons, the sheet with
// every stroke and the current one. Nothing is cached between calls.
void paint(gfx::Canvas& canvas, const Sketch& sketch, const Icons& icons, double width,
           double height);

}  // namespace sketch

// Opens the sketch window over `owner`; false when one is already open (it is brought to the
// front; `state` and `done` are dropped) or the window cannot be made. `done` runs once after
// the window is gone, only for Done, with the PNG (empty when it cannot be rendered) and the
// drawing.
bool sketch_window_open(NativeWindow owner, std::optional<core::drawing::State> state,
                        std::uint32_t colour,
                        std::function<void(std::string, const core::drawing::State&)> done);

namespace mainview_testing {
// The open sketch window; null when none.
_GtkWidget* sketch_window();
}  // namespace mainview_testing

}  // namespace wren
