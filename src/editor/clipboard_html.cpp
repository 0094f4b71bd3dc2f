#include "editor/clipboard_html.hpp"

#include <cstdio>

#include "foundation/text.hpp"

namespace wren {
namespace {

constexpr std::string_view kStartMarker = "<!--StartFragment-->";
constexpr std::string_view kEndMarker = "<!--EndFragment-->";

// The decimal number right after the first `key` in `data`; none when the key is missing, no
// digit follows it, or the number exceeds `limit` (the offsets come from outside and point
// into the data, so anything larger is wrong however many digits it has).
std::optional<std::size_t> read_offset(std::string_view data, std::string_view key,
                                       std::size_t limit) {
  std::size_t at = data.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  at += key.size();
  std::size_t value = 0;
  std::size_t digits = 0;
  for (; at < data.size() && data[at] >= '0' && data[at] <= '9'; ++at, ++digits) {
    value = value * 10 + static_cast<std::size_t>(data[at] - '0');
    if (value > limit) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// The bytes between the offsets named by two keys, when start ≤ end ≤ the data's length.
std::optional<std::string> read_range(std::string_view data, std::string_view start_key,
                                      std::string_view end_key) {
  auto start = read_offset(data, start_key, data.size());
  auto end = read_offset(data, end_key, data.size());
  if (!start || !end || *end < *start) return std::nullopt;
  return std::string(data.substr(*start, *end - *start));
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::string_view up_to_nul(std::string_view data) { return data.substr(0, data.find('\0')); }

// UTF-16 bytes after a byte-order mark as UTF-8, up to the first NUL unit; an odd last byte
// is dropped.
std::string utf16_to_utf8(std::string_view bytes, bool little_endian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(bytes[little_endian ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(bytes[little_endian ? i + 1 : i]);
    const auto unit = static_cast<char16_t>(lo | (hi << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return to_utf8(units);
}

}  // namespace

std::string clipboard_set_html(const std::string& html) {
  const std::size_t open = html.find("<body");
  const std::size_t open_end = open == std::string::npos ? open : html.find('>', open);
  const std::size_t close = html.rfind("</body>");
  std::string part;
  if (open_end == std::string::npos || close == std::string::npos || close < open_end) {
    part.reserve(html.size() + 64);
    part.append("<html><body>").append(kStartMarker).append(html).append(kEndMarker);
    part.append("</body></html>");
  } else {
    part.reserve(html.size() + kStartMarker.size() + kEndMarker.size());
    part.append(html, 0, open_end + 1).append(kStartMarker);
    part.append(html, open_end + 1, close - open_end - 1).append(kEndMarker);
    part.append(html, close);
  }
  constexpr std::size_t kHeader = 105;
  const std::size_t start_fragment = kHeader + part.find(kStartMarker) + kStartMarker.size();
  const std::size_t end_fragment = kHeader + part.find(kEndMarker);
  char header[160];
  const int n = std::snprintf(header, sizeof header,
                              "Version:0.9\r\nStartHTML:%010zu\r\nEndHTML:%010zu\r\n"
                              "StartFragment:%010zu\r\nEndFragment:%010zu\r\n",
                              kHeader, kHeader + part.size(), start_fragment, end_fragment);
  return std::string(header, static_cast<std::size_t>(n)) + part;
}

std::optional<std::string> cf_html_fragment(std::string_view data) {
  data = up_to_nul(data);
  if (auto fragment = read_range(data, "StartFragment:", "EndFragment:")) return fragment;
  return read_range(data, "StartHTML:", "EndHTML:");
}

std::optional<std::string> clipboard_html_from_data(std::string_view data) {
  std::string utf8;
  if (data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF")) {
    utf8 = utf16_to_utf8(data.substr(2), data[0] == '\xFF');
    data = utf8;
  }
  data = up_to_nul(data);
  std::optional<std::string> html =
      data.starts_with("Version:") ? cf_html_fragment(data) : std::string(data);
  if (!html) return std::nullopt;
  const std::string_view fragment = html_fragment(*html);
  if (fragment.size() != html->size()) *html = std::string(fragment);
  if (html->empty()) return std::nullopt;
  return html;
}

std::string_view html_fragment(std::string_view html) {
  const std::size_t start = html.find(kStartMarker);
  if (start != std::string_view::npos) {
    const std::size_t from = start + kStartMarker.size();
    const std::size_t end = html.find(kEndMarker, from);
    if (end != std::string_view::npos) return html.substr(from, end - from);
  }
  const std::string lower_html = lowered(html);
  for (std::size_t open = lower_html.find("<body"); open != std::string::npos;
       open = lower_html.find("<body", open + 1)) {
    const char after = open + 5 < lower_html.size() ? lower_html[open + 5] : '\0';
    if (after != '>' && after != '/' && (after == '\0' || static_cast<unsigned char>(after) > ' '))
      continue;
    const std::size_t open_end = lower_html.find('>', open);
    if (open_end == std::string::npos) return html;
    std::size_t close = lower_html.rfind("</body");
    if (close == std::string::npos || close < open_end) close = html.size();
    return html.substr(open_end + 1, close - open_end - 1);
  }
  return html;
}

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Whether a lower-cased address begins with a scheme and its colon (RFC 3986).
bool has_scheme(std::string_view a) {
  if (a.empty() || a[0] < 'a' || a[0] > 'z') return false;
  std::size_t i = 1;
  while (i < a.size() && is_scheme_char(a[i])) ++i;
  return i < a.size() && a[i] == ':';
}

// A file: address of this computer: no host, or the local host.
bool names_local_file(std::string_view a) {
  if (!a.starts_with("file:/")) return false;
  const std::string_view rest = a.substr(5);
  return !rest.starts_with("//") || rest.starts_with("///") || rest.starts_with("//localhost/");
}

// Whether the page an address names may lie elsewhere. Only a local file: address says
// otherwise: every other scheme (a web page, a blob: or data: page, about:srcdoc, ...) and
// every address of another host is a page from elsewhere. A relative address, when
// `relative_is_local`, leans on the page's own address, judged apart.
bool names_page_elsewhere(std::string_view address, bool relative_is_local) {
  const std::string a = lowered(trimmed(address));
  if (names_local_file(a)) return false;
  if (has_scheme(a) || a.starts_with("//")) return true;
  return !relative_is_local;
}

// The href of the first <base> element, as written.
std::string base_href(std::string_view html) {
  const std::string lower_html = lowered(html);
  for (std::size_t at = lower_html.find("<base"); at != std::string::npos;
       at = lower_html.find("<base", at + 1)) {
    const char after = at + 5 < lower_html.size() ? lower_html[at + 5] : '>';
    if (after != '>' && after != '/' && static_cast<unsigned char>(after) > ' ') continue;
    const std::size_t end = lower_html.find('>', at);
    const std::string_view tag =
        std::string_view(lower_html).substr(at, end == std::string::npos ? end : end - at);
    std::size_t href = tag.find("href");
    if (href == std::string_view::npos) return {};
    std::size_t i = href + 4;
    while (i < tag.size() && static_cast<unsigned char>(tag[i]) <= ' ') ++i;
    if (i >= tag.size() || tag[i] != '=') return {};
    ++i;
    while (i < tag.size() && static_cast<unsigned char>(tag[i]) <= ' ') ++i;
    if (i >= tag.size()) return {};
    const char quote = tag[i] == '"' || tag[i] == '\'' ? tag[i] : '\0';
    if (quote) ++i;
    std::size_t stop = i;
    while (stop < tag.size() && (quote ? tag[stop] != quote : static_cast<unsigned char>(tag[stop]) > ' '))
      ++stop;
    return std::string(html.substr(at + i, stop - i));
  }
  return {};
}

}  // namespace

std::string clipboard_html_origin(std::string_view data, std::string_view page) {
  std::string utf8;
  if (data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF")) {
    utf8 = utf16_to_utf8(data.substr(2), data[0] == '\xFF');
    data = utf8;
  }
  data = up_to_nul(data);
  if (data.starts_with("Version:")) {
    const std::string_view header = data.substr(0, data.find('<'));
    for (std::size_t at = 0; at < header.size();) {
      std::size_t end = header.find_first_of("\r\n", at);
      if (end == std::string_view::npos) end = header.size();
      const std::string_view line = header.substr(at, end - at);
      if (line.starts_with("SourceURL:")) return std::string(trimmed(line.substr(10)));
      at = end + 1;
    }
  }
  std::string text;
  // UTF-16 when the second byte is a NUL, as an ASCII address in UTF-16LE has.
  if (page.size() >= 2 && page[1] == '\0' && page[0] != '\0') {
    text = utf16_to_utf8(page.substr(0, page.size() & ~std::size_t{1}), true);
  } else {
    text = std::string(page);
  }
  text = std::string(up_to_nul(text));
  std::string origin(trimmed(text.substr(0, text.find_first_of("\r\n"))));
  // A whole document says where it came from by its <base>, which the pasted part of it (its
  // body or fragment) leaves behind.
  if (origin.empty()) origin = base_href(data);
  return origin;
}

bool html_may_read_local_files(std::string_view origin, std::string_view html) {
  const bool no_origin = trimmed(origin).empty();
  const std::string base = base_href(html);
  return (no_origin || !names_page_elsewhere(origin, false)) &&
         (trimmed(base).empty() || !names_page_elsewhere(base, true));
}

std::u16string clipboard_lf(std::u16string_view text) { return core::to_line_feeds(text); }

}  // namespace wren
