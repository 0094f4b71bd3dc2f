// Writes a document back as Markdown. The inverse of the parser: a block writes back the
// markers, spacing, fences and info line it was read with, and an inline text writes back the
// markup kept in its source fragments, so parsing and writing without edits gives the same text
// unit for unit. What editing made (new blocks, runs with `from_source` false, embeds without a
// kept info line) is written in canonical form.
//
// Also owns the embed fence info line ("wrenfolio-" + fence word + " " + name + attributes),
// which the block parser reads back. Output uses LF between lines and never adds a CR.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dialect/document.hpp"

namespace wren::core::dialect {

// The prefix that marks a fenced block's info line as an embed.
inline constexpr std::u16string_view kEmbedInfoPrefix = u"wrenfolio-";

// The whole note body: each block followed by the separator before the next, none after the
// last. A parsed document's blocks are always one LF apart, so it is written back as read.
std::u16string to_markdown(const Document& document);
std::u16string to_markdown(const std::vector<Block>& blocks);

// What is written between two adjacent blocks so that reading the text back starts `below` on
// a block of its own: one LF; one LF and a space before a rule that would otherwise underline
// the line above it; or a blank line where nothing else keeps `below` out of `above` (a line
// that would carry on the list item above it, an underline under a line, a row under a table).
// A blank line reads back as an empty block of its own, which the editing code therefore keeps
// in the document (`needs_blank_line`). A fence opened above and closed below is beyond any
// separator.
std::u16string_view block_separator(const Block& above, const Block& below);

// Whether `block_separator` asks for a blank line between the two blocks.
bool needs_blank_line(const Block& above, const Block& below);

// Puts an empty block wherever two neighbours need a blank line between them, so that the
// document shows the blank line its text will hold. `blocks` sit between `above` and `below`
// (either may be absent), which stay as they are. Returns the indices in `blocks`, ascending,
// at which empty blocks went in.
std::vector<std::size_t> keep_blocks_apart(const Block* above, std::vector<Block>& blocks,
                                           const Block* below);

// One block, without a trailing line break. Unknown kinds write nothing.
std::u16string block_to_markdown(const Block& block);

// Visible text with fragments, attachment references and the markers of runs made by editing.
std::u16string inline_to_markdown(const InlineText& text);

// One table line: each cell's lead, content and trail, joined with "|".
std::u16string table_row_to_markdown(const std::vector<TableCell>& cells);

// A table written "| a | b |": its header line and delimiter row begin and end with a pipe, so
// each split row holds an empty cell at either end that is no column.
bool table_has_outer_pipes(const Block& table);

// The cells [first, last) of a row that are the table's columns: without the empty cell before
// the first pipe and after the last one when `outer_pipes`.
std::pair<std::size_t, std::size_t> table_column_range(const std::vector<TableCell>& cells,
                                                       bool outer_pipes);

// The info line rebuilt from an embed block's kind, name and attributes (in key order, written
// as they are, without quoting).
std::u16string embed_info_line(const Block& block);

// "chart", "math", "code", "table", "note"; "chart" for any other value.
std::u16string_view embed_kind_name(EmbedKind kind);

// The kind whose fence word equals `name` exactly; none for any other text.
std::optional<EmbedKind> embed_kind_from_name(std::u16string_view name);

// The markers written around a run made by editing (kinds bold … image); empty for the others.
std::u16string run_open_marker(const InlineRun& run);
std::u16string run_close_marker(const InlineRun& run);

}  // namespace wren::core::dialect
