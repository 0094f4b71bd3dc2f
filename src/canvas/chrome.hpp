// The small kit the main view draws its own overlays with (the find bar, tag suggestions,
// the locked-note placeholder): chrome colours for both looks, the interface typeface, one
// line of text, and seven vector glyphs. UI thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "gfx/font.hpp"
#include "gfx/types.hpp"

namespace wren::gfx {
class Canvas;
}

namespace wren {

gfx::Color chrome_accent_color(bool dark);
gfx::Color chrome_text_color(bool dark);
gfx::Color chrome_secondary_text_color(bool dark);
gfx::Color chrome_separator_color(bool dark);
gfx::Color chrome_panel_color(bool dark);
gfx::Color find_bar_panel_color(bool dark);
gfx::Color find_bar_field_color(bool dark);

enum ChromeIcon : std::int32_t {
  chrome_icon_search = 0,
  chrome_icon_chevron_down = 1,
  chrome_icon_chevron_left = 2,
  chrome_icon_chevron_right = 3,
  chrome_icon_cross = 4,
  chrome_icon_clear = 5,
  chrome_icon_padlock = 6,
};

// The interface typeface, regular (400) or bold (600), made on first use. Null while no font
// answers; the next call tries again.
gfx::TypefacePtr chrome_typeface(bool bold);

// The interface typeface at `size`, subpixel positioned.
gfx::Font chrome_font(double size, bool bold);

// One line of text with its baseline origin at (x, y); nothing for an empty text.
void draw_chrome_text(gfx::Canvas& canvas, const gfx::Font& font, std::u16string_view text,
                      float x, float y, gfx::Color color);

// The advance width of the text; 0 when it is empty.
double chrome_text_width(const gfx::Font& font, std::u16string_view text);

// Glyph `icon` of ChromeIcon centred on (x, y) in a square of side `size`, stroked `stroke`
// wide; a number outside the glyphs draws nothing.
void draw_chrome_icon(gfx::Canvas& canvas, std::int32_t icon, float x, float y, float size,
                      gfx::Color color, float stroke);

}  // namespace wren
