/*
 * Loads a note into the editor, reads its text back, and handles the selection, whole-block edits,
 * undo, scrolling and view state. A change goes through in a fixed order: blocks, block start
 * table, layout, then selection and scroll position, since each step reads the ones before it.
 * Whole-block edits, undo and redo end in finish_edit, which collapses the selection to a caret,
 * so these callers set the full selection again afterwards. Loading ends in loaded instead, which
 * resets the state of the previous note and does not call on_edit. Offsets are clamped against the
 * start table, so it must match the blocks first.
 */
#include "editor/editor.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cassert>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "core/edit/commands.hpp"
#include "core/edit/history.hpp"
#include "editor/block_text.hpp"
#include "editor/edit_tail.hpp"
#include "foundation/text.hpp"

namespace wren::editor {

namespace dialect = core::dialect;
namespace edit = core::edit;

// ---- Helpers shared by the editor's sources ----------------------------------------------

edit::EditRecord record_shape(const edit::EditRecord& record) {
  // Copied field by field so that apply_change can move the full records into the undo history and
  // still hand the tail what it reads. A field that finish_edit or fold_hint comes to need must be
  // added here too.
  edit::EditRecord shape;
  shape.first = record.first;
  shape.removed = record.removed;
  shape.inserted = record.inserted;
  shape.text_start = record.text_start;
  shape.text_removed = record.text_removed;
  shape.text_inserted = record.text_inserted;
  shape.caret = record.caret;
  shape.changed = record.changed;
  return shape;
}

// Folds records, given in the order they were made, into one range. Each record's indexes count
// blocks as they stood after the records before it. No records give a default hint.
UpdateHint fold_hint(const std::vector<edit::EditRecord>& records) {
  UpdateHint hint;
  bool any = false;
  for (const edit::EditRecord& r : records) {
    if (!any) {
      hint = {r.first, r.removed, r.inserted};
      any = true;
      continue;
    }
    // The hint maps the blocks of the last layout to the document before `r`; widen it so it
    // maps them to the document after `r` as well.
    const std::int32_t start = std::min(hint.first, r.first);
    // Example: a hint of {2, 1, 3} and a record with first 4, removed 2, inserted 1. The end
    // before the record is max(5, 6) = 6, which was block 4 in the last layout and is block 5
    // afterwards, so the hint becomes {2, 2, 3}.
    const std::int32_t end_before = std::max(hint.first + hint.inserted, r.first + r.removed);
    const std::int32_t old_end = end_before - hint.inserted + hint.removed;
    const std::int32_t new_end = end_before - r.removed + r.inserted;
    hint = {start, old_end - start, new_end - start};
  }
  return hint;
}

// Expects `starts` as it was before the records and `document` as it is after them. The table has
// one entry per block and a closing one, the text length plus one.
void rebuild_starts_from(dialect::BlockStarts& starts, const dialect::Document& document,
                         const std::vector<edit::EditRecord>& records) {
  // Only the blocks the records put in are read; the starts after them move by the change in
  // length, so a keystroke costs no walk over the rest of a long note.
  const auto n = static_cast<std::int32_t>(document.blocks.size());
  // The old block count is worked out backwards from the hint. If the table's size does not agree
  // with it, or the hint leaves the document, the short way below is not taken.
  const UpdateHint h = fold_hint(records);
  const std::int32_t old_n = n - h.inserted + h.removed;
  if (!records.empty() && n > 0 && old_n > 0 && h.first >= 0 && h.first + h.inserted <= n &&
      starts.size() == static_cast<std::size_t>(old_n) + 1) {
    const auto old_end = static_cast<std::size_t>(h.first + h.removed);
    const auto new_end = static_cast<std::size_t>(h.first + h.inserted);
    // Read before the insert or erase moves the entries: this is where the first block after the
    // change used to start, and the shift of the rest is measured from it.
    const std::int32_t old_next = starts[old_end];
    if (new_end > old_end)
      starts.insert(starts.begin() + static_cast<std::ptrdiff_t>(old_end), new_end - old_end, 0);
    else
      starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(new_end),
                   starts.begin() + static_cast<std::ptrdiff_t>(old_end));
    // Example: block lengths 3, 2, 4 give starts 0, 4, 7, 12. When the middle block grows to 5,
    // the sum runs from 4 to 10, the old next start was 7, and the last two entries move by 3 to
    // 10 and 15.
    std::int32_t sum = starts[static_cast<std::size_t>(h.first)];
    for (auto i = static_cast<std::size_t>(h.first); i < new_end; ++i) {
      starts[i] = sum;
      sum += document.blocks[i].text_length() + 1;
    }
    const std::int32_t delta = sum - old_next;
    if (delta != 0)
      for (std::size_t i = new_end; i < starts.size(); ++i) starts[i] += delta;
    return;
  }
  // The fallback sums again from the block before the earliest one touched, or from the beginning
  // when that is block 0 or 1. With no records it starts at the last block.
  auto first = n;
  for (const edit::EditRecord& r : records) first = std::min(first, r.first);
  dialect::rebuild_block_starts(starts, document, first <= 1 ? 0 : first - 1);
}

