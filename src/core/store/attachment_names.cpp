// Sections: names · extensions and types · URLs · import.
#include "core/store/attachment_names.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "foundation/base64.hpp"
#include "foundation/text.hpp"

namespace wren::core::att {
namespace {

// Stands for attachments and object blocks in the editable text, so a name must not bring in one
// of its own; `link_name` blanks it.
constexpr char16_t kObjectReplacement = u'\uFFFC';

// Extension-to-MIME table, searched in order; the last row is the note file.
constexpr std::array<std::pair<std::string_view, std::string_view>, 33> kMimeTable = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"bmp", "image/bmp"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ico", "image/x-icon"},
    {"jxr", "image/jxr"},
    {"svg", "image/svg+xml"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"md", "text/markdown"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"csv", "text/csv"},
    {"json", "application/json"},
    {"zip", "application/zip"},
    {"rtf", "application/rtf"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"wav", "audio/wav"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"wrenfolio", "application/vnd.tallowby.wrenfolio+zip"},
}};

// The note-file extension is the one admitted beyond eight units, so that a note file
// attached to a note keeps its extension and type.
constexpr std::u16string_view kNoteFileExtension = u"wrenfolio";

// Folds ASCII letters only and ignores the locale; "É" stays as it is.
char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }
char fold(char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = fold(c);
  return out;
}

// Only `text` is folded, so the prefix must be given in lower case: "DATA:x" matches u"data:".
bool starts_folded(std::u16string_view text, std::u16string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i)
    if (fold(text[i]) != lower_prefix[i]) return false;
  return true;
}

