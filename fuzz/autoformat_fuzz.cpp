// Autoformat: any paragraph, list item or quote, any caret and any typed unit give no result or
// a replacement of the caret's block whose caret lies inside it and whose runs lie inside its
// text.
//
// Input: one byte choosing the block, two bytes of caret offset, two bytes of the typed unit
// (little-endian), then the note as fuzz text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/dialect/parse.hpp"
#include "core/edit/autoformat.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const auto blocks = wren::core::dialect::parse(wren::fuzz::as_utf16(data + 5, size - 5));
  const auto index = static_cast<std::int32_t>(data[0] % blocks.size());
  const std::int32_t offset = data[1] | (data[2] << 8);
  const auto typed = static_cast<char16_t>(data[3] | (data[4] << 8));
  const auto edit = wren::core::edit::autoformat(blocks, {index, offset}, typed);
  if (!edit) return 0;
  wren::fuzz::check(edit->block == index && edit->caret.block == index, "the caret's block");
  const std::int32_t length = edit->replacement.text_length();
  wren::fuzz::check(edit->caret.offset >= 0 && edit->caret.offset <= length, "caret inside");
  const auto text_length = static_cast<std::int32_t>(edit->replacement.inline_text.text.size());
  for (const auto& run : edit->replacement.inline_text.runs)
    wren::fuzz::check(run.start >= 0 && run.start <= run.end && run.end <= text_length,
                      "run inside the text");
  wren::fuzz::check(!edit->rules.empty(), "a rule fired");
  return 0;
}