// ---- Word classes ------------------------------------------------------------------------

int char_class(char16_t unit) {
  // The no-break space counts as blank here, like tab, line feed and space.
  if (unit == u'\t' || unit == u'\n' || unit == u' ' || unit == 0xA0) return 0;
  // Works on single UTF-16 units, so both halves of a surrogate pair, being above 0x2E7F, count as
  // word and a pair is not split between classes. Combining marks stay with the letter they
  // follow, and a unit that is not punctuation falls to word as well.
  if (u_isalnum(unit) || unit == u'_' || unit > 0x2E7F || (unit >= 0x300 && unit <= 0x36F) ||
      !core::is_punctuation(unit))
    return 1;
  return 2;
}

// ---- Construction and document -----------------------------------------------------------

Editor::Editor(anim::Animator* animator) : animator_(animator), scroller_(*animator) {
  assert(animator != nullptr);
  dialect::ensure_block(document_);
  dialect::rebuild_block_starts(block_starts_, document_, 0);
  layout_.update(document_.blocks, &block_starts_);
}

void Editor::set_markdown(std::u16string markdown, bool read_only) {
  std::vector<dialect::Block> blocks = dialect::parse(markdown);
  // Gone before the layout, which copies the text once more: a big note's peak.
  std::u16string().swap(markdown);
  set_blocks(std::move(blocks), read_only);
}

// The start table is built before the layout because the layout is handed a pointer to it.
void Editor::set_blocks(std::vector<dialect::Block> blocks, bool read_only) {
  document_.blocks = std::move(blocks);
  dialect::ensure_block(document_);
  dialect::rebuild_block_starts(block_starts_, document_, 0);
  layout_.update(document_.blocks, &block_starts_);
  loaded(read_only);
}

// Static, and works only on the note it returns, so no live editor's state is read. The theme and
// width are the caller's guess, which set_prepared replaces with the real ones.
Editor::PreparedNote Editor::prepare(std::vector<dialect::Block> blocks, const Theme& theme,
                                     double view_width) {
  PreparedNote note;
  note.document.blocks = std::move(blocks);
  dialect::ensure_block(note.document);
  dialect::rebuild_block_starts(note.block_starts, note.document, 0);
  note.layout.set_theme(theme);
  // An editor not yet sized has a layout of no width, which estimates as one 600 wide.
  if (view_width > 0) note.layout.set_width(view_width);
  note.layout.update_unshaped(note.document.blocks, &note.block_starts);
  return note;
}

void Editor::set_prepared(PreparedNote note, bool read_only) {
  // What the editor's own layout was given stays: the note was prepared for a guess at it,
  // and a wrong guess costs a walk over the items here, not a wrong layout.
  const Theme theme = layout_.theme();
  // Theme and attachment source are taken out before the move assignment below overwrites the
  // layout that holds them; the theme is a copy for that reason. The source is set again before
  // adopt and the refresh of media heights.
  AttachmentSource* attachments = layout_.attachments();
  document_ = std::move(note.document);
  block_starts_ = std::move(note.block_starts);
  layout_ = std::move(note.layout);
  layout_.set_attachments(attachments);
  layout_.adopt(document_.blocks, &block_starts_, theme, view_width_);
  if (attachments) layout_.refresh_media_heights();
  loaded(read_only);
}

