// A vertically scrolling list of rows of one fixed height. It keeps row views for the rows
// around the viewport and recycles them, keeps a selection of rows with a keyboard cursor,
// runs the list's keyboard commands and animates inserted, removed and moved rows. What a row
// shows comes from the delegate, which also hears of every selection change; the owner draws.
//
// Lengths are DIPs; rows are counted from 0 and −1 means no row. UI thread only; the animator
// and the delegate must outlive the table view.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "anim/animator.hpp"
#include "tamble/scroll_view.hpp"

namespace wren::tamble {

struct RowView;
class TableView;

// The content of one row. The row view owns it; `row_view` points back.
class Cell {
 public:
  virtual ~Cell() = default;
  virtual void attached(RowView& view) = 0;  // a new row view received the cell
  virtual void refresh() = 0;               // show what configure_row gave last
  virtual void set_selected(bool selected) = 0;
  virtual void row_assigned(RowView& view) = 0;  // a pooled view was reused for another row

  RowView* row_view = nullptr;
};

struct RowView {
  RowView(anim::Animator& animator, std::uint32_t serial);

  const std::uint32_t serial;  // the number of views made before it; names its properties
  std::int32_t row = -1;       // −1: not placed yet, or removed by a change
  anim::Scalar position_x;     // centre of the row: width / 2 in place
  anim::Scalar position_y;     // row × height + height / 2 in place, content coordinates
  anim::Scalar opacity;
  bool selected = false;
  std::unique_ptr<Cell> cell;  // declared last: goes before the properties
};

using RowViewPtr = std::shared_ptr<RowView>;

struct SelectModifiers {
  std::int32_t device = 0;  // 0 pointer, 1 keyboard
  bool extend = false;      // Shift
  bool toggle = false;      // Ctrl
};

// Who changed the selection: the user through select_row, or anything else.
enum class EventSource : std::int32_t { user = 0, program = 1 };

// What one selecting input does to the selection.
enum class SelectEffect : std::int32_t {
  none,         // the selection stays
  only,         // the row alone is selected, as the cursor
  toggle,       // the row's state flips
  range,        // the rows from the cursor to the row, the cursor staying where it was
  add,          // the row joins the selection as the cursor
  drop_cursor,  // the cursor row leaves: the selection shrinks from the top
  drop_below,   // the row below the row leaves: the selection shrinks from the bottom
};

// The one rule of the selection: what selecting `row` does, from the selection, the cursor and
// the input alone (modifiers null: neither a click nor a key, as assistive technology asks).
// A click on a row of a multiple selection keeps it, since the press may start a drag of every
// selected note; a key move without Shift always leaves its row alone selected, so that the
// keyboard never stays held in many rows. Shift extends; Ctrl toggles with the pointer only.
SelectEffect select_effect(const std::set<std::int32_t>& selection, std::int32_t cursor,
                           std::int32_t row, const SelectModifiers* modifiers,
                           std::int32_t direction, bool multiple_selection);

// The row a key command moves the selection to, or −1 when it moves none. Up and Down move from
// the cursor. Home, End and the page keys only scroll a selection of one row, but leave a
// selection of many at the first row, the last, or a page of rows from the cursor. `collapse`
// (Escape, Space) leaves a selection of many at the cursor.
std::int32_t command_row(std::int32_t command, const std::set<std::int32_t>& selection,
                         std::int32_t cursor, std::int32_t row_count, std::int32_t page_rows,
                         const SelectModifiers* modifiers);

// Directions of select_row: the way the selection moves when Shift extends it by key.
inline constexpr std::int32_t kTowardsNone = 0;
inline constexpr std::int32_t kTowardsHigher = 1;  // as next gives it
inline constexpr std::int32_t kTowardsLower = 2;   // as previous gives it

class TableDelegate {
 public:
  virtual ~TableDelegate() = default;
  virtual std::int32_t row_count(TableView& table) = 0;
  virtual void configure_row(TableView&, RowView&, std::int32_t /*row*/) {}
  virtual std::unique_ptr<Cell> make_cell(TableView&, RowView&) { return nullptr; }
  virtual void will_select(TableView&, std::int32_t /*row*/, const SelectModifiers*) {}
  // Row −1 with selected false after the selection was cleared.
  virtual void selection_changed(TableView&, std::int32_t /*row*/, bool /*selected*/,
                                 EventSource) {}
  virtual void rows_selected(TableView&, const std::vector<std::int32_t>& /*rows*/,
                             bool /*selected*/, EventSource) {}
  virtual bool can_select(TableView&, std::int32_t /*row*/) { return true; }
  virtual void rows_laid_out(TableView&, const std::vector<RowViewPtr>& /*views*/) {}
  virtual void did_scroll(TableView&, double /*offset*/, ScrollType, bool /*animated*/) {}
  virtual void scroll_ended(TableView&) {}
};

class TableView : public ScrollView::Delegate {
 public:
  // Commands of perform_command; the main view maps Down, Up, Home, End, Page Up, Page Down,
  // and Escape and Space to collapse.
  enum Command : std::int32_t {
    next = 0, previous, top, bottom, page_up, page_down, select_all_rows, collapse
  };

