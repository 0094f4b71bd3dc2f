#include "tamble/table_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

namespace wren::tamble {
namespace {

constexpr std::int32_t kLayoutMargin = 20;   // rows kept around the viewport
constexpr std::int32_t kChangeMargin = 100;  // rows a change considers
constexpr double kInsertDrop = 20;           // inserted rows slide down from this far above
constexpr double kChangeSeconds = 0.5;

// floor(x) as a row, saturating; −1 for anything below 0 and for NaN.
std::int32_t floor_row(double x) {
  if (!(x >= 0)) return -1;
  const double f = std::floor(x);
  if (f >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(f);
}

void sort_unique(std::vector<std::int32_t>& rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
}

}  // namespace

RowView::RowView(anim::Animator& animator, std::uint32_t serial)
    : serial(serial),
      position_x(animator, "row" + std::to_string(serial) + ".position.x", 0),
      position_y(animator, "row" + std::to_string(serial) + ".position.y", 0),
      opacity(animator, "row" + std::to_string(serial) + ".opacity", 1) {}

// One change as one mapping of old rows to new ones: removed rows go (−1), each move's from
// goes to its to, and the other old rows fill the remaining new rows in ascending order.
// Renumbering every view, selected row and the cursor through it keeps each on its note
// however many rows move at once, and whether or not the moved rows have views. It holds only
// the rows that changed, so a change of a few rows in a long list costs a few rows.
struct TableView::Change {
  std::vector<std::int32_t> inserted;  // new rows, ascending
  std::vector<std::int32_t> removed;   // old rows, ascending
  std::int32_t old_count = 0;
  std::int32_t count = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> moved;  // (old, new or −1), by old row
  std::vector<std::int32_t> gone;   // old rows out of the ascending fill, ascending
  std::vector<std::int32_t> taken;  // new rows out of the ascending fill, ascending

  Change(std::vector<std::int32_t> inserted_rows, std::vector<std::int32_t> removed_rows,
         const std::vector<std::pair<std::int32_t, std::int32_t>>& moves, std::int32_t row_count)
      : inserted(std::move(inserted_rows)), removed(std::move(removed_rows)), count(row_count) {
    sort_unique(inserted);
    sort_unique(removed);
    const std::int64_t old = static_cast<std::int64_t>(count) -
                             static_cast<std::int64_t>(inserted.size()) +
                             static_cast<std::int64_t>(removed.size());
    old_count = static_cast<std::int32_t>(std::clamp<std::int64_t>(old, 0, INT32_MAX));
    std::erase_if(inserted, [&](std::int32_t r) { return r < 0 || r >= count; });
    std::erase_if(removed, [&](std::int32_t r) { return r < 0 || r >= old_count; });

    // A later move of the same row wins, unless an earlier one sent it nowhere.
    std::unordered_map<std::int32_t, std::int32_t> to_of;
    taken = inserted;
    for (const auto& [from, to] : moves) {
      if (from < 0 || from >= old_count || std::binary_search(removed.begin(), removed.end(), from))
        continue;
      const auto [it, fresh] = to_of.try_emplace(from, -1);
      if (!fresh && it->second == -1) continue;
      const bool fits = to >= 0 && to < count;
      it->second = fits ? to : -1;
      if (fits) taken.push_back(to);
    }
    sort_unique(taken);
    moved.assign(to_of.begin(), to_of.end());
    std::sort(moved.begin(), moved.end());
    gone = removed;
    for (const auto& [from, to] : moved) gone.push_back(from);
    sort_unique(gone);
  }

