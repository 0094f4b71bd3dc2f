// What the canvas needs of fonts beyond their public face.
#pragma once

#include <cairo.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/font.hpp"

namespace wren::gfx {

// A typeface at one size, skew and boldness.
struct FontInstance {
  cairo_scaled_font_t* scaled = nullptr;  // what glyphs are drawn with
  FontInstancePtr regular_face;            // what advances come from when emboldened
  FontMetrics metrics;

  const FontInstance& regular() const { return regular_face ? *regular_face : *this; }
  mutable std::mutex mutex;
  mutable std::vector<float> advances;  // by glyph id; negative: not yet known

  ~FontInstance();
  // Advances of `glyphs` (regular face), under one lock.
  void advances_of(const std::vector<std::uint32_t>& glyphs, std::vector<float>& out) const;
};

// Glyphs of one scaled font with positions, in drawing order.
struct GlyphRun {
  FontInstancePtr font;
  std::vector<cairo_glyph_t> glyphs;
  std::string text;  // what the glyphs show, one cluster per entry of `clusters`
  std::vector<cairo_text_cluster_t> clusters;
};

// Lays out simple text from (x, y); fills `runs` when given and returns the advance.
float layout_simple_text(const Font& font, std::string_view utf8, float x, float y,
                         std::vector<GlyphRun>* runs);

}  // namespace wren::gfx
