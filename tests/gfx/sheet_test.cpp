// A sheet of every primitive, checked by pixel samples on an image surface and written as a
// PDF that outside readers check.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gfx/canvas.hpp"
#include "foundation/image_codec.hpp"
#include "gfx/pdf.hpp"
#include "pixels.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace wren::gfx;
using wren::testing::ink;
using wren::testing::near_color;
using wren::testing::pixel;

// All are opaque, so their premultiplied and straight forms are equal and pixel() can be compared
// with them directly.
constexpr Color kWhite = 0xFFFFFFFF, kRed = 0xFFFF0000, kBlue = 0xFF0000FF,
                kGreen = 0xFF00FF00, kBlack = 0xFF000000;

// 1-pixel white columns every 10 pixels on black.
std::shared_ptr<const Image> stripes() {
  std::vector<std::uint32_t> px(200 * 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 200; ++x) px[y * 200 + x] = x % 10 == 0 ? kWhite : kBlack;
  return Image::from_bgra(px.data(), 200, 20, 800, AlphaType::premul);
}

// An icon: opaque left half, transparent right half.
std::shared_ptr<const Image> icon() {
  std::vector<std::uint32_t> px(16 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) px[y * 16 + x] = x < 8 ? kBlack : 0;
  return Image::from_bgra(px.data(), 16, 16, 64, AlphaType::premul);
}

// Draws the same sheet for the image tests and for the PDF's first page. The pixel checks below
// depend on these coordinates, and each save or layer needs its restore, since the test expects a
// save count of 0.
void draw_sheet(Canvas& c) {
  c.clear(kWhite);

  // (10..50): a non-anti-aliased clip at fractional edges.
  c.save();
  // Without anti-aliasing a pixel is in when its centre is: 10.5 lies past 10.4 and 50.5 before
  // 50.6, so columns and rows 10 to 50 are filled whole.
  c.clip_rect(Rect::ltrb(10.4f, 10.4f, 50.6f, 50.6f), false);
  c.draw_rect(Rect::ltrb(0, 0, 100, 100), Paint(kRed));
  c.restore();

  // (60..100): a layer at alpha 0.5.
  c.save_layer(std::nullopt, 0.5f);
  c.draw_rect(Rect::ltrb(60, 10, 100, 50), Paint(kBlue));
  c.restore();

  // (110..150): a clear stroke inside a bounded layer shows the background.
  c.draw_rect(Rect::ltrb(110, 10, 150, 50), Paint(kGreen));
  // The clear stroke erases only what the layer holds. Drawn without the layer, it would wipe out
  // the green as well. The bounds also keep the 300-pixel black square within 110..150.
  c.save_layer(Rect::ltrb(110, 10, 150, 50), 1);
  c.draw_rect(Rect::ltrb(0, 0, 300, 300), Paint(kBlack));
  Paint eraser = Paint::stroked(kBlack, 6);
  eraser.blend = BlendMode::clear;
  c.draw_line(110, 30, 150, 30, eraser);
  c.restore();

  // (160..176): a tinted icon.
  Paint tint(kBlack);
  // The tint replaces the icon's colour but keeps its alpha: the black half turns blue, the
  // transparent half still shows white.
  tint.tint = kBlue;
  c.draw_image(*icon(), 160, 10, Sampling::nearest, &tint);

  // (200..220, 10..12): stripes shrunk tenfold with mipmaps.
  c.draw_image_rect(*stripes(), std::nullopt, Rect::ltrb(200, 10, 220, 12), Sampling::linear_mipmap);

  // Row two: round rect, oval, circle, line, point, path, blur.
  c.draw_round_rect(Rect::ltrb(10, 60, 50, 100), 10, 10, Paint(kRed));
  c.draw_oval(Rect::ltrb(60, 60, 100, 90), Paint(kGreen));
  c.draw_circle(130, 80, 15, Paint::stroked(kBlue, 4));
  c.draw_line(160, 60, 200, 100, Paint::stroked(kBlack, 3));
  // A point has no length, so the round cap alone gives it a shape: a disc of radius 4 around
  // (215, 80), which ends at y = 84.
  Paint dot = Paint::stroked(kRed, 8);
  dot.cap = StrokeCap::round;
  c.draw_point(215, 80, dot);
  Path tri;
  tri.move_to(230, 100).line_to(250, 60).quad_to(260, 80, 270, 100).close();
  c.draw_path(tri, Paint(kBlue));
  Paint shadow(kBlack);
  shadow.blur_sigma = 3;
  c.draw_rect(Rect::ltrb(290, 70, 320, 90), shadow);

  // Row three: a rotated square, an arc, text.
  c.save();
  // Turned about its own centre (30, 130), the square reaches up 10 × √2, about 14, to y = 116.
  // Unturned it would start at 120, so a green pixel at y = 119 proves the rotation.
  c.rotate(45, 30, 130);
  c.draw_rect(Rect::ltrb(20, 120, 40, 140), Paint(kGreen));
  c.restore();
  Path arc;
  // With y pointing down, a sweep from 0 to 180 degrees runs through the bottom, and closing it
  // gives the half disc below y = 130.
  arc.arc_to(Rect::ltrb(60, 110, 100, 150), 0, 180, true).close();
  c.draw_path(arc, Paint(kRed));
  Font font(FontManager::shared().default_typeface(400, false), 16);
  c.draw_simple_text("Wrenfolio sheet", 110, 140, font, Paint(kBlack));
}