  std::int32_t map(std::int32_t row) const {
    if (row < 0 || row >= old_count || std::binary_search(removed.begin(), removed.end(), row))
      return -1;
    const auto move = std::lower_bound(moved.begin(), moved.end(), std::pair{row, INT32_MIN});
    if (move != moved.end() && move->first == row) return move->second;
    // The k-th old row left in order takes the k-th new row left free: before taken[i] lie
    // taken[i] − i free rows.
    const auto k = row - static_cast<std::int32_t>(
                             std::lower_bound(gone.begin(), gone.end(), row) - gone.begin());
    std::size_t lo = 0, hi = taken.size();
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (taken[mid] - static_cast<std::int32_t>(mid) <= k)
        lo = mid + 1;
      else
        hi = mid;
    }
    const std::int64_t to = std::int64_t{k} + static_cast<std::int64_t>(lo);
    return to < count ? static_cast<std::int32_t>(to) : -1;  // sets that do not add up
  }
  std::int32_t survivors() const {
    return old_count - static_cast<std::int32_t>(removed.size());
  }
};

TableView::TableView(anim::Animator& animator, TableDelegate& delegate, double row_height)
    : animator_(animator), delegate_(delegate), row_height_(row_height), scroll_(animator, *this) {}

TableView::~TableView() {
  paint_order_.clear();
  pool_.clear();
  rows_.clear();
  scroll_.cancel_timers();
}

// ---- Rows around the viewport ----

TableView::Range TableView::visible_range(std::int32_t margin) const {
  const double offset = std::max(0.0, scroll_.offset());
  Range r;
  r.first = std::max<std::int64_t>(0, std::int64_t{floor_row(offset / row_height_)} - margin);
  const std::int64_t end =
      std::int64_t{floor_row((offset + scroll_.viewport_height) / row_height_)} + margin;
  r.end = static_cast<std::int32_t>(std::clamp<std::int64_t>(end, r.first, row_count_));
  if (r.end < r.first) r.end = r.first;
  return r;
}

std::vector<std::int32_t> TableView::visible_rows(std::int32_t margin) const {
  const Range r = visible_range(margin);
  std::vector<std::int32_t> rows;
  for (std::int32_t i = r.first; i < r.end; ++i) rows.push_back(i);
  return rows;
}

bool TableView::is_row_visible(std::int32_t row) const { return visible_range(0).contains(row); }

std::int32_t TableView::row_at(double y) const { return floor_row(y / row_height_); }

RowView* TableView::row_view(std::int32_t row) const {
  for (const auto& view : rows_)
    if (view->row == row) return view.get();
  return nullptr;
}

void TableView::recycle_rows(Range range) {
  pool_.clear();
  for (const auto& view : rows_)
    if (!range.contains(view->row)) pool_.push_back(view);
}

void TableView::place(RowView& view, std::int32_t row) {
  view.position_x.set(width_ / 2);
  view.position_y.set(row * row_height_ + row_height_ / 2);
}

void TableView::show_selected(RowView& view, bool selected) {
  view.selected = selected;
  if (view.cell) view.cell->set_selected(selected);
}

RowViewPtr TableView::dequeue_row(std::int32_t row) {
  const bool selected = selection_.contains(row);
  animator_.begin_transaction(anim::no_animation());
  RowViewPtr view;
  if (pool_.empty()) {
    view = std::make_shared<RowView>(animator_, views_made_++);
    view->position_x.set(width_ / 2);
    view->position_y.set(row_height_ / 2);
    view->row = row;
    if (cells_on) {
      view->cell = delegate_.make_cell(*this, *view);
      if (view->cell) {
        view->cell->row_view = view.get();
        view->cell->attached(*view);
      }
    }
    // A selected row shows as selected on a new view as on a reused one.
    if (selected) show_selected(*view, true);
  } else {
    view = std::move(pool_.back());
    pool_.pop_back();
    std::erase(rows_, view);
    view->opacity.set(1);
    show_selected(*view, selected);
    view->row = row;
    if (view->cell) view->cell->row_assigned(*view);
  }
  animator_.commit_transaction();
  return view;
}

void TableView::ensure_rows(Range range, bool notify, bool reconfigure) {
  std::vector<RowView*> shown(static_cast<std::size_t>(range.end - range.first), nullptr);
  for (const auto& view : rows_)
    if (range.contains(view->row) && !shown[view->row - range.first])
      shown[view->row - range.first] = view.get();
  for (std::int32_t row = range.first; row < range.end; ++row) {
    if (RowView* view = shown[row - range.first]) {
      if (!notify && !reconfigure) continue;
      delegate_.configure_row(*this, *view, row);
      if (view->cell) view->cell->refresh();
      continue;
    }
    RowViewPtr view = dequeue_row(row);
    delegate_.configure_row(*this, *view, row);
    place(*view, row);
    rows_.push_back(view);
    if (std::find(paint_order_.begin(), paint_order_.end(), view) == paint_order_.end())
      paint_order_.push_back(view);
    if (view->cell) view->cell->refresh();
  }
}

void TableView::layout(bool notify, bool reconfigure) {
  row_count_ = std::max(0, delegate_.row_count(*this));
  scroll_.content_height = row_count_ * row_height_;
  if (row_count_ != 0) {
    const Range range = visible_range(kLayoutMargin);
    recycle_rows(range);
    animator_.begin_transaction(anim::no_animation());
    ensure_rows(range, notify, reconfigure);
    animator_.commit_transaction();
    if (notify) delegate_.rows_laid_out(*this, rows_);
  } else {
    animator_.begin_transaction(anim::no_animation());
    clear_rows();
    scroll_.scroll_to_point(0, ScrollType::program, false);
    animator_.commit_transaction();
  }
}

void TableView::clear_rows() {
  paint_order_.clear();
  rows_.clear();
  selection_.clear();
  update_selection_bounds();
  pool_.clear();
}

void TableView::reload_data() {
  animator_.begin_transaction(anim::no_animation());
  clear_rows();
  scroll_.scroll_to_point(0, ScrollType::program, false);
  row_count_ = std::max(0, delegate_.row_count(*this));
  scroll_.content_height = row_count_ * row_height_;
  animator_.commit_transaction();
  layout(true, false);
}

void TableView::set_viewport_size(double width, double height) {
  if (width == width_ && height == scroll_.viewport_height) return;
  const bool first = width_ == 0;
  animator_.begin_transaction(anim::no_animation());
  width_ = width;
  scroll_.width = width;
  scroll_.viewport_height = height;
  scroll_.content_height = row_count_ * row_height_;
  for (const auto& view : rows_) view->position_x.set(width / 2);
  animator_.begin_transaction(anim::no_animation());
  scroll_.layout_knob();
  const double target = scroll_.offset_value.target[0];
  if (height > scroll_.content_height && std::isfinite(target) && target > 0) {
    scroll_.offset_value.set(0);
    did_scroll(0, ScrollType::fit, false);
  }
  animator_.commit_transaction();
  animator_.commit_transaction();
  if (!first) layout(false, false);
}

// ---- Selection ----

void TableView::update_selection_bounds() {
  first_selected_ = selection_.empty() ? 0 : *selection_.begin();
  last_selected_ = selection_.empty() ? 0 : *selection_.rbegin();
  if (!selection_.contains(cursor_)) cursor_ = last_selected_;
}

void TableView::set_row_selected(std::int32_t row, bool selected, bool notify, bool set_cursor,
                                 EventSource source) {
  if (!delegate_.can_select(*this, row)) return;
  if (selection_.contains(row) == selected) return;
  if (selected) {
    selection_.insert(row);
    if (set_cursor) cursor_ = row;
  } else {
    selection_.erase(row);
  }
  update_selection_bounds();
  if (RowView* view = row_view(row)) show_selected(*view, selected);
  if (notify) delegate_.selection_changed(*this, row, selected, source);
}

void TableView::deselect_all_except(std::int32_t except, bool notify) {
  const std::vector<std::int32_t> rows(selection_.begin(), selection_.end());
  for (std::int32_t row : rows)
    if (row != except) set_row_selected(row, false, notify, true, EventSource::program);
}

void TableView::deselect_all(bool notify) {
  deselect_all_except(-1, notify);
  if (notify) delegate_.selection_changed(*this, -1, false, EventSource::program);
}

SelectEffect select_effect(const std::set<std::int32_t>& selection, std::int32_t cursor,
                           std::int32_t row, const SelectModifiers* modifiers,
                           std::int32_t direction, bool multiple_selection) {
  using enum SelectEffect;
  const bool was = selection.contains(row);
  if (!modifiers || !modifiers->extend || !multiple_selection) {
    const bool by_key = modifiers && modifiers->device == 1;
    if (!by_key && modifiers && modifiers->toggle && multiple_selection) return toggle;
    if (!was) return only;
    return by_key && selection.size() > 1 ? only : none;
  }
  if (selection.empty()) return add;
  if (modifiers->device == 0) return was ? none : range;  // Shift+click
  // Shift with a key. At either end of the list the target is the cursor itself: nothing to
  // extend or shrink there.
  if (direction == kTowardsNone || row == cursor) return none;
  if (!was) return add;
  if (direction == kTowardsHigher) return selection.contains(cursor) ? drop_cursor : none;
  return drop_below;
}

std::int32_t command_row(std::int32_t command, const std::set<std::int32_t>& selection,
                         std::int32_t cursor, std::int32_t row_count, std::int32_t page_rows,
                         const SelectModifiers* modifiers) {
  if (row_count <= 0) return -1;
  const auto clamp = [&](std::int64_t row) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(row, 0, row_count - 1));
  };
  using C = TableView::Command;
  switch (command) {
    case C::next: return clamp(std::int64_t{cursor} + 1);
    case C::previous: return clamp(std::int64_t{cursor} - 1);
    default: break;
  }
  const bool extend = modifiers && modifiers->extend;
  if (selection.size() < 2 || (extend && command != C::collapse)) return -1;
  switch (command) {
    case C::top: return 0;
    case C::bottom: return row_count - 1;
    case C::page_up: return clamp(std::int64_t{cursor} - page_rows);
    case C::page_down: return clamp(std::int64_t{cursor} + page_rows);
    case C::collapse: return clamp(cursor);
    default: return -1;
  }
}

