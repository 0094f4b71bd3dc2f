/*
 * Checks that a pixel density can be put into PNG bytes and read back in dots per inch. Images
 * from the encoder go through the writer and are compared at fixed offsets: signature and header
 * chunk fill the first 33 bytes, the new chunk the next 21. The reader also gets hand-built chunk
 * lists with unusual orders, cuts and lengths. One test hands a written file to an outside
 * program.
 */
#include "core/dialect/png_density.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "foundation/image_codec.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace wren::core;

std::string small_png() {
  std::string png;
  EXPECT_TRUE(wren::encode_png(std::vector<std::uint8_t>(8 * 6 * 4, 0x7F), 8, 6, png));
  return png;
}

void put32(std::string& s, std::uint32_t v) {
  // Most significant byte first, as PNG stores its integers: 3780 becomes 00 00 0E C4.
  for (int shift : {24, 16, 8, 0}) s += static_cast<char>(v >> shift & 0xFF);
}

// A chunk with a zero CRC: the reader does not check CRCs.
std::string chunk(const std::string& type, const std::string& data, std::uint32_t length) {
  std::string s;
  // The length is written as given and need not match data, so a case can claim more bytes than it
  // supplies.
  put32(s, length);
  return s + type + data + std::string(4, '\0');
}

std::string phys(std::uint32_t ppm, char unit) {
  std::string data;
  put32(data, ppm);
  put32(data, ppm);
  return chunk("pHYs", data + unit, 9);
}

const std::string kSignature("\x89PNG\r\n\x1A\n", 8);

TEST(PngDensity, WritesThePhysChunkAfterTheHeader) {
  std::string png = small_png();
  std::string out = png_write_dpi(png, 96);
  ASSERT_EQ(out.size(), png.size() + 21);
  EXPECT_EQ(out.substr(0, 33), png.substr(0, 33));
  // 96 / 0.0254 is 3779.5, rounded to 3780 or 0x0EC4 on both axes; the 01 after them sets the unit
  // to the metre. The explicit size is needed because the bytes hold NULs.
  EXPECT_EQ(out.substr(33, 21),
            std::string("\0\0\0\x09pHYs\0\0\x0E\xC4\0\0\x0E\xC4\x01\x95\x2B\x0E\x1B", 21));
  EXPECT_EQ(out.substr(54), png.substr(33));
  EXPECT_EQ(png_read_dpi(out), 96);

  std::string dense = png_write_dpi(png, 144);
  EXPECT_EQ(dense.substr(41, 4), std::string("\0\0\x16\x25", 4));  // 5669 pixels per metre
  EXPECT_EQ(png_read_dpi(dense), 144);
  // The result is still an image.
  std::int32_t w = 0, h = 0;
  EXPECT_TRUE(wren::image_size(dense, w, h));
  EXPECT_EQ(w, 8);
}

TEST(PngDensity, OutsideCheckerAgreesWithTheChunk) {
  if (std::system("command -v pngcheck >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pngcheck";
  wren::testing::TempFolder dir;
  // The temporary stream closes at the end of the statement, so the file is complete before
  // pngcheck opens it.
  std::ofstream(dir / "a.png", std::ios::binary) << png_write_dpi(small_png(), 96);
  std::string command =
      "pngcheck -v '" + (dir / "a.png").string() + "' > '" + (dir / "out.txt").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir / "out.txt");
  std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(report.find("3780x3780 pixels/meter (96 dpi)"), std::string::npos) << report;
}

TEST(PngDensity, WriteLeavesOtherBytesAlone) {
  std::string png = small_png();
  EXPECT_EQ(png_write_dpi(png.substr(0, 32), 96), png.substr(0, 32));
  std::string not_header = png;
  // Byte 12, after 8 of signature and 4 of length, begins the type of the first chunk.
  not_header[12] = 'X';
  EXPECT_EQ(png_write_dpi(not_header, 96), not_header);
  // An existing density chunk stays; the new one comes first and wins.
  std::string twice = png_write_dpi(png_write_dpi(png, 72), 300);
  EXPECT_EQ(twice.size(), png.size() + 42);
  EXPECT_EQ(png_read_dpi(twice), 300);
}

TEST(PngDensity, ReadWalksChunksSafely) {
  const std::string ihdr = chunk("IHDR", std::string(13, '\0'), 13);
  const std::string idat = chunk("IDAT", "xx", 2);
  // The cut case keeps 16 of the 21 pHYs bytes, so the unit byte is gone. In 32-bit arithmetic
  // 0xFFFFFFF4 plus the 12 bytes around the data is 0, and the walk would stay in place.
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::int32_t> want;
  } cases[] = {
      {"after the header", kSignature + ihdr + phys(3780, 1) + idat, 96},
      {"after another chunk", kSignature + ihdr + chunk("gAMA", "abcd", 4) + phys(2835, 1), 72},
      {"unit not metre", kSignature + ihdr + phys(3780, 0) + idat, std::nullopt},
      {"after the image data", kSignature + ihdr + idat + phys(3780, 1), std::nullopt},
      {"too short", kSignature + "\0\0\0\0IHD", std::nullopt},
      {"cut inside pHYs", (kSignature + ihdr + phys(3780, 1)).substr(0, 33 + 16), std::nullopt},
      // Lengths near 2^32 end the walk instead of wrapping the offset.
      {"huge length", kSignature + chunk("tEXt", "", 0xFFFFFFF4) + phys(3780, 1), std::nullopt},
      {"max length", kSignature + chunk("tEXt", "", 0xFFFFFFFF) + phys(3780, 1), std::nullopt},
      {"length past the end", kSignature + chunk("tEXt", "", 40) + phys(3780, 1), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(png_read_dpi(c.bytes), c.want) << c.what;
}

}  // namespace
