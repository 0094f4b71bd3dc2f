/*
 * Checks thumbnail rendering by decoding the PNG that comes back and probing single pixels.
 * Picture inputs are solid-colour PNGs encoded in memory, and table inputs come from a small
 * builder or are written inline. Translucent look colours are first blended over the look's
 * background, so that they can be compared with the opaque pixels expected in a table preview. The
 * probe coordinates encode the preview's layout, so a change to its margins, row height or column
 * split means working them out again. The last tests call the text fitting and typeface helpers
 * directly, without rendering.
 */
#include "canvas/thumbnails.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/store/thumb_source.hpp"
#include "foundation/image_codec.hpp"
#include "gfx/canvas.hpp"
#include "gfx/image.hpp"

namespace {

using wren::core::ThumbSource;
using wren::core::ThumbTable;
using wrenwin::render_image_thumbnail;
using wrenwin::render_table_thumbnail;

struct Decoded {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> bgra;  // straight alpha

  // 0xAARRGGBB at (x, y).
  std::uint32_t at(int x, int y) const {
    // Pixels are four bytes in B, G, R, A order with no padding between rows, so x and y must lie
    // inside the image. Widening y first keeps the product out of int arithmetic.
    const std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
  }
};

Decoded decode(const std::string& png) {
  Decoded d;
  bool alpha = false;
  // A fatal ASSERT_ cannot be used here, because GoogleTest allows it only in functions returning
  // void.
  EXPECT_TRUE(wren::decode_image(png, d.width, d.height, d.bgra, alpha));
  return d;
}

std::string png_of(int width, int height, std::uint32_t color) {
  auto surface = wren::gfx::Surface::make(width, height);
  surface->canvas().clear(color);
  return wren::gfx::encode_png(surface->pixmap());
}

// Bitwise CRC-32 over the half-open range from..to, the checksum PNG stores after every chunk.
std::uint32_t crc32(const std::string& bytes, std::size_t from, std::size_t to) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = from; i < to; ++i) {
    crc ^= static_cast<std::uint8_t>(bytes[i]);
    // The subtraction turns the low bit into a mask of all ones or all zeros, so the polynomial is
    // applied just when a one is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Overwrites four existing bytes, highest first, as PNG stores its integers; the string must
// already reach at + 4.
void put_be32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// An opaque colour drawn over an opaque background, per channel.
std::uint32_t over(std::uint32_t color, std::uint32_t background) {
  const unsigned a = color >> 24;
  std::uint32_t out = 0xFF000000;
  for (int shift = 0; shift < 24; shift += 8) {
    const unsigned c = (color >> shift) & 0xFF, b = (background >> shift) & 0xFF;
    // Adding 127 rounds the division to nearest. For 0x1A000000 over white, a is 26, so each
    // channel is (0 + 255 * 229 + 127) / 255 = 229, giving 0xFFE5E5E5.
    out |= ((c * a + b * (255 - a) + 127) / 255) << shift;
  }
  return out;
}

::testing::AssertionResult near(std::uint32_t actual, std::uint32_t expected, int tolerance = 3) {
  // Alpha is compared as well as the three colours; the tolerance leaves room for rounding in
  // blending, scaling and encoding.
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = (actual >> shift) & 0xFF, e = (expected >> shift) & 0xFF;
    if (std::abs(a - e) > tolerance) {
      char text[64];
      std::snprintf(text, sizeof text, "0x%08X is not near 0x%08X", actual, expected);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(ImageThumbnail, FitsTheLongerSideInto200) {
  struct Case {
    int w, h, tw, th;
  };
  // 400x100 is halved, 150x80 is already small enough and must not be enlarged, and 1x1000 would
  // scale to a width of 0.2, which has to become 1 rather than 0.
  for (const Case c : {Case{400, 100, 200, 50}, Case{150, 80, 150, 80}, Case{1, 1000, 1, 200}}) {
    const auto png = render_image_thumbnail(png_of(c.w, c.h, 0xFFCC2010));
    ASSERT_TRUE(png) << c.w << "x" << c.h;
    const Decoded d = decode(*png);
    EXPECT_EQ(d.width, c.tw);
    EXPECT_EQ(d.height, c.th);
    EXPECT_TRUE(near(d.at(0, 0), 0xFFCC2010));
    EXPECT_TRUE(near(d.at(c.tw - 1, c.th - 1), 0xFFCC2010));
  }
}

TEST(ImageThumbnail, KeepsTranslucencyAndIgnoresTheLook) {
  ThumbSource source;
  source.kind = 0;
  source.image = png_of(300, 300, 0x80336699);
  wrenwin::SkiaThumbRenderer renderer;
  const auto light = renderer.render(source, false);
  ASSERT_TRUE(light);
  EXPECT_EQ(renderer.render(source, true), light);
  EXPECT_TRUE(near(decode(*light).at(100, 100), 0x80336699));
}

TEST(ImageThumbnail, NothingForBadOrOversizedImages) {
  EXPECT_FALSE(render_image_thumbnail(""));
  EXPECT_FALSE(render_image_thumbnail("not an image at all"));
  // A real PNG whose header declares 20000 × 20000 pixels, over the cap of 2^28.
  std::string big = png_of(4, 4, 0xFF000000);
  // In a PNG the width is at byte 16 and the height at 20. The header's checksum at 29 covers
  // bytes 12 to 28, so it is recomputed; otherwise the image could be refused for a bad checksum
  // instead of its size. 20000 * 20000 is 400,000,000, above 268,435,456.
  put_be32(big, 16, 20000);
  put_be32(big, 20, 20000);
  put_be32(big, 29, crc32(big, 12, 29));
  EXPECT_FALSE(render_image_thumbnail(big));
  std::string cut = png_of(50, 50, 0xFF00FF00);
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(render_image_thumbnail(cut));
}

// Device pixels of the preview: canvas units are two pixels each.
constexpr int kRowLine1 = 36, kRowLine2 = 60;  // grid lines under the first and second row
constexpr int kLeftBorder = 12;

struct Look {
  bool dark;
  std::uint32_t background, text, band, grid, mark;
};
// The light look must stay first, since later tests pair kLooks[0] with dark set to false.
const Look kLooks[] = {
    {false, 0xFFFFFFFF, 0xFF404040, 0x0F404040, 0x1A000000, 0x59404040},
    {true, 0xFF1E1E1E, 0xFFFFFFFF, 0x1AFFFFFF, 0x1AFFFFFF, 0x59FFFFFF},
};

// Cells hold r * 10 + c, so row 1, column 2 reads "12". No cell is empty, which keeps a table with
// cells from counting as blank.
ThumbTable table_of(std::vector<std::string> header, int rows, int columns) {
  ThumbTable t;
  t.header = std::move(header);
  for (int r = 0; r < rows; ++r) {
    auto& row = t.rows.emplace_back();
    for (int c = 0; c < columns; ++c) row.push_back(std::to_string(r * 10 + c));
  }
  return t;
}

TEST(TablePreview, RowsShownAndTheirGrid) {
  for (const Look& look : kLooks) {
    const std::uint32_t grid = over(look.grid, look.background);
    const std::uint32_t band = over(look.band, look.background);
    // Without a header: three of five rows; the band is not drawn.
    Decoded d = decode(*render_table_thumbnail(table_of({}, 5, 2), look.dark));
    EXPECT_EQ(d.width, 200);
    EXPECT_EQ(d.height, 98);
    EXPECT_TRUE(near(d.at(1, 1), look.background));
    EXPECT_TRUE(near(d.at(66, 14), look.background));
    EXPECT_TRUE(near(d.at(66, kRowLine1), grid));
    EXPECT_TRUE(near(d.at(66, kRowLine2), grid));
    EXPECT_TRUE(near(d.at(kLeftBorder, 50), grid));
    // Rows are 24 pixels high from 12, so three end at 84 and the border fills the last pixel row
    // inside, 83.
    EXPECT_TRUE(near(d.at(66, 83), grid));  // bottom border of three rows
    EXPECT_TRUE(near(d.at(66, 90), look.background));
    EXPECT_TRUE(near(d.at(100, 74), grid));  // the line between two columns
    EXPECT_TRUE(near(d.at(104, 74), look.background));

    // A header and five rows: the header and two rows, under the band.
    d = decode(*render_table_thumbnail(table_of({"A", "B"}, 5, 2), look.dark));
    // The header takes the place of one row at the same height, so the grid lines stay put and the
    // band ends before the second row.
    EXPECT_TRUE(near(d.at(66, 14), band));
    EXPECT_TRUE(near(d.at(66, 40), look.background));
    EXPECT_TRUE(near(d.at(66, kRowLine2), grid));
    EXPECT_TRUE(near(d.at(66, 83), grid));
    EXPECT_TRUE(near(d.at(1, 1), look.background));
  }
}

TEST(TablePreview, OneCellAndAtMostThreeColumns) {
  const Look& look = kLooks[0];
  const std::uint32_t grid = over(look.grid, look.background);
  Decoded d = decode(*render_table_thumbnail(table_of({}, 1, 1), false));
  EXPECT_TRUE(near(d.at(187, 20), grid));  // right border: one 88-unit column
  EXPECT_TRUE(near(d.at(100, 35), grid));  // bottom border of a single row
  EXPECT_TRUE(near(d.at(100, 40), look.background));
  EXPECT_TRUE(near(d.at(100, 20), look.background));

  // Six cells a row: three columns, lines at 70 and 129, none where a fourth column would start.
  d = decode(*render_table_thumbnail(table_of({}, 2, 6), false));
  // The 176 pixels of width split in three give lines at 12 + 58.7 and 12 + 117.3. Four columns
  // would be 44 wide, with lines at 56 and 144, which must be plain background.
  EXPECT_TRUE(near(d.at(70, 30), grid));
  EXPECT_TRUE(near(d.at(129, 30), grid));
  EXPECT_TRUE(near(d.at(144, 30), look.background));
  EXPECT_TRUE(near(d.at(56, 30), look.background));
}

TEST(TablePreview, BlankTableShowsItsGlyph) {
  for (const Look& look : kLooks) {
    // Spaces, tabs and empty strings, in header and row alike, count as no content.
    ThumbTable blank{{" ", ""}, {{"", "\t"}}};
    const std::uint32_t mark = over(look.mark, look.background);
    Decoded d = decode(*render_table_thumbnail(blank, look.dark));
    EXPECT_TRUE(near(d.at(166, 43), mark));   // the glyph's middle bar
    EXPECT_TRUE(near(d.at(172, 50), mark));   // its upright
    EXPECT_TRUE(near(d.at(100, 83), look.background));

    // A single visible character in one cell is enough to remove the glyph.
    blank.rows[0][1] = "x";
    d = decode(*render_table_thumbnail(blank, look.dark));
    EXPECT_TRUE(near(d.at(166, 43), look.background));
    EXPECT_TRUE(near(d.at(172, 50), look.background));
  }
  // No cells at all is blank too: one empty row.
  const Decoded d = decode(*render_table_thumbnail(ThumbTable{}, false));
  // With one row instead of two the glyph sits 24 pixels higher, so its middle bar moves from 43
  // to 19.
  EXPECT_TRUE(near(d.at(166, 19), over(kLooks[0].mark, 0xFFFFFFFF)));
}

TEST(TablePreview, CellText) {
  EXPECT_EQ(wrenwin::first_line_trimmed("  Total\nsum"), "Total");
  EXPECT_EQ(wrenwin::first_line_trimmed("\t x \t"), "x");
  // The text is cut at the first newline before trimming, so a leading newline gives an empty
  // result, not the second line.
  EXPECT_EQ(wrenwin::first_line_trimmed("\nafter"), "");

  wren::gfx::Font font(wrenwin::thumbnail_typeface(false), 9);
  font.subpixel = true;
  EXPECT_EQ(wrenwin::fit_text_with_ellipsis("Day", font, 100), "Day");
  // Two-byte letters: the cut never falls inside one.
  const std::string text = "\xC3\xA9t\xC3\xA9 \xC3\xA0 \xC3\xA9t\xC3\xA9 \xC3\xA0 \xC3\xA9t\xC3\xA9";
  // One of three columns of the 88-unit width, less 6 units: about 23.3.
  const float room = 88.0f / 3 - 6;
  const std::string fitted = wrenwin::fit_text_with_ellipsis(text, font, room);
  // At least one byte must remain before the three-byte ellipsis; this also keeps the substr calls
  // below in range.
  ASSERT_GE(fitted.size(), 4u);
  EXPECT_EQ(fitted.substr(fitted.size() - 3), "\xE2\x80\xA6");
  const std::string kept = fitted.substr(0, fitted.size() - 3);
  EXPECT_EQ(text.compare(0, kept.size(), kept), 0);
  // UTF-8 continuation bytes have the form 10xxxxxx, so the first byte dropped must not be one.
  EXPECT_NE(static_cast<unsigned char>(text[kept.size()]) & 0xC0, 0x80);
  EXPECT_LE(font.measure_text(fitted), room);
  // The next longer cut would not fit.
  std::size_t next = kept.size() + 1;
  while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
  // Proves the cut is the longest possible. If 3 bytes were kept, next would move from 4 to 5 to
  // take in the whole two-byte letter.
  EXPECT_GT(font.measure_text(text.substr(0, next) + "\xE2\x80\xA6"), room);
  // A single character that does not fit gives nothing.
  EXPECT_EQ(wrenwin::fit_text_with_ellipsis("\xE6\xBC\xA2", font, 1), "");
}

TEST(TablePreview, BoldHeaderTypeface) {
  const auto regular = wrenwin::thumbnail_typeface(false);
  const auto bold = wrenwin::thumbnail_typeface(true);
  // Both must exist before they are compared, as the inequality would also hold if just one were
  // null.
  ASSERT_TRUE(regular);
  ASSERT_TRUE(bold);
  EXPECT_NE(regular, bold);
  EXPECT_EQ(wrenwin::thumbnail_typeface(true), bold);  // made once
}

}  // namespace
