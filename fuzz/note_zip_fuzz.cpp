// Note files: any bytes are imported or refused with a reason, and an imported note writes a
// note file that imports again and writes the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/store/note_zip.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wren::core;
  auto package = import_package_zip(wren::fuzz::as_bytes(data, size));
  if (!package.ok()) {
    wren::fuzz::check(!package.error().empty(), "a refused note file gives a reason");
    return 0;
  }
  auto written = write_package_zip(package.value());
  wren::fuzz::check(written.ok(), "an imported note writes a note file");
  auto again = import_package_zip(written.value());
  wren::fuzz::check(again.ok(), "a written note file imports");
  auto rewritten = write_package_zip(again.value());
  wren::fuzz::check(rewritten.ok() && rewritten.value() == written.value(),
                    "a note file writes the same bytes twice");
  return 0;
}
