/*
 * Exercises decoding, fitting, measuring and PNG encoding on pictures that are mostly built in
 * memory, so the expected pixels are known in advance. Most tests go through decode, which gathers
 * the results of one call in a Decoded, and then sample colours from it: exactly for lossless
 * formats, through near for lossy ones. Failures are compared by their full message, and sizes and
 * pixels must come back cleared. The HEIF test changes two process-wide settings, the loader's
 * disabled flag and the interface language, and restores both before it checks anything.
 */
#include "foundation/image_codec.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "foundation/localisation.hpp"
#include "support/images.hpp"
#include "support/temp_folder.hpp"

namespace wren {
namespace {

using namespace wren::testing;

// The result of one decoder call. The sizes start at -1, so a test that expects 0 after a failure
// proves that the decoder wrote it.
struct Decoded {
  bool ok = false;
  std::int32_t width = -1;
  std::int32_t height = -1;
  std::vector<std::uint8_t> pixels;
  bool has_alpha = false;
  std::string error;

  // 0xRRGGBB of the pixel at (x, y).
  std::uint32_t rgb(int x, int y) const {
    // Rows are packed without padding, four bytes a pixel in the order B, G, R, A: in an image 4
    // wide, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36.
    const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
  }
};

Decoded decode(std::string_view bytes, std::int32_t max_w = 0, std::int32_t max_h = 0) {
  Decoded d;
  // One nonzero maximum is enough to choose the fitting call; only 0 and 0 together take the plain
  // one.
  d.ok = max_w || max_h ? decode_image_fit(bytes, max_w, max_h, d.width, d.height, d.pixels,
                                           d.has_alpha, &d.error)
                        : decode_image(bytes, d.width, d.height, d.pixels, d.has_alpha, &d.error);
  return d;
}

// Packed BGRA of width × height in which every pixel differs from its neighbours.
std::vector<std::uint8_t> pattern(int width, int height) {
  // Each channel moves by 4 * 7 + 1 = 29 from one pixel to the next, modulo 256. Alpha varies as
  // well, starting at 21, so a round trip would show any loss from multiplying colours by alpha.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + i / 4);
  return px;
}

std::string png_of(int width, int height) {
  std::string out;
  EXPECT_TRUE(encode_png(pattern(width, height), width, height, out));
  return out;
}

// Compares channel by channel with a tolerance of 24, enough for JPEG losses, while kRed and kBlue
// lie 192 apart in red and in blue. Alpha is ignored.
bool near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > 24)
      return false;
  return true;
}

constexpr std::uint32_t kRed = 0xE02020, kBlue = 0x2020E0;

TEST(ImageCodec, TurnsJpegUprightByItsOrientation) {
  // 64 × 32 with the top-left quadrant red: where that quadrant lands shows the turn.
  GdkPixbuf* pixbuf =
      make_pixbuf(64, 32, [](int x, int y) { return x < 32 && y < 16 ? kRed : kBlue; });
  std::string jpeg = save_pixbuf(pixbuf, "jpeg");
  g_object_unref(pixbuf);
  enum Corner { tl, tr, bl, br };
  // Indexed by the orientation tag, with slot 0 as filler. Tags 1 and 5 both leave the quadrant at
  // the top left; the swapped sides tell them apart.
  const Corner expected[9] = {tl, tl, tr, br, bl, tl, tr, br, bl};
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    Decoded d = decode(with_orientation(jpeg, orientation));
    ASSERT_TRUE(d.ok) << d.error;
    bool turned = orientation >= 5;
    EXPECT_EQ(d.width, turned ? 32 : 64);
    EXPECT_EQ(d.height, turned ? 64 : 32);
    // Samples the middle of each quadrant, such as x 16 and 48 in a width of 64, away from the
    // borders where JPEG blends the two colours.
    int qx = d.width / 4, qy = d.height / 4;
    int left = qx, right = 3 * qx, top = qy, bottom = 3 * qy;
    Corner c = expected[orientation];
    int rx = (c == tr || c == br) ? right : left, ry = (c == bl || c == br) ? bottom : top;
    EXPECT_TRUE(near(d.rgb(rx, ry), kRed)) << std::hex << d.rgb(rx, ry);
    // The other column and the other row; combined with the red point they give the three
    // remaining quadrants, which must all be blue.
    int ox = rx == left ? right : left, oy = ry == top ? bottom : top;
    EXPECT_TRUE(near(d.rgb(ox, oy), kBlue));
    EXPECT_TRUE(near(d.rgb(rx, oy), kBlue));
    EXPECT_TRUE(near(d.rgb(ox, ry), kBlue));
    EXPECT_FALSE(d.has_alpha);
  }
}

