// Searches over UTF-16 text that the parsers run on every line, eight units at a time where
// SSE2 exists (always on x86-64), with a plain loop elsewhere. Internal to the dialect library.
#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wren::core::dialect::scan {

inline bool is_space_or_tab(char16_t c) { return c == u' ' || c == u'\t'; }

// The first position at or after `from` holding `a` or `b`, or the text's length.
inline std::size_t find_either(std::u16string_view t, std::size_t from, char16_t a, char16_t b) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi16(static_cast<short>(a));
  const __m128i vb = _mm_set1_epi16(static_cast<short>(b));
  for (; i + 8 <= t.size(); i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(x, va), _mm_cmpeq_epi16(x, vb)));
    if (mask) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
  }
#endif
  for (; i < t.size(); ++i)
    if (t[i] == a || t[i] == b) return i;
  return t.size();
}

inline bool is_line_break(char16_t c) {
  return c == u'\n' || c == u'\r' || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

// True when the text holds LF, CR, U+0085, U+2028 or U+2029.
inline bool has_line_break(std::u16string_view t) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi16(0x0A), cr = _mm_set1_epi16(0x0D), nel = _mm_set1_epi16(0x85);
  const __m128i ls = _mm_set1_epi16(0x2028), one = _mm_set1_epi16(1);
  for (; i + 8 <= t.size(); i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi16(x, lf), _mm_cmpeq_epi16(x, cr)),
        _mm_or_si128(_mm_cmpeq_epi16(x, nel), _mm_cmpeq_epi16(_mm_andnot_si128(one, x), ls)));
    if (_mm_movemask_epi8(hit)) return true;
  }
#endif
  for (; i < t.size(); ++i)
    if (is_line_break(t[i])) return true;
  return false;
}

}  // namespace wren::core::dialect::scan
