/*
 * Checks that image_orientation reads the EXIF orientation from JPEG bytes or from a bare TIFF
 * block, and answers 1 when it finds no usable value. The inputs are built in memory: exif_tiff
 * makes the TIFF block, jpeg_segment wraps it behind a marker, and jpeg_with frames the segments
 * as a small JPEG.
 */
#include "foundation/image_orientation.hpp"

#include <gtest/gtest.h>

#include "support/images.hpp"

namespace wren {
namespace {

using namespace wren::testing;

const std::string kSoi("\xFF\xD8", 2);
// The explicit length keeps the two zero bytes that end the prefix; building from the literal
// alone would stop at the first of them.
const std::string kExif("Exif\0\0", 6);

std::string jpeg_with(const std::string& segments) {
  return kSoi + segments + jpeg_segment(0xDA, std::string(10, '\0')) + "\xFF\xD9";
}

TEST(ImageOrientation, ReadsTheTagInEveryIntegerType) {
  // Values outside 1 to 8 give 1, among them 0xFFFFFFFA, which is -6 when read as a signed 32-bit
  // number.
  struct Case {
    std::uint16_t type;
    std::uint32_t value;
    bool little;
    int want;
  } cases[] = {
      {3, 6, false, 6}, {3, 8, true, 8},  {4, 5, false, 5}, {9, 3, true, 3},
      {1, 2, false, 2}, {3, 9, false, 1}, {3, 0, true, 1},  {9, 0xFFFFFFFA, false, 1},
      {5, 6, false, 1},  // a RATIONAL is no orientation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " " << c.value << " " << c.little);
    std::string tiff = exif_tiff(c.type, c.value, c.little);
    EXPECT_EQ(image_orientation(jpeg_with(jpeg_segment(0xE1, kExif + tiff))), c.want);
    EXPECT_EQ(image_orientation(tiff), c.want);
  }
}

TEST(ImageOrientation, FindsExifAmongOtherSegments) {
  // This segment has the same marker as EXIF but another prefix, so the search has to look at the
  // payload and go on.
  std::string xmp = jpeg_segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>");
  std::string jfif = jpeg_segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  EXPECT_EQ(image_orientation(jpeg_with(jfif + xmp + jpeg_segment(0xE1, kExif + exif_tiff(3, 7)))),
            7);
  // Fill bytes before a marker are allowed.
  EXPECT_EQ(image_orientation(jpeg_with("\xFF" + jpeg_segment(0xE1, kExif + exif_tiff(3, 4)))), 4);
  // Only segments before the image data count.
  std::string late = kSoi + jpeg_segment(0xDA, "x") + jpeg_segment(0xE1, kExif + exif_tiff(3, 6));
  EXPECT_EQ(image_orientation(late), 1);
  EXPECT_EQ(image_orientation(jpeg_with(jfif)), 1);
}

TEST(ImageOrientation, DamagedDataGivesOne) {
  std::string tiff = exif_tiff(3, 6);
  std::string far_directory = tiff;
  far_directory[7] = '\x7F';  // first directory beyond the end
  std::string many_entries = tiff;
  many_entries[8] = '\xFF';  // 65,000 entries announced, one present
  many_entries[9] = '\xFF';
  many_entries[10] = '\0';  // and the first is not the orientation
  // The cut at 20 bytes keeps 2 of start marker, 4 of segment header, 6 of prefix and 8 of TIFF,
  // so the segment announces more than is there.
  std::string cases[] = {
      "",
      "\xFF\xD8\xFF",
      jpeg_with(jpeg_segment(0xE1, kExif + tiff)).substr(0, 20),  // segment cut short
      kSoi + "\xFF\xE1\x00\x01",                                  // length below 2
      kSoi + "\x00\x00garbage",                                   // no marker
      jpeg_with(jpeg_segment(0xE1, kExif + far_directory)),
      jpeg_with(jpeg_segment(0xE1, kExif + many_entries)),
      jpeg_with(jpeg_segment(0xE1, kExif + "XX*\0")),
      far_directory,
      "\x89PNG\r\n\x1A\n",
  };
  for (const std::string& bytes : cases) EXPECT_EQ(image_orientation(bytes), 1);
}

}  // namespace
}  // namespace wren