TEST(ImageCodec, TurnsTiffUprightByItsOrientation) {
  // Stored R G / B W. The TIFF loader applies part of the orientation itself; the rest is
  // turned here, never the whole tag a second time.
  const std::uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  auto stored = [&](int x, int y) { return colours[y * 2 + x]; };
  // The upright pixels, top row first, for tags 1 to 8.
  const char* const upright[9] = {"",     "RGBW", "GRWB", "WBGR", "BWRG",
                                  "RBGW", "BRWG", "WGBR", "GWRB"};
  // TIFF pixels come back exact here, so a colour that is slightly off turns into '?' and fails
  // the comparison.
  auto letter = [](std::uint32_t rgb) {
    switch (rgb) {
      case 0xFF0000: return 'R';
      case 0x00FF00: return 'G';
      case 0x0000FF: return 'B';
      case 0xFFFFFF: return 'W';
      default: return '?';
    }
  };
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const std::string tiff = tiff_image(2, 2, orientation, stored);
    Decoded d = decode(tiff);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.width, 2);
    ASSERT_EQ(d.height, 2);
    // Read row by row: tag 6 turns the stored R G / B W clockwise into B R / W G, hence "BRWG".
    std::string seen;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) seen += letter(d.rgb(x, y));
    EXPECT_EQ(seen, upright[orientation]);
    // Converting to PNG keeps the upright pixels.
    std::string png;
    ASSERT_TRUE(image_to_png(tiff, png));
    EXPECT_EQ(decode(png).pixels, d.pixels);
  }
}

TEST(ImageCodec, TurnedTiffReportsItsUprightSize) {
  // Stored 40 × 20 with the top-left quadrant red; fitting into 10 × 40 quarters an unturned
  // image and halves a turned one. The red quadrant lands where the orientation puts it.
  const std::string corner[9] = {"", "tl", "tr", "br", "bl", "tl", "tr", "br", "bl"};
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const bool turned = orientation >= 5;
    const std::string tiff = tiff_image(40, 20, orientation, [](int x, int y) {
      return x < 20 && y < 10 ? kRed : kBlue;
    });
    Decoded full = decode(tiff);
    ASSERT_TRUE(full.ok) << full.error;
    EXPECT_EQ(full.width, turned ? 20 : 40);
    EXPECT_EQ(full.height, turned ? 40 : 20);
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(image_size(tiff, w, h));
    EXPECT_EQ(w, full.width);
    EXPECT_EQ(h, full.height);
    // The fit has to use the upright size. Worked out from the stored 40 × 20 it would give 10 ×
    // 5, and turning that afterwards 5 × 10 instead of 10 × 20.
    Decoded fitted = decode(tiff, 10, 40);
    ASSERT_TRUE(fitted.ok) << fitted.error;
    EXPECT_EQ(fitted.width, 10);
    EXPECT_EQ(fitted.height, turned ? 20 : 5);
    for (const Decoded* d : {&full, &fitted}) {
      // The first letter of the entry picks the row and the second the column. The outermost pixel
      // there must be red and the diagonally opposite one blue.
      const int x = corner[orientation][1] == 'l' ? 0 : d->width - 1;
      const int y = corner[orientation][0] == 't' ? 0 : d->height - 1;
      EXPECT_TRUE(near(d->rgb(x, y), kRed)) << d->width << "x" << d->height;
      EXPECT_TRUE(near(d->rgb(d->width - 1 - x, d->height - 1 - y), kBlue));
    }
  }
}

