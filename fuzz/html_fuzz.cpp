// HTML import: any text is read into a tree and converted to Markdown, and every image met
// leaves its placeholder in the Markdown.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/html/reader.hpp"
#include "core/html/writer.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wren::core::html;
  const std::u16string text = wren::fuzz::as_utf16(data, size);
  wren::fuzz::check(parse(text) != nullptr, "the reader gives a tree");
  const Imported imported = to_markdown(text);
  for (const ImageRef& image : imported.images) {
    wren::fuzz::check(imported.markdown.find(image.placeholder) != std::u16string::npos,
                      "each image placeholder is in the Markdown");
  }
  return 0;
}
