#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/image_codec.hpp"
#include "gfx/canvas.hpp"
#include "gfx/image.hpp"
#include "gfx/pdf.hpp"
#include "pixels.hpp"

namespace {

using namespace wren::gfx;
using wren::testing::pixel;

TEST(GfxImage, AlphaConversionsRoundTrip) {
  // One pixel each: opaque orange, half-transparent blue (straight), transparent.
  const std::uint8_t straight[12] = {0x20, 0x80, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80,
                                     0x55, 0x66, 0x77, 0x00};
  auto image = Image::from_bgra(straight, 3, 1, 12, AlphaType::unpremul);
  ASSERT_TRUE(image);
  std::uint8_t out[12];
  ASSERT_TRUE(image->read_pixels(out, 12, AlphaType::premul));
  const std::uint8_t premul[12] = {0x20, 0x80, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x80, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(out, premul, 12));
  ASSERT_TRUE(image->read_pixels(out, 12, AlphaType::unpremul));
  EXPECT_EQ(0, std::memcmp(out, straight, 8));  // the transparent colour is gone for good

  auto opaque = Image::from_bgra(straight, 3, 1, 12, AlphaType::opaque);
  ASSERT_TRUE(opaque->read_pixels(out, 12, AlphaType::premul));
  EXPECT_EQ(out[7], 0xFF);
  EXPECT_EQ(out[4], 0xFF);  // colour kept, alpha forced

  std::vector<std::uint8_t> owned(straight, straight + 12);
  auto adopted = Image::adopt_bgra(std::move(owned), 3, 1, AlphaType::unpremul);
  ASSERT_TRUE(adopted->read_pixels(out, 12, AlphaType::premul));
  EXPECT_EQ(0, std::memcmp(out, premul, 12));
}

TEST(GfxImage, RefusesBadSizesAndShortRows) {
  std::vector<std::uint8_t> px(64);
  EXPECT_FALSE(Image::from_bgra(px.data(), 0, 1, 4, AlphaType::premul));
  EXPECT_FALSE(Image::from_bgra(px.data(), 4, 1, 12, AlphaType::premul));  // rows too short
  EXPECT_FALSE(Image::from_bgra(nullptr, 1, 1, 4, AlphaType::premul));
  EXPECT_FALSE(Image::adopt_bgra(std::vector<std::uint8_t>(15), 2, 2, AlphaType::premul));
  EXPECT_FALSE(Surface::make(0, 10));
  EXPECT_FALSE(Surface::make(10, -1));
  EXPECT_FALSE(Surface::make(40000, 10));
  EXPECT_FALSE(Surface::wrap(px.data(), 4, 4, 14));  // not a multiple of 4
}

// An engine's picture is kept as it came, without a copy, cut to the rows asked for; one
// whose rows lie further apart is copied.
TEST(GfxImage, AdoptsASurfaceWithoutCopyingIt) {
  cairo_surface_t* tall = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 5, 4);
  auto* rows = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(tall));
  for (int i = 0; i < 20; ++i) rows[i] = 0xFF000000u + static_cast<std::uint32_t>(i);
  cairo_surface_mark_dirty(tall);
  auto image = Image::adopt_surface(tall, 3);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 5);
  EXPECT_EQ(image->height(), 3);
  EXPECT_EQ(image->pixels(), rows);
  auto drawn = Surface::make(5, 4);
  drawn->canvas().draw_image(*image, 0, 0, Sampling::nearest);
  EXPECT_EQ(pixel(*drawn, 4, 2), 0xFF00000Eu);
  EXPECT_EQ(pixel(*drawn, 4, 3), 0u);  // the rows cut off are not drawn
  EXPECT_TRUE(image->packed());

  std::vector<std::uint32_t> wide(8 * 2, 0xFF112233);
  cairo_surface_t* spaced = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(wide.data()), CAIRO_FORMAT_ARGB32, 5, 2, 8 * 4);
  auto copy = Image::adopt_surface(spaced, 2);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->pixels(), wide.data());
  EXPECT_EQ(copy->pixels()[9], 0xFF112233u);
  EXPECT_FALSE(Image::adopt_surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 5, 2), 3));
  EXPECT_FALSE(Image::adopt_surface(nullptr, 1));
}

