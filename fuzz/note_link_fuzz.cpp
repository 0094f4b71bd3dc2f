// Note links: any bytes are parsed or refused, and a parsed link can be described.
#include <cstddef>
#include <cstdint>

#include "core/store/note_link.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wren::core;
  const auto link = NoteLink::parse(wren::fuzz::as_bytes(data, size));
  if (!link) return 0;
  wren::fuzz::check(link->kind == 1 || link->id || link->title, "a note link names its note");
  wren::fuzz::check(!NoteLink::describe(*link).empty(), "a note link has a description");
  return 0;
}
