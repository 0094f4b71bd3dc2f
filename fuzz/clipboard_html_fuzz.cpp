// HTML that another program puts on the clipboard (CF_HTML, UTF-16, plain): the fragment read
// is always bytes of the data, and CF_HTML we write reads back as the HTML it wraps.
#include <cstddef>
#include <cstdint>
#include <string>

#include "editor/clipboard_html.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = wren::fuzz::as_bytes(data, size);
  const std::string_view text = bytes.substr(0, bytes.find('\0'));
  if (const auto fragment = wren::cf_html_fragment(bytes))
    wren::fuzz::check(text.find(*fragment) != std::string_view::npos,
                      "a fragment is a part of the data");
  if (const auto html = wren::clipboard_html_from_data(bytes))
    wren::fuzz::check(!html->empty(), "HTML read is never empty");

  const std::string html(text);
  const std::string cf = wren::clipboard_set_html(html);
  const auto back = wren::cf_html_fragment(cf);
  wren::fuzz::check(back.has_value(), "written CF_HTML reads back");
  if (html.find("<body") == std::string::npos && html.find("<!--EndFragment-->") == std::string::npos)
    wren::fuzz::check(*back == html, "HTML without a body reads back whole");
  return 0;
}