TEST(ImageCodec, SizeProbeReportsTheUprightSize) {
  std::string jpeg = with_orientation(solid_image(400, 300, "jpeg"), 6);
  Decoded d = decode(jpeg);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.width, 300);
  EXPECT_EQ(d.height, 400);
  std::int32_t w = 0, h = 0;
  ASSERT_TRUE(image_size(jpeg, w, h));
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 400);
  ASSERT_TRUE(image_size(png_of(7, 5), w, h));
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 5);
  // The variables still hold 7 and 5 from the call before, so the zeros below show that a failed
  // probe clears them.
  EXPECT_FALSE(image_size("not an image at all", w, h));
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_FALSE(image_size("", w, h));
}

TEST(ImageCodec, FitsWithinTheMaximaWithoutEnlarging) {
  struct Case {
    int w, h, max_w, max_h, want_w, want_h;
  } cases[] = {
      {4000, 1000, 1000, 1000, 1000, 250},
      {10000, 1, 100, 100, 100, 1},  // never 0
      {500, 500, 1000, 1000, 500, 500},
      {500, 400, 0, 100, 500, 400},  // a maximum of 0: no fitting
      {300, 900, 1000, 300, 100, 300},
  };
  // The smaller of the two ratios decides: 300 × 900 in 1000 × 300 scales by 1/3 to 100 × 300. For
  // 10000 × 1 in 100 × 100 the height would come to 0.01 and is held at 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " in " << c.max_w << "x" << c.max_h);
    std::string png;
    ASSERT_TRUE(
        encode_png(std::vector<std::uint8_t>(std::size_t(c.w) * c.h * 4, 0x80), c.w, c.h, png));
    Decoded d;
    d.ok =
        decode_image_fit(png, c.max_w, c.max_h, d.width, d.height, d.pixels, d.has_alpha, &d.error);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, c.want_w);
    EXPECT_EQ(d.height, c.want_h);
    EXPECT_EQ(d.pixels.size(), std::size_t(c.want_w) * c.want_h * 4);
  }
}

TEST(ImageCodec, FitsTheTurnedImage) {
  // Stored 400 × 300, upright 300 × 400; fitting into 150 × 400 halves the upright image.
  std::string jpeg = with_orientation(solid_image(400, 300, "jpeg"), 6);
  Decoded d = decode(jpeg, 150, 400);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.width, 150);
  EXPECT_EQ(d.height, 200);
}

TEST(ImageCodec, RefusesOversizedImagesBeforeAllocating) {
  // The header alone declares 10^10 pixels; no image data follows.
  std::string png = png_header(100000, 100000) + png_chunk("IDAT", "x") + png_chunk("IEND", "");
  // Both the plain and the fitting path must refuse from the header: at four bytes a pixel the
  // full bitmap would take 40 GB, even if only 100 × 100 were wanted.
  for (auto [max_w, max_h] : {std::pair{0, 0}, std::pair{100, 100}}) {
    Decoded d = decode(png, max_w, max_h);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, "image too large");
    EXPECT_EQ(d.width, 0);
    EXPECT_TRUE(d.pixels.empty());
  }
  // Measuring decodes nothing, so the size is still reported.
  std::int32_t w = 0, h = 0;
  ASSERT_TRUE(image_size(png, w, h));
  EXPECT_EQ(w, 100000);
  EXPECT_EQ(h, 100000);
}

