// Block replacement: the one road by which a document's blocks change. `replace_blocks` swaps
// a run of blocks for new ones in place and returns an `EditRecord` that says what changed
// twice over: in blocks (for undo) and as one replacement of the editable text (for moving
// offsets and relayout). Above it: replacing a range of the text by new content
// (`replace_range`, `replace_text`, assembled by `splice_blocks`), single-block conversions and
// the renumbering of numbered lists.
//
// Nothing here fails: indices, counts and positions are clamped and reversed ranges ordered.
// Every operation leaves the document with at least one block. Lists are never renumbered
// implicitly, and the caller keeps the block start table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dialect/block_shape.hpp"
#include "core/dialect/document.hpp"
#include "core/edit/inline_edit.hpp"

namespace wren::core::edit {

// The number of blocks, in the type block indexes have.
inline std::int32_t count_of(const std::vector<dialect::Block>& blocks) {
  return static_cast<std::int32_t>(blocks.size());
}

// A selection in document offsets. `anchor` stays put while the selection is extended;
// `caret` is the moving end. Empty when the two are equal.
struct Selection {
  std::int32_t anchor = 0;
  std::int32_t caret = 0;

  std::int32_t start() const { return anchor < caret ? anchor : caret; }

  bool operator==(const Selection&) const = default;
};

// A whole-document edit as the editor applies it: the new blocks, the selection afterwards and
// the undo name.
struct DocumentChange {
  std::vector<dialect::Block> blocks;
  Selection selection;
  std::u16string name;
};

// One block replacement. Replacing `inserted` blocks at `first` by `old_blocks` restores the
// document exactly; replacing `text_removed` units at `text_start` of the old editable text by
// `text_inserted` gives the new one.
struct EditRecord {
  std::int32_t first = 0;
  std::int32_t removed = 0;
  std::int32_t inserted = 0;
  std::vector<dialect::Block> old_blocks;
  std::int32_t text_start = 0;
  std::int32_t text_removed = 0;
  std::u16string text_inserted;
  std::optional<dialect::BlockPosition> caret;
  // False when the new blocks equal the old ones block for block (still replaced by copies).
  bool changed = false;

  dialect::TextEdit text_edit() const { return {text_start, text_removed, text_inserted}; }
  // A document offset carried across this edit (see `TextEdit::map_offset`).
  std::int32_t map_offset(std::int32_t offset, std::int32_t bias) const;
};

enum class PieceKind : std::uint32_t { text = 0, block = 1, block_after_line = 2, caret_mark = 3 };

// One element of what a range replacement puts in place of the range.
//  text: inline content; with `split_lines` it is inserted content whose LFs start new lines
//        (outside code) and which takes on the styles open where it lands; without, it is kept
//        content of the cut blocks.
//  block: a whole block; the line being built is emitted first only when it holds something.
//  block_after_line: a whole block after the line being built, emitted even when empty
//        (unless a block came just before).
//  caret_mark: the caret goes at the current end of the line being built.
struct Piece {
  PieceKind kind = PieceKind::text;
  dialect::InlineText text;
  bool split_lines = true;
  dialect::Block block;
};

// New blocks and the caret within them (block index relative to `blocks`).
struct SpliceResult {
  std::vector<dialect::Block> blocks;
  std::optional<dialect::BlockPosition> caret;
};

// Assembles the blocks of a range replacement, one line at a time, each finished line a block
// of `spec` (or of its continuation after an inserted LF). Always at least one block.
SpliceResult splice_blocks(dialect::BlockSpec spec, const std::vector<Piece>& pieces);

// Replaces `count` blocks at `first` by `blocks` (taken over), storing `caret` in the record.
// Blocks replaced one for one are assigned in place. The new blocks hold only what their
// saved lines read back (blanks that open an item's, quote's or heading's text go after its
// marker), and an empty block goes between any two neighbours that the saved text could not
// keep apart on adjacent lines (`needs_blank_line`), the caret moving with both, so the
// document always reads back as it is. The text triple is computed from the
// replaced blocks and one neighbour on each side. `starts`, when given, is the block start table
// of the document as it is before the replacement: the record's offsets come from it instead of
// a walk over every block before the edit.
EditRecord replace_blocks(dialect::Document& document, std::int32_t first, std::int32_t count,
                          std::vector<dialect::Block> blocks,
                          std::optional<dialect::BlockPosition> caret,
                          const dialect::BlockStarts* starts = nullptr);

// Replaces the range between `a` and `b` (either order) by `pieces`. Typing inside one block
// rebuilds only that block and honours `styles`; elsewhere `styles` is ignored.
EditRecord replace_range(dialect::Document& document, dialect::BlockPosition a,
                         dialect::BlockPosition b, std::vector<Piece> pieces,
                         const StyleSet& styles, const dialect::BlockStarts* starts = nullptr);

// The range replaced by plain text (`text_pieces`); the record's caret follows the text.
EditRecord replace_text(dialect::Document& document, dialect::BlockPosition a,
                        dialect::BlockPosition b, std::u16string_view text, const StyleSet& styles,
                        const dialect::BlockStarts* starts = nullptr);

// A text piece of `text` without runs (`split_lines` set), then a caret mark.
std::vector<Piece> text_pieces(std::u16string_view text);

// The block at `index` turned into `target`; an object block is replaced by an equal copy.
EditRecord convert_block(dialect::Document& document, std::int32_t index,
                         const dialect::BlockTarget& target);

// A checkbox item's checked state flipped; any other block replaced by an equal copy.
EditRecord set_checked(dialect::Document& document, std::int32_t index);

// Numbered items of the runs touching blocks `first` … `last` (inclusive) get their running
// number ("1.", "2.", …); the record of that change, none when no marker changed.
std::optional<EditRecord> renumber_lists(dialect::Document& document, std::int32_t first,
                                         std::int32_t last);

// The document offset of a position, given the block start table (at least two entries).
std::int32_t flat_offset(const dialect::BlockStarts& starts, dialect::BlockPosition position);

}  // namespace wren::core::edit
