// Key commands and caret movement: by cluster, by word, to a visual line's ends, by line and
// by page at a remembered x.
#include <cmath>

#include "core/edit/commands.hpp"
#include "core/edit/document_edit.hpp"
#include "core/edit/history.hpp"
#include "editor/block_text.hpp"
#include "editor/edit_tail.hpp"
#include "editor/editor.hpp"

namespace wren::editor {

namespace dialect = core::dialect;
namespace edit = core::edit;

namespace {

// The index is not checked, so callers keep i within the text. Class 0 is the one the word steps
// pass over; other classes are only compared for equality.
int class_at(std::u16string_view text, std::int32_t i) {
  return char_class(text[static_cast<std::size_t>(i)]);
}

}  // namespace

// Returns true when the key has been dealt with, even if nothing changed, as when deleting at the
// end of the text. False is returned for keys not listed here and for a tab that is read-only or
// held with control.
bool Editor::key_down(Key key, Modifiers mods) {
  const bool empty = selection_.anchor == selection_.caret;
  const std::int32_t caret = clamp_offset(selection_.caret);
  const std::int32_t start = selection_start(), end = selection_end();
  switch (key) {
    case Key::left:
    case Key::right: {
      const bool left = key == Key::left;
      // A negative value makes vertical_offset measure the caret's x afresh, so the next up or
      // down starts from the column reached here.
      desired_x_ = -1;
      composing_ = false;
      if (mods.shift || empty) {
        const std::int32_t target =
            left ? (mods.control ? previous_word_offset(caret) : previous_char_offset(caret))
                 : (mods.control ? next_word_offset(caret) : next_char_offset(caret));
        move_caret(target, mods.shift);
      } else {
        // Without shift, a selection collapses to its edge instead of stepping: from 3 to 8, left
        // gives 3 and right gives 8, with or without control.
        move_caret(left ? start : end, false);
      }
      return true;
    }
    case Key::up:
    case Key::down: {
      const bool up = key == Key::up;
      composing_ = false;
      if (mods.control) {
        desired_x_ = -1;
        move_caret(up ? 0 : text_length(), mods.shift);
      } else {
        // desired_x_ is not reset on this path, so a run of up and down presses can aim at the
        // same column even across shorter lines.
        move_caret(vertical_offset(caret, up ? -1 : 1, false), mods.shift);
      }
      return true;
    }
    case Key::home:
    case Key::end: {
      const bool home = key == Key::home;
      const std::int32_t target =
          mods.control ? (home ? 0 : text_length()) : line_edge_offset(caret, !home);
      desired_x_ = -1;
      composing_ = false;
      move_caret(target, mods.shift);
      return true;
    }
    case Key::page_up:
    case Key::page_down:
      composing_ = false;
      move_caret(vertical_offset(caret, key == Key::page_up ? -1 : 1, true), mods.shift);
      return true;
    case Key::backspace:
      if (read_only_) return true;
      // A selection is removed whole, whatever the modifiers. With no selection at offset 0 there
      // is nothing before the caret to delete, so the first block is unwrapped instead.
      if (!empty)
        edit_text(start, end, {}, true, true, nullptr, false);
      else if (caret == 0)
        unwrap_first_block();
      else
        edit_text(mods.control ? previous_word_offset(caret) : previous_char_offset(caret), caret,
                  {}, true, true, nullptr, false);
      return true;
    case Key::del:
      if (read_only_) return true;
      if (!empty)
        edit_text(start, end, {}, true, false, nullptr, false);
      else if (caret < text_length())
        edit_text(caret, mods.control ? next_word_offset(caret) : next_char_offset(caret), {}, true,
                  false, nullptr, false);
      return true;
    case Key::enter: {
      if (read_only_) return true;
      composing_ = false;
      // Control with enter runs the checked command once if any block in the selection is a
      // checkbox item. If none is, control falls through to the ordinary line break below.
      if (mods.control && !mods.alt) {
        const dialect::BlockPosition a = dialect::locate_offset(block_starts_, start);
        const dialect::BlockPosition b = dialect::locate_offset(block_starts_, end);
        std::int32_t last = b.block;
        // A selection ending at the very start of a later block covers none of its text, so that
        // block is not searched: from block 2 to offset 0 of block 4, the last one looked at is 3.
        if (!empty && b.offset == 0 && b.block > a.block) --last;
        for (std::int32_t i = a.block; i <= last; ++i) {
          const dialect::Block& block = document_.blocks[static_cast<std::size_t>(i)];
          if (block.kind == dialect::BlockKind::list_item &&
              block.list_type == dialect::ListType::checkbox) {
            run_command(static_cast<std::int32_t>(edit::CommandKind::checked));
            return true;
          }
        }
      }
      edit_text(start, end, u"\n", true, true, nullptr, false);
      return true;
    }
    case Key::tab:
      if (mods.control || read_only_) return false;
      edit_text(start, end, u"\t", true, true, nullptr, false);
      return true;
    default: return false;
  }
}

// Extending keeps the anchor and moves only the caret end; otherwise both ends land on target,
// leaving an empty selection.
void Editor::move_caret(std::int32_t target, bool extend) {
  set_selection(extend ? selection_.anchor : target, target, true);
  scroll_caret_into_view();
}

void Editor::unwrap_first_block() {
  std::optional<edit::TypingResult> result = edit::unwrap_block(document_, 0);
  // With no result or no records, the function leaves before touching block starts or undo
  // history.
  if (!result || result->records.empty()) return;
  dialect::rebuild_block_starts(block_starts_, document_, 0);
  std::vector<edit::EditRecord> shapes;
  // The shapes must be taken before the records are moved into the undo history below, because
  // finish_edit still needs them.
  for (const edit::EditRecord& r : result->records) shapes.push_back(record_shape(r));
  edit::record_undo_group(undo_, std::move(result->records), u"Typing", edit::Selection{0, 0},
                          edit::Selection{0, 0});
  undo_.typing_open = false;
  finish_edit(shapes, 0, false, true);
}

// ---- Character and word steps -------------------------------------------------------------

std::int32_t Editor::previous_char_offset(std::int32_t offset) {
  if (offset <= 0) return 0;
  offset = clamp_offset(offset);
  const std::int32_t i = layout_.item_at_offset(offset);
  if (i >= 0) {
    const std::int32_t item_start = layout_.item_offset(i);
    // Boundaries are asked for relative to the item. At the item's start, or when it has no text
    // layout, the step is a plain single unit back.
    if (offset > item_start) {
      if (TextLayout* text = layout_.text_layout(i))
        return item_start + text->previous_boundary(offset - item_start);
    }
  }
  return offset - 1;
}

std::int32_t Editor::next_char_offset(std::int32_t offset) {
  const std::int32_t length = text_length();
  if (offset >= length) return length;
  offset = clamp_offset(offset);
  const std::int32_t i = layout_.item_at_offset(offset);
  if (i >= 0) {
    const std::int32_t item_start = layout_.item_offset(i);
    const std::int32_t item_end = item_start + layout_.items()[static_cast<std::size_t>(i)].length;
    // At the item's end there is no further boundary inside it, so the caret moves one unit on,
    // past the item.
    if (offset < item_end) {
      if (TextLayout* text = layout_.text_layout(i))
        return item_start + text->next_boundary(offset - item_start);
    }
  }
  return offset + 1;
}

std::int32_t Editor::previous_word_offset(std::int32_t offset) const {
  if (offset <= 0) return 0;
  offset = clamp_offset(offset);
  const dialect::BlockPosition at = dialect::locate_offset(block_starts_, offset);
  // At a block's start the word step only crosses to the offset before it and does not go on into
  // the previous block's last word.
  if (at.offset == 0) return offset - 1;
  const std::u16string_view text =
      block_text_view(document_.blocks[static_cast<std::size_t>(at.block)]);
  // Going back, units of class 0 are skipped first, then one run of equal class. With classes 1 1
  // 0 0 and i at 4, i drops to 2 and then to 0.
  std::int32_t i = std::min(at.offset, static_cast<std::int32_t>(text.size()));
  while (i > 0 && class_at(text, i - 1) == 0) --i;
  if (i > 0) {
    const int run = class_at(text, i - 1);
    while (i > 0 && class_at(text, i - 1) == run) --i;
  }
  return offset - at.offset + i;
}

std::int32_t Editor::next_word_offset(std::int32_t offset) const {
  const std::int32_t length = text_length();
  if (offset >= length) return length;
  offset = clamp_offset(offset);
  const dialect::BlockPosition at = dialect::locate_offset(block_starts_, offset);
  const std::u16string_view text =
      block_text_view(document_.blocks[static_cast<std::size_t>(at.block)]);
  const auto n = static_cast<std::int32_t>(text.size());
  if (at.offset >= n) return offset + 1;
  std::int32_t i = at.offset;
  // Going forward, the rest of the current run is passed first, then the class 0 units after it.
  // With classes 1 1 0 0 1 and i at 0, i reaches 2 and then 4. Starting on class 0 skips only
  // those units.
  const int run = class_at(text, i);
  if (run != 0)
    while (i < n && class_at(text, i) == run) ++i;
  while (i < n && class_at(text, i) == 0) ++i;
  return offset - at.offset + i;
}

OffsetRange Editor::word_range_at(std::int32_t offset) const {
  offset = clamp_offset(offset);
  const dialect::BlockPosition at = dialect::locate_offset(block_starts_, offset);
  const std::u16string_view text =
      block_text_view(document_.blocks[static_cast<std::size_t>(at.block)]);
  const auto n = static_cast<std::int32_t>(text.size());
  // An empty block gives an empty range; this also keeps n - 1 below from becoming a negative
  // index.
  if (n == 0) return {offset, offset};
  const std::int32_t block_start = offset - at.offset;
  // An offset at the end of the text takes the run of the last unit: with n of 5 and offset 5, i
  // is 4. A class 0 run is returned as a range like any other.
  const std::int32_t i = std::min(at.offset, n - 1);
  const int run = class_at(text, i);
  std::int32_t from = i, to = i + 1;
  while (from > 0 && class_at(text, from - 1) == run) --from;
  while (to < n && class_at(text, to) == run) ++to;
  return {block_start + from, block_start + to};
}

// ---- Visual lines ------------------------------------------------------------------------------

std::int32_t Editor::line_start_of(std::int32_t offset) {
  const std::int32_t i = layout_.item_at_offset(offset);
  if (i < 0) return offset;
  const std::int32_t item_start = layout_.item_offset(i);
  if (TextLayout* text = layout_.text_layout(i))
    return item_start + text->line_start(text->line_of(offset - item_start));
  // An item without a text layout counts as a single line, so its start serves here and its end in
  // line_end_of.
  return item_start;
}

std::int32_t Editor::line_end_of(std::int32_t offset) {
  const std::int32_t i = layout_.item_at_offset(offset);
  if (i < 0) return offset;
  const std::int32_t item_start = layout_.item_offset(i);
  if (TextLayout* text = layout_.text_layout(i))
    return item_start + text->line_end(text->line_of(offset - item_start));
  return item_start + layout_.items()[static_cast<std::size_t>(i)].length;
}

std::int32_t Editor::line_edge_offset(std::int32_t offset, bool to_end) {
  offset = clamp_offset(offset);
  return to_end ? line_end_of(offset) : line_start_of(offset);
}

OffsetRange Editor::line_range_at(std::int32_t offset) {
  offset = clamp_offset(offset);
  return {line_start_of(offset), line_end_of(offset)};
}

// ---- Vertical movement ---------------------------------------------------------------------

std::int32_t Editor::vertical_offset(std::int32_t offset, std::int32_t direction, bool page) {
  offset = clamp_offset(offset);
  const std::int32_t length = text_length();
  if (layout_.count() == 0) return direction < 0 ? 0 : length;
  const CaretRect r = layout_.caret_rect(offset);
  // Measured only when no x is remembered, and kept for the following vertical steps.
  if (desired_x_ < 0) desired_x_ = r.x;
  double target;
  if (page) {
    // A page is the view less one caret height, but never less than one caret height. With a caret
    // at y 100, height 20 and a view of 600, paging down aims at 110 + 580 = 690.
    target = r.y + r.height / 2 + direction * std::max(view_height_ - r.height, r.height);
  } else {
    const std::int32_t item = r.item;
    const double top = layout_.item_top(item);
    // These defaults stand for an item without a text layout: one line as tall as the caret, so
    // any step leaves the item.
    std::int32_t lines = 1, line = 0;
    double line_height = r.height;
    if (TextLayout* text = layout_.text_layout(item)) {
      lines = text->line_count();
      line_height = text->line_height();
      line = static_cast<std::int32_t>(std::round((r.y - top) / line_height));
    }
    if (direction < 0) {
      if (line > 0) {
        target = top + line_height * (line - 0.5);
      } else {
        if (item == 0) return 0;
        // Just inside the previous item's bottom edge, so the step enters it from below.
        target = layout_.item_top(item - 1) + layout_.height_of(item - 1) - 1;
      }
    } else {
      if (line < lines - 1) {
        target = top + line_height * (line + 1.5);
      } else {
        // There is no line below the last one, so down goes to the end of the text, as up on the
        // first line goes to 0.
        if (item == layout_.count() - 1) return length;
        target = layout_.item_top(item + 1) + 1;
      }
    }
  }
  // Targets near or beyond the content's edges go straight to the start or end of the text without
  // a hit test. With a content height of 1000, that means below 20 or above 980.
  if (target < 20) return 0;
  if (target > layout_.content_height() - 20) return length;
  return clamp_offset(layout_.offset_at(desired_x_, target));
}

}  // namespace wren::editor
