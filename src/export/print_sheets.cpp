/*
 * Draws chosen pages of a layout onto a cairo surface, one white sheet each, and returns an error
 * text when cairo reports a failure. The caller lays the note out on scaled_setup and passes the
 * same scale in the sheet; draw_sheets multiplies by it again, so paper and margins keep their
 * size while the content changes.
 */
#include "export/print_sheets.hpp"

#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo.h>

#include <cmath>

#include "foundation/localisation.hpp"
#include "gfx/canvas.hpp"

namespace wren {

double print_scale(double percent) {
  return std::isfinite(percent) && percent > 0 ? percent / 100 : 1;
}

editor::PageSetup scaled_setup(const editor::PageSetup& setup, double scale) {
  if (!(std::isfinite(scale) && scale > 0)) return setup;
  // At scale 2 a width of 600 becomes 300 and a margin of 10 becomes 5; drawn at twice the size
  // they measure 600 and 10 again.
  editor::PageSetup s = setup;
  for (double* length : {&s.width, &s.height, &s.margin_left, &s.margin_top, &s.margin_right,
                         &s.margin_bottom})
    *length /= scale;
  return s;
}

std::u16string draw_sheets(cairo_surface_t* surface, const Sheet& sheet,
                           editor::PrintLayout& layout, const std::vector<std::int32_t>& pages,
                           const std::function<void(cairo_t*)>& before_page) {
  // The surface is the sheet upright; a page on its side is a sheet of the turned size where
  // the format has one, else the drawing is turned on the upright sheet.
  const cairo_surface_type_t type = cairo_surface_get_type(surface);
  const double scale = std::isfinite(sheet.scale) && sheet.scale > 0 ? sheet.scale : 1;
  cairo_t* cr = cairo_create(surface);
  for (std::int32_t index : pages) {
    // The matrix outlives cairo_show_page, so without this reset each turned page would add its
    // rotation to the last one's.
    cairo_identity_matrix(cr);
    if (sheet.turned && type == CAIRO_SURFACE_TYPE_PDF) {
      cairo_pdf_surface_set_size(surface, sheet.width, sheet.height);
    } else if (sheet.turned && type == CAIRO_SURFACE_TYPE_PS) {
      cairo_ps_surface_set_size(surface, sheet.width, sheet.height);
    } else if (sheet.turned) {
      // For a sheet 842 wide, the page's point (x, y) lands at (y, 842 - x): its left edge lies
      // along the bottom of the upright paper.
      cairo_translate(cr, 0, sheet.width);
      cairo_rotate(cr, -M_PI / 2);
    }
    if (before_page) before_page(cr);
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_restore(cr);
    {
      gfx::Canvas canvas(cr);
      canvas.save();
      canvas.scale(static_cast<float>(scale), static_cast<float>(scale));
      layout.draw_page(&canvas, index);
      canvas.restore();
    }
    cairo_show_page(cr);
    // A cairo context keeps its first error, so one check per page covers all the calls before it.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
      cairo_destroy(cr);
      return wtr(u"Printing failed: the page could not be drawn.");
    }
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);  // the document's end is written before the job leaves
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    return wtr(u"Printing failed: the page could not be drawn.");
  return {};
}

}  // namespace wren
