/*
 * Renders three form pictures in software, each into a new pixel buffer it returns: a hue band
 * with range markers, a histogram with a level pointer, and a preview of an image file. The band
 * and the histogram start from a filled background and draw through a clipping rasterizer, so
 * later shapes cover earlier ones and the order of the drawing calls matters. Their fixed sizes
 * are multiplied by `scale` first. A separate function turns a horizontal position on the
 * histogram back into a value.
 */
#include "dialogs/form_pictures.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "dialogs/hue.hpp"
#include "foundation/files.hpp"
#include "foundation/image_codec.hpp"
#include "foundation/text.hpp"

namespace wren {
namespace {

constexpr std::uint32_t opaque = 0xFF000000u;

std::int32_t px(double dip, double scale) {
  return static_cast<std::int32_t>(std::lround(dip * scale));
}

// Mixes blue, green and red separately: `f` 0 gives `a`, 1 gives `b`. The top byte of the result
// stays zero. Mixing 0x202020 with 0x5A5A5A at 110/255 gives 57 per channel, 0x393939.
std::uint32_t blend(std::uint32_t a, std::uint32_t b, double f) {
  std::uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const double c = std::round(((a >> shift) & 0xFF) * (1 - f) + ((b >> shift) & 0xFF) * f);
    out |= static_cast<std::uint32_t>(std::clamp(c, 0.0, 255.0)) << shift;
  }
  return out;
}

// `stops` must not be empty and `t` must lie in 0..1. With 25 stops, `t` 0.5 gives p = 12, exactly
// stop 12.
std::uint32_t interpolate(const std::vector<std::uint32_t>& stops, double t) {
  if (stops.size() == 1) return stops[0];
  const double p = t * static_cast<double>(stops.size() - 1);
  // At `t` 1, `p` is the last index; capping `k` one lower keeps `k + 1` in range and the fraction
  // 1 yields the last stop.
  const std::size_t k = std::min(static_cast<std::size_t>(p), stops.size() - 2);
  return blend(stops[k], stops[k + 1], p - static_cast<double>(k));
}

// Drawing on a pixel buffer the way the classic GDI shapes come out: no antialiasing,
// rectangles exclusive of their right and bottom edge.
class Raster {
 public:
  explicit Raster(FormPixels& p) : p_(p) {}

  // Pixels outside the buffer are dropped, so shapes may overhang the picture without checks of
  // their own.
  void set(std::int32_t x, std::int32_t y, std::uint32_t rgb) {
    if (x >= 0 && y >= 0 && x < p_.width && y < p_.height)
      p_.pixels[static_cast<std::size_t>(y) * p_.width + x] = opaque | rgb;
  }
  void fill(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
            std::uint32_t rgb) {
    for (std::int32_t y = top; y < bottom; ++y)
      for (std::int32_t x = left; x < right; ++x) set(x, y, rgb);
  }
  // The one-pixel outline lies inside the rectangle, on its outermost rows and columns.
  void frame(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
             std::uint32_t rgb) {
    fill(left, top, right, top + 1, rgb);
    fill(left, bottom - 1, right, bottom, rgb);
    fill(left, top, left + 1, bottom, rgb);
    fill(right - 1, top, right, bottom, rgb);
  }
  // A triangle with its apex at (x, apex) and its base from x - half to x + half at `base`,
  // filled and outlined.
  void triangle(std::int32_t x, std::int32_t apex, std::int32_t half, std::int32_t base,
                std::uint32_t fill_rgb, std::uint32_t edge_rgb) {
    const std::int32_t rows = base - apex;
    if (rows == 0) return;
    const std::int32_t dir = rows > 0 ? 1 : -1;
    // `i` and `rows` share a sign, so `i / rows` runs from 0 at the apex to 1 at the base whether
    // the triangle points up or down. The base row is included.
    for (std::int32_t i = 0; i != rows + dir; i += dir) {
      const std::int32_t w =
          static_cast<std::int32_t>(std::lround(static_cast<double>(half) * i / rows));
      const std::int32_t y = apex + i;
      const bool edge_row = i == rows;
      for (std::int32_t dx = -w; dx <= w; ++dx)
        set(x + dx, y, edge_row || dx == -w || dx == w ? edge_rgb : fill_rgb);
    }
  }

 private:
  FormPixels& p_;
};

// Sizes below 1 become 1, so the painters can divide by the width.
FormPixels blank(std::int32_t width, std::int32_t height, std::uint32_t rgb) {
  FormPixels p;
  p.width = std::max(width, 1);
  p.height = std::max(height, 1);
  p.pixels.assign(static_cast<std::size_t>(p.width) * p.height, opaque | rgb);
  return p;
}

}  // namespace