// Expects blocks, start table and layout to be in place, since placing the knob reads the new
// content height. Offsets kept from the previous note (selection, matches, misspellings) are
// dropped here because they mean nothing in the new text.
void Editor::loaded(bool read_only) {
  undo_.clear();
  composing_ = false;
  selection_ = {};
  pending_marks_.reset();
  find_matches_.clear();
  current_match_ = -1;
  misspellings_.clear();
  pressed_link_.clear();
  // Makes the cached plain text stale, so the next plain_text call builds it from the new blocks.
  ++version_;
  read_only_ = read_only;
  desired_x_ = -1;
  scroll_y_ = 0;
  place_knob();
  restart_blink();
  notify(Change::content);
  request_redraw();
}

std::u16string Editor::markdown() const { return dialect::to_markdown(document_); }

// The cached version starts at the largest 64-bit value while version_ starts at 0, so the first
// call builds the text even for a note that was never changed. The reference shows new text after
// a later call that rebuilds it.
const std::u16string& Editor::plain_text() {
  if (plain_text_version_ != version_) {
    plain_text_ = dialect::editable_text(document_);
    plain_text_version_ = version_;
  }
  return plain_text_;
}

// A range whose end lies before its start gives an empty text, because `to` is clamped to no less
// than `from`.
std::u16string Editor::text_range(std::int32_t from, std::int32_t to) {
  from = clamp_offset(from);
  to = std::clamp(to, from, text_length());
  if (plain_text_version_ == version_)
    return plain_text_.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  // Taken from the blocks it covers: a few lines of a note of megabytes (what is on screen)
  // must not cost a copy of the whole note's text.
  std::u16string out;
  out.reserve(static_cast<std::size_t>(to - from));
  const auto n = static_cast<std::int32_t>(document_.blocks.size());
  // The last block starting at or before `from`: upper_bound finds the first start beyond it, and
  // one is taken off. The closing entry of the table is left out of the search as it belongs to no
  // block.
  auto b = static_cast<std::int32_t>(
      std::upper_bound(block_starts_.begin(), block_starts_.begin() + n, from) -
      block_starts_.begin()) - 1;
  // Example: blocks "abc", "de", "fghi" start at 0, 4, 7. The range 2 to 8 takes "c", a line feed,
  // "de", a line feed and "f", six units. The separator sits at a block's end offset, so it is
  // added only when that offset lies inside the range.
  for (b = std::max(b, 0); b < n && block_starts_[static_cast<std::size_t>(b)] <= to; ++b) {
    const std::u16string_view text = block_text_view(document_.blocks[static_cast<std::size_t>(b)]);
    const std::int32_t start = block_starts_[static_cast<std::size_t>(b)];
    const std::int32_t end = start + static_cast<std::int32_t>(text.size());
    const std::int32_t a = std::max(from, start), z = std::min(to, end);
    if (a < z) out += text.substr(static_cast<std::size_t>(a - start), static_cast<std::size_t>(z - a));
    if (b + 1 < n && from <= end && end < to) out += u'\n';
  }
  return out;
}

std::u16string Editor::selected_text() {
  std::u16string text = text_range(selection_start(), selection_end());
  std::erase(text, dialect::kObjectChar);
  return text;
}

std::u16string Editor::selection_markdown() const {
  return edit::copy_as_markdown(document_.blocks,
                                {clamp_offset(selection_.anchor), clamp_offset(selection_.caret)});
}

core::exp::SelectionFormats Editor::selection_formats() const {
  return core::exp::copy_selection_formats(document_.blocks, clamp_offset(selection_start()),
                                           clamp_offset(selection_end()));
}

// ---- Selection -----------------------------------------------------------------------------

void Editor::set_selection(std::int32_t anchor, std::int32_t caret, bool user) {
  // Both ends are clamped before the comparison, so a request beyond the text that lands on the
  // present selection counts as no change and is not reported.
  const edit::Selection next{clamp_offset(anchor), clamp_offset(caret)};
  const bool changed = next != selection_;
  if (user) {
    // A selection set by the user closes the typing step even when it is unchanged, so later
    // typing starts a new undo step. Pending marks survive an unchanged selection, and edits that
    // restore a selection pass false to leave both alone.
    undo_.typing_open = false;
    if (changed) pending_marks_.reset();
  }
  selection_ = next;
  restart_blink();
  if (changed) notify(Change::selection);
  request_redraw();
}