TEST(GfxSheet, EveryPrimitiveLandsWhereDrawn) {
  auto s = Surface::make(340, 160);
  ASSERT_TRUE(s);
  draw_sheet(s->canvas());
  EXPECT_EQ(s->canvas().save_count(), 0);

  for (int x = 5; x < 56; ++x)
    EXPECT_EQ(pixel(*s, x, 30), x >= 10 && x <= 50 ? kRed : kWhite) << "x " << x;
  for (int y = 5; y < 56; ++y)
    EXPECT_EQ(pixel(*s, 30, y), y >= 10 && y <= 50 ? kRed : kWhite) << "y " << y;
  EXPECT_TRUE(near_color(pixel(*s, 80, 30), 0xFF7F7FFF, 2));
  EXPECT_EQ(pixel(*s, 130, 30), kGreen);  // erased: the background shows
  EXPECT_EQ(pixel(*s, 130, 15), kBlack);
  EXPECT_EQ(pixel(*s, 130, 45), kBlack);
  EXPECT_EQ(pixel(*s, 163, 18), kBlue);
  EXPECT_EQ(pixel(*s, 172, 18), kWhite);
  // Each pixel here stands for ten source columns, one of them white: 255 / 10 is about 25. Plain
  // linear sampling would read only the black columns near the middle of each ten and give 0.
  for (int x = 200; x < 220; ++x) {
    int v = pixel(*s, x, 10) >> 16 & 0xFF;
    EXPECT_NEAR(v, 25, 12) << "x " << x;
  }
  EXPECT_EQ(pixel(*s, 30, 80), kRed);
  // The corner's arc has its centre at (20, 70) and radius 10; this pixel's centre is about 12
  // away.
  EXPECT_EQ(pixel(*s, 11, 61), kWhite);  // rounded corner
  EXPECT_EQ(pixel(*s, 80, 75), kGreen);
  EXPECT_EQ(pixel(*s, 61, 61), kWhite);
  // The stroke is 4 wide on a radius of 15, so it covers distances 13 to 17 from the centre.
  EXPECT_EQ(pixel(*s, 145, 80), kBlue);  // on the ring
  EXPECT_EQ(pixel(*s, 130, 80), kWhite);  // inside it
  EXPECT_EQ(pixel(*s, 180, 80), kBlack);
  EXPECT_EQ(pixel(*s, 215, 80), kRed);
  EXPECT_EQ(pixel(*s, 215, 86), kWhite);
  EXPECT_EQ(pixel(*s, 250, 90), kBlue);
  EXPECT_EQ(pixel(*s, 305, 80), kBlack);  // blurred: solid inside,
  int edge = pixel(*s, 290, 80) & 0xFF;   // half at the edge,
  EXPECT_GT(edge, 80);
  EXPECT_LT(edge, 180);
  // Three sigma is 9, so the blur ends at 290 - 9 = 281, just right of this pixel.
  EXPECT_EQ(pixel(*s, 280, 80), kWhite);  // nothing beyond three sigma
  EXPECT_EQ(pixel(*s, 30, 119), kGreen);  // the rotated square's corner
  EXPECT_EQ(pixel(*s, 80, 140), kRed);    // lower half disc
  EXPECT_EQ(pixel(*s, 80, 120), kWhite);
  EXPECT_GT(ink(*s, 110, 120, 240, 145), 0);
}

TEST(GfxSheet, PngKeepsTheSamples) {
  auto s = Surface::make(340, 160);
  draw_sheet(s->canvas());
  std::string png = encode_png(s->pixmap());
  ASSERT_FALSE(png.empty());
  auto back = Surface::make(340, 160);
  int w = 0, h = 0;
  bool alpha = false;
  std::vector<std::uint8_t> px;
  ASSERT_TRUE(wren::decode_image(png, w, h, px, alpha));
  // The points include the half-transparent layer, the averaged stripes and the blurred edge,
  // where a lossy encoding would show first.
  for (auto [x, y] : {std::pair{30, 30}, {80, 30}, {130, 30}, {163, 18}, {205, 10}, {290, 80}}) {
    std::uint32_t v;
    std::memcpy(&v, &px[(y * w + x) * 4], 4);
    EXPECT_EQ(v, pixel(*s, x, y)) << x << "," << y;
  }
}

