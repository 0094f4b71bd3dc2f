// The table editor's content, both ways. A table of a note is either a Markdown table block or,
// when it holds what Markdown cannot (a hidden header, an alignment or style set in the editor,
// a cell with a line break, other markup), a table embed whose body is the editor's
// HTML. Both are edited as one HTML table of a fixed shape:
//
//   <table  class="editor_table"><thead><tr><th><div class="editor_table_header"
//   contenteditable="true">…</div></th>…</tr></thead><tbody><tr><td height="1px" width="1px">
//   <div contenteditable="true" class="editor_table_cell">…</div></td>…</tr>…</tbody></table>
//
// (one line). Reading it back recognises cells by their class names and rows by tr elements
// inside tbody; anything the reader cannot turn into a Markdown table keeps the HTML as an
// embed, so no edit is ever lost.
//
// A table written with pipes at both ends ("| Day | High |") splits into an empty first and
// last cell; the editor leaves those out and an edit writes the pipes back.
//
// Pure functions; texts are UTF-16 and positions count UTF-16 units.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dialect/document.hpp"

namespace wren::web {

// One tag found by the scanner.
struct Tag {
  std::size_t start = 0;  // its "<"
  std::size_t end = 0;    // just after its ">"
  bool closing = false;   // "</…"
  std::u16string name;    // ASCII letters and digits, lower case
  std::u16string attributes;  // between the name and ">", as written

  bool operator==(const Tag&) const = default;
};

// The table as read back from editor HTML.
struct TableHtml {
  std::vector<std::u16string> header;             // each header cell's HTML
  std::vector<std::vector<std::u16string>> rows;  // each body cell's HTML
  bool plain = true;  // nothing in the HTML forbids a Markdown table
};

// The editor HTML of a table block or of a table embed (its body unchanged); none for any
// other block. Header cells show their Markdown source, body cells their formatting; a "\|"
// shows as the pipe it keeps in the cell.
std::optional<std::u16string> table_html_for_block(const core::dialect::Block& block);

// A body cell's HTML: bold, italic, strike and code as tags around escaped text; other runs
// write their text only. (Underline, links, images and attachments would be lost that way:
// table_html_for_block writes a cell holding one as its Markdown source, like a header cell.)
std::u16string inline_to_html(const core::dialect::InlineText& text);

// The editor table around cell HTML inserted as given (callers escape it).
std::u16string table_editor_html(const std::vector<std::u16string>& header,
                                 const std::vector<std::vector<std::u16string>>& rows);

// Headers "Header 1" to "Header 3" over three rows of three empty cells.
std::u16string default_table_html();

// The first tag at or after `from`. A "<" without a name ("<!", "< ", "<>") is passed over;
// a name without a ">" after it ends the scan (none).
std::optional<Tag> next_tag(std::u16string_view text, std::size_t from);

// Whether the attribute text assigns `name` (lower case): the name at the start or after a
// character other than an ASCII letter or digit, then optional white space and "=".
bool has_attribute(std::u16string_view attributes, std::u16string_view name);

// The HTML inside a div whose opening tag ends at `from`, and the position after its matching
// closing tag; the rest of the text and its end when the div is never closed.
std::pair<std::u16string_view, std::size_t> inner_div(std::u16string_view text,
                                                      std::size_t from);

// Cells by their class names, rows by tr elements inside tbody; the plain flag is cleared by a
// hidden header, an align or style attribute or the selected class on a cell, and a body cell
// before any row (which is dropped).
TableHtml parse_table_html(std::u16string_view html);

// A cell's Markdown: text decoded one entity level with a backslash before each pipe (the
// "\|" a pipe table keeps a pipe with), tags as their marks; one trailing line break dropped;
// none when the cell holds a tag Markdown cannot express or a line break.
std::optional<std::u16string> cell_html_to_markdown(std::u16string_view html);

// The block for edited table HTML: a Markdown table when every cell reads as Markdown (keeping
// the replaced table's delimiter row while the column count stays, its outer pipes, and the
// source and white space of every cell that reads as it was given to the page), else a table
// embed holding the HTML as received, named after the replaced embed or `name`.
core::dialect::Block table_from_html(std::u16string_view html,
                                     const core::dialect::Block* replaced,
                                     std::u16string_view name);

// The table a word-processor export writes for a table embed: `table_from_html` when that
// gives a table block; else, when the HTML has cells, a table of each cell's Markdown or, where
// a cell does not read, its text without tags; else the embed.
core::dialect::Block read_table_for_export(std::u16string_view html, std::u16string_view name);

}  // namespace wren::web
