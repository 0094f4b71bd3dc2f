// The block parser and the serialiser: any text parses, and writing the blocks back gives
// the text unit for unit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wren::core::dialect;
  const std::u16string text = wren::fuzz::as_utf16(data, size);
  const auto blocks = parse(text);
  wren::fuzz::check(!blocks.empty(), "every text has a block");
  wren::fuzz::check(to_markdown(blocks) == text, "Markdown round trip");
  return 0;
}
