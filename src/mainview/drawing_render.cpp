#include "mainview/drawing_render.hpp"

#include <algorithm>
#include <cmath>

#include "core/dialect/png_density.hpp"
#include "gfx/image.hpp"

namespace wren {
namespace {

using core::drawing::Point;
using core::drawing::Stroke;

// The image decoder refuses more pixels than this, so a larger sketch could never be shown.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

}  // namespace

void draw_stroke(gfx::Canvas& canvas, const Stroke& stroke, float k) {
  const auto& pts = stroke.points;
  if (pts.empty()) return;
  const bool eraser = stroke.tool == core::drawing::eraser;
  const gfx::Color c = core::drawing::parse_color(stroke.color);

  bool layer = false;
  if (!eraser) {
    double sum = 0;
    for (const Point& p : pts) sum += core::drawing::stroke_alpha(stroke, p);
    double opacity = sum / static_cast<double>(pts.size()) * gfx::color_alpha(c) / 255.0;
    if (opacity < 0.999) {
      // One layer for the whole stroke, so its overlapping segments do not darken each other;
      // bounded by the stroke, since a layer the size of the sheet per stroke makes a
      // repaint of a hundred strokes take a fifth of a second.
      float left = pts[0].x, top = pts[0].y, right = left, bottom = top, widest = 0;
      for (const Point& p : pts) {
        left = std::min(left, p.x);
        top = std::min(top, p.y);
        right = std::max(right, p.x);
        bottom = std::max(bottom, p.y);
        widest = std::max(widest, core::drawing::stroke_width(stroke, p));
      }
      const float pad = widest * k / 2 + 2;
      canvas.save_layer(gfx::Rect::ltrb(left * k - pad, top * k - pad, right * k + pad,
                                        bottom * k + pad),
                        static_cast<float>(std::round(255 * opacity) / 255));
      layer = true;
    }
  }

  gfx::Paint paint(eraser ? 0xFF000000u : gfx::with_alpha(c, 0xFF));
  paint.style = gfx::PaintStyle::stroke;
  paint.cap = gfx::StrokeCap::round;
  paint.join = gfx::StrokeJoin::round;
  if (eraser) paint.blend = gfx::BlendMode::clear;

  auto width_at = [&](const Point& p) { return core::drawing::stroke_width(stroke, p) * k; };
  if (pts.size() == 1) {
    // A bare move draws nothing; a line back to the same point draws the round-cap dot.
    paint.stroke_width = width_at(pts[0]);
    gfx::Path dot;
    dot.move_to(pts[0].x * k, pts[0].y * k).line_to(pts[0].x * k, pts[0].y * k);
    canvas.draw_path(dot, paint);
  } else {
    gfx::Point prev{pts[0].x * k, pts[0].y * k};
    for (std::size_t i = 1; i < pts.size(); ++i) {
      const Point& a = pts[i - 1];
      const Point& b = pts[i];
      gfx::Point m{(a.x + b.x) / 2 * k, (a.y + b.y) / 2 * k};
      gfx::Path seg;
      seg.move_to(prev.x, prev.y);
      if (i == 1)
        seg.line_to(m.x, m.y);
      else
        seg.quad_to(a.x * k, a.y * k, m.x, m.y);
      paint.stroke_width = (width_at(a) + width_at(b)) / 2;
      canvas.draw_path(seg, paint);
      prev = m;
    }
    const Point& last = pts.back();
    gfx::Path tail;
    tail.move_to(prev.x, prev.y).line_to(last.x * k, last.y * k);
    paint.stroke_width = width_at(last);
    canvas.draw_path(tail, paint);
  }
  if (layer) canvas.restore();
}

void draw_drawing(gfx::Canvas& canvas, const core::drawing::State& state, float k,
                  const Stroke* current) {
  const gfx::Color background =
      state.background ? core::drawing::parse_color(*state.background) : 0xFFFFFFFFu;
  const gfx::Rect sheet = gfx::Rect::xywh(0, 0, static_cast<float>(state.width) * k,
                                          static_cast<float>(state.height) * k);
  canvas.draw_rect(sheet, gfx::Paint(background));
  // Erasing clears strokes inside this layer, never the background beneath it.
  canvas.save_layer(sheet, 1);
  for (const Stroke& s : state.strokes) draw_stroke(canvas, s, k);
  if (current) draw_stroke(canvas, *current, k);
  canvas.restore();
}

std::string render_drawing_png(const core::drawing::State& state) {
  const int w = std::max(state.width, 1);
  const int h = std::max(state.height, 1);
  if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxPixels) return {};
  auto surface = gfx::Surface::make(w, h);
  if (!surface) return {};
  draw_drawing(surface->canvas(), state, 1);
  std::string png = gfx::encode_png(surface->pixmap());
  if (png.empty()) return {};
  return core::png_write_dpi(png, 144);
}

}  // namespace wren