// Differs from select_range only in scrolling the caret into view.
void Editor::select(std::int32_t anchor, std::int32_t caret) {
  set_selection(anchor, caret, true);
  scroll_caret_into_view();
}

std::shared_ptr<edit::Selection> Editor::keep_range(std::int32_t anchor, std::int32_t caret) {
  auto kept =
      std::make_shared<edit::Selection>(edit::Selection{clamp_offset(anchor), clamp_offset(caret)});
  // Only a weak pointer is kept: the range lives as long as the caller holds it, and finish_edit
  // removes the entry once it has expired.
  kept_ranges_.push_back(kept);
  return kept;
}

void Editor::select_range(std::int32_t anchor, std::int32_t caret) {
  set_selection(anchor, caret, true);
}

void Editor::select_all() {
  composing_ = false;
  set_selection(0, text_length(), true);
}

std::int32_t Editor::clamp_offset(std::int32_t offset) const {
  return std::clamp(offset, 0, text_length());
}

// The range takes in the separator after the block, except for the last block, which has none.
// With block lengths 3 and 2, offset 1 gives {0, 4} and offset 5 gives {4, 6}.
OffsetRange Editor::block_range_at(std::int32_t offset) const {
  if (layout_.count() == 0) return {0, 0};
  const std::int32_t i = layout_.item_at_offset(clamp_offset(offset));
  const std::int32_t start = layout_.item_offset(i);
  std::int32_t end = start + layout_.items()[static_cast<std::size_t>(i)].length;
  if (end != text_length()) ++end;
  return {start, end};
}

Rect Editor::caret_rect(std::int32_t offset) {
  const CaretRect r = layout_.caret_rect(clamp_offset(offset));
  return {r.x, r.y - scroll_y_, 2, r.height};
}

// The ends may come in either order. A rectangle that only touches the top or bottom edge of the
// view is kept.
std::vector<Rect> Editor::range_rects(std::int32_t a, std::int32_t b) {
  const std::int32_t from = clamp_offset(std::min(a, b)), to = clamp_offset(std::max(a, b));
  std::vector<Rect> rects = layout_.range_rects(from, to);
  std::vector<Rect> visible;
  for (Rect r : rects) {
    r.y -= scroll_y_;
    if (r.y + r.height >= 0 && r.y <= view_height_) visible.push_back(r);
  }
  return visible;
}

// Covers whole items, even those partly in view, and leaves out the separator after the last one.
// The lower bounds keep the index usable when the layout reports no item at a height.
OffsetRange Editor::visible_range() const {
  if (layout_.count() == 0) return {0, 0};
  const std::int32_t top = std::max(0, layout_.item_at_y(scroll_y_));
  const std::int32_t bottom = std::max(top, layout_.item_at_y(scroll_y_ + view_height_));
  return {layout_.item_offset(top),
          layout_.item_offset(bottom) + layout_.items()[static_cast<std::size_t>(bottom)].length};
}

// Indexes into the first block are flat offsets as well, because that block starts at 0. For "  Hi
// " the result is {2, 4}; a block with nothing but white space gives none.
std::optional<OffsetRange> Editor::content_range() const {
  if (document_.blocks.empty()) return std::nullopt;
  const std::u16string_view text = block_text_view(document_.blocks.front());
  auto end = static_cast<std::int32_t>(text.size());
  while (end > 0 && u_isUWhiteSpace(text[static_cast<std::size_t>(end - 1)])) --end;
  std::int32_t start = 0;
  while (start < end && (text[static_cast<std::size_t>(start)] == u' ' ||
                         text[static_cast<std::size_t>(start)] == u'\t'))
    ++start;
  if (start >= end) return std::nullopt;
  return OffsetRange{start, end};
}

std::optional<edit::cmd::LinkAt> Editor::link_at(std::int32_t offset) const {
  return edit::link_at(document_.blocks, clamp_offset(offset));
}