  TableView(anim::Animator& animator, TableDelegate& delegate, double row_height);
  ~TableView() override;
  TableView(const TableView&) = delete;
  TableView& operator=(const TableView&) = delete;

  void set_viewport_size(double width, double height);
  // Drops every row view and the selection, scrolls to the top and lays out anew.
  void reload_data();
  // Places row views on the rows within 20 of the viewport; reconfigure reloads every one.
  void layout(bool notify, bool reconfigure);
  // Applies a change the delegate's data has already undergone: inserted rows are indexes
  // after it, removed rows indexes before it, each move (index before, index after). The
  // selection and the cursor follow their rows; positions animate; done comes after the
  // finishing layout.
  void commit_changes(std::vector<std::int32_t> inserted, std::vector<std::int32_t> removed,
                      std::vector<std::pair<std::int32_t, std::int32_t>> moves,
                      const std::vector<std::int32_t>& reloaded, std::function<void()> done);

  void set_row_selected(std::int32_t row, bool selected, bool notify, bool set_cursor,
                        EventSource source);
  void select_row(std::int32_t row, const SelectModifiers* modifiers, std::int32_t direction);
  // A click at y in content coordinates.
  void select_at(double y, const SelectModifiers* modifiers);
  void deselect_all(bool notify);
  void deselect_all_except(std::int32_t except, bool notify);  // except −1: none
  void select_all();
  // True for every command but collapse, which is true only when it left many rows for one.
  bool perform_command(std::int32_t command, const SelectModifiers* modifiers);

  std::int32_t row_at(double y) const;
  // The first active row view showing the row, or null.
  RowView* row_view(std::int32_t row) const;
  std::vector<std::int32_t> visible_rows(std::int32_t margin) const;
  bool is_row_visible(std::int32_t row) const;
  void scroll_to_row(std::int32_t row);

  // As the scroll view's delegate.
  void did_scroll(double offset, ScrollType type, bool animated) override;
  void scroll_ended() override;

  const std::set<std::int32_t>& selection() const { return selection_; }
  std::int32_t first_selected_row() const { return first_selected_; }
  std::int32_t last_selected_row() const { return last_selected_; }
  std::int32_t cursor_row() const { return cursor_; }
  std::int32_t row_count() const { return row_count_; }
  double row_height() const { return row_height_; }
  double width() const { return width_; }
  ScrollView& scroll_view() { return scroll_; }
  const ScrollView& scroll_view() const { return scroll_; }
  // Active row views (pooled ones included), in no defined order.
  const std::vector<RowViewPtr>& rows() const { return rows_; }
  // Later views are painted over earlier ones.
  const std::vector<RowViewPtr>& paint_order() const { return paint_order_; }
  std::uint32_t views_made() const { return views_made_; }

  bool multiple_selection = false;
  bool empty_selection_allowed = true;  // a click below the last row clears the selection
  bool cells_on = false;                // new row views ask the delegate for a cell
  bool skip_next_animation = false;     // the next change happens at once

 private:
  struct Range {
    std::int32_t first = 0, end = 0;  // rows first ≤ i < end
    bool contains(std::int32_t row) const { return row >= first && row < end; }
  };
  struct Change;

  Range visible_range(std::int32_t margin) const;
  void recycle_rows(Range range);
  RowViewPtr dequeue_row(std::int32_t row);
  void ensure_rows(Range range, bool notify, bool reconfigure);
  void clear_rows();
  void place(RowView& view, std::int32_t row);
  void show_selected(RowView& view, bool selected);
  void update_selection_bounds();
  void follow(std::int32_t target);
  void execute_insert_remove_rows(Change& change, std::function<void()> finish);
  void reselect_after_removal(const Change& change, std::int32_t last_selected);
  void reorder_paint();
  void animate_changes(const std::vector<RowViewPtr>& inserted,
                       const std::vector<RowViewPtr>& removed,
                       const std::vector<RowViewPtr>& moving, std::function<void()> finish);

  std::set<std::int32_t> selection_;
  anim::Animator& animator_;
  TableDelegate& delegate_;
  double row_height_;
  ScrollView scroll_;
  std::vector<RowViewPtr> rows_;
  std::vector<RowViewPtr> pool_;  // free for reuse; they stay in rows_ until reused
  std::vector<RowViewPtr> paint_order_;
  std::uint32_t views_made_ = 0;
  std::int32_t row_count_ = 0;
  std::int32_t first_selected_ = 0;  // both 0 when nothing is selected
  std::int32_t last_selected_ = 0;
  std::int32_t cursor_ = 0;
  double width_ = 0;
  // Posted steps and completions hold this weakly: they may outlive the table view.
  std::shared_ptr<TableView*> alive_ = std::make_shared<TableView*>(this);
};

}  // namespace wren::tamble
