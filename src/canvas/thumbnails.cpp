#include "canvas/thumbnails.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/store/thumb_source.hpp"
#include "foundation/image_codec.hpp"
#include "gfx/canvas.hpp"
#include "gfx/image.hpp"

namespace wrenwin {
namespace {

using wren::gfx::Color;
using wren::gfx::Paint;
using wren::gfx::Rect;

// Geometry of the table preview in canvas units, two pixels each.
constexpr int kPreviewWidth = 200;
constexpr int kPreviewHeight = 98;
constexpr float kMargin = 6;
constexpr float kTableWidth = 88;
constexpr float kRowHeight = 12;
constexpr float kCornerRadius = 3;
constexpr float kCellPadding = 3;
constexpr int kMaxColumns = 3;

// An alpha byte from a fraction, rounded half away from zero.
constexpr unsigned alpha_of(double fraction) {
  const double v = fraction * 255;
  return static_cast<unsigned>(v + 0.5);  // v ≥ 0
}

struct TableColors {
  Color background, text, header_band, grid, mark;
};

TableColors table_colors(bool dark) {
  const Color text = dark ? 0xFFFFFFFF : 0xFF404040;
  return {dark ? 0xFF1E1E1E : 0xFFFFFFFF, text,
          wren::gfx::with_alpha(text, alpha_of(dark ? 0.10 : 0.06)),
          dark ? 0x1AFFFFFFu : 0x1A000000u, wren::gfx::with_alpha(text, alpha_of(0.35))};
}

std::optional<std::string> encode(wren::gfx::Surface& surface) {
  std::string png = wren::gfx::encode_png(surface.pixmap());
  if (png.empty()) return std::nullopt;
  return png;
}

// Half a canvas unit is one device pixel: a value on the nearest one.
float to_half_unit(float v) { return std::round(v * 2) / 2; }

// A grid line's position: on a device pixel, a quarter unit in so its half-unit stroke
// covers that one pixel.
float grid_line(float v) { return std::floor(v * 2) / 2 + 0.25f; }

void draw_cells(wren::gfx::Canvas& canvas, const std::vector<std::string>& cells, int row,
                bool bold, int columns, float column_width, Color text) {
  wren::gfx::Font font(thumbnail_typeface(bold), 9);
  font.subpixel = true;
  const wren::gfx::FontMetrics m = font.metrics();
  const float ascent = -m.ascent;
  const float y = kMargin + kRowHeight * static_cast<float>(row);
  const float baseline = to_half_unit(y + (kRowHeight - ascent - m.descent) / 2 + ascent);
  const Paint paint(text);
  const int shown = std::min(columns, static_cast<int>(cells.size()));
  for (int c = 0; c < shown; ++c) {
    const float x = kMargin + static_cast<float>(c) * column_width + kCellPadding;
    const float room = column_width - 2 * kCellPadding;
    std::string fitted(first_line_trimmed(cells[static_cast<std::size_t>(c)]));
    if (!fitted.empty() && room > 4) fitted = fit_text_with_ellipsis(fitted, font, room);
    if (fitted.empty()) continue;
    canvas.save();
    canvas.clip_rect(Rect::ltrb(x, y, x + room, y + kRowHeight), false);
    canvas.draw_simple_text(fitted, x, baseline, font, paint);
    canvas.restore();
  }
}

}  // namespace

std::optional<std::string> SkiaThumbRenderer::render(const wren::core::ThumbSource& source,
                                                     bool dark) {
  if (source.kind == 0) return render_image_thumbnail(source.image);
  return render_table_thumbnail(source.table, dark);
}

std::optional<std::string> render_image_thumbnail(std::string_view bytes) {
  std::int32_t w = 0, h = 0;
  std::vector<std::uint8_t> pixels;
  bool has_alpha = false;
  if (!wren::decode_image(bytes, w, h, pixels, has_alpha) || w <= 0 || h <= 0) return std::nullopt;
  // Premultiplied in place: an image near the pixel cap is never copied whole.
  const auto image =
      wren::gfx::Image::adopt_bgra(std::move(pixels), w, h, wren::gfx::AlphaType::unpremul);
  if (!image) return std::nullopt;
  const wren::core::ThumbSize size = wren::core::thumbnail_size(w, h);
  auto surface = wren::gfx::Surface::make(size.width, size.height);
  if (!surface) return std::nullopt;
  const bool scaled = size.width != w || size.height != h;
  wren::gfx::Canvas& canvas = surface->canvas();
  canvas.clear(0x00000000);
  canvas.draw_image_rect(*image, std::nullopt,
                         Rect::xywh(0, 0, static_cast<float>(size.width),
                                    static_cast<float>(size.height)),
                         scaled ? wren::gfx::Sampling::linear_mipmap : wren::gfx::Sampling::linear);
  return encode(*surface);
}

std::optional<std::string> render_table_thumbnail(const wren::core::ThumbTable& table,
                                                  bool dark) {
  const TableColors colors = table_colors(dark);
  auto surface = wren::gfx::Surface::make(kPreviewWidth, kPreviewHeight);
  if (!surface) return std::nullopt;
  wren::gfx::Canvas& canvas = surface->canvas();
  canvas.draw_rect(Rect::xywh(0, 0, kPreviewWidth, kPreviewHeight), Paint(colors.background));
  canvas.scale(2, 2);

  std::size_t widest = table.header.size();
  for (const auto& row : table.rows) widest = std::max(widest, row.size());
  const int columns = static_cast<int>(std::clamp<std::size_t>(widest, 1, kMaxColumns));
  const int header = table.header.empty() ? 0 : 1;
  const int body = static_cast<int>(std::min<std::size_t>(
      static_cast<std::size_t>(wren::core::thumb_table_lines() - header), table.rows.size()));
  const int rows = std::max(1, header + body);
  const float column_width = kTableWidth / static_cast<float>(columns);
  const float bottom = kMargin + kRowHeight * static_cast<float>(rows);
  const float right = kMargin + kTableWidth;

  if (header) {
    canvas.save();
    canvas.clip_round_rect(Rect::ltrb(kMargin, kMargin, right, bottom), kCornerRadius, true);
    canvas.draw_rect(Rect::ltrb(kMargin, kMargin, right, kMargin + kRowHeight),
                     Paint(colors.header_band));
    canvas.restore();
    draw_cells(canvas, table.header, 0, true, columns, column_width, colors.text);
  }
  for (int r = 0; r < body; ++r)
    draw_cells(canvas, table.rows[static_cast<std::size_t>(r)], header + r, false, columns,
               column_width, colors.text);

  const Paint grid = Paint::stroked(colors.grid, 0.5f);
  for (int i = 1; i < rows; ++i) {
    const float y = grid_line(kMargin + kRowHeight * static_cast<float>(i));
    canvas.draw_line(kMargin, y, right, y, grid);
  }
  for (int c = 1; c < columns; ++c) {
    const float x = grid_line(kMargin + static_cast<float>(c) * column_width);
    canvas.draw_line(x, kMargin, x, bottom, grid);
  }
  canvas.draw_round_rect(Rect::ltrb(kMargin + 0.25f, kMargin + 0.25f, right - 0.25f, bottom - 0.25f),
                         kCornerRadius, kCornerRadius, grid);

  if (table.is_blank()) {
    // A small table glyph in the lower right corner says the table is empty.
    const Paint mark = Paint::stroked(colors.mark, 1);
    const float b = bottom - 3;
    canvas.draw_round_rect(Rect::ltrb(81.5f, b - 7.5f, 90.5f, b - 0.5f), 1.5f, 1.5f, mark);
    canvas.draw_line(81, b - 5, 91, b - 5, mark);
    canvas.draw_line(86, b - 8, 86, b, mark);
  }
  return encode(*surface);
}

std::string_view first_line_trimmed(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

std::string fit_text_with_ellipsis(std::string_view text, const wren::gfx::Font& font,
                                   float width) {
  if (font.measure_text(text) <= width) return std::string(text);
  std::vector<std::size_t> cuts;
  for (std::size_t p = 1; p < text.size(); ++p)
    if ((static_cast<unsigned char>(text[p]) & 0xC0) != 0x80) cuts.push_back(p);
  std::string best, candidate;
  std::size_t lo = 0, hi = cuts.size();
  while (lo < hi) {
    const std::size_t m = (lo + hi) / 2;
    candidate.assign(text.substr(0, cuts[m]));
    candidate += "\xE2\x80\xA6";
    if (font.measure_text(candidate) <= width) {
      best = candidate;
      lo = m + 1;
    } else {
      hi = m;
    }
  }
  return best;
}

wren::gfx::TypefacePtr thumbnail_typeface(bool bold) {
  static const auto make = [](int weight) {
    auto& fonts = wren::gfx::FontManager::shared();
    wren::gfx::TypefacePtr face = fonts.match("Segoe UI", weight, false);
    return face ? face : fonts.default_typeface(weight, false);
  };
  static const wren::gfx::TypefacePtr regular = make(400);
  static const wren::gfx::TypefacePtr heavy = make(700);
  return bold ? heavy : regular;
}

}  // namespace wrenwin