// At the very end of the text no character follows the caret, so the one before it is asked: in a
// text of length 10, a caret at 10 looks at offset 9. For a selection its start decides.
std::optional<edit::cmd::LinkAt> Editor::link_at_caret() const {
  const std::int32_t start = selection_start();
  if (start >= text_length() && start > 0) return link_at(text_length() - 1);
  return link_at(start);
}

// Only a collapsed caret in a paragraph, list item or quote can be in a tag. The block's start is
// passed along so that the block's own text can be matched with the flat caret offset.
std::optional<core::TagAt> Editor::tag_at_caret() const {
  if (selection_.anchor != selection_.caret) return std::nullopt;
  const dialect::BlockPosition at = dialect::locate_offset(block_starts_, selection_.caret);
  const dialect::Block& block = document_.blocks[static_cast<std::size_t>(at.block)];
  if (block.kind != dialect::BlockKind::paragraph && block.kind != dialect::BlockKind::list_item &&
      block.kind != dialect::BlockKind::quote)
    return std::nullopt;
  return core::tag_at(block.inline_text.text, block_starts_[static_cast<std::size_t>(at.block)],
                      selection_.caret);
}

// ---- Whole-document edits ----------------------------------------------------------------

bool Editor::apply_change(edit::DocumentChange&& change) {
  if (read_only_) return false;
  composing_ = false;
  const edit::Selection before = selection_;
  const edit::Selection after = change.selection;
  std::vector<edit::EditRecord> records =
      edit::replace_changed_blocks(document_, std::move(change.blocks));
  if (records.empty()) {
    set_selection(after.anchor, after.caret, false);
    return false;
  }
  dialect::ensure_block(document_);
  dialect::rebuild_block_starts(block_starts_, document_, 0);
  // The shapes are copied before the records, old blocks included, move into the undo history;
  // after that move `records` can no longer be read.
  std::vector<edit::EditRecord> shape;
  shape.reserve(records.size());
  for (const edit::EditRecord& r : records) shape.push_back(record_shape(r));
  edit::record_undo_group(undo_, std::move(records), std::move(change.name), before, after);
  undo_.typing_open = false;
  pending_marks_.reset();
  finish_edit(shape, after.caret, false, true);
  // finish_edit has put a bare caret at after.caret; this brings back the anchor, so a command run
  // on a selection leaves it selected.
  set_selection(after.anchor, after.caret, false);
  return true;
}

bool Editor::run_command(std::int32_t command) {
  if (read_only_) return false;
  std::optional<edit::DocumentChange> change =
      edit::run_command(document_.blocks, selection_, static_cast<edit::CommandKind>(command));
  if (!change) return false;
  return apply_change(std::move(*change));
}

// The history changes the document itself, so the start table is rebuilt before the tail, which is
// told it is current. A step without a stored selection keeps the present one, clamped to the
// text. Composition ends even when there is nothing to undo. Redo works the same way.
void Editor::undo() {
  if (read_only_) return;
  composing_ = false;
  std::optional<edit::EditBatch> batch = edit::undo(undo_, document_);
  if (!batch) return;
  dialect::rebuild_block_starts(block_starts_, document_, 0);
  const edit::Selection selection = batch->selection.value_or(selection_);
  finish_edit(batch->records, selection.caret, false, true);
  set_selection(selection.anchor, selection.caret, false);
}

void Editor::redo() {
  if (read_only_) return;
  composing_ = false;
  std::optional<edit::EditBatch> batch = edit::redo(undo_, document_);
  if (!batch) return;
  dialect::rebuild_block_starts(block_starts_, document_, 0);
  const edit::Selection selection = batch->selection.value_or(selection_);
  finish_edit(batch->records, selection.caret, false, true);
  set_selection(selection.anchor, selection.caret, false);
}

// ---- The edit tail -------------------------------------------------------------------------

void Editor::after_edit(const std::vector<edit::EditRecord>& records, std::int32_t caret,
                        bool keep_desired_x) {
  finish_edit(records, caret, keep_desired_x, false);
}

