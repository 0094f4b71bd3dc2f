// The editor's operations on blocks shown as objects: images and file chips, web blocks
// (tables, charts, formulas, code embeds) and nested notes. The main view places and snapshots
// its web pages with them, applies what a page reports, deletes tables, inserts attachments,
// and relayouts when image sizes or page heights arrive.
#include <algorithm>

#include "core/edit/links.hpp"
#include "editor/editor.hpp"
#include "foundation/text.hpp"
#include "web/page_files.hpp"

namespace wren::editor {

namespace dialect = core::dialect;
namespace edit = core::edit;

namespace {

// The kinds whose whole column width takes a hit. A nested note is left out because object_at
// gives it a small icon box instead.
bool is_object(ItemKind kind) {
  return kind == ItemKind::image || kind == ItemKind::file || kind == ItemKind::web;
}

}  // namespace

// Takes a layout item index, not a block index, and yields the first run of the item's block that
// carries an attachment. An index out of range, another kind of item or a block without such a run
// gives nullopt.
std::optional<dialect::AttachmentRef> Editor::attachment_at(std::int32_t i) const {
  if (i < 0 || i >= layout_.count()) return std::nullopt;
  const LayoutItem& item = layout_.items()[static_cast<std::size_t>(i)];
  if (item.kind != ItemKind::image && item.kind != ItemKind::file) return std::nullopt;
  if (item.block < 0 || item.block >= static_cast<std::int32_t>(document_.blocks.size()))
    return std::nullopt;
  for (const dialect::InlineRun& run :
       document_.blocks[static_cast<std::size_t>(item.block)].inline_text.runs)
    if (run.kind == dialect::InlineKind::attachment && run.attachment) return *run.attachment;
  return std::nullopt;
}

// Takes view coordinates and returns a layout item index, or -1. The scroll offset turns y into a
// document position: with scroll_y_ at 500, y = 10 looks for the item at 510.
std::int32_t Editor::object_at(double x, double y) const {
  if (in_scroll_lane(x) || layout_.count() == 0) return -1;
  const double doc_y = y + scroll_y_;
  const std::int32_t i = layout_.item_at_y(doc_y);
  if (i < 0) return -1;
  const double top = layout_.item_top(i);
  if (doc_y < top || doc_y > top + layout_.height_of(i)) return -1;  // the gap below is no hit
  const double x0 = layout_.left() + 5;
  const ItemKind kind = layout_.items()[static_cast<std::size_t>(i)].kind;
  if (is_object(kind)) return x >= x0 && x <= x0 + layout_.width() ? i : -1;
  // The nested note's 32 × 16 icon at (x0, top + 3), with 2 of slack.
  if (kind == ItemKind::note)
    return x >= x0 - 2 && x <= x0 + 34 && doc_y >= top + 1 && doc_y <= top + 21 ? i : -1;
  return -1;
}

// The item's rectangle in view coordinates, so y is negative once its top has scrolled out above.
// An index out of range gives an empty rectangle.
Rect Editor::block_frame(std::int32_t i) const {
  if (i < 0 || i >= layout_.count()) return {};
  return {layout_.left() + 5, layout_.item_top(i) - scroll_y_, layout_.width(),
          layout_.height_of(i)};
}

// A block ends one before the next block's start, which is why block_starts_ needs an entry past
// the last block. With starts 0, 6, 10, block 0 selects 0 to 5 and block 1 selects 6 to 9.
void Editor::select_block(std::int32_t b) {
  if (b < 0 || b >= static_cast<std::int32_t>(block_starts_.size()) - 1) return;
  composing_ = false;
  set_selection(block_starts_[static_cast<std::size_t>(b)],
                block_starts_[static_cast<std::size_t>(b) + 1] - 1, true);
  request_redraw();
}

// Finds the first web item with this UTF-8 key. The pointer returned leads into document_.blocks,
// so it must not be kept across an edit. `block` is optional and is written only when a block is
// found.
const dialect::Block* Editor::find_web_block(const std::string& key, std::int32_t* block) const {
  for (const LayoutItem& item : layout_.items()) {
    if (item.kind != ItemKind::web || to_utf8(item.key()) != key) continue;
    if (item.block < 0 || item.block >= static_cast<std::int32_t>(document_.blocks.size()))
      return nullptr;
    if (block) *block = item.block;
    return &document_.blocks[static_cast<std::size_t>(item.block)];
  }
  return nullptr;
}

std::vector<WebBlockFrame> Editor::web_block_frames(double margin) {
  std::vector<WebBlockFrame> frames;
  // Written as !(x > 0) so that a NaN size is turned away along with zero and negative ones.
  if (layout_.count() == 0 || !(view_width_ > 0) || !(view_height_ > 0)) return frames;
  // The margin widens the range on both sides: scrolled to 1000 in a view 600 high, a margin of
  // 200 covers the items from 800 to 1800. A miss (-1) becomes item 0.
  const std::int32_t first = std::max(0, layout_.item_at_y(std::max(0.0, scroll_y_ - margin)));
  const std::int32_t last = std::max(0, layout_.item_at_y(scroll_y_ + view_height_ + margin));
  // Must come before the loop, which reads the tops and heights of these items.
  layout_.ensure_laid_out(first, last);
  for (std::int32_t i = first; i <= last && i < layout_.count(); ++i) {
    const LayoutItem& item = layout_.items()[static_cast<std::size_t>(i)];
    if (item.kind != ItemKind::web || item.block < 0 ||
        item.block >= static_cast<std::int32_t>(document_.blocks.size()))
      continue;
    const auto page =
        web::page_kind_for_block(document_.blocks[static_cast<std::size_t>(item.block)]);
    if (!page) continue;
    // One pixel narrower on each side than block_frame: with left 20 and width 600 the block spans
    // 25 to 625 and its page 26 to 624. pointer_down uses the same 6 and 2 to tell the page from
    // its rims, so they have to change together.
    frames.push_back({to_utf8(item.key()), item.block, static_cast<std::int32_t>(*page),
                      layout_.left() + 6, layout_.item_top(i) - scroll_y_, layout_.width() - 2,
                      layout_.height_of(i)});
  }
  return frames;
}

// Without a step name put_block records no undo entry, and it closes a step that was open.
bool Editor::replace_block(std::int32_t b, dialect::Block replacement) {
  return put_block(b, std::move(replacement), nullptr);
}

// Repeated calls for one block share a single undo entry until end_block_step, another edit or a
// change of undo depth separates them.
bool Editor::replace_block_in_step(std::int32_t b, dialect::Block replacement,
                                   const std::u16string& undo_name) {
  return put_block(b, std::move(replacement), &undo_name);
}

void Editor::end_block_step() { block_step_.reset(); }

bool Editor::put_block(std::int32_t b, dialect::Block replacement, const std::u16string* step) {
  if (read_only_ || b < 0 || b >= static_cast<std::int32_t>(document_.blocks.size())) return false;
  // Compared before the source range is cleared below; the other way round, an unchanged block
  // with a range would count as edited.
  if (replacement == document_.blocks[static_cast<std::size_t>(b)]) return false;
  replacement.source_start = -1;  // edited: no longer the parsed text
  replacement.source_end = -1;
  // The open step is still the last thing done to the note: its run, which puts back the block
  // as the visit found it, undoes this edit too.
  const bool joins = step && block_step_ && block_step_->block == b &&
                     block_step_->version == version_ && block_step_->depth == undo_.undo.size();
  // Read before the edit, since the undo entry restores it.
  const edit::Selection selection = selection_;
  edit::EditRecord record =
      edit::replace_blocks(document_, b, 1, {std::move(replacement)}, std::nullopt);
  if (!record.changed) return false;
  // Read here because the record may be moved into the undo history below.
  const std::int32_t inserted = record.inserted;
  // The first edit of a step stores its record; a joining one drops its own and relies on that
  // first record. This works only while one block still stands in for one block, so an edit that
  // inserted more gets its own entry and leaves no step open.
  if (step && !(joins && inserted == 1)) {
    edit::record_undo(undo_, std::move(record), *step, selection, selection);
    undo_.typing_open = false;
  }
  // The starts are rebuilt ahead of layout_.update, which is handed them.
  dialect::rebuild_block_starts(block_starts_, document_, std::max(0, b - 1));
  ++version_;
  layout_.update(document_.blocks, &block_starts_, UpdateHint{b, 1, inserted});
  block_step_.reset();
  // Holds the version and depth after this edit, which the next call compares to see that nothing
  // came in between.
  if (step && inserted == 1) block_step_ = BlockStep{b, version_, undo_.undo.size()};
  // The new text may be shorter, so the old offsets could lie past the end.
  selection_ = {clamp_offset(selection_.anchor), clamp_offset(selection_.caret)};
  place_knob();
  notify(Change::content);
  if (on_edit) on_edit();
  request_redraw();
  return true;
}

// Leaves an empty block in place of the deleted one, with the caret at its start. The work is done
// on a copy, and document_ is untouched until apply_change takes the result as one named change.
bool Editor::delete_block(std::int32_t b, const std::u16string& undo_name) {
  if (read_only_ || b < 0 || b >= static_cast<std::int32_t>(document_.blocks.size())) return false;
  dialect::Document copy = document_;
  edit::replace_blocks(copy, b, 1, {dialect::Block::empty(u"")}, std::nullopt);
  dialect::BlockStarts starts;
  dialect::rebuild_block_starts(starts, copy, 0);
  const std::int32_t s = starts[static_cast<std::size_t>(b)];
  return apply_change({std::move(copy.blocks), {s, s}, undo_name});
}

bool Editor::insert_attachments(const std::vector<dialect::AttachmentRef>& references,
                                const std::u16string& undo_name) {
  if (read_only_) return false;
  std::optional<edit::DocumentChange> change =
      edit::insert_attachment_blocks(document_.blocks, selection_, references, undo_name);
  return change ? apply_change(std::move(*change)) : false;
}

void Editor::attachments_changed(AttachmentSource* source) {
  layout_.set_attachments(source);
  refresh_layout();
}

void Editor::refresh_layout() {
  // Asked before the heights change, because afterwards the caret may have moved out of the view
  // merely through the new layout.
  const bool caret_shown = caret_in_sight();
  if (layout_.refresh_media_heights()) {
    settle_scroll(caret_shown);
    place_knob();
    notify(Change::view);
  }
  // Redraws even when no height changed.
  request_redraw();
}

}  // namespace wren::editor