void TableView::select_row(std::int32_t row, const SelectModifiers* modifiers,
                           std::int32_t direction) {
  if (row < 0 || row > row_count_ - 1) return;
  delegate_.will_select(*this, row, modifiers);
  constexpr auto user = EventSource::user;
  switch (select_effect(selection_, cursor_, row, modifiers, direction, multiple_selection)) {
    case SelectEffect::none:
      return;
    case SelectEffect::only:
      if (!selection_.contains(row)) {
        deselect_all_except(row, false);
        set_row_selected(row, true, true, true, user);
        return;
      }
      // The row stays selected while the others go: the delegate still hears of it once.
      deselect_all_except(row, false);
      cursor_ = row;
      delegate_.selection_changed(*this, row, true, user);
      return;
    case SelectEffect::toggle:
      set_row_selected(row, !selection_.contains(row), true, true, user);
      return;
    case SelectEffect::add:
      set_row_selected(row, true, true, true, user);
      return;
    case SelectEffect::range: {
      const std::int32_t anchor = cursor_;
      deselect_all_except(-1, false);
      for (std::int32_t i = std::min(anchor, row); i <= std::max(anchor, row); ++i) {
        if (!delegate_.can_select(*this, i) || selection_.contains(i)) continue;
        selection_.insert(i);
        update_selection_bounds();
        if (RowView* view = row_view(i)) show_selected(*view, true);
      }
      delegate_.selection_changed(*this, row, true, user);
      cursor_ = anchor;
      return;
    }
    case SelectEffect::drop_cursor:
      set_row_selected(cursor_, false, true, true, user);
      cursor_ = first_selected_;
      return;
    case SelectEffect::drop_below:
      set_row_selected(row + 1, false, true, true, user);
      return;
  }
}

