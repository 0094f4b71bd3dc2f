// Time texts: any bytes are read or refused, and every time read writes a text that reads
// back to the same time.
#include <cstddef>
#include <cstdint>

#include "core/store/iso8601.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wren::core;
  const auto time = parse_iso8601(wren::fuzz::as_bytes(data, size));
  if (!time) return 0;
  const auto again = parse_iso8601(format_iso8601(*time));
  wren::fuzz::check(again && *again == *time, "a written time reads back");
  return 0;
}
