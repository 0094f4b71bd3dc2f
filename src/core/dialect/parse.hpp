// The block parser: turns a note's Markdown text into its blocks, in source order. Every reader
// of a note's structure goes through `parse`.
//
// The dialect is line-oriented: lines are split at LF only (a CR stays at the end of its line),
// and each line is one block, except that a fenced block, a table, a list item with
// continuation lines and a heading with an underline take several. A blank line is a block of
// its own. Every block keeps the exact source pieces around its text, so `to_markdown` of the
// result gives back the input unit for unit, for any UTF-16 text. Nothing is rejected.
//
// The line recognisers are exposed for the editing code and for tests; they are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dialect/document.hpp"

namespace wren::core::dialect {

// The blocks of `text`; never empty (the empty text is one empty block). Each block's
// `source_start`/`source_end` is the range of its lines in `text`. Pure; safe on any thread.
std::vector<Block> parse(std::u16string_view text);

// How far the parse of a chunk of text looks past it. A fence the chunk opens and none of its
// lines closes would be closed by a later line of at least `open_need` backticks (and nothing
// else); `close_max` is the longest such line of the chunk. Chunks of a text cut at empty lines
// parse alone as they do within the whole when no chunk's open_need is reached by the
// close_max of a chunk after it. `blocks` are the chunk's parse.
struct FenceReach {
  std::size_t open_need = SIZE_MAX;
  std::size_t close_max = 0;
};
FenceReach fence_reach(std::u16string_view text, const std::vector<Block>& blocks);

// A run of `marker` characters from column 0 followed by spaces or tabs, and no line break
// after it. When only spaces or tabs follow the run there must be at least two, and the last
// one counts as content. `run` and `gap` receive the two lengths.
bool match_marker_run(std::u16string_view line, char16_t marker, std::size_t& run,
                      std::size_t& gap);

// Two or more characters, each "-" or "=".
bool is_underline_line(std::u16string_view line);

// At most one leading space, then three or more of "*", "-", "_" (mixed), each followed by any
// spaces or tabs, then the end.
bool is_rule_line(std::u16string_view line);

// At least three units, no line break, and a "|" somewhere other than first or last.
bool is_table_row(std::u16string_view line);

// A "---" from column 1 on, followed by a character other than "|" and at least one more.
bool is_table_delimiter(std::u16string_view line);

// Cells split at every "|" that no backslash stands right before; each cell's content trimmed
// and parsed without tags, its white space kept in `lead` and `trail`.
std::vector<TableCell> split_table_row(std::u16string_view line);

// A cell's text as the person sees it: each "\|" (a pipe kept in its cell) as the pipe alone.
std::u16string shown_cell_pipes(std::u16string_view text);
// The inverse, for text the person gave a cell: a backslash before each pipe.
std::u16string stored_cell_pipes(std::u16string_view text);

// One list line taken apart.
struct ListMarker {
  ListType type = ListType::bullet;
  std::u16string indent;  // leading spaces and tabs
  std::u16string marker;  // as written
  std::u16string gap;     // spaces and tabs after the marker
  std::u16string text;    // the rest of the line
};

// A bullet ("-", "*", "+", "|"), checkbox ("[ ]", "[x]", "[|]", "[]") or numbered ("12.")
// marker after optional indent, followed by a valid tail (see list_item_tail).
bool match_list_item(std::u16string_view line, ListMarker& out);

// The tail after a marker that spans [marker_pos, text_pos): at least one space or tab, then a
// character that is not white space, and no line break in the rest of the line.
bool list_item_tail(std::u16string_view line, std::size_t text_pos, std::size_t marker_pos,
                    ListType type, ListMarker& out);

// Position after a checkbox marker starting at `pos`, or 0.
std::size_t checkbox_marker_end(std::u16string_view line, std::size_t pos);

// Position after the full stop of a numbered marker (ASCII digits then ".") at `pos`, or 0.
std::size_t numbered_marker_end(std::u16string_view line, std::size_t pos);

}  // namespace wren::core::dialect