TEST(ImageCodec, DecodesEveryAcceptedFormat) {
  for (const char* type : {"png", "jpeg", "tiff", "bmp", "ico", "webp"}) {
    SCOPED_TRACE(type);
    Decoded d = decode(solid_image(16, 12, type, 0x2040C0));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, 16);
    EXPECT_EQ(d.height, 12);
    EXPECT_TRUE(near(d.rgb(8, 6), 0x2040C0)) << std::hex << d.rgb(8, 6);
  }
  // A 4 × 3 animation, coded without compression: frame 0 a red 2 × 2 square at (1, 1) on
  // the empty canvas, frame 1 all blue.
  static const unsigned char gif[] = {
      71,  73, 70, 56, 57, 97,  4,   0,  3,  0,   129, 0,  0,   255, 0,  0,  0,  0,  255, 0,
      255, 0,  0,  0,  0,  33,  255, 11, 78, 69,  84,  83, 67,  65,  80, 69, 50, 46, 48,  3,
      1,   0,  0,  0,  33, 249, 4,   0,  10, 0,   0,   0,  44,  1,   0,  1,  0,  2,  0,   2,
      0,   0,  2,  3,  4,  8,   20,  0,  33, 249, 4,   0,  10,  0,   0,  0,  44, 0,  0,   0,
      0,   4,  0,  3,  0,  0,   2,   8,  76, 152, 48,  97, 194, 132, 73, 1,  0,  59};
  // The length is passed explicitly because the data contains zero bytes.
  Decoded d = decode(std::string_view(reinterpret_cast<const char*>(gif), sizeof gif));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.width, 4);
  EXPECT_EQ(d.height, 3);
  // Red here means that the first frame was decoded, since the second paints the whole canvas
  // blue.
  EXPECT_EQ(d.rgb(2, 2), 0xFF0000u);
  EXPECT_EQ(d.pixels[3], 0);  // outside the frame: transparent
}

TEST(ImageCodec, FailuresNameTheirStep) {
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"", "empty image"},
      {"\x13\x37random bytes that are no image", "image decoder failed (0x00000001)"},
      // An SVG is never decoded: it stays a file.
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>",
       "image decoder failed (0x00000001)"},
      // A HEIF signature whose body the installed loader rejects.
      {std::string("\0\0\0\x18"
                   "ftypheic\0\0\0\0mif1heic",
                   24) +
           "garbage",
       "image decoder failed (0x00000003)"},
      // Truncated: rows that never arrived must not pass as pixels (bitmaps run bottom-up).
      {png_of(20, 20).substr(0, 60), "image decoder failed (0x00000003)"},
      {solid_image(40, 40, "bmp").substr(0, 3000), "image decoder failed (0x00000003)"},
  };
  // The PNG cut at 60 bytes keeps its 33 bytes of signature and header, so it is recognised and
  // fails only on the missing rows. Bytes that no loader claims end in code 1 instead of 3.
  for (const Case& c : cases) {
    for (int max : {0, 10}) {  // fitting included
      SCOPED_TRACE(c.error + " fitting into " + std::to_string(max));
      Decoded d = decode(c.bytes, max, max);
      EXPECT_FALSE(d.ok);
      EXPECT_EQ(d.error, c.error);
      EXPECT_EQ(d.width, 0);
      EXPECT_EQ(d.height, 0);
      EXPECT_TRUE(d.pixels.empty());
    }
  }
  // Without an error text the call still fails quietly.
  std::int32_t w, h;
  std::vector<std::uint8_t> px;
  bool alpha;
  EXPECT_FALSE(decode_image("junk", w, h, px, alpha));
}

// GdkPixbuf's HEIF loader, or null when it is not installed.
GdkPixbufFormat* heif_loader() {
  // The list and the MIME arrays belong to the caller and are freed here. The formats themselves
  // belong to GdkPixbuf, so the returned pointer stays valid after the list is gone.
  GdkPixbufFormat* heif = nullptr;
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* f = formats; f; f = f->next) {
    gchar** mimes = gdk_pixbuf_format_get_mime_types(static_cast<GdkPixbufFormat*>(f->data));
    for (gchar** m = mimes; *m; ++m)
      if (std::string(*m) == "image/heif") heif = static_cast<GdkPixbufFormat*>(f->data);
    g_strfreev(mimes);
  }
  g_slist_free(formats);
  return heif;
}

