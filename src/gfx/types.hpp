// Geometry, colours, paints and paths: the values every drawing call takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace wren::gfx {

// A layout figure as a drawing coordinate.
constexpr float to_float(double v) { return static_cast<float>(v); }

// 0xAARRGGBB, straight (not premultiplied) alpha.
using Color = std::uint32_t;

constexpr std::uint8_t color_alpha(Color c) { return static_cast<std::uint8_t>(c >> 24); }
constexpr std::uint8_t color_red(Color c) { return static_cast<std::uint8_t>(c >> 16); }
constexpr std::uint8_t color_green(Color c) { return static_cast<std::uint8_t>(c >> 8); }
constexpr std::uint8_t color_blue(Color c) { return static_cast<std::uint8_t>(c); }
constexpr Color color_argb(unsigned a, unsigned r, unsigned g, unsigned b) {
  return (a & 0xFFu) << 24 | (r & 0xFFu) << 16 | (g & 0xFFu) << 8 | (b & 0xFFu);
}
constexpr Color with_alpha(Color c, unsigned a) { return (c & 0x00FFFFFFu) | (a & 0xFFu) << 24; }

struct Point {
  float x = 0;
  float y = 0;
};

struct Rect {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;

  static constexpr Rect ltrb(float l, float t, float r, float b) { return {l, t, r, b}; }
  static constexpr Rect xywh(float x, float y, float w, float h) { return {x, y, x + w, y + h}; }
  constexpr float width() const { return right - left; }
  constexpr float height() const { return bottom - top; }
  constexpr bool empty() const { return !(right > left && bottom > top); }
};

// Adds `r` to a short list of rectangles that stands for their union: a rectangle it overlaps
// or touches takes it in (and then any other the grown one reaches); past `most` rectangles the
// two whose bounding box adds the least area become that box. An empty `r` adds nothing.
void add_to_region(std::vector<Rect>& region, Rect r, std::size_t most);

// x' = sx·x + kx·y + tx, y' = ky·x + sy·y + ty.
struct Matrix {
  float sx = 1, kx = 0, ky = 0, sy = 1, tx = 0, ty = 0;

  static constexpr Matrix translate(float x, float y) { return {1, 0, 0, 1, x, y}; }
  static constexpr Matrix scale(float x, float y) { return {x, 0, 0, y, 0, 0}; }
  constexpr Point map(Point p) const { return {sx * p.x + kx * p.y + tx, ky * p.x + sy * p.y + ty}; }
  friend constexpr bool operator==(const Matrix&, const Matrix&) = default;
};

enum class PaintStyle { fill, stroke };
enum class StrokeCap { butt, round };
enum class StrokeJoin { miter, round };
enum class BlendMode { src_over, src, clear };

struct GradientStop {
  float offset = 0;  // 0..1 along the gradient
  Color color = 0xFF000000;
};

// Colours laid along the line from `from` to `to`, in the canvas's coordinates when drawn;
// beyond either end the end colour continues.
struct LinearGradient {
  Point from;
  Point to;
  std::vector<GradientStop> stops;
};

struct Paint {
  Color color = 0xFF000000;
  // Drawn in place of the colour when it has stops (not with a tint, a blur or clearing).
  std::optional<LinearGradient> gradient;
  PaintStyle style = PaintStyle::fill;
  float stroke_width = 0;  // 0 is a hairline: one device pixel
  StrokeCap cap = StrokeCap::butt;
  StrokeJoin join = StrokeJoin::miter;
  bool anti_alias = true;
  BlendMode blend = BlendMode::src_over;
  // Replaces every colour drawn by this tint, keeping the drawn coverage and alpha (what a
  // "source-in" colour filter does); icons are tinted this way.
  std::optional<Color> tint;
  // Standard deviation in local units of a normal blur of what is drawn; 0 draws sharp.
  float blur_sigma = 0;

  Paint() = default;
  explicit Paint(Color c) : color(c) {}
  static Paint stroked(Color c, float width) {
    Paint p(c);
    p.style = PaintStyle::stroke;
    p.stroke_width = width;
    return p;
  }
};

// A path of contours; filled with the non-zero winding rule.
class Path {
 public:
  Path& move_to(float x, float y);
  Path& line_to(float x, float y);
  Path& quad_to(float cx, float cy, float x, float y);
  // Adds the arc of the ellipse inscribed in `oval` from `start_deg`, sweeping `sweep_deg`
  // (positive turns from +x toward +y). It joins the current contour with a line unless
  // `force_move_to` or there is no contour, in which case it starts a new one.
  Path& arc_to(const Rect& oval, float start_deg, float sweep_deg, bool force_move_to);
  Path& close();
  bool empty() const { return ops_.empty(); }

  enum class Verb : std::uint8_t { move, line, quad, arc, close };
  struct Op {
    Verb verb;
    bool force_move_to = false;
    float v[6] = {};
  };
  const std::vector<Op>& ops() const { return ops_; }

 private:
  std::vector<Op> ops_;
};

// How an image is sampled when drawn scaled or moved by a fraction of a pixel.
enum class Sampling {
  nearest,
  linear,
  linear_mipmap,  // averages the covered area when shrinking
  cubic,          // Mitchell (B = C = 1/3)
};

}  // namespace wren::gfx
