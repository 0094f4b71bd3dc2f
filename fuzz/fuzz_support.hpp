// Helpers shared by the fuzz targets: a check that stops the run with a message (assert
// would vanish under NDEBUG), and the fuzz bytes seen as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/text.hpp"

namespace wren::fuzz {

// Stops the run with `what` when `condition` is false; libFuzzer then keeps the input.
inline void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline std::string_view as_bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The bytes as UTF-16 text: UTF-8 decoded (ill-formed bytes become U+FFFD), or, after a
// leading FF FE, raw little-endian code units, so that lone surrogates and every other unit
// are reached too.
inline std::u16string as_utf16(const std::uint8_t* data, std::size_t size) {
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    std::u16string text;
    text.reserve(size / 2);
    for (std::size_t i = 2; i + 1 < size; i += 2) {
      text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    return text;
  }
  return to_utf16(std::string(as_bytes(data, size)));
}

}  // namespace wren::fuzz
