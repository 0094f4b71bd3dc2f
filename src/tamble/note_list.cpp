/*
 * Keeps the note list's rows and the animated look of each row. A new list enters through
 * set_items, which reloads the table, or through apply, which refreshes changed cells on screen,
 * publishes the rows and then commits the row diff to the table. The table calls back for cells,
 * row data, selection changes and layout, and those callbacks read items_, so items_ is always
 * replaced before the table is told of a change. Selection reports share last_first_row_ and
 * last_direction_ to tell which way the selection moved.
 */
#include "tamble/note_list.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "anim/curve.hpp"

namespace wren::tamble {
namespace {

// Both the table's row height and the intro's arithmetic use this, so the two stay in step.
constexpr double kRowHeight = 100;
constexpr double kIntroDrop = 200;
constexpr double kIntroSeconds = 0.4;
// A grey level that is only ever set with alpha 0, so it gives an untagged row's colour somewhere
// to fade from or to without being seen.
constexpr double kNoTag = 2.0 / 3.0;

// Serial 7 with ".tag" gives "cell7.tag"; the serial keeps the animated values of different row
// views apart.
std::string cell_name(std::uint32_t serial, const char* suffix) {
  return "cell" + std::to_string(serial) + suffix;
}

// Undoes the sRGB transfer curve, which Display P3 shares; the matrix in display_p3_to_srgb holds
// only for linear light.
double linearise(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

// ---- Colours ----

double srgb_encode(double x, bool clamp) {
  // The curve is applied to the magnitude and the sign put back, because colours outside sRGB give
  // negative channels and pow of a negative base with this exponent is NaN. With clamp they end at
  // 0, without it they keep their extended value.
  const double a = std::fabs(x);
  double y = a <= 0.0031308 ? 12.92 * a : 1.055 * std::pow(a, 1 / 2.4) - 0.055;
  if (x < 0) y = -y;
  return clamp ? std::clamp(y, 0.0, 1.0) : y;
}

Rgba display_p3_to_srgb(double r, double g, double b, bool clamp) {
  r = linearise(r);
  g = linearise(g);
  b = linearise(b);
  return Rgba{srgb_encode(1.2249 * r - 0.2247 * g, clamp),
              srgb_encode(-0.042 * r + 1.0419 * g, clamp),
              srgb_encode(-0.0197 * r - 0.0786 * g + 1.0979 * b, clamp), 1};
}

// The colour lies outside sRGB: in both appearances the blue channel comes out below zero and
// clamps to 0, and in the light one red exceeds 1 and clamps to 1.
Rgba accent_yellow(bool dark) {
  return display_p3_to_srgb(dark ? 0.9375 : 0.99609375, 0.77734375, 0.01171875, true);
}

// ---- NoteCell ----

NoteCell::NoteCell(anim::Animator& animator, std::uint32_t serial, const bool* dark)
    : selection(animator, cell_name(serial, ".selection"), 0, 0, 0, 0),
      tag(animator, cell_name(serial, ".tag"), kNoTag, kNoTag, kNoTag, 0),
      detail_right(animator, cell_name(serial, ".detail.right"), 24),
      thumb_shown(animator, cell_name(serial, ".thumb.hidden"), 0),
      star_contents(animator, cell_name(serial, ".star.contents"), 1),
      star_overlay(animator, cell_name(serial, ".star.overlay"), 0.6),
      animator_(animator),
      dark_(dark) {}

// Copies item to shown_item and moves the animated values to match, in whatever transaction the
// caller has open. Setting item alone changes nothing on screen.
void NoteCell::refresh() {
  shown_item = item;
  has_item = true;
  const std::uint32_t c = item.color;
  // Only a colour of exactly 0 counts as none. Otherwise the top byte is alpha: 0x80FF0000 becomes
  // red 1 with alpha 128/255, about 0.5.
  if (c == 0)
    tag.set(kNoTag, kNoTag, kNoTag, 0);
  else
    tag.set(((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0,
            ((c >> 24) & 0xff) / 255.0);
  set_star(item.starred ? starred : unstarred);
  if (!item.thumbnail_path.empty()) {
    // The target is compared first, so a refresh that leaves the thumbnail's presence as it was
    // does not set the value again.
    if (thumb_shown.target[0] == 0) thumb_shown.set(1);
    detail_right.set(124);
  } else {
    if (thumb_shown.target[0] != 0) thumb_shown.set(0);
    detail_right.set(24);
  }
  update_colors(row_view ? row_view->selected : false);
}

// An unselected row gets the accent colour with alpha 0 rather than no colour, so selecting and
// deselecting animate between two real colours.
void NoteCell::update_colors(bool selected) {
  Rgba c;
  if (selected)
    c = *dark_ ? Rgba{1, 1, 1, 0.5} : Rgba{0.92, 0.92, 0.92, 1};
  else
    c = accent_yellow(*dark_), c.a = 0;
  // The first colouring of a new cell is applied at once, so that it doesn't animate in from the
  // constructor's zeros; later ones follow the caller's motion.
  if (instant_colors_) {
    instant_colors_ = false;
    animator_.begin_transaction(anim::no_animation());
    selection.set(c.r, c.g, c.b, c.a);
    animator_.commit_transaction();
  } else {
    selection.set(c.r, c.g, c.b, c.a);
  }
}

void NoteCell::set_star(std::int32_t state) {
  if (state == star_state) return;
  animator_.begin_transaction(anim::no_animation());
  star_contents.set(1);
  animator_.commit_transaction();
  star_state = state;
}

// The state before the press is saved because set_star overwrites it with pressed; release_star
// needs it to toggle or restore.
void NoteCell::press_star() {
  saved_star_ = star_state;
  set_star(pressed);
}

// Only star_state changes here. item.starred is left alone, and the next refresh sets the star
// from it again, so the owner has to update the note itself.
bool NoteCell::release_star(bool commit) {
  set_star(commit ? (saved_star_ != starred ? starred : unstarred) : saved_star_);
  return commit;
}

void NoteCell::set_hovered(bool hover) {
  hovered = hover;
  if (star_state == unstarred && hover) {
    star_overlay.set(0.6);
    hover_star = true;
  } else {
    star_overlay.set(0);
  }
}

// ---- NoteListController ----

NoteListController::NoteListController(anim::Animator& animator)
    : animator_(animator),
      table_(animator, *this, kRowHeight),
      items_(std::make_shared<const std::vector<NoteItem>>()) {
  // items_ starts as an empty list and is never null, which lets the other methods dereference it
  // unchecked. table_ is constructed before items_, so the table's constructor must not ask this
  // delegate for rows.
  shown_->set(items_);
  table_.multiple_selection = true;
  table_.cells_on = true;
  table_.scroll_view().bounces = true;
  table_.scroll_view().bounce_distance = 40;
}

// items_ serves the UI thread, shown_ the other threads. The vectors are const and replaced whole,
// so a reader holding the previous one can go on using it.
void NoteListController::replace_items(std::shared_ptr<const std::vector<NoteItem>> items) {
  items_ = items;
  shown_->set(std::move(items));
}

void NoteListController::set_items(std::vector<NoteItem> items) {
  replace_items(std::make_shared<const std::vector<NoteItem>>(std::move(items)));
  // With -1 here the first selection after a reload reports direction none.
  last_first_row_ = -1;
  last_direction_ = SelectionDirection::down;
  table_.reload_data();
}

void NoteListController::apply(std::vector<NoteItem> items, bool without_animation,
                               std::function<void()> done) {
  apply(plan_rows(items_, std::move(items)), without_animation, std::move(done));
}

void NoteListController::apply(RowPlan plan, bool without_animation, std::function<void()> done) {
  // Compares pointers, not contents: the plan's old indexes mean something only against the very
  // rows now shown.
  if (plan.base != items_) plan = plan_rows(items_, std::move(plan.items));
  const std::vector<NoteItem>& items = plan.items;
  // Rows whose note changed in place show the new data at once, in the caller's motion. The
  // views are the rows near the screen, so this stays as small as the screen.
  if (!plan.changed.empty()) {
    // Views still carry old row numbers at this point, while plan.changed holds new ones. If old
    // row 3 is now row 5, the map holds 3 → 5 and the view at row 3 takes items[5].
    std::unordered_map<std::int32_t, std::int32_t> new_of_old;
    for (const std::int32_t row : plan.changed)
      new_of_old.emplace(plan.old_of_new[static_cast<std::size_t>(row)], row);
    for (const auto& view : table_.rows()) {
      auto* cell = dynamic_cast<NoteCell*>(view->cell.get());
      if (view->row < 0 || !cell) continue;
      const auto it = new_of_old.find(view->row);
      if (it == new_of_old.end()) continue;
      cell->item = items[static_cast<std::size_t>(it->second)];
      cell->refresh();
    }
  }
  // Empties plan.items, which the reference items above still names, so the cells must be
  // refreshed before this. It also has to precede commit_changes, so that callbacks find the new
  // rows.
  replace_items(std::make_shared<const std::vector<NoteItem>>(std::move(plan.items)));
  if (without_animation) table_.skip_next_animation = true;
  table_.commit_changes(std::move(plan.diff.inserted), std::move(plan.diff.removed),
                        std::move(plan.diff.moves), {}, [this, done = std::move(done)] {
                          table_.layout(false, true);
                          if (done) done();
                        });
}

std::int32_t NoteListController::row_of(std::string_view id) const {
  const std::vector<NoteItem>& items = *items_;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].id == id) return static_cast<std::int32_t>(i);
  return -1;
}

std::vector<std::string> NoteListController::selected_ids() const {
  std::vector<std::string> ids;
  for (std::int32_t row : table_.selection())
    if (row >= 0 && static_cast<std::size_t>(row) < items_->size())
      ids.push_back((*items_)[row].id);
  return ids;
}

void NoteListController::select_ids(const std::vector<std::string>& ids) {
  // A long list of ids (Select All restored) looks its rows up in one pass.
  std::unordered_map<std::string_view, std::int32_t> rows;
  if (ids.size() > 8) {
    // Walking backwards leaves the lowest row for a repeated id, the same answer row_of gives. The
    // keys point into the strings of items_, which must not be replaced while the map is in use.
    for (std::size_t i = items_->size(); i-- > 0;)
      rows.insert_or_assign((*items_)[i].id, static_cast<std::int32_t>(i));
  }
  std::int32_t smallest = -1;
  for (const std::string& id : ids) {
    std::int32_t row = -1;
    if (ids.size() > 8) {
      if (const auto it = rows.find(id); it != rows.end()) row = it->second;
    } else {
      row = row_of(id);
    }
    if (row < 0) continue;
    table_.set_row_selected(row, true, false, true, EventSource::program);
    if (smallest < 0 || row < smallest) smallest = row;
  }
  if (smallest < 0) return;
  table_.scroll_to_row(smallest);
  // No report is made, but the next one is measured from here: after restoring row 4, a selection
  // starting at row 2 reports up.
  last_first_row_ = smallest;
}

std::int32_t NoteListController::row_count(TableView&) {
  return static_cast<std::int32_t>(items_->size());
}

// Only hands over the data; the look follows at the cell's refresh. A row out of range leaves the
// cell's item as it was.
void NoteListController::configure_row(TableView&, RowView& view, std::int32_t row) {
  auto* cell = dynamic_cast<NoteCell*>(view.cell.get());
  if (cell && row >= 0 && static_cast<std::size_t>(row) < items_->size())
    cell->item = (*items_)[row];
}

// Cells get the address of dark, not its value, so each update_colors reads the current
// appearance. Changing the flag does not recolour existing cells by itself.
std::unique_ptr<Cell> NoteListController::make_cell(TableView&, RowView& view) {
  return std::make_unique<NoteCell>(animator_, view.serial, &dark);
}

void NoteListController::report(EventSource source, SelectionDirection direction) {
  if (on_selection) on_selection(selected_ids(), direction, source);
}

void NoteListController::selection_changed(TableView&, std::int32_t row, bool, EventSource source) {
  // Row -1 reports an empty selection, repeating the last direction.
  if (row == -1) {
    if (on_selection) on_selection({}, last_direction_, source);
    return;
  }
  if (table_.selection().empty()) return;
  // The direction compares the first selected row, not the row that changed. With 5 remembered, a
  // first row of 2 reports up, while 5 or 7 reports down.
  const std::int32_t first = *table_.selection().begin();
  SelectionDirection direction = SelectionDirection::down;
  if (last_first_row_ == -1)
    direction = SelectionDirection::none;
  else if (first < last_first_row_)
    direction = SelectionDirection::up;
  last_first_row_ = first;
  last_direction_ = direction;
  report(source, direction);
}

void NoteListController::rows_selected(TableView&, const std::vector<std::int32_t>&, bool,
                                       EventSource source) {
  last_direction_ = SelectionDirection::down;
  // An emptied selection stores -1, so the next single change reports none.
  last_first_row_ = table_.selection().empty() ? -1 : *table_.selection().begin();
  report(source, SelectionDirection::down);
}

void NoteListController::rows_laid_out(TableView&, const std::vector<RowViewPtr>& views) {
  if (!intro_armed) {
    intro_armed = true;  // an owner that cleared the flag skips exactly one intro
    return;
  }
  const std::vector<std::int32_t> visible = table_.visible_rows(10);
  if (visible.empty()) return;
  std::vector<RowViewPtr> shown;
  for (const auto& view : views)
    if (view->row >= visible.front() && view->row <= visible.back()) shown.push_back(view);
  // Places the rows at their starting point at once, half transparent and 200 above their place;
  // this must be committed before the motion below begins.
  animator_.begin_transaction(anim::no_animation());
  for (const auto& view : shown) {
    view->position_x.set(table_.width() / 2);
    view->position_y.set(view->row * kRowHeight - kIntroDrop + kRowHeight / 2);
    view->opacity.set(0.5);
  }
  animator_.commit_transaction();
  for (const auto& view : shown) {
    // Has to match the position set above, or the rows would jump as the animation starts. Row 2
    // travels from 50 to 250.
    const double start = view->row * kRowHeight - kIntroDrop + kRowHeight / 2;
    const double place = view->row * kRowHeight + kRowHeight / 2;
    view->position_y.set(place);
    view->opacity.set(1);
    view->position_y.animate("message_animation_group", start, place, kIntroSeconds,
                             anim::kCurveEaseInOut);
    view->opacity.animate("message_animation_group", 0.5, 1.0, kIntroSeconds, anim::kCurveLinear);
  }
}

void NoteListController::scroll_ended(TableView&) {
  if (on_scroll_ended) on_scroll_ended();
}

}  // namespace wren::tamble
