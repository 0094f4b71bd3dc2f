// Find: any pattern over any text, with every option and a short deadline, returns, and its
// matches are non-empty, inside the text, ascending and disjoint.
//
// Input: one byte of options (bit 0 case-sensitive, 1 whole word, 2 regular expression), one
// byte giving the pattern's length in bytes, the pattern, then the text; both as fuzz text.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/edit/find.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const wren::core::FindOptions options{(data[0] & 1) != 0, (data[0] & 2) != 0, (data[0] & 4) != 0};
  const std::size_t pattern_size = std::min<std::size_t>(data[1], size - 2);
  const std::u16string pattern = wren::fuzz::as_utf16(data + 2, pattern_size);
  const std::u16string text =
      wren::fuzz::as_utf16(data + 2 + pattern_size, size - 2 - pattern_size);
  const auto matches =
      wren::core::find_matches(text, pattern, options, std::chrono::milliseconds(20));
  std::int32_t last_end = 0;
  for (const auto& [start, end] : matches) {
    wren::fuzz::check(start >= last_end, "matches ascending and disjoint");
    wren::fuzz::check(start < end, "match not empty");
    wren::fuzz::check(end <= static_cast<std::int32_t>(text.size()), "match inside the text");
    last_end = end;
  }
  return 0;
}