TEST(ImageCodec, HeifWithoutLoaderGivesTheNoCodecMessage) {
  GdkPixbufFormat* heif = heif_loader();
  // The length is given because the text starts with zero bytes; 24 is also the 0x18 that the box
  // declares as its size. The literal breaks after \x18 because the f of "ftyp" would be read as
  // another hex digit.
  const std::string heic(
      "\0\0\0\x18"
      "ftypheic\0\0\0\0mif1heic",
      24);
  // Hides an installed loader, so the message can be tested on any machine. It must be enabled
  // again afterwards, or DecodesARealHeif would skip itself.
  if (heif) gdk_pixbuf_format_set_disabled(heif, TRUE);
  Decoded d = decode(heic);
  set_ui_language("de");
  Decoded translated = decode(heic);
  set_ui_language("en");
  if (heif) gdk_pixbuf_format_set_disabled(heif, FALSE);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.error,
            "image decoder: no system codec for this image (for HEIC, install the HEIF image "
            "loader from the distribution's packages)");
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test.
  EXPECT_EQ(translated.error.rfind("image decoder: kein System-Codec", 0), 0u) << translated.error;
}

TEST(ImageCodec, DecodesARealHeif) {
  if (!heif_loader()) GTEST_SKIP() << "no HEIF loader installed";
  // 64 × 48, left half red, right half blue (see data/README.md).
  Decoded d = decode(read_bytes("data/halves.heic"));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.width, 64);
  EXPECT_EQ(d.height, 48);
  EXPECT_FALSE(d.has_alpha);
  EXPECT_TRUE(near(d.rgb(8, 24), kRed)) << std::hex << d.rgb(8, 24);
  EXPECT_TRUE(near(d.rgb(56, 24), kBlue)) << std::hex << d.rgb(56, 24);
}

// A colour for every pixel of an icon entry, different per entry size.
std::uint32_t icon_paint(int size, int x, int y) {
  // Pixel (8, 4) of the 16-pixel entry is 0x7F3F10: 8 * 255 / 16 = 127, 4 * 255 / 16 = 63, and the
  // size itself, 16. Pixels taken from an entry of another size therefore do not match.
  return static_cast<std::uint32_t>((x * 255 / size) << 16 | (y * 255 / size) << 8 | size);
}

IconEntry bitmap_entry(int size) {
  return bitmap_icon_entry(size, size, [=](int x, int y) { return icon_paint(size, x, y); });
}

IconEntry png_entry(int size) {
  return png_icon_entry(size, size, [=](int x, int y) { return icon_paint(size, x, y); });
}

// Every pixel of `d` is that of the opaque entry of `size`.
void expect_icon_entry(const Decoded& d, int size) {
  // An ASSERT in a helper leaves only the helper; the calling test goes on with its remaining
  // checks.
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.width, size);
  ASSERT_EQ(d.height, size);
  // Mismatches are counted, so a wrong image gives one failure instead of one for each pixel.
  int wrong = 0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      if (d.rgb(x, y) != icon_paint(size, x, y) || d.pixels[(y * size + x) * 4 + 3] != 0xFF)
        ++wrong;
  EXPECT_EQ(wrong, 0);
}

