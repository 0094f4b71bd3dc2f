// note.json records: any bytes are read or refused with a reason, and a record that reads
// writes note.json bytes that read back and write again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/store/note_json.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wren::core;
  auto meta = read_note_json(wren::fuzz::as_bytes(data, size));
  if (!meta.ok()) {
    wren::fuzz::check(!meta.error().empty(), "a refused note.json gives a reason");
    return 0;
  }
  const std::string written = write_note_json(meta.value());
  auto again = read_note_json(written);
  wren::fuzz::check(again.ok(), "written note.json reads back");
  wren::fuzz::check(write_note_json(again.value()) == written, "note.json writes the same bytes twice");
  return 0;
}
