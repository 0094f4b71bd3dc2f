// The EXIF orientation of an encoded image, read from the bytes without decoding them: the
// first Exif APP1 segment of a JPEG, or the first image directory of a TIFF (tag 274).
// GdkPixbuf reports the orientation only together with decoded pixels, which the size probe
// must not allocate.
#pragma once

#include <string_view>

namespace wren {

// 1 to 8 as the EXIF orientation tag gives it; 1 when the bytes carry none, carry it in an
// unexpected type, or are damaged. Every read is bounds-checked.
int image_orientation(std::string_view bytes);

// Orientations 5 to 8 turn the image by 90 or 270 degrees, swapping width and height.
inline bool orientation_swaps_sides(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

}  // namespace wren