TEST(ImageCodec, DecodesTheFirstEntryOfAnIcon) {
  struct Case {
    const char* name;
    std::vector<IconEntry> entries;
    int size;  // of the first entry
  } const cases[] = {
      {"bitmaps, then a PNG", {bitmap_entry(16), bitmap_entry(32), bitmap_entry(48), png_entry(256)},
       16},
      {"a PNG, then bitmaps", {png_entry(256), bitmap_entry(16), bitmap_entry(32), bitmap_entry(48)},
       256},
      {"a PNG alone", {png_entry(24)}, 24},
      {"a bitmap alone", {bitmap_entry(32)}, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string icon = icon_file(c.entries);
    // The first entry wins whatever its size: 16 is chosen although a 256-pixel PNG follows. The
    // size probe below has to agree with the decoder.
    expect_icon_entry(decode(icon), c.size);
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(image_size(icon, w, h));
    EXPECT_EQ(w, c.size);
    EXPECT_EQ(h, c.size);
    // Fitting scales the same entry.
    Decoded fitted = decode(icon, 8, 8);
    ASSERT_TRUE(fitted.ok) << fitted.error;
    EXPECT_EQ(fitted.width, 8);
    EXPECT_EQ(fitted.height, 8);
  }
}

TEST(ImageCodec, RefusesAnIconWhoseFirstEntryIsDamaged) {
  const std::string good = icon_file({png_entry(24), bitmap_entry(16)});
  // Returns a copy of the good icon with four bytes replaced, lowest byte first as the format
  // stores its numbers.
  auto with_field = [&](std::size_t at, std::uint32_t value) {
    std::string icon = good;
    for (int i = 0; i < 4; ++i) icon[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
    return icon;
  };
  IconEntry cut_png = png_entry(24);
  cut_png.data.resize(60);  // rows missing: refused as any truncated PNG is
  // The directory is 6 bytes plus 16 for each entry, so two entries need 38 and a cut at 20 ends
  // inside the first. The entry count sits at bytes 4 and 5, and a PNG signature takes 8 bytes,
  // one more than the 7 declared here.
  struct Case {
    const char* name;
    std::string bytes;
  } const cases[] = {
      // Entry 0's data is sized at offset 14 and placed at offset 18.
      {"data running past the end", with_field(14, static_cast<std::uint32_t>(good.size()))},
      {"data of four gigabytes", with_field(14, 0xFFFFFFF0)},
      {"data shorter than a signature", with_field(14, 7)},
      {"data placed past the end", with_field(18, static_cast<std::uint32_t>(good.size()) - 8)},
      {"no entries", good.substr(0, 4) + std::string(2, '\0') + good.substr(6)},
      {"directory cut short", good.substr(0, 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode(c.bytes);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, "image decoder failed (0x00000003)");
    EXPECT_TRUE(d.pixels.empty());
    std::int32_t w = -1, h = -1;
    EXPECT_FALSE(image_size(c.bytes, w, h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
  }
  // A PNG entry whose rows are missing fails as any truncated PNG does; its header still
  // gives the size.
  const std::string truncated = icon_file({cut_png, bitmap_entry(16)});
  Decoded d = decode(truncated);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.error, "image decoder failed (0x00000003)");
  std::int32_t w = 0, h = 0;
  EXPECT_TRUE(image_size(truncated, w, h));
  EXPECT_EQ(w, 24);
}

TEST(ImageCodec, HasAlphaOnlyWhereThePixelsCarryIt) {
  // The PNG colour types are 0 for grey, 2 for RGB and 6 for RGBA; only the last stores an alpha
  // channel.
  struct Case {
    int colour_type;
    bool has_alpha;
  } const cases[] = {{0, false}, {2, false}, {6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour_type);
    Decoded d = decode(png_image(6, 4, c.colour_type, [](int x, int) { return x * 40; }));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.has_alpha, c.has_alpha);
    // The last column is x = 5, painted 5 * 40 = 200.
    EXPECT_EQ(d.rgb(5, 3) & 0xFF, 200u);
  }
}

// The colour type sits at byte 25 of a PNG: 8 for the signature, 8 for the chunk's length and
// type, 4 each for width and height, and 1 for the bit depth.
TEST(ImageCodec, PngRoundTripKeepsEveryPixel) {
  std::vector<std::uint8_t> px = pattern(13, 7);
  std::string png;
  std::string error;
  ASSERT_TRUE(encode_png(px, 13, 7, png, &error)) << error;
  // RGBA, without a density chunk.
  EXPECT_EQ(png[25], 6);
  EXPECT_EQ(png.find("pHYs"), std::string::npos);
  Decoded d = decode(png);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(d.has_alpha);
  // Exact equality, partly transparent pixels included: colours must pass through without being
  // multiplied by alpha and divided again.
  EXPECT_EQ(d.pixels, px);

  std::string again;
  ASSERT_TRUE(image_to_png(png, again));
  EXPECT_EQ(decode(again).pixels, px);
  // A failed conversion reports the decoder's own message, since encoding is never reached.
  EXPECT_FALSE(image_to_png("junk", again, &error));
  EXPECT_EQ(error, "image decoder failed (0x00000001)");
}

TEST(ImageCodec, EncodedPngPassesAnOutsideChecker) {
  if (std::system("command -v pngcheck >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pngcheck";
  TempFolder dir;
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // pngcheck opens it.
  std::ofstream(dir / "a.png", std::ios::binary) << png_of(64, 48);
  std::string command = "pngcheck -q '" + (dir / "a.png").string() + "' >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(ImageCodec, EncodeRefusesAnEmptyOrShortBitmap) {
  // The old content shows that a refused call empties the output instead of leaving it as it was.
  std::string out = "stale", error;
  EXPECT_FALSE(encode_png(pattern(4, 4), 0, 4, out, &error));
  EXPECT_EQ(error, "empty bitmap");
  EXPECT_TRUE(out.empty());
  std::vector<std::uint8_t> short_buffer = pattern(4, 4);
  // Leaves 63 of the 64 bytes that 4 × 4 pixels need.
  short_buffer.pop_back();
  error.clear();
  EXPECT_FALSE(encode_png(short_buffer, 4, 4, out, &error));
  EXPECT_EQ(error, "empty bitmap");
  // Sizes whose byte count overflows 64 bits are refused, not wrapped.
  EXPECT_FALSE(encode_png(pattern(4, 4), 0x7FFFFFFF, 0x7FFFFFFF, out, &error));
  EXPECT_EQ(error, "empty bitmap");
}

TEST(ImageCodec, EncodeStopsOnceTheOutputPassesItsCap) {
  // Noise hardly compresses, so the output is large enough for the cap to matter. The fixed seed
  // gives the same bytes on each run, and the shift takes the generator's higher bits because its
  // low ones repeat quickly.
  std::vector<std::uint8_t> noise(256 * 256 * 4);
  std::uint32_t state = 12345;
  for (auto& byte : noise) byte = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 16);
  std::string full, capped, error;
  ASSERT_TRUE(encode_png(noise, 256, 256, full));
  // A cap the whole PNG fits under changes nothing; one byte less stops the encoder.
  ASSERT_TRUE(encode_png(noise, 256, 256, capped, &error, full.size()));
  EXPECT_EQ(capped, full);
  EXPECT_FALSE(encode_png(noise, 256, 256, capped, &error, full.size() - 1));
  EXPECT_EQ(error, "PNG encode failed");
  // What was written before the cap was passed is dropped, so no partial PNG reaches the caller.
  EXPECT_TRUE(capped.empty());
}

TEST(ImageCodec, DecodesOnSeveralThreadsAtOnce) {
  const std::string jpeg = with_orientation(solid_image(120, 80, "jpeg"), 6);
  const std::string png = png_of(64, 32);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The lambda refers to locals of the test, which is sound because all threads are joined
    // before those go away. The threads only count in an atomic; the one check comes after the
    // join.
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        Decoded a = decode(jpeg, 40, 40);
        Decoded b = decode(png);
        // The upright JPEG is 80 × 120; fitted into 40 × 40 it scales by 1/3, and 26.67 rounds to
        // 27.
        if (a.ok && a.width == 27 && a.height == 40 && b.ok && b.width == 64) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads with 20 rounds each.
  EXPECT_EQ(good, 80);
}

}  // namespace
}  // namespace wren
