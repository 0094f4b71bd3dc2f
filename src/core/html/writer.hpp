// HTML import: converts HTML text (a file being opened or imported, or the HTML of the
// clipboard) into the Markdown of the notes. Images are not resolved here: each becomes a
// placeholder in the text and an ImageRef in the result, and the caller replaces every
// placeholder (with an attachment reference, a Markdown image of the src, ...).
//
// A fragment and a whole document keep their structure (headings, lists, quotes, tables, code
// blocks); blocks inside an inline element come out as plain lines. A page the program exported
// reads back as the note it was written from. The conversion never fails and may run on any
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wren::core::html {

// One image met by the conversion, in order of appearance.
struct ImageRef {
  std::u16string src;          // the src attribute, character references decoded
  std::u16string alt;          // the alt attribute, or empty
  std::u16string placeholder;  // U+E000, the image's index in decimal, U+E001
};

// A table a conversion could not bring in whole. Each table may hold kMaxTableCells cells;
// the empty cells that merged cells and short rows stand for count over all the tables of
// one conversion, so that a small paste cannot grow into a huge note.
struct ReshapedTable {
  enum class Why {
    too_many_cells,  // its own cells are over the cap: its rows come as lines of their text
    merged_cells,    // spread, its merged cells would take it over: each cell's text once
    uneven_rows,     // the empty cells evening its rows would take the paste over: as lines
  };
  Why why = Why::too_many_cells;
  std::size_t cells = 0;  // its cells as written, rows times columns (too_many_cells)
};

inline constexpr std::size_t kMaxTableCells = 50000;

struct Imported {
  std::u16string markdown;      // lines joined with LF, no final LF
  std::vector<ImageRef> images;  // each placeholder occurs in markdown exactly once
  // The tables that did not come in as they stand, in order, each with why and how big.
  std::vector<ReshapedTable> reshaped;
};

Imported to_markdown(std::u16string_view html);

}  // namespace wren::core::html
