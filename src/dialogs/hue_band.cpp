/*
 * Draws a hue band from top to bottom: a strip of the colour circle, the marks of the range, a
 * second strip and the handles. The hue at the left edge comes from the field's value, and strips,
 * marks and handles are all placed relative to it, so they shift together when it changes. A row
 * whose range is not editable ends after the two strips.
 */
#include "dialogs/hue_band.hpp"

#include <cmath>
#include <vector>

#include "dialogs/hue.hpp"

namespace wrenwinui {
namespace {

using wren::gfx::Color;
using wren::gfx::Paint;
using wren::gfx::Rect;

constexpr float strip_height = 12;
// The strips cover 0 to 12 and 18 to 30; the range marks, 13.5 to 16.5, sit in the gap, so these
// numbers must move together.
constexpr float lower_strip_top = 18;
constexpr Color strip_outline = 0x6E000000;
constexpr Color fade_mark = 0x6E5A5A5A;
constexpr Color full_mark = 0xE66E6E6E;
constexpr Color dark_handle = 0xD9FFFFFF;
constexpr Color light_handle = 0xD9000000;

Color opaque(std::uint32_t rgb) { return 0xFF000000u | (rgb & 0xFFFFFFu); }

// A strip of `colours` (two or more) spread evenly over the band, outlined inside its edge.
void paint_strip(wren::gfx::Canvas& canvas, float top, float width,
                 const std::vector<Color>& colours) {
  Paint fill;
  fill.gradient = wren::gfx::LinearGradient{{0, top}, {width, top}, {}};
  // With a single colour this would be 0 and the offset 0/0, hence the need for two.
  const float last = static_cast<float>(colours.size() - 1);
  for (std::size_t i = 0; i < colours.size(); ++i)
    fill.gradient->stops.push_back({static_cast<float>(i) / last, colours[i]});
  canvas.draw_rect(Rect::xywh(0, top, width, strip_height), fill);
  // A stroke is centred on its outline, so the half-unit inset keeps the line inside the strip.
  canvas.draw_rect(Rect::xywh(0.5f, top + 0.5f, width - 1, strip_height - 1),
                   Paint::stroked(strip_outline, 1));
}

// The mark of `length` degrees from hue `start` in the gap between the strips; it wraps
// round to the left edge when it runs past the right one.
void paint_segment(wren::gfx::Canvas& canvas, double start, double length, double left_hue,
                   double width, Color colour) {
  if (!(length > 0)) return;
  const double x = wren::hue_x(start, left_hue, width);
  const double w = length / 360.0 * width;
  auto piece = [&](double left, double piece_width) {
    canvas.draw_rect(Rect::xywh(static_cast<float>(left), 13.5f,
                                static_cast<float>(std::max(piece_width, 0.0)), 3),
                     Paint(colour));
  };
  // Start 350 and length 20 on a 360 wide band with left hue 0 give x 350 and w 20: one piece
  // covers 350 to 360, the other 0 to 10.
  if (x + w > width) {
    piece(x, width - x);
    piece(0, x + w - width);
  } else {
    piece(x, w);
  }
}

}  // namespace

void paint_hue_band(wren::gfx::Canvas& canvas, const wren::DialogField& field, double width,
                    bool dark) {
  canvas.clear(0x00000000);
  const double left_hue = std::isfinite(field.value) ? field.value : 0.0;
  const float band_width = static_cast<float>(width);

  std::vector<Color> ramp;
  // 25 stops 15 degrees apart; the last is a full turn on, so both ends of the band show the same
  // colour.
  for (int i = 0; i <= 24; ++i) ramp.push_back(opaque(wren::hue_colour(left_hue + 15.0 * i)));
  paint_strip(canvas, 0, band_width, ramp);
  if (field.series.size() >= 2) {
    std::vector<Color> series;
    for (std::uint32_t rgb : field.series) series.push_back(opaque(rgb));
    paint_strip(canvas, lower_strip_top, band_width, series);
  } else {
    paint_strip(canvas, lower_strip_top, band_width, ramp);
  }
  if (!field.hue_range_editable) return;

  const auto [start, fade_in, full, fade_out] = wren::hue_range_parts(field.hue_stops);
  paint_segment(canvas, start, fade_in, left_hue, width, fade_mark);
  paint_segment(canvas, start + fade_in, full, left_hue, width, full_mark);
  paint_segment(canvas, start + fade_in + full, fade_out, left_hue, width, fade_mark);

  const Paint handle(dark ? dark_handle : light_handle);
  for (int i = 0; i < 4; ++i) {
    // Handles stand at the raw stops, which hue_x wraps into the band, while the marks use the
    // parts, where the fade-out may be shortened.
    const float x = static_cast<float>(wren::hue_x(field.hue_stops[i], left_hue, width));
    if (i == 0 || i == 3) {
      // An outer handle: a small triangle pointing up under the lower strip.
      wren::gfx::Path triangle;
      triangle.move_to(x, 33).line_to(x - 4.5f, 40).line_to(x + 4.5f, 40).close();
      canvas.draw_path(triangle, handle);
    } else {
      canvas.draw_round_rect(Rect::xywh(x - 2, 32, 4, 9), 1, 1, handle);
    }
  }
}

}  // namespace wrenwinui
