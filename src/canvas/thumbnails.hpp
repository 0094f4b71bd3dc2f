// The note store's thumbnail renderer: an image brought down to at most 200 pixels, or a
// small preview of a table's first rows and columns, as PNG bytes.
//
// Nothing here keeps state besides two typefaces made once per process, so rendering may run
// on any thread (the store's worker does it).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/thumb_renderer.hpp"
#include "gfx/font.hpp"

namespace wren::core {
struct ThumbTable;
}

namespace wrenwin {

class SkiaThumbRenderer : public wren::core::ThumbRenderer {
 public:
  // Kind 0 is an image (the dark look does not change it); any other kind a table preview.
  std::optional<std::string> render(const wren::core::ThumbSource& source, bool dark) override;
};

// The image decoded at its natural size and drawn into wren::core::thumbnail_size; nothing
// when it cannot be decoded (images over the pixel cap included) or encoded.
std::optional<std::string> render_image_thumbnail(std::string_view bytes);

// A 200 × 98 preview of the header and the first rows of a table in the light or dark look.
std::optional<std::string> render_table_thumbnail(const wren::core::ThumbTable& table, bool dark);

// The text up to its first line feed, without bytes up to 0x20 at either end.
std::string_view first_line_trimmed(std::string_view text);

// The text when it fits `width`, else the longest prefix that ends before a character
// boundary and, followed by "…", fits; empty when not even one character does.
std::string fit_text_with_ellipsis(std::string_view text, const wren::gfx::Font& font,
                                   float width);

// The table typeface, regular (400) or bold (700): the system's sans when the preferred
// family is not installed; null only without any font.
wren::gfx::TypefacePtr thumbnail_typeface(bool bold);

}  // namespace wrenwin
