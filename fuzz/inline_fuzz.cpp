// The inline parser: any block text parses, with or without tags, and writing the runs back
// gives the text unit for unit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/dialect/inline_parse.hpp"
#include "core/dialect/serialize.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wren::core::dialect;
  const std::u16string text = wren::fuzz::as_utf16(data, size);
  for (bool tags : {false, true}) {
    const InlineText parsed = parse_inline(text, tags);
    wren::fuzz::check(inline_to_markdown(parsed) == text, "inline round trip");
  }
  return 0;
}
