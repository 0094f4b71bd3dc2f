// A print job's pages drawn onto the surface the printing system hands over, whatever format it
// writes (PDF, PostScript, SVG): each page on a white sheet, turned and scaled as the print
// dialog asked. Window-free, so every format is drawn the same way in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "editor/print_layout.hpp"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace wren {

// The sheet a job prints on.
struct Sheet {
  double width = 0;     // the upright sheet, points
  double height = 0;
  bool turned = false;  // pages lie on their side (landscape)
  double scale = 1;     // the dialog's Scale: points per unit of the layout's page
};

// The dialog's Scale in percent as a factor: 1 for a value that is not a positive, finite
// percentage.
double print_scale(double percent);

// `setup` in the units of a page drawn at `scale`: every length divided by it, so the paper's
// margins stay where they are and the text grows or shrinks between them.
editor::PageSetup scaled_setup(const editor::PageSetup& setup, double scale);

// Draws `pages` of `layout` (laid out on a setup scaled by the sheet's scale) onto `surface`,
// one sheet each, and finishes the surface; `before_page` (may be empty) sees each page's
// context first. The translated error text, empty on success.
std::u16string draw_sheets(cairo_surface_t* surface, const Sheet& sheet,
                           editor::PrintLayout& layout, const std::vector<std::int32_t>& pages,
                           const std::function<void(cairo_t*)>& before_page = {});

}  // namespace wren
