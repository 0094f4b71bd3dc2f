// HTML tables of thumbnails: any text gives a table, empty or not, without harm.
#include <cstddef>
#include <cstdint>

#include "core/store/thumb_source.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto table = wren::core::read_html_table(wren::fuzz::as_bytes(data, size));
  table.is_blank();
  return 0;
}