TEST(GfxSurface, StartsZeroedAndWrapsCallerMemory) {
  auto s = Surface::make(7, 5);
  ASSERT_TRUE(s);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(pixel(*s, x, y), 0u);

  std::vector<std::uint32_t> mem(8 * 4, 0x12345678);  // rows of 8 pixels, 6 used
  auto w = Surface::wrap(mem.data(), 6, 4, 32);
  ASSERT_TRUE(w);
  w->canvas().clear(0xFF00FF00);
  w->pixmap();
  EXPECT_EQ(mem[0], 0xFF00FF00u);
  EXPECT_EQ(mem[5], 0xFF00FF00u);
  EXPECT_EQ(mem[6], 0x12345678u);  // the padding is the caller's
  auto snap = w->snapshot();
  w->canvas().clear(0xFFFF0000);
  std::vector<std::uint32_t> copy(6 * 4);
  ASSERT_TRUE(snap->read_pixels(copy.data(), 24, AlphaType::premul));
  EXPECT_EQ(copy[0], 0xFF00FF00u);  // the snapshot kept what it saw
}

TEST(GfxImage, SamplingModesWhenEnlarging) {
  const std::uint32_t quad[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  auto image = Image::from_bgra(quad, 2, 2, 8, AlphaType::premul);
  for (Sampling sampling : {Sampling::nearest, Sampling::linear, Sampling::cubic}) {
    auto s = Surface::make(70, 70);
    s->canvas().scale(1.5f, 1.5f);  // cubic resamples to device pixels itself
    s->canvas().draw_image_rect(*image, std::nullopt, Rect::xywh(0, 0, 40, 40), sampling);
    // Quadrant centres keep their colour; the middle is blended unless sampled nearest.
    EXPECT_TRUE(wren::testing::near_color(pixel(*s, 8, 8), 0xFFFF0000, 8));
    EXPECT_TRUE(wren::testing::near_color(pixel(*s, 52, 52), 0xFFFFFFFF, 8));
    std::uint32_t mid = pixel(*s, 29, 29);
    if (sampling == Sampling::nearest)
      EXPECT_EQ(mid, 0xFFFF0000u);
    else
      EXPECT_FALSE(wren::testing::near_color(mid, 0xFFFF0000, 40));
    EXPECT_EQ(pixel(*s, 64, 64) >> 24, 0u);  // nothing outside the destination
  }
}

TEST(GfxImage, PackedKeepsEveryPixelAndDrawsAsTheOriginal) {
  // A page's picture: rows of one colour, a rule, a row of varied pixels (runs of one, two and
  // many), a translucent pixel.
  const int w = 37, h = 9;
  std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h, 0xFFFFFFFF);
  for (int x = 0; x < w; ++x) px[2 * w + x] = 0xFFCCCCCC;
  for (int x = 0; x < w; ++x) px[5 * w + x] = x % 5 < 2 ? 0xFF000000u + x : 0xFF101010;
  px[7 * w + 3] = 0x80400000;
  auto image = Image::from_bgra(px.data(), w, h, w * 4, AlphaType::premul);
  auto packed = image->packed();
  ASSERT_TRUE(packed);
  EXPECT_TRUE(packed->is_packed());
  EXPECT_EQ(packed->width(), w);
  EXPECT_EQ(packed->height(), h);
  EXPECT_FALSE(packed->pixels());
  EXPECT_FALSE(packed->packed());
  std::vector<std::uint32_t> out(px.size());
  ASSERT_TRUE(packed->read_pixels(out.data(), w * 4, AlphaType::premul));
  EXPECT_EQ(out, px);
  auto unpacked = packed->unpacked();
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(0, std::memcmp(unpacked->pixels(), px.data(), px.size() * 4));
  EXPECT_EQ(image->unpacked(), image);
  EXPECT_NE(packed->unpacked(), packed->unpacked());  // each reading inflates anew
  {
    // A PDF draws a picture across pages from one surface: the last two stay inflated.
    const KeepInflated keep;
    auto first = packed->unpacked();
    EXPECT_EQ(packed->unpacked(), first);
    auto other = image->packed();
    other->unpacked();
    EXPECT_EQ(packed->unpacked(), first);
    auto third = image->packed();
    third->unpacked();
    other->unpacked();
    EXPECT_NE(packed->unpacked(), first);
  }

  // Drawn scaled, the packed picture gives the original's pixels; outside the clip it is
  // not drawn at all.
  auto a = Surface::make(60, 20), b = Surface::make(60, 20);
  a->canvas().draw_image_rect(*image, std::nullopt, Rect::xywh(1, 1, 55, 13), Sampling::linear);
  b->canvas().draw_image_rect(*packed, std::nullopt, Rect::xywh(1, 1, 55, 13), Sampling::linear);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 60; ++x) ASSERT_EQ(pixel(*a, x, y), pixel(*b, x, y)) << x << "," << y;
  b->canvas().clip_rect(Rect::xywh(0, 15, 60, 5), false);
  b->canvas().draw_image_rect(*packed, std::nullopt, Rect::xywh(0, 0, 60, 14), Sampling::linear);
  EXPECT_EQ(pixel(*b, 30, 5), pixel(*a, 30, 5));
}

