// Block-level edits of the keys and commands that act on whole blocks: turning an edit record
// into an edit result with the numbered lists around it renumbered, Enter that leaves an empty
// list item, quote or blank code line, Backspace at the start of the document that unwraps a
// block, and inserting one object block (rule, table, embed) in place of a selection.
//
// Each changes the document in place through `replace_blocks` and returns what the editor
// records for undo and uses to relayout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/edit/edit_record.hpp"
#include "core/edit/undo.hpp"

namespace wren::core::edit {

// The result of one edit: the record when it changed something, followed by the renumbering
// of numbered lists from `first` - 2 to `first` + `inserted` + 1 when that changed a marker.
// A record that changed nothing is dropped; the caret is kept.
TypingResult apply_replacement(dialect::Document& document, EditRecord record,
                               dialect::BlockPosition caret, TypingKind kind);

// Enter at `caret` that leaves a block: an empty list item or quote becomes a paragraph, a
// blank line of a code block splits it around an empty block. The record and the caret to
// use; none when Enter is ordinary typing there.
std::optional<std::pair<EditRecord, dialect::BlockPosition>> end_block_on_enter(
    dialect::Document& document, dialect::BlockPosition caret);

// Backspace at the start of block `index`: a list item or quote becomes a paragraph, an empty
// code block an empty block (kind `unlist`). None for any other block or an invalid index.
std::optional<TypingResult> unwrap_block(dialect::Document& document, std::int32_t index);

// `block` in place of the range between `a` and `b`; the record's caret is just after it.
EditRecord insert_object_block(dialect::Document& document, dialect::BlockPosition a,
                               dialect::BlockPosition b, dialect::Block block);

// Lines [first, end) joined with LF; empty when first >= end.
std::u16string join_lines(const std::vector<std::u16string>& lines, std::int32_t first,
                          std::int32_t end);

}  // namespace wren::core::edit
