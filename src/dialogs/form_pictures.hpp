// The pixels of a form's drawn rows: the hue band and the histogram, in device pixels at a
// scale factor, with the theme colours they sit on given by the caller.
#pragma once

#include <cstdint>

#include "dialogs/form_model.hpp"

namespace wren {

// Theme colours, 0xRRGGBB.
struct FormColours {
  std::uint32_t face = 0xF0F0F0;       // dialog background
  std::uint32_t window = 0xFFFFFF;     // a list's or box's background
  std::uint32_t shadow = 0xA0A0A0;     // frames
  std::uint32_t highlight = 0x0078D7;  // selection
  bool dark = false;                   // dark appearance, not high contrast
};

// A hue band `width` × `height` pixels; a null row draws the bare band from hue 180.
FormPixels paint_band_pixels(const DialogField* field, std::int32_t width, std::int32_t height,
                             double scale, const FormColours& colours);

// A histogram `width` × `height` pixels: the plot, its bars and the level's marker below it;
// a null row draws the empty plot.
FormPixels paint_histogram_pixels(const DialogField* field, std::int32_t width,
                                  std::int32_t height, double scale, const FormColours& colours);

// The level at pointer x on a histogram `width` pixels wide, clamped by the row.
double histogram_level(const DialogField& field, double x, double width);

}  // namespace wren
