// data: and file: URLs of attachments: any text gives bytes, a path, or nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/store/attachment_names.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wren::core::att;
  const std::u16string url = wren::fuzz::as_utf16(data, size);
  if (const auto decoded = decode_data_url(url)) {
    wren::fuzz::check(!decoded->bytes.empty(), "a data: URL gives bytes");
  }
  const std::u16string path = file_url_to_path(url);
  wren::fuzz::check(path.empty() || path.front() == u'/', "a file: URL gives an absolute path");
  wren::fuzz::check(path.find(u'\0') == std::u16string::npos, "a path holds no NUL");
  return 0;
}
