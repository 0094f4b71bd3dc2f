// Names, types and URLs of attachments: the file name and extension a new attachment gets,
// its MIME type, whether it counts as an image, the reading of data: and file: URLs, and how a
// file offered for import is treated.
//
// Pure computation on strings and bytes; no shared state, any thread. Nothing reports an
// error: unusable input gives the documented fallbacks. Wide texts are UTF-16; types and
// extensions are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wren::core::att {

// The type of an attachment whose type is not known.
inline constexpr std::string_view kDefaultType = "application/octet-stream";

// The content of a data: URL: its MIME type (lower case) and its bytes.
struct DataUrl {
  std::string type;
  std::string bytes;
};

// How the import command treats a file.
enum ImportKind : std::int32_t {
  import_attachment = 0,  // attach the file
  import_plain_text = 1,
  import_markdown = 2,
  import_html = 3,
  import_other = 4,  // also attached
};

// `name` cleaned for Markdown link text: control characters, parentheses, square brackets and
// U+FFFC become spaces, runs of spaces shrink to one, the ends are trimmed, and the result is
// cut to 120 units (never inside a surrogate pair). `fallback` when nothing is left.
std::u16string link_name(std::u16string_view name, std::u16string_view fallback);

// A file name for `name`, with the characters that file systems refuse replaced, cut to 40
// units and given the extension of `type`; "image" stands in for an empty name.
std::u16string file_name_for(std::u16string_view name, std::string_view type);

// The lower-case extension of a file name, when it is at most 8 letters and digits (or the
// note-file extension "wrenfolio"); empty otherwise.
std::string extension_of(std::u16string_view name);

// The extension for a MIME type ("jpg" for image/jpeg, "svg" for image/svg+xml); "bin" when
// the type names none. Never empty.
std::string extension_for_type(std::string_view type);

// The MIME type for a file name's extension; "application/octet-stream" when it is unknown.
std::string mime_for_name(std::u16string_view name);

// True for "image/..." types, except SVG: SVG images are stored and referenced as files.
bool is_image_type(std::string_view type);

// The type and bytes of a base64 data: URL; nothing for any other URL, a payload with a unit
// beyond ASCII, or one that decodes to no bytes.
std::optional<DataUrl> decode_data_url(std::u16string_view url);

// The absolute local path ("/" separators) of a file: URL with no host or "localhost";
// empty for any other text, another host, or a path that decodes to a NUL byte or holds an
// escaped "/".
std::u16string file_url_to_path(std::u16string_view url);

// How the import command treats a file of this name; with `as_attachment` every file except
// a PDF is attached (0), and a PDF is "other" (4) either way.
std::int32_t import_kind(std::u16string_view name, bool as_attachment);

}  // namespace wren::core::att
