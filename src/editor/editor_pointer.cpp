// The editor's pointer handling: the scroll knob and its lane, clicks on objects, link icons,
// links, tags and checkboxes, placing the caret, selecting by character, word or block, and
// dragging the selected text to move or copy it.
//
// Gestures: none → selecting (press on text) → none on release; none → knob drag → none;
// none → press inside the selection → text drag (after moving more than 3) → none with a drop,
// or press inside the selection → none, collapsing the selection where it was pressed.
#include <algorithm>
#include <cmath>

#include "core/dialect/paste.hpp"
#include "core/dialect/serialize.hpp"
#include "core/edit/history.hpp"
#include "core/edit/links.hpp"
#include "editor/edit_tail.hpp"
#include "editor/editor.hpp"
#include "foundation/text.hpp"
#include "web/page_files.hpp"

namespace wren::editor {

namespace dialect = core::dialect;
namespace edit = core::edit;

namespace {

constexpr double kLaneWidth = 15;
// Measured on each axis separately, and the pointer must pass it: a move of 3 across and 3 down is
// still a click.
constexpr double kDragThreshold = 3;
constexpr double kBoxSide = 16;
constexpr double kBoxSlack = 2;
constexpr double kIconMargin = 2;

// Image runs count as links here too, so they get the same icon and text hits.
bool is_link_kind(dialect::InlineKind k) {
  return k == dialect::InlineKind::link || k == dialect::InlineKind::image ||
         k == dialect::InlineKind::autolink;
}

bool rects_contain(const std::vector<Rect>& rects, double x, double y) {
  for (const Rect& r : rects)
    if (x >= r.x && x <= r.x + r.width && y >= r.y && y <= r.y + r.height) return true;
  return false;
}

}  // namespace

// While the scroller is hidden this strip belongs to the text, and presses there place the caret.
bool Editor::in_scroll_lane(double x) const {
  return !scroller_.hidden() && x >= view_width_ - kLaneWidth && x <= view_width_;
}

// The inner max keeps the upper bound from falling below 0, for which std::clamp has no defined
// result.
double Editor::clamp_view_y(double y) const {
  return std::clamp(y, 0.0, std::max(0.0, view_height_));
}

// The checkbox of the item at `doc_y` when x lies in its column: with `box_only` the box
// centred in the first line, else the item's first 23 pixels.
bool Editor::on_checkbox(std::int32_t i, double x, double doc_y, bool box_only) {
  if (i < 0 || i >= layout_.count()) return false;
  if (layout_.items()[static_cast<std::size_t>(i)].marker != Marker::checkbox) return false;
  const double left = layout_.left() + 5;
  if (x < left - kBoxSlack || x > left + kBoxSide + kBoxSlack) return false;
  const double top = layout_.item_top(i);
  if (!box_only) return doc_y >= top && doc_y <= top + 23;
  // With a line height of 30 the box starts 7 below the item's top, and with the slack it takes
  // hits from 5 to 25. An item without a text layout counts as 23 high.
  const TextLayout* text = layout_.text_layout(i);
  const double box_top = top + ((text ? text->line_height() : 23) - kBoxSide) / 2;
  return doc_y >= box_top - kBoxSlack && doc_y <= box_top + kBoxSide + kBoxSlack;
}

// Takes view coordinates and tries the checkbox, link icons, tags and link text in that order, so
// the first match wins where they overlap. The offsets in the hit are document offsets.
TextHit Editor::hit_test(double x, double y) {
  TextHit hit;
  if (in_scroll_lane(x)) return hit;
  const double doc_y = y + scroll_y_;
  const std::int32_t i = layout_.item_at_y(doc_y);
  if (i < 0) return hit;
  if (on_checkbox(i, x, doc_y, false)) {
    hit.kind = TextHit::checkbox;
    return hit;
  }
  const TextLayout* text = layout_.text_layout(i);
  if (!text) return hit;
  const LayoutItem& item = layout_.items()[static_cast<std::size_t>(i)];
  if (item.code) return hit;  // code lines carry no links or tags
  // From here the point is relative to the item's own text, as the rectangles of its text layout
  // are.
  const double lx = x - layout_.text_left(i), ly = doc_y - layout_.item_top(i);
  const std::int32_t base = layout_.item_offset(i);
  auto found = [&](TextHit::Kind kind, const dialect::InlineRun& run) {
    hit.kind = kind;
    hit.start = base + run.start;
    hit.end = base + run.end;
    hit.line_start = base;
    hit.line_end = base + item.length;
    if (kind == TextHit::tag) {
      hit.label = run.tag;
      return hit;
    }
    hit.target = run.url;
    // Pieces of one link split by formatting, or two links side by side with the same target,
    // show one text: it is judged whole.
    for (bool grew = true; grew;) {
      // Passes repeat because a run can touch the range only after a later one has widened it.
      // With runs 0–3, 3–6 and 6–9 of one target and a press in the last, the first pass reaches
      // back to 3, the second to 0, and the third finds nothing and ends the loop. Each growth
      // widens the range, so the loop must end.
      grew = false;
      for (const dialect::InlineRun& other : item.runs) {
        if (!is_link_kind(other.kind) || other.url != run.url || other.start >= other.end) continue;
        if (base + other.end == hit.start && base + other.start < hit.start) {
          hit.start = base + other.start;
          grew = true;
        } else if (base + other.start == hit.end && base + other.end > hit.end) {
          hit.end = base + other.end;
          grew = true;
        }
      }
    }
    return hit;
  };
  for (const dialect::InlineRun& run : item.runs) {
    if (!is_link_kind(run.kind) || run.start >= run.end) continue;
    // The icon is looked up by the end of its run, and a width of 0 means there is none to hit.
    const Rect r = text->link_icon_rect(run.end);
    if (r.width > 0 && lx >= r.x - kIconMargin && lx <= r.x + r.width + kIconMargin &&
        ly >= r.y - kIconMargin && ly <= r.y + r.height + kIconMargin)
      return found(TextHit::link_icon, run);
  }
  // Clamped so that a point above or below the text still resolves to an offset. An offset alone
  // proves no hit, since it may be just the nearest one, so the loops below also test the
  // unclamped point against the run's rectangles.
  const std::int32_t pos = text->offset_at(lx, std::clamp(ly, 0.0, text->height() - 0.5));
  for (const dialect::InlineRun& run : item.runs)
    if (run.kind == dialect::InlineKind::tag && run.start < run.end && run.start <= pos &&
        pos <= run.end && rects_contain(text->range_rects(run.start, run.end), lx, ly))
      return found(TextHit::tag, run);
  for (const dialect::InlineRun& run : item.runs)
    if (is_link_kind(run.kind) && run.start < run.end && run.start <= pos && pos <= run.end &&
        rects_contain(text->range_rects(run.start, run.end), lx, ly))
      return found(TextHit::link_text, run);
  return hit;
}

// Toggles the checkbox under the point as one undo step; false when no box lies there.
bool Editor::press_checkbox(double x, double doc_y) {
  const std::int32_t i = layout_.item_at_y(doc_y);
  if (!on_checkbox(i, x, doc_y, true)) return false;
  const std::int32_t b = layout_.items()[static_cast<std::size_t>(i)].block;
  // True even though nothing is toggled: the press was on a box, so it must not go on to place the
  // caret.
  if (b < 0 || b >= static_cast<std::int32_t>(document_.blocks.size())) return true;
  // Read before set_checked flips it, as the undo name depends on the old state.
  const bool was_checked = document_.blocks[static_cast<std::size_t>(b)].is_checked();
  edit::EditRecord record = edit::set_checked(document_, b);
  if (!record.changed) return true;
  const edit::Selection selection = selection_;
  dialect::rebuild_block_starts(block_starts_, document_, b);
  // The shape is taken while the record is whole; the next statement moves it into the history.
  const std::vector<edit::EditRecord> shape{record_shape(record)};
  edit::record_undo(undo_, std::move(record), was_checked ? u"Unchecked" : u"Checked", selection,
                    selection);
  after_edit(shape, selection.caret, false);
  // after_edit is given a caret only, so a selected range has to be set again.
  set_selection(selection.anchor, selection.caret, false);
  return true;
}

// Tries the scroll lane, then objects, then links and tags, then the checkbox, and last places the
// caret or starts a selection. What it leaves in gesture_ decides how pointer_move and pointer_up
// treat the rest of the press.
bool Editor::pointer_down(double x, double y, std::int32_t clicks, Modifiers mods) {
  last_pointer_x_ = x;
  last_pointer_y_ = y;
  if (in_scroll_lane(x)) {
    const double knob_y = scroller_.knob_y();
    if (y >= knob_y && y <= knob_y + scroller_.knob_length()) {
      gesture_ = Gesture::knob_drag;
      // Where on the knob it was seized, so that the knob does not jump to put its top under the
      // pointer.
      knob_grab_ = y - knob_y;
      scroller_.show_knob();
    } else {
      // A page is 23 less than the view, so a strip of the old content stays in sight: a view of
      // 600 moves by 577. At least 1 is moved in a very low view.
      const double page = std::max(view_height_ - 23, 1.0);
      scroll_to(y < knob_y ? scroll_y_ - page : scroll_y_ + page);
    }
    return true;
  }
  // insert_text replaces the composed range while this is set, so it has to end before the caret
  // goes elsewhere.
  composing_ = false;
  pressed_link_.clear();
  press_x_ = x;
  press_y_ = y;
  const double doc_y = y + scroll_y_;

  // A double click on an image or file chip without a handler places the caret only.
  bool place_only = false;
  // With shift held the press extends the selection, even over an object.
  if (!mods.shift) {
    const std::int32_t object = object_at(x, y);
    if (object >= 0) {
      const LayoutItem& item = layout_.items()[static_cast<std::size_t>(object)];
      const std::int32_t b = item.block;
      const bool valid = b >= 0 && b < static_cast<std::int32_t>(document_.blocks.size());
      if (item.kind == ItemKind::note && clicks == 1) {
        select_block(b);
        if (on_open_note) on_open_note(b);
        return true;
      }
      if (item.kind == ItemKind::web && clicks == 1 && valid &&
          web::page_kind_for_block(document_.blocks[static_cast<std::size_t>(b)])) {
        // The page's own area belongs to the page: the click is handed on and the selection
        // stays, so that no typed key can replace a block nobody selected. The one-pixel rims
        // beside it select the block.
        const double page_x = x - (layout_.left() + 6);
        // Without a handler a press on the page area selects the block as well.
        if (on_web_block && page_x >= 0 && page_x <= layout_.width() - 2) {
          on_web_block(core::narrow(item.key()), page_x, doc_y - layout_.item_top(object));
          return true;
        }
        select_block(b);
        // The -1, -1 stands in for a position within the page.
        if (on_web_block) on_web_block(core::narrow(item.key()), -1, -1);
        return true;
      }
      if ((item.kind == ItemKind::image || item.kind == ItemKind::file) && clicks == 2) {
        const auto ref = attachment_at(object);
        if (ref && on_open_attachment) {
          select_block(b);
          on_open_attachment(*ref);
          return true;
        }
        place_only = true;
      }
    }
  }

  if (!place_only && clicks == 1 && !mods.shift) {
    const TextHit hit = hit_test(x, y);
    switch (hit.kind) {
      case TextHit::link_icon:
        if (on_link_chip)
          if (const auto link = link_at(hit.end - 1)) on_link_chip(*link);
        return true;
      case TextHit::tag: {
        // With the caret already in the tag or at either end of it, a press moves the caret so
        // that the tag can be edited. Alt does the same from outside.
        const bool caret_inside = selection_.anchor == selection_.caret &&
                                  selection_.caret >= hit.start && selection_.caret <= hit.end;
        if (!mods.alt && !hit.label.empty() && !caret_inside && on_tag) {
          on_tag(hit.label);
          return true;
        }
        break;
      }
      case TextHit::link_text:
        if (!mods.control) {
          // The link is not opened yet, just remembered: pointer_up opens it if the pointer stayed
          // near and nothing became selected.
          pressed_link_ = hit.target;
          pressed_link_text_.line = text_range(hit.line_start, hit.line_end);
          // Relative to the line's text: in a line starting at 100, a link from 112 to 120 is
          // stored as 12 to 20.
          pressed_link_text_.start = static_cast<std::size_t>(hit.start - hit.line_start);
          pressed_link_text_.end = static_cast<std::size_t>(hit.end - hit.line_start);
        }
        break;
      default: break;
    }
    // Uses the box itself, not the 23-pixel area of hit_test, so a press near the box but off it
    // goes on to place the caret.
    if (!read_only_ && press_checkbox(x, doc_y)) return true;
  }

  const std::int32_t offset = layout_.offset_at(x, doc_y);
  desired_x_ = -1;
  gesture_ = Gesture::selecting;
  if (clicks < 2) {
    selection_unit_ = SelectionUnit::character;
    // Both comparisons are strict: with 10 to 20 selected, 11 to 19 can start a drag, while a
    // press on either edge begins a new selection. The selection is kept for now, since it is not
    // yet known whether the text will be dragged.
    if (!mods.shift && selection_start() < offset && offset < selection_end() && !read_only_) {
      gesture_ = Gesture::press_in_selection;
      drop_offset_ = offset;
      drop_copies_ = mods.control;
      return true;
    }
    const std::int32_t anchor = mods.shift ? selection_.anchor : offset;
    set_selection(anchor, offset, true);
    // The fixed end for a drag by characters; pointer_move selects from here to the pointer.
    unit_start_ = unit_end_ = clamp_offset(anchor);
    return true;
  }
  OffsetRange range;
  if (clicks == 2) {
    selection_unit_ = SelectionUnit::word;
    range = word_range_at(offset);
  } else {
    selection_unit_ = SelectionUnit::block;
    range = block_range_at(offset);
  }
  // The unit first clicked is kept whole while a drag extends from it in either direction.
  unit_start_ = range.first;
  unit_end_ = range.second;
  set_selection(range.first, range.second, true);
  return true;
}

// During a drag, a pointer above or below the view scrolls by how far it is outside; once per
// move event.
void Editor::auto_scroll(double y) {
  // In a view 600 high, y = -12 scrolls up by 12 and y = 630 scrolls down by 30.
  if (y < 0)
    scroll_to(scroll_y_ + y);
  else if (y > view_height_)
    scroll_to(scroll_y_ + (y - view_height_));
}

bool Editor::pointer_move(double x, double y, bool pressed) {
  last_pointer_x_ = x;
  last_pointer_y_ = y;
  const bool moved_away =
      std::abs(x - press_x_) > kDragThreshold || std::abs(y - press_y_) > kDragThreshold;

  if (gesture_ == Gesture::knob_drag && pressed) {
    // The knob travels the view height less its own length and 2 at each end. With a view of 600
    // and a knob of 96 the track is 500; grabbed at 10 and held at y = 262, the knob is halfway,
    // and content of 2600 scrolls to 1000. A track of 0 or less gives 0 and avoids the division.
    const double track = view_height_ - 4 - scroller_.knob_length();
    const double fraction = track > 0 ? std::clamp(y - knob_grab_ - 2, 0.0, track) / track : 0;
    scroll_to(fraction * std::max(layout_.content_height() - view_height_, 0.0));
    scroller_.keep_shown();
    return true;
  }
  if ((gesture_ == Gesture::press_in_selection || gesture_ == Gesture::text_drag) && pressed) {
    // Once the gesture has turned into a text drag this test no longer applies, so coming back
    // near the press does not cancel the drag.
    if (gesture_ == Gesture::press_in_selection && !moved_away) return false;
    gesture_ = Gesture::text_drag;
    auto_scroll(y);
    // Read after auto_scroll, so that the offset fits the new scroll position. The clamp keeps a
    // pointer outside the view on its nearest edge.
    drop_offset_ = layout_.offset_at(x, clamp_view_y(y) + scroll_y_);
    if (on_redraw) on_redraw();
    return true;
  }
  if (gesture_ == Gesture::selecting && pressed) {
    // Cleared for the rest of the press, so returning to the link does not open it.
    if (moved_away) pressed_link_.clear();
    auto_scroll(y);
    const std::int32_t offset = layout_.offset_at(x, clamp_view_y(y) + scroll_y_);
    if (selection_unit_ == SelectionUnit::character) {
      set_selection(unit_start_, offset, true);
      return true;
    }
    const OffsetRange range =
        selection_unit_ == SelectionUnit::word ? word_range_at(offset) : block_range_at(offset);
    // With the word 10–15 clicked first, a pointer in 20–24 selects 10 to 24, while one in 3–7
    // puts the anchor at 15 and the caret at 3. The first word stays selected both ways.
    if (range.first >= unit_start_)
      set_selection(unit_start_, std::max(range.second, unit_end_), true);
    else
      set_selection(unit_end_, range.first, true);
    return true;
  }
  // Hovering: the knob shows while the pointer is in its lane.
  if (in_scroll_lane(x)) {
    if (knob_hover_) {
      scroller_.keep_shown();
      return false;
    }
    knob_hover_ = true;
    scroller_.show_knob();
    return true;
  }
  if (knob_hover_) {
    knob_hover_ = false;
    scroller_.release_knob();
    return true;
  }
  return false;
}

bool Editor::pointer_up(double, double) {
  const Gesture gesture = gesture_;
  // Reset before any handler or edit runs, so that these find no gesture under way.
  gesture_ = Gesture::none;
  if (gesture == Gesture::press_in_selection) {
    // The press turned out to be a plain click, so the selection collapses where it landed.
    set_selection(drop_offset_, drop_offset_, true);
    drop_offset_ = -1;
    pressed_link_.clear();
    return true;
  }
  if (gesture == Gesture::text_drag) {
    drop_selection(drop_copies_);
    drop_copies_ = false;
    return true;
  }
  if (!pressed_link_.empty()) {
    // Taken out and cleared before the handler is called, so the stored link cannot be opened a
    // second time.
    const std::u16string link = std::move(pressed_link_);
    const core::edit::LinkText shown = std::move(pressed_link_text_);
    pressed_link_.clear();
    pressed_link_text_ = {};
    if (selection_.anchor == selection_.caret && on_open_link) on_open_link(link, shown);
  }
  return gesture != Gesture::none;
}

void Editor::pointer_exited() {
  // During a drag the pointer may leave the view while still holding the knob, so the knob is not
  // released then.
  if (knob_hover_ && gesture_ == Gesture::none) {
    knob_hover_ = false;
    scroller_.release_knob();
  }
}

// A point on the selection keeps it. Unlike in pointer_down the edges count as inside: with 10 to
// 20 selected, both 10 and 20 leave it alone.
void Editor::place_caret_at(double x, double y) {
  composing_ = false;
  const std::int32_t offset = layout_.offset_at(x, y + scroll_y_);
  if (selection_.anchor != selection_.caret && offset >= selection_start() &&
      offset <= selection_end())
    return;
  set_selection(offset, offset, true);
}

CursorKind Editor::cursor_at(double x, double y) {
  if (in_scroll_lane(x)) return CursorKind::scroll_lane;
  const TextHit hit = hit_test(x, y);
  if (hit.kind == TextHit::link_icon || hit.kind == TextHit::link_text || hit.kind == TextHit::tag)
    return CursorKind::hand;
  const std::int32_t object = object_at(x, y);
  if (object >= 0 && layout_.items()[static_cast<std::size_t>(object)].kind == ItemKind::note)
    return CursorKind::hand;
  // Links, tags and notes show the hand in a read-only note too; checkboxes do not, as they cannot
  // be toggled there.
  if (read_only_) return CursorKind::text;
  const double doc_y = y + scroll_y_;
  if (on_checkbox(layout_.item_at_y(doc_y), x, doc_y, false)) return CursorKind::hand;
  return CursorKind::text;
}

void Editor::drop_selection(bool copy) {
  std::int32_t drop = clamp_offset(drop_offset_);
  drop_offset_ = -1;
  if (read_only_) return;
  const std::int32_t start = selection_start(), end = selection_end();
  // A drop inside the selection or on either edge changes nothing, for a copy as well as a move.
  if (start == end || (drop >= start && drop <= end)) return;

  // Taken before the text is cut from the copy. Going through Markdown lets splice_markdown
  // rebuild its formatting at the new place.
  const std::u16string text = dialect::to_markdown(edit::copy_range(document_.blocks, start, end));
  dialect::Document moved = document_;
  dialect::BlockStarts starts;
  if (!copy) {
    dialect::rebuild_block_starts(starts, moved, 0);
    edit::replace_text(moved, dialect::locate_offset(starts, start),
                       dialect::locate_offset(starts, end), u"", {});
    // The removed text no longer counts: moving 10–15 to offset 30 inserts at 25. A drop before
    // the selection stays as it is.
    if (drop > end) drop -= end - start;
  }
  // A move has shortened the copy, so the starts built for the cut no longer fit; a copy gets its
  // first ones here.
  dialect::rebuild_block_starts(starts, moved, 0);
  const dialect::BlockPosition at = dialect::locate_offset(starts, drop);
  dialect::SpliceResult spliced = dialect::splice_markdown(moved.blocks, at, at, text);
  dialect::Document result{std::move(spliced.blocks)};
  dialect::rebuild_block_starts(starts, result, 0);
  const std::int32_t caret = edit::flat_offset(starts, spliced.caret);
  // Removal and insertion are handed over as one change, with the dropped text left selected.
  apply_change({std::move(result.blocks), {drop, caret}, u"Drag"});
}

}  // namespace wren::editor