// A PDF of a picture too big to inflate in one go (runs and literals past the inflation's
// buffer), drawn across two pages: from its packed copy it is the same file as from the
// picture itself, its pixels embedded once.
TEST(GfxImage, APackedPictureAcrossPdfPagesIsThePictureEmbeddedOnce) {
  const int w = 300, h = 400;
  std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h, 0xFFFFFFFF);
  std::uint32_t seed = 7;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      if (y % 40 < 20 && x % 50 < 30) px[static_cast<std::size_t>(y) * w + x] = 0xFF000000 | seed >> 8;
    }
  auto image = Image::from_bgra(px.data(), w, h, w * 4, AlphaType::premul);
  auto packed = image->packed();
  ASSERT_TRUE(packed);
  auto unpacked = packed->unpacked();
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(0, std::memcmp(unpacked->pixels(), px.data(), px.size() * 4));

  auto pdf_of = [&](const Image& picture) {
    PdfDocument doc({"Picture", "Wrenfolio", "Wrenfolio", std::time_t{1000}});
    const KeepInflated keep;
    for (int page = 0; page < 2; ++page) {
      Canvas* canvas = doc.begin_page(200, 150);
      if (!canvas) return std::string();
      canvas->clip_rect(Rect::xywh(10, 10, 180, 130), false);
      canvas->draw_image_rect(picture, std::nullopt, Rect::xywh(10, 10 - page * 130.f, 180, 240),
                              Sampling::linear);
      doc.end_page();
    }
    return doc.close();
  };
  const std::string whole = pdf_of(*image), from_packed = pdf_of(*packed);
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(from_packed, whole);
  std::size_t images = 0;
  for (auto at = whole.find("/Subtype /Image"); at != std::string::npos;
       at = whole.find("/Subtype /Image", at + 1))
    ++images;
  EXPECT_EQ(images, 1u);
}

TEST(GfxEncode, PngIsStraightAlphaAndJpegIs420) {
  auto s = Surface::make(16, 8);
  s->canvas().clear(0x80FF0000);  // half-transparent red
  s->canvas().draw_rect(Rect::xywh(8, 0, 8, 8), Paint(0xFF0000FF));
  std::string png = encode_png(s->pixmap());
  ASSERT_FALSE(png.empty());
  int w = 0, h = 0;
  bool alpha = false;
  std::vector<std::uint8_t> px;
  ASSERT_TRUE(wren::decode_image(png, w, h, px, alpha));
  ASSERT_EQ(w, 16);
  EXPECT_EQ(px[2], 0xFF);  // R at full strength, not premultiplied
  EXPECT_EQ(px[3], 0x80);

  std::string jpeg = encode_jpeg(s->pixmap(), 90);
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
  // The frame header: the luma component samples 2×2 (chroma at quarter resolution).
  std::size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  EXPECT_EQ(static_cast<unsigned char>(jpeg[sof + 9]), 3);     // components
  EXPECT_EQ(static_cast<unsigned char>(jpeg[sof + 11]), 0x22);  // Y: H = V = 2
  ASSERT_TRUE(wren::decode_image(jpeg, w, h, px, alpha));
  EXPECT_EQ(w, 16);
  EXPECT_GT(px[(4 * 16 + 12) * 4 + 0], 200);  // blue stays blue

  EXPECT_TRUE(encode_png(Pixmap{}).empty());
  EXPECT_TRUE(encode_jpeg(Pixmap{}, 90).empty());
}

}  // namespace
