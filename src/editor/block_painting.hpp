// Painting the layout items of a LayoutEngine: code-line bands and quote bars first, then each
// item (text with its list marker, rules, images or their placeholders, file chips, web-block
// snapshots or placeholders, the nested-note icon). Stateless: every call paints a range of
// items from the engine's current geometry and theme. The canvas is already set up so that
// document coordinates can be used directly; the editor and the print layout both paint a
// range with paint_backgrounds then paint_items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "editor/layout_engine.hpp"
#include "gfx/canvas.hpp"

namespace wren::editor {

// Items first..last (stopping at the engine's last item); nothing when first > last.
void paint_backgrounds(gfx::Canvas& canvas, LayoutEngine& engine, std::int32_t first,
                       std::int32_t last);
void paint_items(gfx::Canvas& canvas, LayoutEngine& engine, std::int32_t first, std::int32_t last);
// Decodes every picture the engine shows for a device of `scale` pixels per unit, so that
// painting draws them all; the file names of those that cannot be read.
std::vector<std::u16string> decode_images(LayoutEngine& engine, double scale);

// A bullet, number or checkbox at x (the content column + 5) and y (the item's top), centred in
// a first line of `line_height`.
void paint_marker(gfx::Canvas& canvas, const LayoutItem& item, double x, double y,
                  double line_height, const Theme& theme);
void paint_chip(gfx::Canvas& canvas, double x, double y, double width, double height,
                const std::u16string& name, const std::u16string& size_text);
void paint_placeholder(gfx::Canvas& canvas, double x, double y, double width, double height,
                       const Theme& theme, const std::u16string& label);
void paint_label(gfx::Canvas& canvas, double x, double y, const std::u16string& text,
                 std::uint32_t color);

// The label of a web block's placeholder: "MathJax" for math, the localised "Table", "Chart"
// or "Code", any other kind word itself; the first letter upper-cased.
std::u16string web_placeholder_label(const std::u16string& web_kind);
// "Zero KB", "1 byte", "%d bytes", "%d KB", "%.1f MB", "%.2f GB" (decimal units, localised).
std::u16string size_text(std::uint64_t bytes);
// The editor's own typeface (upright) at a weight and size, anti-aliased, subpixel positioned.
gfx::Font ui_font(int weight, double size);
gfx::Paint stroke_paint(std::uint32_t color, double width);
// UTF-8 of UTF-16 text; a lone surrogate is encoded on its own in three bytes.
std::string utf8_of(const std::u16string& text);
// `color` with its alpha scaled by 0.45 (115 for an opaque colour).
std::uint32_t dimmed_color(std::uint32_t color);

}  // namespace wren::editor
