// Image headers: the EXIF orientation reader and the size probe take any bytes, the
// orientation stays 1 to 8 and a size is never empty.
#include <cstddef>
#include <cstdint>

#include "foundation/image_codec.hpp"
#include "foundation/image_orientation.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = wren::fuzz::as_bytes(data, size);
  const int orientation = wren::image_orientation(bytes);
  wren::fuzz::check(orientation >= 1 && orientation <= 8, "orientation 1 to 8");
  std::int32_t width = -1;
  std::int32_t height = -1;
  if (wren::image_size(bytes, width, height)) {
    wren::fuzz::check(width > 0 && height > 0, "a probed image has a size");
  } else {
    wren::fuzz::check(width == 0 && height == 0, "a refused image has no size");
  }
  return 0;
}
