/*
 * Draws the overlays' text and glyphs with plain canvas calls and picks their colours for the dark
 * or light look. Text is converted to UTF-8 in the same way for drawing and for measuring, so a
 * measured width belongs to the bytes that are drawn. Glyphs are built from fractions of the
 * square's side around its centre, so they scale without images. Only the typefaces are kept
 * between calls, without a lock, which is why calls must stay on one thread.
 */
#include "canvas/chrome.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/text.hpp"
#include "gfx/canvas.hpp"

namespace wren {
namespace {

constexpr int kRegularWeight = 400;
constexpr int kBoldWeight = 600;

gfx::Paint stroke_paint(gfx::Color color, float width) {
  gfx::Paint p = gfx::Paint::stroked(color, width);
  p.cap = gfx::StrokeCap::round;
  p.join = gfx::StrokeJoin::round;
  return p;
}

void draw_cross(gfx::Canvas& canvas, float x, float y, float e, const gfx::Paint& paint) {
  canvas.draw_line(x - e, y - e, x + e, y + e, paint);
  canvas.draw_line(x - e, y + e, x + e, y - e, paint);
}

}  // namespace

gfx::Color chrome_accent_color(bool dark) { return dark ? 0xFF0A84FF : 0xFF007AFF; }
// The top byte is alpha: 0xD9 is 217 of 255, about 85 %, so the text blends with what was painted
// before it.
gfx::Color chrome_text_color(bool dark) { return dark ? 0xD9FFFFFF : 0xD9000000; }
gfx::Color chrome_secondary_text_color(bool dark) { return dark ? 0x8CFFFFFF : 0x80000000; }
gfx::Color chrome_separator_color(bool dark) { return dark ? 0x1AFFFFFF : 0x1A000000; }
gfx::Color chrome_panel_color(bool dark) { return dark ? 0xFF1E1E1E : 0xFFFFFFFF; }
gfx::Color find_bar_panel_color(bool dark) { return dark ? 0xFF323232 : 0xFFECECEC; }
// Only a tint of about a quarter, lightening in the dark look and darkening in the light one, so
// the panel must be painted first.
gfx::Color find_bar_field_color(bool dark) { return dark ? 0x40FFFFFF : 0x42000000; }

gfx::TypefacePtr chrome_typeface(bool bold) {
  static gfx::TypefacePtr slots[2];
  // A reference, so that the assignments below fill the cache itself.
  gfx::TypefacePtr& slot = slots[bold ? 1 : 0];
  if (!slot) {
    const int weight = bold ? kBoldWeight : kRegularWeight;
    auto& fonts = gfx::FontManager::shared();
    slot = fonts.match("Segoe UI", weight, false);
    // The fallback is cached too, so once it is found the first family is not looked for again.
    if (!slot) slot = fonts.default_typeface(weight, false);
  }
  return slot;
}

gfx::Font chrome_font(double size, bool bold) {
  gfx::Font font(chrome_typeface(bold), static_cast<float>(size));
  font.subpixel = true;
  return font;
}

void draw_chrome_text(gfx::Canvas& canvas, const gfx::Font& font, std::u16string_view text,
                      float x, float y, gfx::Color color) {
  if (text.empty()) return;
  canvas.draw_simple_text(to_utf8(std::u16string(text)), x, y, font, gfx::Paint(color));
}

double chrome_text_width(const gfx::Font& font, std::u16string_view text) {
  if (text.empty()) return 0;
  return font.measure_text(to_utf8(std::u16string(text)));
}

void draw_chrome_icon(gfx::Canvas& canvas, std::int32_t icon, float x, float y, float s,
                      gfx::Color color, float t) {
  // Relies on the glyph numbers being contiguous from search to padlock; a glyph added after the
  // padlock needs this bound moved.
  if (icon < chrome_icon_search || icon > chrome_icon_padlock) return;
  const gfx::Paint stroke = stroke_paint(color, t);
  const gfx::Paint fill(color);
  const float h = s / 2;
  switch (icon) {
    case chrome_icon_search: {
      const float cx = x - 0.08f * s, cy = y - 0.08f * s, r = 0.32f * s;
      canvas.draw_circle(cx, cy, r, stroke);
      // The 45° point of the lens, where the handle starts. With s = 100 around 0, the lens centre
      // is -8, r 32 and d about 22.6, so the handle runs from 14.6 to 42.5.
      const float d = r / std::sqrt(2.0f);
      canvas.draw_line(cx + d, cy + d, x + 0.85f * h, y + 0.85f * h, stroke);
      break;
    }
    case chrome_icon_chevron_down:
      canvas.draw_path(gfx::Path()
                           .move_to(x - 0.6f * h, y - 0.25f * h)
                           .line_to(x, y + 0.35f * h)
                           .line_to(x + 0.6f * h, y - 0.25f * h),
                       stroke);
      break;
    case chrome_icon_chevron_left:
      canvas.draw_path(gfx::Path()
                           .move_to(x + 0.3f * h, y - 0.6f * h)
                           .line_to(x - 0.3f * h, y)
                           .line_to(x + 0.3f * h, y + 0.6f * h),
                       stroke);
      break;
    case chrome_icon_chevron_right:
      canvas.draw_path(gfx::Path()
                           .move_to(x - 0.3f * h, y - 0.6f * h)
                           .line_to(x + 0.3f * h, y)
                           .line_to(x - 0.3f * h, y + 0.6f * h),
                       stroke);
      break;
    case chrome_icon_cross:
      draw_cross(canvas, x, y, 0.55f * h, stroke);
      break;
    case chrome_icon_clear: {
      // The disc goes first, since the cross is painted over it.
      canvas.draw_circle(x, y, h, fill);
      // The cross is cut out in white and never thinner than one unit.
      draw_cross(canvas, x, y, 0.38f * h, stroke_paint(0xFFFFFFFF, std::max(0.8f * t, 1.0f)));
      break;
    }
    case chrome_icon_padlock: {
      const float y0 = y - 0.072f * s;
      canvas.draw_round_rect(gfx::Rect::xywh(x - 0.35f * s, y0, 0.7f * s, 0.48f * s), 0.08f * s,
                             0.08f * s, fill);
      const float r = 0.224f * s;
      // The arc's box is centred at y0 - 0.6r, so its half turn starts where the left leg ends.
      canvas.draw_path(gfx::Path()
                           .move_to(x - r, y0)
                           .line_to(x - r, y0 - 0.6f * r)
                           .arc_to(gfx::Rect::ltrb(x - r, y0 - 1.6f * r, x + r, y0 + 0.4f * r),
                                   180, 180, false)
                           .line_to(x + r, y0),
                       stroke_paint(color, 0.1f * s));
      break;
    }
    default:
      break;
  }
}

}  // namespace wren