// Returns what the command prints, or an empty string if it can't be started. The exit status is
// dropped, so callers judge by the text and add 2>&1 to see error messages too.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The date is passed in so that two calls can give equal bytes. The second page differs in size
// and font weight, and a page that can't begin gives an empty string.
std::string sheet_pdf(std::optional<std::time_t> date) {
  PdfDocument doc({"Primitive sheet \xC3\xA9t\xC3\xA9", "Wrenfolio", "Wrenfolio", date});
  Canvas* page = doc.begin_page(340, 160);
  if (!page) return {};
  draw_sheet(*page);
  doc.end_page();
  page = doc.begin_page(200, 300);
  if (!page) return {};
  Font font(FontManager::shared().default_typeface(700, false), 20);
  page->draw_simple_text("Second page", 20, 40, font, Paint(kBlack));
  return doc.close();
}

TEST(GfxSheet, PdfOfTwoPagesReadsBackWithItsMetadata) {
  std::string pdf = sheet_pdf(1767225600);  // 2026-01-01
  ASSERT_FALSE(pdf.empty());
  EXPECT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
  EXPECT_EQ(sheet_pdf(1767225600), pdf);  // same input, same bytes

  wren::testing::TempFolder dir;
  std::string path = (dir.path() / "sheet.pdf").string();
  // The temporary stream closes at the end of this statement, so the file is complete before
  // pdfinfo opens it.
  std::ofstream(path, std::ios::binary) << pdf;
  std::string info = run("pdfinfo '" + path + "' 2>&1");
  EXPECT_NE(info.find("Title:           Primitive sheet \xC3\xA9t\xC3\xA9\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Creator:         Wrenfolio\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Producer:        Wrenfolio\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  EXPECT_EQ(info.find("Syntax Error"), std::string::npos) << info;
  EXPECT_NE(info.find("CreationDate:    Thu Jan  1 00:00:00 2026 UTC"), std::string::npos) << info;
  std::string text = run("pdftotext '" + path + "' - 2>&1");
  EXPECT_NE(text.find("Wrenfolio sheet"), std::string::npos) << text;
  EXPECT_NE(text.find("Second page"), std::string::npos) << text;
  // Given a page range, pdfinfo lists the size page by page, which shows that page two kept its
  // own.
  std::string sizes = run("pdfinfo -f 1 -l 2 '" + path + "' 2>&1");
  EXPECT_NE(sizes.find("Page    2 size:  200 x 300 pts"), std::string::npos) << sizes;
}

TEST(GfxPdf, FailuresGiveNoBytes) {
  PdfDocument none({"t", "c", "p", std::nullopt});
  // Sizes that are no page: cairo would take them and write a box readers misread.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN compares false with everything, so a check such as w <= 0 would let it pass; it is tried
  // as width and as height.
  for (auto [w, h] : {std::pair{0.0f, 842.0f}, {-5.0f, 842.0f}, {nan, 842.0f}, {595.0f, inf},
                      {inf, 842.0f}, {595.0f, nan}})
    EXPECT_EQ(none.begin_page(w, h), nullptr) << w << " x " << h;
  EXPECT_TRUE(none.close().empty());  // no page
  EXPECT_EQ(none.begin_page(100, 100), nullptr);  // closed

  // The trailer names object 2 as the Info dictionary, but only object 1 exists, so its Producer
  // must not be taken instead.
  std::string fake = "%PDF-1.5\n1 0 obj\n<< /Producer (x) >>\nendobj\ntrailer << /Info 2 0 R >>";
  EXPECT_FALSE(replace_pdf_producer(fake, "Wrenfolio"));  // no such object
  std::string small = "%PDF\n2 0 obj\n<< /Producer (cairo (1)) >>\nendobj\ntrailer << /Info 2 0 R >>";
  std::string before = small;
  // A PDF locates its objects by byte offset, so the replacement must fit in the old string's
  // space, and a refusal leaves the text untouched.
  EXPECT_FALSE(replace_pdf_producer(small, "A much longer producer"));  // would move bytes
  EXPECT_EQ(small, before);
  EXPECT_TRUE(replace_pdf_producer(small, "W(x)"));
  EXPECT_EQ(small.size(), before.size());
  // The old string takes 11 bytes with its parentheses and the escaped new one 8, so three spaces
  // fill the gap beside the one already there.
  EXPECT_NE(small.find("/Producer (W\\(x\\))    >>"), std::string::npos) << small;
}

}  // namespace