// A null `field` gives a plain band starting at hue 180, without range or markers.
FormPixels paint_band_pixels(const DialogField* field, std::int32_t width, std::int32_t height,
                             double scale, const FormColours& colours) {
  const std::uint32_t background = colours.dark ? 0x202020 : colours.face;
  FormPixels p = blank(width, height, background);
  Raster r(p);
  const std::int32_t w = p.width, h = p.height;
  const std::int32_t band = std::min(px(30, scale), h);
  const std::int32_t stripe = std::max(px(6, scale), static_cast<std::int32_t>(std::lround(0.2 * band)));
  // The band is an upper strip, a middle stripe and a lower strip. At scale 1 and height 44:
  // `band` 30, `stripe` 6, `e` 12, so the strips take rows 0 to 11 and 18 to 29.
  const std::int32_t e = std::max(0, (band - stripe) / 2);
  const std::int32_t lower_end = std::min(2 * e + stripe, band);

  const double left_hue = field && std::isfinite(field->value) ? field->value : 180.0;
  std::vector<std::uint32_t> hues;
  // 25 stops, 15 degrees apart, span one full turn from the left edge to the right.
  for (int k = 0; k <= 24; ++k) hues.push_back(hue_colour(left_hue + 15.0 * k));
  const bool has_series = field && field->series.size() >= 2;
  const bool ranged = field && field->hue_range_editable;
  std::array<std::int32_t, 4> parts{};
  if (ranged) parts = hue_range_parts(field->hue_stops);
  const double fade_in = parts[1], full = parts[2], fade_out = parts[3];

  for (std::int32_t x = 0; x < w; ++x) {
    const double t = w < 2 ? 0.0 : static_cast<double>(x) / (w - 1);
    const std::uint32_t upper = interpolate(hues, t);
    const std::uint32_t lower = interpolate(has_series ? field->series : hues, t);
    for (std::int32_t y = 0; y < e; ++y) r.set(x, y, upper);
    for (std::int32_t y = e + stripe; y < lower_end; ++y) r.set(x, y, lower);
    if (!ranged) continue;
    // Degrees from the start of the range to this column's centre. `fmod` keeps the sign, so
    // negatives gain a turn: left hue 180, start 200, first of 360 columns gives -19.5, then
    // 340.5.
    double f = std::fmod(left_hue + 360.0 * (x + 0.5) / w - parts[0], 360.0);
    if (f < 0) f += 360.0;
    std::uint32_t mark = background;
    if (f < fade_in) mark = blend(background, 0x5A5A5A, 110.0 / 255);
    else if (f < fade_in + full) mark = blend(background, 0x6E6E6E, 230.0 / 255);
    else if (f < fade_in + full + fade_out) mark = blend(background, 0x5A5A5A, 110.0 / 255);
    for (std::int32_t y = e + 1; y < e + stripe - 1; ++y) r.set(x, y, mark);
  }
  // With `e` at 0 there are no strips, yet `frame` would still draw lines.
  if (e >= 2) {
    const std::uint32_t edge = blend(background, 0x000000, 110.0 / 255);
    r.frame(0, 0, w, e, edge);
    r.frame(0, e + stripe, w, lower_end, edge);
  }
  if (ranged) {
    const std::uint32_t brush = colours.dark ? 0xE1E1E1 : 0x282828;
    const std::uint32_t pen = colours.dark ? 0x202020 : colours.face;
    // Markers are centred in the space below the band; the outer two stops are triangles, the
    // inner two bars.
    const std::int32_t centre = band + (h - band) / 2;
    for (int i = 0; i < 4; ++i) {
      double offset = std::fmod(field->hue_stops[i] - left_hue, 360.0);
      if (offset < 0) offset += 360.0;
      const std::int32_t x = static_cast<std::int32_t>(std::lround(offset / 360.0 * w));
      if (i == 0 || i == 3) {
        r.triangle(x, centre - px(3.5, scale), px(4.5, scale), centre + px(3.5, scale), brush, pen);
      } else {
        const std::int32_t half = std::max(1, px(2, scale));
        const std::int32_t top = centre - px(4.5, scale), bottom = centre + px(4.5, scale);
        r.fill(x - half, top, x + half, bottom, brush);
        r.frame(x - half, top, x + half, bottom, pen);
      }
    }
  }
  return p;
}

