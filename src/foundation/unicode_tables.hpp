// Character classes that follow Unicode data rather than a short literal list: sorted,
// non-overlapping inclusive ranges, searched by bisection.
#pragma once

#include <array>

namespace wren::core::unicode {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// BMP units that end a #tag.
extern const std::array<CodeRange, 144> tag_terminators;
// Code points that continue the grapheme cluster before them.
extern const std::array<CodeRange, 324> grapheme_extend;

template <std::size_t N>
constexpr bool contains(const std::array<CodeRange, N>& table, char32_t c) {
  std::size_t lo = 0, hi = N;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (c < table[mid].first) hi = mid;
    else if (c > table[mid].last) lo = mid + 1;
    else return true;
  }
  return false;
}

}  // namespace wren::core::unicode
