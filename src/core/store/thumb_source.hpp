// What a note's thumbnail shows: its first image, or else the text of its first table. Also
// the small HTML table reader for tables a note keeps as HTML, and the two values the drawing
// uses (the fitted image size, the number of table lines).
//
// The HTML reader runs on note bodies from anywhere: it never fails, and every search in it
// only moves forward, so its time stays linear in the text however the markup is crafted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/store/note_record.hpp"

namespace wren::core {

// The text of a table, UTF-8 cell by cell.
struct ThumbTable {
  std::vector<std::string> header;             // empty when the table has no header
  std::vector<std::vector<std::string>> rows;  // body rows; they may differ in length

  // True when every header and body cell is empty or white space (a table without cells too).
  bool is_blank() const;
  bool operator==(const ThumbTable&) const = default;
};

struct ThumbSource {
  std::int32_t kind = 0;   // 0 image, 1 table
  std::string image;       // the image member's bytes (kind 0)
  std::string image_path;  // its member path, "attachments/..." (kind 0)
  ThumbTable table;        // kind 1

  bool operator==(const ThumbSource&) const = default;
};

struct ThumbSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const ThumbSize&) const = default;
};

// The image or table a package's thumbnail shows; none for a locked note, a note without a
// body, or one with neither a present image reference nor a table.
std::optional<ThumbSource> thumb_source(const NotePackage& package);
// The same from the package's index_blocks parsed once by the caller.
std::optional<ThumbSource> thumb_source(const NotePackage& package, const dialect::Document& body);
// The image attachments of a body, in the order a thumbnail tries them.
std::vector<std::string> thumb_images(const dialect::Document& body);
// Whether a thumbnail can show the block: a table, or a table embed.
bool is_thumb_table(const dialect::Block& block);
// The first of `images` the package holds, as a thumbnail's source; none when it holds none.
std::optional<ThumbSource> present_image(const NotePackage& package,
                                         const std::vector<std::string>& images);

// Lines of table a thumbnail shows, the header counting as one.
inline constexpr std::int32_t thumb_table_lines() { return 3; }

// The size an image is drawn at: its larger side brought down to 200 pixels, neither side
// below 1; smaller images keep their size.
ThumbSize thumbnail_size(std::int32_t width, std::int32_t height);

// A cell's text without object replacement characters (U+FFFC), trimmed, as UTF-8.
std::string cell_text(std::u16string_view text);

// The header and rows of the first table markup in `html`. A thead hidden by an inline
// "display: none" style gives no header.
ThumbTable read_html_table(std::string_view html);

// Byte offsets of one element in an HTML text.
struct HtmlElement {
  std::size_t open = 0;     // where "<" and the tag name begin
  std::size_t content = 0;  // just after the ">" of the opening tag
  std::size_t close = 0;    // where the closing tag begins
  std::size_t end = 0;      // just after the closing tag
};

// One cell of a row: opened by "<th" (header) or "<td", its content range.
struct HtmlCell {
  bool header = false;
  std::size_t start = 0;
  std::size_t end = 0;
};

// The first element whose opening tag begins with `tag` at or after `start`, in lower-cased
// text; none without its opening ">" or its "</tag>".
std::optional<HtmlElement> find_html_element(std::string_view lower, std::size_t start,
                                             std::string_view tag);
// The cells of a row whose content lies in [start, end) of the lower-cased text.
std::vector<HtmlCell> html_row_cells(std::string_view lower, std::size_t start, std::size_t end);
// The cleaned texts of those cells, cut from the untouched text.
std::vector<std::string> html_row_texts(std::string_view text, std::string_view lower,
                                        std::size_t start, std::size_t end);
// The text of one cell's HTML: tags removed, six entities decoded, cleaned as cell_text.
std::string html_cell_text(std::string_view html);

}  // namespace wren::core