void TableView::select_at(double y, const SelectModifiers* modifiers) {
  if (y > scroll_.content_height) {
    if (!empty_selection_allowed) return;
    deselect_all_except(-1, true);
    delegate_.selection_changed(*this, -1, false, EventSource::program);
    return;
  }
  select_row(row_at(y), modifiers, kTowardsNone);
}

void TableView::select_all() {
  if (!multiple_selection) return;
  selection_.clear();
  std::vector<std::int32_t> all(static_cast<std::size_t>(row_count_));
  for (std::int32_t i = 0; i < row_count_; ++i) {
    all[i] = i;
    if (!delegate_.can_select(*this, i)) continue;
    selection_.insert(selection_.end(), i);
    cursor_ = i;
  }
  update_selection_bounds();
  for (const auto& view : rows_)
    if (view->row >= 0 && selection_.contains(view->row) && !view->selected)
      show_selected(*view, true);
  delegate_.rows_selected(*this, all, true, EventSource::program);
}

// ---- Commands and scrolling ----

void TableView::follow(std::int32_t target) {
  if (is_row_visible(target)) return;
  const double bottom_aligned = target * row_height_ - (scroll_.viewport_height - row_height_);
  scroll_.scroll_to_point(std::max(0.0, bottom_aligned), ScrollType::program, true);
}

