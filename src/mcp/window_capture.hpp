// The pieces of render_window that need no window: the resize plan, the file name checks, the
// flat-pane test and the file write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace wren::mcp::cmd::capture {

// What the window is now; sizes in DIPs.
struct WindowState {
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool full_screen = false;
  double content_width = 0, content_height = 0;
  double outer_width = 0, outer_height = 0;
  double min_width = 998, min_height = 700;  // the smallest outer size
};

struct Plan {
  bool resize = false;
  // Both set when either argument was given; the one not given is the content size now.
  std::optional<double> width, height;
  double outer_width = 0, outer_height = 0;  // the new outer size, when resizing
};

// The checks before the picture and whether to resize; refuses. The window method's checks
// come before any resize.
Plan plan(const WindowState& state, std::optional<std::int64_t> width,
          std::optional<std::int64_t> height, bool window_method);

// The picture's size in pixels for a content size in DIPs; refuses a side outside 1…8192.
std::pair<int, int> pixel_size(double width, double height, double scale);

// The full path of "path": absolute, normalised without resolving links, ending in .png, in a
// folder that exists. Refuses.
std::string png_path(const std::string& text);

// Whether every pixel of the rectangle (clamped to the picture; right and bottom excluded) is
// within 3 of its top-left pixel in each colour byte of 32-bit pixels. An empty rectangle is not.
bool is_flat(const std::uint8_t* pixels, int width, int height, std::size_t row_bytes, int left,
             int top, int right, int bottom);

// Writes through a fresh temporary beside `path` that no planted link can redirect, then moves
// it over `path` (a link there is replaced, not followed). False, with nothing left behind, on
// any failure.
bool write_png_file(const std::string& path, const std::string& bytes);

// "W × H" of values rounded half away from zero.
std::string size_text(double width, double height);

}  // namespace wren::mcp::cmd::capture
