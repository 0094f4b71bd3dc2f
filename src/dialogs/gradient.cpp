/*
 * Paints a gradient rectangle straight through cairo, and puts the context's source back as it was
 * before returning.
 */
#include "dialogs/gradient.hpp"

#include <cairo.h>

namespace wren::dialogs {

void fill_linear_gradient(gfx::Canvas& canvas, const gfx::Rect& rect, gfx::Point from,
                          gfx::Point to, const std::vector<ColorStop>& stops) {
  if (stops.empty()) return;
  cairo_t* cr = canvas.cairo();
  cairo_pattern_t* pattern = cairo_pattern_create_linear(from.x, from.y, to.x, to.y);
  for (const ColorStop& stop : stops) {
    cairo_pattern_add_color_stop_rgba(pattern, stop.offset, gfx::color_red(stop.color) / 255.0,
                                      gfx::color_green(stop.color) / 255.0,
                                      gfx::color_blue(stop.color) / 255.0,
                                      gfx::color_alpha(stop.color) / 255.0);
  }
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_save(cr);
  // The current path is not part of what cairo_save keeps, so a path left in the context would be
  // filled too.
  cairo_new_path(cr);
  cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
  cairo_set_source(cr, pattern);
  cairo_fill(cr);
  cairo_restore(cr);
  // Drops the creating reference; the context held its own through cairo_set_source.
  cairo_pattern_destroy(pattern);
}

}  // namespace wren::dialogs