bool TableView::perform_command(std::int32_t command, const SelectModifiers* modifiers) {
  const double page = scroll_.viewport_height;
  const auto page_rows = static_cast<std::int32_t>(
      std::clamp(std::floor(page / row_height_), 1.0, static_cast<double>(INT32_MAX)));
  const std::int32_t target =
      command_row(command, selection_, cursor_, row_count_, page_rows, modifiers);
  switch (command) {
    case next:
      select_row(target, modifiers, kTowardsHigher);
      break;
    case previous:
      select_row(target, modifiers, kTowardsLower);
      break;
    case top:
      scroll_.scroll_to_point(0, ScrollType::program, true);
      break;
    case bottom:
      scroll_.scroll_to_point(std::max(0.0, scroll_.content_height - page), ScrollType::program,
                              true);
      break;
    case page_up:
      scroll_.scroll_to_point(scroll_.offset() - page, ScrollType::program, true);
      break;
    case page_down:
      scroll_.scroll_to_point(scroll_.offset() + page, ScrollType::program, true);
      break;
    case select_all_rows:
      select_all();
      break;
    default:
      break;
  }
  if (target < 0) return command != collapse;
  if (command != next && command != previous) {
    const SelectModifiers key{1, false, false};
    select_row(target, &key, kTowardsNone);
  }
  follow(target);
  return true;
}

void TableView::scroll_to_row(std::int32_t row) {
  if (row < 0 || row >= row_count_ || is_row_visible(row)) return;
  scroll_.scroll_to_point(std::max(0.0, row * row_height_), ScrollType::program, false);
}

void TableView::did_scroll(double offset, ScrollType type, bool animated) {
  delegate_.did_scroll(*this, offset, type, animated);
  layout(false, false);
}

void TableView::scroll_ended() { delegate_.scroll_ended(*this); }

// ---- Changes ----

void TableView::commit_changes(std::vector<std::int32_t> inserted,
                               std::vector<std::int32_t> removed,
                               std::vector<std::pair<std::int32_t, std::int32_t>> moves,
                               const std::vector<std::int32_t>& reloaded,
                               std::function<void()> done) {
  row_count_ = std::max(0, delegate_.row_count(*this));
  scroll_.content_height = row_count_ * row_height_;
  // Rows gone from below the ones shown leave no empty pane: the offset comes back to the end.
  if (scroll_.offset_value.target[0] > scroll_.largest_offset())
    scroll_.scroll_to_point(scroll_.largest_offset(), ScrollType::fit, false);
  if (!reloaded.empty()) {
    for (const auto& view : rows_) {
      if (std::find(reloaded.begin(), reloaded.end(), view->row) == reloaded.end()) continue;
      delegate_.configure_row(*this, *view, view->row);
      if (view->cell) view->cell->refresh();
    }
  }
  if (inserted.empty() && removed.empty() && moves.empty()) {
    skip_next_animation = false;  // it was meant for this change
    if (done) done();
    return;
  }
  Change change(std::move(inserted), std::move(removed), moves, row_count_);
  std::weak_ptr<TableView*> alive = alive_;
  execute_insert_remove_rows(change, [alive, done = std::move(done)] {
    auto self = alive.lock();
    if (!self) return;
    (*self)->layout(false, false);
    if (done) done();
  });
}

void TableView::execute_insert_remove_rows(Change& change, std::function<void()> finish) {
  animator_.begin_transaction(anim::no_animation());
  const Range range = visible_range(kChangeMargin);
  recycle_rows(range);
  update_selection_bounds();
  const std::int32_t last_selected = last_selected_;
  const bool removal = !change.removed.empty();

  // Renumber every view. Views left in the pool lie outside the range: a removed one is
  // simply dropped, a renumbered one moves with the rest so that its place stays right.
  std::vector<RowView*> pooled;
  for (const auto& view : pool_) pooled.push_back(view.get());
  std::sort(pooled.begin(), pooled.end());
  std::vector<RowViewPtr> removed_views, moving, inserted_views;
  for (const auto& view : rows_) {
    if (view->row < 0) continue;
    const std::int32_t to = change.map(view->row);
    if (to == view->row) continue;
    view->row = to;
    if (to >= 0)
      moving.push_back(view);
    else if (!std::binary_search(pooled.begin(), pooled.end(), view.get()))
      removed_views.push_back(view);
  }
  std::set<std::int32_t> selection;
  for (std::int32_t row : selection_)
    if (const std::int32_t to = change.map(row); to >= 0) selection.insert(to);
  selection_.swap(selection);
  cursor_ = change.map(cursor_);

  for (std::int32_t row : change.inserted) {
    if (!range.contains(row)) continue;
    RowViewPtr view = dequeue_row(row);
    delegate_.configure_row(*this, *view, row);
    view->row = row;
    view->position_x.set(width_ / 2);
    view->position_y.set(row * row_height_ + row_height_ / 2 - kInsertDrop);
    inserted_views.push_back(std::move(view));
  }
  for (const auto& view : inserted_views) {
    rows_.push_back(view);
    if (std::find(paint_order_.begin(), paint_order_.end(), view) == paint_order_.end())
      paint_order_.push_back(view);
    if (view->cell) view->cell->refresh();
  }
  for (const auto& view : rows_) {
    if (view->row < 0) continue;
    const bool selected = selection_.contains(view->row);
    if (selected != view->selected) show_selected(*view, selected);
  }
  update_selection_bounds();
  if (removal && selection_.empty()) reselect_after_removal(change, last_selected);

  reorder_paint();
  std::sort(moving.begin(), moving.end(),
            [](const RowViewPtr& a, const RowViewPtr& b) { return a->row < b->row; });
  animator_.commit_transaction();

  if (removed_views.empty() && inserted_views.empty() && moving.empty()) {
    skip_next_animation = false;
    finish();
    return;
  }
  std::weak_ptr<TableView*> alive = alive_;
  animator_.post([alive, inserted_views = std::move(inserted_views),
                  removed_views = std::move(removed_views), moving = std::move(moving),
                  finish = std::move(finish)] {
    if (auto self = alive.lock())
      (*self)->animate_changes(inserted_views, removed_views, moving, finish);
  });
}