FormPixels paint_histogram_pixels(const DialogField* field, std::int32_t width,
                                  std::int32_t height, double scale, const FormColours& colours) {
  FormPixels p = blank(width, height, colours.face);
  Raster r(p);
  const std::int32_t w = p.width, h = p.height;
  const std::uint32_t plot_bg = colours.dark ? 0x1E1E1E : colours.window;
  const std::uint32_t frame = colours.dark ? 0x505050 : colours.shadow;
  // The rows kept below the plot hold the level pointer.
  const std::int32_t plot = std::max(1, h - px(18, scale));
  r.fill(0, 0, w, plot, plot_bg);
  if (field) {
    const std::size_t bins = std::min<std::size_t>(field->series.size(), 256);
    if (bins > 0) {
      // Starting at 1 avoids dividing by zero when every bin is empty.
      std::uint32_t largest = 1;
      for (std::size_t i = 0; i < bins; ++i) largest = std::max(largest, field->series[i]);
      // The tallest bar stays clear of the frame: with `plot` 82 it is 78 high and fills rows 3 to
      // 80, between frame rows 0 and 81.
      const std::int32_t room = std::max(plot - 4, 1);
      const std::uint32_t bar =
          !field->enabled ? frame : colours.dark ? 0x969696 : 0x6E6E6E;
      for (std::size_t i = 0; i < bins; ++i) {
        const auto g = static_cast<std::int32_t>(
            std::lround(static_cast<double>(field->series[i]) / largest * room));
        if (g < 1) continue;
        // Columns are always laid out for 256 bins, so a shorter series fills just the left part.
        // In a plot narrower than 256, neighbouring bins share a column and the taller one shows.
        const auto left = static_cast<std::int32_t>(i * w / 256);
        const auto right = std::max(left + 1, static_cast<std::int32_t>((i + 1) * w / 256));
        r.fill(left, plot - g - 1, right, plot - 1, bar);
      }
    }
    // NaN is replaced first because `clamp` would pass it through to `lround`.
    const double level = std::clamp(std::isnan(field->value) ? 0.0 : field->value, 0.0, 255.0);
    const auto x = static_cast<std::int32_t>(std::lround(level / 255.0 * (w - 1)));
    r.fill(x, 0, x + 1, plot + 1, colours.highlight);
    r.triangle(x, plot + px(2, scale), px(6, scale), plot + px(14, scale), colours.highlight,
               frame);
  }
  // Drawn last so that the level line does not break the frame.
  r.frame(0, 0, w, plot, frame);
  return p;
}

// `x` and `width` must use the same unit. Position 256 of 512 gives 127.5, rounded to 128, which
// the row's own range may then lower or raise.
double histogram_level(const DialogField& field, double x, double width) {
  const double c = std::max(width, 1.0);
  return field.clamp(std::round(std::clamp(x, 0.0, c) / c * 255.0));
}

FormPixels DialogField::image_preview(std::int32_t size, std::uint32_t background) const {
  if (content.empty() || size < 1) return {};
  // One byte less than 64 MiB.
  constexpr std::uint64_t largest = 0x3FFFFFF;
  auto bytes = core::read_file(std::filesystem::path(to_utf8(content)), largest);
  if (!bytes.ok() || bytes.value().empty()) return {};
  std::int32_t sw = 0, sh = 0;
  std::vector<std::uint8_t> bgra;
  bool has_alpha = false;
  if (!decode_image(bytes.value(), sw, sh, bgra, has_alpha) || sw < 1 || sh < 1) return {};
  // The tighter side decides, and 1.0 prevents enlarging: 400 × 200 into 100 gives 0.25, so 100 ×
  // 50. A very thin picture keeps at least one pixel per side.
  const double f = std::min({static_cast<double>(size) / sh, static_cast<double>(size) / sw, 1.0});
  FormPixels p;
  p.width = std::max(1, static_cast<std::int32_t>(sw * f));
  p.height = std::max(1, static_cast<std::int32_t>(sh * f));
  p.pixels.resize(static_cast<std::size_t>(p.width) * p.height);
  for (std::int32_t y = 0; y < p.height; ++y) {
    // Dividing by `f` maps back to the source row, truncated; the cap keeps rounding from stepping
    // past the last one.
    const std::int32_t sy = std::min(static_cast<std::int32_t>(y / f), sh - 1);
    for (std::int32_t x = 0; x < p.width; ++x) {
      const std::int32_t sx = std::min(static_cast<std::int32_t>(x / f), sw - 1);
      // Source rows are tightly packed, four bytes per pixel with alpha last.
      const std::uint8_t* s = &bgra[(static_cast<std::size_t>(sy) * sw + sx) * 4];
      const std::uint32_t a = s[3];
      std::uint32_t out = opaque;
      for (int c = 0; c < 3; ++c) {  // blue, green, red
        const std::uint32_t under = (background >> (8 * c)) & 0xFF;
        // Colour is weighted by alpha here, the rest coming from the background: 200 at alpha 128
        // over 255 gives 57985 / 255, truncated to 227.
        out |= ((s[c] * a + under * (255 - a)) / 255) << (8 * c);
      }
      p.pixels[static_cast<std::size_t>(y) * p.width + x] = out;
    }
  }
  return p;
}

}  // namespace wren