// The start table comes first because clamping and the layout read it. The callbacks come last,
// when blocks, table, layout and caret agree again, so that a listener may read the editor.
void Editor::finish_edit(const std::vector<edit::EditRecord>& records, std::int32_t caret,
                         bool keep_desired_x, bool starts_current) {
  if (!starts_current) rebuild_starts_from(block_starts_, document_, records);
  ++version_;
  std::erase_if(kept_ranges_, [&records](const std::weak_ptr<edit::Selection>& weak) {
    const std::shared_ptr<edit::Selection> kept = weak.lock();
    if (!kept) return true;
    for (const edit::EditRecord& r : records) {
      // Mapped through each record in turn, since a record's offsets count in the text left by the
      // one before it.
      kept->anchor = r.map_offset(kept->anchor, 1);
      kept->caret = r.map_offset(kept->caret, 1);
    }
    return false;
  });
  if (composing_) {
    for (const edit::EditRecord& r : records) {
      // The start leans back and the end leans forward, so text put in at either edge stays inside
      // the composition. One whose text is all removed is ended below.
      composition_start_ = r.map_offset(composition_start_, -1);
      composition_end_ = r.map_offset(composition_end_, 1);
    }
    if (composition_start_ >= composition_end_) composing_ = false;
  }
  // Records that keep the number of blocks (a replace-all's) are laid out each on its own:
  // folded into one range they would rebuild every block between the first and the last.
  const bool in_place = records.size() > 1 &&
                        std::all_of(records.begin(), records.end(), [](const edit::EditRecord& r) {
                          return r.removed == r.inserted;
                        });
  if (in_place) {
    // The limit is compared with the sum over all records, so many small records count as one
    // large change. For single-block records at blocks 3 and 900, one folded range would span 898
    // blocks instead of two.
    std::int32_t blocks = 0;
    for (const edit::EditRecord& r : records) blocks += r.inserted;
    const bool part = blocks > LayoutEngine::kEagerRelayoutLimit;
    for (const edit::EditRecord& r : records)
      layout_.update(document_.blocks, &block_starts_, UpdateHint{r.first, r.removed, r.inserted},
                     part);
  } else {
    layout_.update(document_.blocks, &block_starts_, fold_hint(records));
  }
  // Clamped against the new text. The selection always collapses here, so a caller that wants a
  // range must set it after the tail returns.
  caret = clamp_offset(caret);
  selection_ = {caret, caret};
  if (!keep_desired_x) desired_x_ = -1;
  // Needed although scrolling places the knob too: scroll_to returns early when the position stays
  // the same, while the content height may have changed.
  place_knob();
  scroll_caret_into_view();
  restart_blink();
  notify(Change::content);
  notify(Change::selection);
  if (on_edit) on_edit();
  request_redraw();
}

anim::Nanos Editor::now() const { return animator_->now(); }

void Editor::restart_blink() { blink_epoch_ = now(); }

void Editor::place_knob() {
  scroller_.layout_knob(view_height_, layout_.content_height(), scroll_y_);
}

// ---- Scrolling -------------------------------------------------------------------------------

void Editor::scroll_to(double y) {
  const double limit = std::max(0.0, layout_.content_height() - view_height_);
  y = std::clamp(y, 0.0, limit);
  if (y == scroll_y_) return;
  scroll_y_ = y;
  place_knob();
  scroller_.scrolled();
  notify(Change::view);
  request_redraw();
}

// Positive `lines` move towards the top: from 100, 2 lines lead to 76, or to 84 with high
// resolution. At either end the wheel is still consumed, as long as the content is taller than the
// view.
bool Editor::scroll_by_wheel(double lines, bool high_resolution) {
  if (view_height_ >= layout_.content_height()) return false;
  scroll_to(scroll_y_ - lines * (high_resolution ? 8 : 12));
  return true;
}

Span Editor::caret_span() {
  const CaretRect r = layout_.caret_rect(clamp_offset(selection_.caret));
  // The first item shows its top margin, but only while that leaves the caret's line in view: a
  // first paragraph taller than the view must follow the typing like any other.
  const double top = r.item == 0 && r.y + r.height <= view_height_ ? 0 : r.y;
  // The last item reaches down to the content's end, so a caret there also brings the space below
  // it into view.
  const double bottom = r.item == layout_.count() - 1 ? layout_.content_height() : r.y + r.height;
  return {top, bottom};
}

