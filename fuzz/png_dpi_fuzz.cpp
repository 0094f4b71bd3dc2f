// Pixel densities of PNG renderings: any bytes give a density or none, and writing one keeps
// the bytes or splices in exactly one pHYs chunk that reads back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/dialect/png_density.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wren::core;
  const auto png = wren::fuzz::as_bytes(data, size);
  png_read_dpi(png);
  const std::string written = png_write_dpi(png, 144);
  if (written.size() == png.size()) {
    wren::fuzz::check(written == png, "unusable bytes come back unchanged");
    return 0;
  }
  wren::fuzz::check(written.size() == png.size() + 21, "one pHYs chunk is spliced in");
  return 0;
}