template <class Char>
bool is_alnum_lower(Char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The first `n` units of `text`, one fewer when the cut would split a surrogate pair.
std::u16string cut(std::u16string text, std::size_t n) {
  if (text.size() <= n) return text;
  // With `n` 40 and a high surrogate at index 39, its low half would be lost, so 39 units are
  // kept.
  if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  text.resize(n);
  return text;
}

// Returns -1 for anything but a hex digit; callers must test for that before combining two digits
// into a byte.
int hex_value(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// ---- names ----

std::u16string link_name(std::u16string_view name, std::u16string_view fallback) {
  std::u16string out;
  out.reserve(name.size());
  // Brackets and parentheses delimit a Markdown link, so they become spaces like control
  // characters do, and a run yields one space: "a (1)[x].png" becomes "a 1 x .png". Leading blanks
  // are dropped because nothing has been written yet.
  for (char16_t c : name) {
    bool blank = c < 0x20 || c == u' ' || c == u'(' || c == u')' || c == u'[' || c == u']' ||
                 c == kObjectReplacement;
    if (!blank) {
      out += c;
    } else if (!out.empty() && out.back() != u' ') {
      out += u' ';
    }
  }
  while (!out.empty() && out.back() == u' ') out.pop_back();
  out = cut(std::move(out), 120);
  // Reached for an empty name or one made only of blanked characters. The fallback is returned
  // unfiltered, so it must itself be fit for a link.
  return out.empty() ? std::u16string(fallback) : out;
}

std::u16string file_name_for(std::u16string_view name, std::string_view type) {
  std::u16string safe(name);
  for (char16_t& c : safe) {
    // Windows does not allow these characters in file names. They are replaced before `link_name`
    // runs so that it merges the spaces: "a:?b" becomes "a b".
    if (std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) c = u' ';
  }
  std::u16string base = cut(link_name(safe, u"image"), 40);
  while (!base.empty() && base.back() == u' ') base.pop_back();
  if (base.empty()) base = u"image";
  return base + u"." + wren::core::widen(extension_for_type(type));
}

// ---- extensions and types ----

std::string extension_of(std::u16string_view name) {
  std::size_t dot = name.rfind(u'.');
  // "a.tar.gz" gives "gz"; "name" and "name." have no extension.
  if (dot == std::u16string_view::npos || dot + 1 == name.size()) return {};
  std::u16string ext(name.substr(dot + 1));
  for (char16_t& c : ext) c = fold(c);
  if (ext.size() > 8 && ext != kNoteFileExtension) return {};
  // Refuses tails such as "b/c" or "b c", so an extension that `make` puts into a member path adds
  // no folder level or space.
  if (!std::all_of(ext.begin(), ext.end(), is_alnum_lower<char16_t>)) return {};
  return std::string(ext.begin(), ext.end());  // ASCII only
}

std::string extension_for_type(std::string_view type) {
  std::string lower = folded(type);
  std::string_view part = lower;
  if (std::size_t slash = part.find('/'); slash != std::string_view::npos)
    part = part.substr(slash + 1);
  // Parameters and structure suffix are cut in turn; without a separator `find` gives npos and all
  // is kept. "image/svg+xml" becomes "svg", and "Image/JPEG;q=1" becomes "jpeg", then "jpg".
  part = part.substr(0, part.find(';'));
  part = part.substr(0, part.find('+'));
  if (part == "jpeg") return "jpg";
  // Must come before the general test, which would turn both names into "bin" for their hyphen or
  // dots.
  if (part == "x-icon" || part == "vnd.microsoft.icon") return "ico";
  if (!part.empty() && part.size() <= 8 &&
      std::all_of(part.begin(), part.end(), is_alnum_lower<char>))
    return std::string(part);
  return "bin";
}

std::string mime_for_name(std::u16string_view name) {
  // Already folded, so "A.PNG" finds the "png" row. Names without a usable extension and
  // extensions not in the table get the default type.
  std::string ext = extension_of(name);
  for (const auto& [extension, type] : kMimeTable)
    if (!ext.empty() && ext == extension) return std::string(type);
  return std::string(kDefaultType);
}

bool is_image_type(std::string_view type) {
  // SVG does not count as an image here, so `make` stores it as a file attachment.
  std::string lower = folded(type);
  return lower.starts_with("image/") && lower.find("svg") == std::string::npos;
}

// ---- URLs ----

std::optional<DataUrl> decode_data_url(std::u16string_view url) {
  if (url.size() < 6 || !starts_folded(url, u"data:")) return std::nullopt;
  // In "data:image/png;base64,AAAA" the comma is at 21, so the header has 16 units; removing the 7
  // of ";base64" leaves "image/png".
  std::size_t comma = url.find(u',', 5);
  if (comma == std::u16string_view::npos) return std::nullopt;
  std::u16string header(url.substr(5, comma - 5));
  for (char16_t& c : header) c = fold(c);
  constexpr std::u16string_view kBase64 = u";base64";
  // Only the base64 form is accepted; a data: URL with percent-encoded text gives no result.
  if (header.size() < kBase64.size() || !header.ends_with(kBase64)) return std::nullopt;
  header.resize(header.size() - kBase64.size());

  DataUrl result;
  // Further parameters are dropped: "text/html;charset=utf-8" gives "text/html".
  result.type = wren::to_utf8(header.substr(0, header.find(u';')));
  if (result.type.empty()) result.type = kDefaultType;

  std::string payload;
  payload.reserve(url.size() - comma - 1);
  for (char16_t c : url.substr(comma + 1)) {
    // White space is skipped so that a payload wrapped over several lines still decodes. Units
    // beyond ASCII are refused, as the narrowing below would turn them into other characters.
    if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') continue;
    if (c > 0x7F) return std::nullopt;
    payload += static_cast<char>(c);
  }
  result.bytes = wren::base64_decode(payload);
  // An empty payload ends here too, so a returned `DataUrl` has at least one byte.
  if (result.bytes.empty()) return std::nullopt;
  return result;
}

std::u16string file_url_to_path(std::u16string_view url) {
  if (url.size() < 8 || !starts_folded(url, u"file://")) return {};
  std::u16string_view rest = url.substr(7);
  if (!rest.starts_with(u'/')) {
    // Only the local host may be named.
    if (!starts_folded(rest, u"localhost/")) return {};
    // Drops the 9 letters of "localhost" but keeps the slash, so both forms go on with a path that
    // starts with "/".
    rest = rest.substr(9);
  }
  // Collected as UTF-8 because an escape stands for one byte, not one character: "%C3%A9" is "é"
  // only once both bytes are together.
  std::string bytes;
  bytes.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char16_t c = rest[i];
    // "%41" gives 4 << 4 | 1, the letter "A". A "%" without two hex digits after it is not an
    // error and is copied as it stands.
    if (c == u'%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 &&
        hex_value(rest[i + 2]) >= 0) {
      char byte = static_cast<char>(hex_value(rest[i + 1]) << 4 | hex_value(rest[i + 2]));
      // A NUL would cut the path short, an escaped "/" would add a folder level.
      if (byte == '\0' || byte == '/') return {};
      bytes += byte;
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
      continue;
    }
    if (c == u'\0') return {};
    // The halves of a surrogate pair have no UTF-8 form of their own, so both units are converted
    // together and `i` moves past the second.
    std::size_t n = (c >= 0xD800 && c <= 0xDBFF && i + 1 < rest.size() && rest[i + 1] >= 0xDC00 &&
                     rest[i + 1] <= 0xDFFF)
                        ? 2
                        : 1;
    bytes += wren::to_utf8(std::u16string(rest.substr(i, n)));
    i += n - 1;
  }
  return wren::to_utf16(bytes);
}

// ---- import ----

std::int32_t import_kind(std::u16string_view name, bool as_attachment) {
  std::string ext = extension_of(name);
  // Tested before `as_attachment`, so a PDF is `import_other` either way, whereas "a.txt" becomes
  // an attachment when the flag is set and plain text otherwise.
  if (ext == "pdf") return import_other;
  if (as_attachment) return import_attachment;
  if (ext == "txt") return import_plain_text;
  if (ext == "md") return import_markdown;
  if (ext == "html" || ext == "htm" || ext == "xhtml") return import_html;
  return import_other;
}

}  // namespace wren::core::att