bool Editor::caret_in_sight() {
  if (layout_.count() == 0) return false;
  // Only an item laid out for drawing can show the caret: laying one out just to ask would
  // shape a giant paragraph on the window's thread at every resize.
  if (!layout_.is_laid_out(layout_.item_at_offset(clamp_offset(selection_.caret)))) return false;
  return span_shows(caret_span(), scroll_y_, view_height_);
}

// Writes the position directly, without scroll_to's reports; the caller places the knob and
// notifies. It is clamped again after the caret is shown, since the caret's span may ask for a
// position outside the content.
void Editor::settle_scroll(bool keep_caret) {
  const double limit = std::max(0.0, layout_.content_height() - view_height_);
  scroll_y_ = std::clamp(scroll_y_, 0.0, limit);
  if (keep_caret)
    scroll_y_ = std::clamp(scroll_to_show(caret_span(), scroll_y_, view_height_), 0.0, limit);
}

void Editor::scroll_caret_into_view() {
  if (layout_.count() == 0) return;
  scroll_span_into_view(caret_span());
}

// `a` is expected not to lie after `b`: the span runs from the top of the line at `a` to the
// bottom of the line at `b`.
void Editor::scroll_range_into_view(std::int32_t a, std::int32_t b) {
  if (layout_.count() == 0) return;
  const CaretRect end = layout_.caret_rect(clamp_offset(b));
  scroll_span_into_view({layout_.caret_rect(clamp_offset(a)).y, end.y + end.height});
}

void Editor::scroll_block_span_into_view(std::int32_t block, Span within) {
  if (layout_.count() == 0 || block < 0 ||
      block >= static_cast<std::int32_t>(document_.blocks.size()))
    return;
  // `within` is measured from the block's top, so it is moved by that top into document
  // coordinates. A block index outside the document is ignored above.
  const double top =
      layout_.item_top(layout_.item_at_offset(block_starts_[static_cast<std::size_t>(block)]));
  scroll_span_into_view({top + within.top, top + within.bottom});
}

void Editor::scroll_span_into_view(Span span) {
  const double y = scroll_to_show(span, scroll_y_, view_height_);
  if (y != scroll_y_) scroll_to(y);
}

// ---- State ---------------------------------------------------------------------------------

void Editor::set_read_only(bool read_only) {
  if (read_only == read_only_) return;
  read_only_ = read_only;
  composing_ = false;
  undo_.typing_open = false;
  restart_blink();
  notify(Change::selection);
  request_redraw();
}

void Editor::set_focused(bool focused) {
  if (focused == focused_) return;
  focused_ = focused;
  restart_blink();
  request_redraw();
}

void Editor::set_window_active(bool active) {
  if (active == window_active_) return;
  window_active_ = active;
  request_redraw();
}

void Editor::set_view_size(double width, double height) {
  if (width == view_width_ && height == view_height_) return;
  // Asked before size and width change, because the new width lets the text flow anew and the old
  // scroll position then no longer tells whether the caret was in view.
  const bool caret_shown = caret_in_sight();
  view_width_ = width;
  view_height_ = height;
  layout_.set_width(width);
  settle_scroll(caret_shown);
  place_knob();
  notify(Change::view);
}

void Editor::set_theme(const Theme& theme) {
  layout_.set_theme(theme);
  // A theme can change the height of the content, and with it the knob.
  place_knob();
  request_redraw();
}

// The offsets refer to the text as it is now: finish_edit does not map matches or misspellings
// through edits, so they must be set again after the text changes.
void Editor::set_find_matches(std::vector<OffsetRange>&& matches, std::int32_t current) {
  find_matches_ = std::move(matches);
  current_match_ = current;
  request_redraw();
}

void Editor::clear_find_matches() {
  if (find_matches_.empty()) return;
  find_matches_.clear();
  current_match_ = -1;
  request_redraw();
}

void Editor::set_misspellings(std::vector<OffsetRange>&& ranges) {
  // Equal ranges cause no redraw, so a repeated check with the same result costs nothing on
  // screen.
  if (ranges == misspellings_) return;
  misspellings_ = std::move(ranges);
  request_redraw();
}

// The callback runs at once, inside the change that reports it, so state a listener may read must
// be final before this call.
void Editor::notify(Change change) {
  if (on_change) on_change(change);
}

void Editor::request_redraw() {
  if (on_redraw) on_redraw();
}

}  // namespace wren::editor
