/*
 * Turns typing, Enter and deletion into edits of the document and a caret or selection to go with
 * them. The offsets are put in order, clamped and located in blocks, and then the special cases
 * are tried from the broadest to the narrowest: replacing everything, Enter, and deleting a single
 * block break. What none of them takes goes to one plain text replacement. The order matters, as
 * each case returns at once.
 */
#include "core/edit/typing.hpp"

#include <algorithm>
#include <utility>

#include "core/dialect/block_shape.hpp"
#include "core/edit/document_edit.hpp"
#include "core/edit/edit_record.hpp"

namespace wren::core::edit {

using namespace dialect;

namespace {

// An empty block that holds white space is not bare, so it is never dropped whole.
bool is_bare_empty(const Block& block) {
  return block.kind == BlockKind::empty && block.raw.empty();
}

}  // namespace

TypingResult apply_typed_text(Document& document, const BlockStarts& starts, std::int32_t from,
                              std::int32_t to, std::u16string_view text, const StyleSet& styles,
                              bool backward, bool whole_document) {
  ensure_block(document);
  BlockStarts own;
  const BlockStarts* table = &starts;
  // The table holds one start for each block and a closing entry. Only its size is checked, so the
  // caller must keep the starts current.
  if (starts.size() != document.blocks.size() + 1) {
    rebuild_block_starts(own, document, 0);
    table = &own;
  }
  // The closing entry counts a break after the last block: "ab" and "c" give 0, 3, 5, so the last
  // caret offset is 4.
  const std::int32_t total = table->size() > 1 ? table->back() - 1 : 0;
  const std::int32_t lo = std::clamp(std::min(from, to), 0, total);
  const std::int32_t hi = std::clamp(std::max(from, to), 0, total);
  const BlockPosition lo_pos = locate_offset(*table, lo);
  const BlockPosition hi_pos = locate_offset(*table, hi);
  const Block& first_block = document.blocks.front();

  if (whole_document && lo == 0 && hi == total && total > 0 &&
      first_block.kind != BlockKind::empty && first_block.kind != BlockKind::paragraph) {
    TypingResult result;
    const auto count = static_cast<std::int32_t>(document.blocks.size());
    // Clearing to an empty block first keeps the typed text from taking on the form of the first
    // block. This makes two records, in the order they were applied.
    result.records.push_back(replace_blocks(document, 0, count, {Block::empty({})}, std::nullopt));
    EditRecord typed = replace_text(document, {0, 0}, {0, 0}, text, std::nullopt);
    result.caret = typed.caret.value_or(BlockPosition{0, 0});
    result.records.push_back(std::move(typed));
    return result;
  }

  if (lo == hi && text == u"\n") {
    if (auto split = end_block_on_enter(document, lo_pos))
      return apply_replacement(document, std::move(split->first), split->second,
                               TypingKind::line_break);
  }

  const std::int32_t b1 = lo_pos.block, b2 = hi_pos.block;
  // True only for deleting the break itself, from the end of one block to the start of the next.
  if (text.empty() && hi == lo + 1 && b2 == b1 + 1 && hi_pos.offset == 0) {
    const Block& before = document.blocks[static_cast<std::size_t>(b1)];
    const Block& after = document.blocks[static_cast<std::size_t>(b2)];
    // Backspace at the start of a list item takes away its list form and keeps the break.
    if (after.kind == BlockKind::list_item && backward) {
      EditRecord record = convert_block(document, b2, BlockTarget{0, 1, false});
      return apply_replacement(document, std::move(record), hi_pos, TypingKind::unlist);
    }
    if (before.is_object()) {
      if (is_bare_empty(after)) {
        EditRecord record = replace_blocks(document, b2, 1, {}, std::nullopt);
        return apply_replacement(document, std::move(record), lo_pos, TypingKind::drop_empty_after);
      }
      if (!after.is_object()) {
        TypingResult result;
        if (backward) {
          // The document stays as it is: Backspace selects the object, and a forward delete leaves
          // the caret before the break.
          result.select = std::pair{BlockPosition{b1, 0}, BlockPosition{b2, 0}};
          result.caret = BlockPosition{b2, 0};
          result.kind = TypingKind::select_object;
        } else {
          result.caret = lo_pos;
        }
        return result;
      }
    } else if (is_bare_empty(before) && !after.is_object()) {
      // Dropping the empty block, not merging into it, lets the next block keep its form; that
      // block moves up to index b1.
      EditRecord record = replace_blocks(document, b1, 1, {}, std::nullopt);
      return apply_replacement(document, std::move(record), BlockPosition{b1, 0},
                               TypingKind::drop_empty_before);
    }
  }

  // A replaced range takes no styles: only typed-in text continues the styles at the caret.
  EditRecord record =
      replace_text(document, lo_pos, hi_pos, text, lo == hi ? styles : std::nullopt, table);
  // Counted after the edit, which may have left fewer blocks than b1 needs.
  const auto last = static_cast<std::int32_t>(document.blocks.size()) - 1;
  const BlockPosition caret = record.caret.value_or(BlockPosition{std::min(b1, last), 0});
  return apply_replacement(document, std::move(record), caret, TypingKind::typing);
}

}  // namespace wren::core::edit
