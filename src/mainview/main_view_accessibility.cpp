// What assistive technology sees of the drawn lists: one element per sidebar and note-list row,
// the panes' rectangles, and selection as a click would make it. A detached view has no lists.
#include <algorithm>

#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "tamble/list_painting.hpp"

namespace wren {

namespace {

// The sidebar rows an element index counts: the hidden ones are skipped.
template <typename Visit>
void for_each_shown_sidebar_row(const tamble::Sidebar& sidebar, Visit&& visit) {
  // The index moves on only for rows that are not hidden, so with rows A, B (hidden) and C the
  // visitor gets A as 0 and C as 1. The visitor returns true to go on and false to stop the walk.
  std::int32_t index = 0;
  for (const tamble::SidebarRowLayer* layer : sidebar.visible_rows()) {
    if (layer->hidden) continue;
    if (!visit(index++, *layer)) return;
  }
}

}  // namespace

// Pane 0 is the sidebar and any other value is the note list. False means there is no such row,
// which the two row-collecting methods below rely on to end their loops, so a valid index must not
// fail while later ones succeed.
bool MainView::accessibility_row(std::int32_t pane, std::int32_t index, AccessItem& row) {
  if (!detached_id.empty() || index < 0) return false;
  const double height_dips = height_px / static_cast<double>(scale);
  if (pane == 0) {
    const double width = sidebar_width();
    if (width <= 0) return false;
    bool found = false;
    for_each_shown_sidebar_row(sidebar, [&](std::int32_t i, const tamble::SidebarRowLayer& layer) {
      if (i != index) return true;
      row.name = to_utf16(layer.item.title);
      if (!layer.item.counter.empty()) row.name += u", " + to_utf16(layer.item.counter);
      row.selected = layer.selected;
      row.current = layer.selected;
      row.key = layer.item.key;
      const tamble::AnimatedRect& frame = layer.frame;
      row.x = frame.x.presented[0];
      // Frames are in content coordinates, so the scroll is taken off to get a position in the
      // view. A row at 100 with height 30 and a scroll of 130 lands at -30; its bottom is then 0,
      // which already counts as offscreen.
      row.y = frame.y.presented[0] - sidebar_scroll;
      row.width = std::min(width, frame.w.presented[0]);
      row.height = frame.h.presented[0];
      row.offscreen = row.y + row.height <= 0 || row.y >= height_dips;
      found = true;
      return false;
    });
    return found;
  }
  const double left = list_left(), right = list_right();
  if (right <= left) return false;
  tamble::TableView& table = list.table();
  const auto& items = list.items();
  // The index is used on both the items and the table, so it must be below the smaller of the two
  // counts.
  if (index >= std::min(static_cast<std::int32_t>(items.size()), table.row_count())) return false;
  const tamble::NoteItem& item = items[static_cast<std::size_t>(index)];
  const double row_height = table.row_height();
  row.name = item.title.empty() ? std::u16string(wtr(u"This note has no title"))
                                : to_utf16(item.title);
  if (!item.date_text.empty()) row.name += u", " + to_utf16(item.date_text);
  if (item.starred) row.name += std::u16string(u", ") + wtr(u"Starred");
  if (item.locked) row.name += std::u16string(u", ") + wtr(u"Protected with a password");
  // Callers reuse one AccessItem, so a key left from an earlier sidebar row has to be cleared;
  // note rows carry none.
  row.key.clear();
  row.selected = table.selection().count(index) != 0;
  row.current = table.cursor_row() == index;
  row.x = left;
  row.width = right - left;
  row.height = row_height;
  // A negative scroll offset counts as 0. With a header of 50, rows of 60 and an offset of 100,
  // row 3 sits at 50 + 180 - 100 = 130.
  row.y = list_header_height() + index * row_height - std::max(0.0, table.scroll_view().offset());
  // The header's lower edge is the top limit here, not 0: a row that has scrolled fully behind the
  // header is offscreen.
  row.offscreen = list_header_height() >= row.y + row.height || row.y >= height_dips;
  return true;
}

std::vector<MainView::AccessItem> MainView::accessibility_list_rows() {
  std::vector<AccessItem> rows;
  AccessItem row;
  // Moving from the row is fine because the next successful call assigns its name and key again.
  for (std::int32_t i = 0; accessibility_row(1, i, row); ++i) rows.push_back(std::move(row));
  return rows;
}

std::vector<MainView::AccessItem> MainView::accessibility_sidebar_rows() {
  std::vector<AccessItem> rows;
  AccessItem row;
  for (std::int32_t i = 0; accessibility_row(0, i, row); ++i) rows.push_back(std::move(row));
  return rows;
}

// On false the four outputs keep whatever the caller had in them.
bool MainView::accessibility_pane_bounds(std::int32_t pane, double& x, double& y, double& width,
                                         double& height) const {
  if (!detached_id.empty()) return false;
  const double height_dips = height_px / static_cast<double>(scale);
  if (pane == 0) {
    const double sw = sidebar_width();
    if (sw <= 0) return false;
    x = 0, y = 0, width = sw, height = height_dips;
    return true;
  }
  const double left = list_left(), right = list_right();
  if (right <= left) return false;
  x = left, y = list_header_height(), width = right - left;
  // A view shorter than the header gives a height of 0, not a negative one.
  height = std::max(0.0, height_dips - list_header_height());
  return true;
}

void MainView::accessibility_select_row(std::int32_t row) {
  tamble::TableView& table = list.table();
  if (!detached_id.empty() || row < 0 || row >= table.row_count()) return;
  table.scroll_to_row(row);
  table.select_row(row, nullptr, 0);
  move_keys(focus_list);
  request_redraw();
}

// The index is turned into a key by the same lookup that describes the rows, so hidden rows are
// skipped in the same way and both agree on which row is meant.
void MainView::accessibility_select_sidebar(std::int32_t index) {
  AccessItem row;
  if (!accessibility_row(0, index, row)) return;
  tamble::SidebarRowLayer* layer = sidebar.row_for_key(row.key);
  if (!layer) return;
  switch (layer->item.row_type) {
    // This row stands for a single note: its target becomes the current note first, then the
    // selection goes to all_label, not to the row's own key.
    case 2:
      current_note = layer->item.target;
      select_sidebar(all_label, true);
      break;
    // Opens the tag menu through later and leaves the sidebar selection as it is.
    case 3:
      later([this] { tag_menu({}); });
      break;
    default:
      select_sidebar(layer->item.key, true);
      break;
  }
  request_redraw();
}

// Worked out by elimination: the list has focus when the editor, find bar, sidebar and search
// field do not. If focus is still on search while the field is not shown, the list is reported.
bool MainView::accessibility_list_focused() const {
  if (!detached_id.empty() || editor_has_focus() || find_has_focus()) return false;
  if (accessibility_sidebar_focused()) return false;
  return !(focus == focus_search && header.search_shown());
}

bool MainView::accessibility_search_bounds(double& x, double& y, double& width,
                                           double& height) const {
  const double left = list_left(), right = list_right();
  if (!detached_id.empty() || right <= left || !header.search_shown()) return false;
  // The layout's horizontal values are relative to the list pane, hence the added left edge. With
  // left at 200 and a field from 12 to 232, x is 212 and width 220.
  const tamble::NotesHeaderLayout l = tamble::notes_header_layout(header, split.list_width);
  x = left + l.field_left, y = l.field_top;
  width = l.field_right - l.field_left, height = l.field_bottom - l.field_top;
  return true;
}

bool MainView::accessibility_locked_bounds(double& x, double& y, double& width,
                                           double& height) const {
  if (!shown_note_locked()) return false;
  x = detail_left(), y = detail_top();
  // The area runs from the detail pane's corner to the view's right and bottom edges. At 1600
  // pixels, scale 2 and a left edge of 500, the width is 800 - 500 = 300.
  width = width_px / static_cast<double>(scale) - x;
  height = height_px / static_cast<double>(scale) - y;
  return width > 0 && height > 0;
}

bool MainView::accessibility_locked_focused() const {
  return focus == focus_editor && shown_note_locked();
}

void MainView::accessibility_open_locked() {
  if (shown_note_locked()) later([this] { unlock_shown_note(u""); });
}

bool MainView::accessibility_search_focused() const {
  return detached_id.empty() && focus == focus_search && header.search_shown();
}

bool MainView::accessibility_find_bounds(double& x, double& y, double& width,
                                         double& height) const {
  if (find_bar.hidden() || !find_bar.shown() || !shown_editor()) return false;
  const FindBarLayout l = find_layout();
  x = l.field_left, y = l.field_top, width = l.field_width, height = 30;
  return true;
}

bool MainView::accessibility_sidebar_focused() const {
  return detached_id.empty() && focus == focus_sidebar && sidebar_width() > 0;
}

// Indices follow the numbering of accessibility_row. Both outputs are reset first, so a detached
// view or a pane without width yields 0 and an empty list.
void MainView::accessibility_selection(std::int32_t pane, std::int32_t& count,
                                       std::vector<std::int32_t>& selected) {
  count = 0;
  selected.clear();
  if (!detached_id.empty()) return;
  if (pane == 0) {
    if (sidebar_width() <= 0) return;
    for (const tamble::SidebarRowLayer* layer : sidebar.visible_rows()) {
      if (layer->hidden) continue;
      // Here count is still the index of this row; after the loop it is the total of shown rows.
      if (layer->selected) selected.push_back(count);
      ++count;
    }
    return;
  }
  if (list_right() <= list_left()) return;
  tamble::TableView& table = list.table();
  count = std::min(static_cast<std::int32_t>(list.items().size()), table.row_count());
  // Selected rows outside the count are dropped, so each reported index has a matching element.
  for (const std::int32_t row : table.selection())
    if (row >= 0 && row < count) selected.push_back(row);
}

// Gives -1 when there is no current row. The sidebar uses its first selected row, while the list
// uses the table's cursor, which need not be selected. In a detached view count stays 0, so no
// cursor passes the range test.
std::int32_t MainView::accessibility_current_row(std::int32_t pane) {
  std::int32_t count = 0;
  std::vector<std::int32_t> selected;
  accessibility_selection(pane, count, selected);
  if (pane == 0) return selected.empty() ? -1 : selected.front();
  const std::int32_t cursor = list.table().cursor_row();
  return cursor >= 0 && cursor < count ? cursor : -1;
}

}  // namespace wren