// Deleting the selected rows selects the row after the removed block; a list left empty
// selects nothing and says so.
void TableView::reselect_after_removal(const Change& change, std::int32_t n) {
  if (row_count_ == 0) {
    delegate_.selection_changed(*this, -1, false, EventSource::program);
    return;
  }
  const auto& gone = change.removed;
  if (gone.size() >= 2 && n > 0) {
    for (std::size_t steps = gone.size() - 1;
         steps > 0 && n > 0 && std::binary_search(gone.begin(), gone.end(), n); --steps)
      --n;
  }
  // n counts the rows left after the removal; the rest of the change may have moved that row.
  const std::int32_t left = change.survivors() > 0 ? change.survivors() : row_count_;
  if (n >= left) --n;
  if (n >= left) n = 0;
  std::int32_t row = n;
  if (change.survivors() > 0) {
    std::int32_t old = n;
    for (std::int32_t r : gone)
      if (r <= old) ++old;
    row = std::max(0, change.map(old));
  }
  set_row_selected(row, true, true, true, EventSource::program);
}

// Lower rows are painted over the rows above them.
void TableView::reorder_paint() {
  std::vector<RowView*> by_row;
  for (const auto& view : rows_)
    if (view->row >= 0) by_row.push_back(view.get());
  std::stable_sort(by_row.begin(), by_row.end(),
                   [](const RowView* a, const RowView* b) { return a->row < b->row; });
  std::ptrdiff_t m = -1;
  for (RowView* view : by_row) {
    const auto it = std::find_if(paint_order_.begin(), paint_order_.end(),
                                 [&](const RowViewPtr& p) { return p.get() == view; });
    if (it == paint_order_.end()) continue;
    const std::ptrdiff_t k = it - paint_order_.begin();
    if (m < 0 || k > m) {
      m = k;
      continue;
    }
    RowViewPtr taken = std::move(*it);
    paint_order_.erase(it);
    const auto at = static_cast<std::size_t>(m + 1);
    if (at >= paint_order_.size()) {
      paint_order_.push_back(std::move(taken));
      m = static_cast<std::ptrdiff_t>(paint_order_.size()) - 1;
    } else {
      paint_order_.insert(paint_order_.begin() + m + 1, std::move(taken));
      m = m + 1;
    }
  }
}

void TableView::animate_changes(const std::vector<RowViewPtr>& inserted,
                                const std::vector<RowViewPtr>& removed,
                                const std::vector<RowViewPtr>& moving,
                                std::function<void()> finish) {
  const bool instant = std::exchange(skip_next_animation, false);
  animator_.begin_transaction(
      anim::TransactionOptions{instant ? 0.0 : kChangeSeconds, {}, {}, std::move(finish)});
  animator_.begin_transaction({});
  for (const auto& view : removed) view->position_x.set(-width_ / 2);
  animator_.commit_transaction();
  for (const auto* group : {&inserted, &moving}) {
    animator_.begin_transaction({});
    for (const auto& view : *group)
      if (view->row >= 0) view->position_y.set(view->row * row_height_ + row_height_ / 2);
    animator_.commit_transaction();
  }
  animator_.commit_transaction();
}

}  // namespace wren::tamble
