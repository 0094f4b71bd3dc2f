// Markdown entering an open note (a paste, the private Markdown clipboard format, an imported
// file, the scripted insert): the text is cleaned, parsed into blocks and those blocks are put
// in place of the selection in one step. Also the test that decides whether plain clipboard
// text is to be treated as Markdown at all.
//
// Pure functions: they take the document's blocks and return a new list with the caret; the
// caller applies it as one undo step. Selection ends are positions of the document given in
// either order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dialect/document.hpp"

namespace wren::core::dialect {

struct SpliceResult {
  std::vector<Block> blocks;  // the whole document after the insertion
  BlockPosition caret;        // right after the inserted content
};

// `text` parsed as pasted Markdown: line ends made LF, task-list items rewritten, trailing
// LFs dropped. No blocks when nothing is left. Touches no document, so a big paste parses on
// a worker.
std::vector<Block> parse_pasted(std::u16string_view text);

// `text` parsed with `parse_pasted` and inserted between `a` and `b` with `splice_blocks`.
SpliceResult splice_markdown(const std::vector<Block>& blocks, BlockPosition a, BlockPosition b,
                             std::u16string_view text);

// `pasted` (from `parse_pasted`) inserted between `a` and `b` with `insert_blocks`; no blocks
// only remove the selection.
SpliceResult splice_blocks(const std::vector<Block>& blocks, BlockPosition a, BlockPosition b,
                           std::vector<Block> pasted);

// The selection removed, then `new_blocks` put at its place: a single paragraph merges into
// the block there (which keeps its kind and markers); anything else goes between the two
// halves of that block, a blank block being replaced.
SpliceResult insert_blocks(const std::vector<Block>& blocks, BlockPosition a, BlockPosition b,
                           std::vector<Block> new_blocks);

// How many blocks after block `after` a later slice of a big paste replaces: 1 when that is
// the blank that only kept a list item apart from the paragraph after it (the slice stands
// between them now, and brings such a blank again if it needs one), else 0.
std::int32_t separator_after(const std::vector<Block>& blocks, std::int32_t after);

// Markdown written elsewhere in the dialect's terms: task-list lines ("- [x] done", "* [ ] todo")
// rewritten into the dialect's checkbox items ("[x] done"), and list items and quotes without
// the trailing spaces written as a line break ("- a  "). Lines of fenced code, every other line
// and the number of lines unchanged.
std::u16string normalize_task_items(std::u16string_view text);

// Whether plain text looks like Markdown: a line that starts like a list item, numbered item,
// heading, quote or fence, or bold, italic (with "_") or code markup on one line.
bool looks_like_markdown(std::u16string_view text);
bool line_looks_like_markdown(std::u16string_view line);
bool has_inline_markdown(std::u16string_view text);

// The lines of `text` split at every CR and every LF (a CR LF pair gives an empty line between).
std::vector<std::u16string_view> split_line_views(std::u16string_view text);

}  // namespace wren::core::dialect
