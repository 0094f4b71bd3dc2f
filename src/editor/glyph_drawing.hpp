// Drawing a TextLayout on a gfx canvas, and the typefaces the editor's drawing uses.
//
// There are no renderer callbacks: draw_text_layout walks the layout's Pango lines and runs
// itself. Each run is drawn with the scaled font Pango shaped it with, at the positions its
// glyph string gives, so a line matches what pango_cairo would draw, right-to-left runs
// included (Pango hands runs over in visual order with their glyphs already placed left to
// right). Lines are placed where TextLayout says: line i's baseline lies i·line_height +
// baseline() below the layout's top, and line 0 is shifted by the first-line indent.
//
// Typefaces: skia_typeface gives the editor's own variable font at a weight and slant, cached
// per (weight, italic) for the life of the process, null cached when the font file is missing;
// skia_font_manager is the drawing library's font manager with the editor's private font files
// added. Other views (the sidebar, the sketch window, drag images) use both.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "editor/text_layout.hpp"
#include "gfx/canvas.hpp"
#include "gfx/font.hpp"

typedef struct _PangoFont PangoFont;

namespace wren::editor {

// ARGB colours of the four ink roles plus the inline-code background.
struct TextColors {
  std::uint32_t text = 0xFF000000;
  std::uint32_t link = 0xFF000000;
  std::uint32_t tag = 0xFF000000;
  std::uint32_t code_background = 0;
  std::uint32_t code_text = 0xFF000000;
};

// What the drawing knows of one font Pango shaped runs with.
struct FaceTypeface {
  gfx::TypefacePtr typeface;       // the face's file at its axis values; may be null
  gfx::Font font;                  // Pango's own scaled font: file, index, axes, synthetic styles
  bool simulated_bold = false;     // fontconfig emboldens it (already in `font`)
  bool simulated_oblique = false;  // fontconfig slants it (already in `font`)
  // Decorations, in pixels; positions count up from the baseline.
  double underline_position = -1;
  double underline_thickness = 1;
  double strikethrough_position = 4;
  double strikethrough_thickness = 1;
};

// Paints `layout` with its top-left at (x, y): inline-code backgrounds, the text with its
// underlines, strikethroughs and inline objects, then the chain-link icons after links.
// Nothing without a canvas or a Pango layout.
void draw_text_layout(gfx::Canvas* canvas, const TextLayout& layout, double x, double y,
                      const TextColors& colors);

// The process's font manager, with the editor's private font files added on first use.
gfx::FontManager& skia_font_manager();
// The editor's variable font at `weight` (its wght axis), italic or upright; null when the
// file is missing or unreadable. Made once per (weight, italic).
gfx::TypefacePtr skia_typeface(int weight, bool italic);
// The entry of a Pango font, made on first use and kept (holding a reference to the font).
const FaceTypeface& typeface_for_face(PangoFont* font);
// `typeface` at these axis values; null stays null, no values give it unchanged.
gfx::TypefacePtr with_variations(const gfx::TypefacePtr& typeface,
                                 const std::vector<gfx::FontVariation>& values);

}  // namespace wren::editor
