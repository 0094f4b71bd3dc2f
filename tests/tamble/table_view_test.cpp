/*
 * Checks selection, row changes, view reuse and teardown of the table view on a fake clock. A
 * harness owns the clock, a delegate that records what it is told, and a table with rows 100 high,
 * so row n has its centre at n × 100 + 50. Tests click or send commands and compare selection,
 * cursor and reports, or set the delegate's new row count, commit a change and follow the row
 * views to their new numbers. Row views are held by pointer across a change, since a number means
 * another row afterwards. One randomised test compares long runs of input with a small model of
 * the selection rules.
 */
#include "tamble/table_view.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/seed.hpp"
#include "tamble/fake_clock.hpp"

namespace {

using namespace wren::tamble;

// One selection_changed call. A row of −1 with selected false says that nothing is selected any
// more. The defaulted comparison lets whole vectors of reports be compared.
struct Report {
  std::int32_t row;
  bool selected;
  EventSource source;
  bool operator==(const Report&) const = default;
};
constexpr EventSource kUser = EventSource::user;
constexpr EventSource kProgram = EventSource::program;

struct TestCell : Cell {
  std::vector<bool> told;  // set_selected, in order
  int refreshed = 0;
  void attached(RowView&) override {}
  void refresh() override { ++refreshed; }
  void set_selected(bool selected) override { told.push_back(selected); }
  void row_assigned(RowView&) override {}
};

// The delegate also reads the selection back inside each callback. heard therefore matches the
// final selection only if the table has updated its set before it reports, and if no change
// follows the last report.
struct Rows : TableDelegate {
  std::int32_t count = 0;
  std::vector<Report> reports;
  int all_selected = 0;
  std::set<std::int32_t> heard;  // the selection as the last report left it
  // The table asks for this itself, so a test sets count to the new total before reload_data or
  // commit_changes.
  std::int32_t row_count(TableView&) override { return count; }
  std::unique_ptr<Cell> make_cell(TableView&, RowView&) override {
    return std::make_unique<TestCell>();
  }
  void selection_changed(TableView& table, std::int32_t row, bool selected,
                         EventSource s) override {
    reports.push_back({row, selected, s});
    heard = table.selection();
  }
  void rows_selected(TableView& table, const std::vector<std::int32_t>&, bool,
                     EventSource) override {
    // Bulk selection arrives here and leaves reports untouched, which is why the select all case
    // expects no reports.
    ++all_selected;
    heard = table.selection();
  }
};

// The first value is 0 for clicks and 1 for keys, the second is Shift and the third Ctrl.
const SelectModifiers kClick{0, false, false};
const SelectModifiers kShiftClick{0, true, false};
const SelectModifiers kCtrlClick{0, false, true};
const SelectModifiers kKey{1, false, false};
const SelectModifiers kShiftKey{1, true, false};

// The table refers to the animator and the delegate, so both are declared before it and destroyed
// after it.
struct Harness {
  test::FakeClock fake;
  Rows rows;
  TableView table{fake.animator, rows, 100};
  int done = 0;

  Harness() {
    table.multiple_selection = true;
    table.cells_on = true;
  }
  // The first viewport size is only stored, so reload_data is what creates the rows here. The
  // default height of 1000 shows exactly ten rows.
  void show(std::int32_t count, double height = 1000) {
    rows.count = count;
    table.set_viewport_size(300, height);
    table.reload_data();
  }
  void click(std::int32_t row, const SelectModifiers& m = kClick) {
    // Aims at the middle of the row in content coordinates, so a row scrolled out of view can be
    // clicked too.
    table.select_at(row * 100 + 50, &m);
  }
  std::function<void()> counter() {
    return [this] { ++done; };
  }
  // The tick lets the committed change start, and half a second then carries its animations to the
  // end.
  void animate() {
    fake.tick();
    fake.advance(0.5);
  }
  // Every placed view shows its row's selection.
  void expect_flags_follow_selection() {
    for (const auto& view : table.rows()) {
      // A removed view has row −1 while it slides out and stands for no row, so its flag means
      // nothing.
      if (view->row < 0) continue;
      EXPECT_EQ(view->selected, table.selection().contains(view->row)) << view->row;
    }
  }
};

// Inheriting the harness lets most tests use its members directly. Tests that loop over cases make
// a Harness for each case instead, so nothing carries over.
struct TableViewTest : ::testing::Test, Harness {};

TEST_F(TableViewTest, VisibleRowsCountAPartlyShownTopRowButNotABottomOne) {
  show(10, 250);
  // Row 2 covers 200 to 300 and the view ends at 250, so it is half shown and left out.
  EXPECT_EQ(table.visible_rows(0), (std::vector<std::int32_t>{0, 1}));
  click(1);
  table.perform_command(TableView::next, &kKey);
  // Row 2 ends at 300, and 300 − 250 = 50 is the smallest scroll that shows all of it. Row 0 is
  // now half hidden at the top but still counts.
  EXPECT_EQ(table.scroll_view().offset(), 50);  // row 2's bottom edge at the viewport's bottom
  EXPECT_EQ(table.visible_rows(0), (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(table.row_at(-1), -1);
}

TEST_F(TableViewTest, SelectionByClicksKeysAndCommands) {
  struct Case {
    const char* name;
    // setup brings the table to the starting state, and only what act causes is compared.
    std::function<void(Harness&)> setup, act;
    std::set<std::int32_t> selection;
    std::int32_t cursor;
    std::vector<Report> reports;
  };
  auto keys = [](std::int32_t command, const SelectModifiers& m, int times) {
    // Captures by value because the returned function runs after keys has returned; this copies
    // the modifiers as well.
    return [=](Harness& t) {
      for (int i = 0; i < times; ++i) t.table.perform_command(command, &m);
    };
  };
  // The cursor tells the two ways of extending apart. A Shift-click leaves it where it was: 3,
  // then Shift-click on 6, selects 3 to 6 with the cursor on 3. Shift with an arrow moves it: from
  // 3, two steps down select 3 to 5 with the cursor on 5, and one step up then drops 5 and puts
  // the cursor on 4. The clicks at 1050 fall below ten rows, which end at 1000.
  const Case cases[] = {
      {"plain click", {}, [](auto& t) { t.click(3); }, {3}, 3, {{3, true, kUser}}},
      {"click inside a multiple selection keeps it",
       [](auto& t) { t.click(2), t.click(4, kShiftClick); },
       [](auto& t) { t.click(3); }, {2, 3, 4}, 2, {}},
      {"ctrl click adds", [](auto& t) { t.click(3); },
       [](auto& t) { t.click(5, kCtrlClick); }, {3, 5}, 5, {{5, true, kUser}}},
      {"ctrl click removes", [](auto& t) { t.click(3), t.click(5, kCtrlClick); },
       [](auto& t) { t.click(3, kCtrlClick); }, {5}, 5, {{3, false, kUser}}},
      {"shift click selects from the cursor and reports once", [](auto& t) { t.click(3); },
       [](auto& t) { t.click(6, kShiftClick); }, {3, 4, 5, 6}, 3, {{6, true, kUser}}},
      {"shift click upward", [](auto& t) { t.click(6); },
       [](auto& t) { t.click(2, kShiftClick); }, {2, 3, 4, 5, 6}, 6, {{2, true, kUser}}},
      {"shift+up after shift+down shrinks from the bottom",
       [&](auto& t) { t.click(3), keys(TableView::next, kShiftKey, 2)(t); },
       keys(TableView::previous, kShiftKey, 1), {3, 4}, 4, {{5, false, kUser}}},
      {"shift+down after shift+up shrinks from the top",
       [&](auto& t) { t.click(5), keys(TableView::previous, kShiftKey, 2)(t); },
       keys(TableView::next, kShiftKey, 1), {4, 5}, 4, {{3, false, kUser}}},
      {"shift+down at the end changes nothing",
       [&](auto& t) { t.click(7), keys(TableView::next, kShiftKey, 2)(t); },
       keys(TableView::next, kShiftKey, 1), {7, 8, 9}, 9, {}},
      {"shift+up at the top changes nothing",
       [&](auto& t) { t.click(2), keys(TableView::previous, kShiftKey, 2)(t); },
       keys(TableView::previous, kShiftKey, 1), {0, 1, 2}, 0, {}},
      {"down moves the selection", [](auto& t) { t.click(3); },
       keys(TableView::next, kKey, 1), {4}, 4, {{4, true, kUser}}},
      {"down on the last row keeps it", [](auto& t) { t.click(9); },
       keys(TableView::next, kKey, 1), {9}, 9, {}},
      {"up on the first row keeps it", [](auto& t) { t.click(0); },
       keys(TableView::previous, kKey, 1), {0}, 0, {}},
      {"a click below the last row clears the selection",
       [](auto& t) { t.click(3), t.click(5, kCtrlClick); },
       [](auto& t) { t.table.select_at(1'050, &kClick); }, {}, 0,
       {{3, false, kProgram}, {5, false, kProgram}, {-1, false, kProgram}}},
      {"a click below the last row with empty selection disallowed",
       [](auto& t) { t.table.empty_selection_allowed = false, t.click(3); },
       [](auto& t) { t.table.select_at(1'050, &kClick); }, {3}, 3, {}},
      {"select all", [](auto& t) { t.click(3); }, keys(TableView::select_all_rows, kKey, 1),
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness t;
    t.show(10);
    // Some cases have no setup, and calling an empty std::function would throw.
    if (c.setup) c.setup(t);
    // Drops what the setup reported, so the comparison sees the reports of act alone.
    t.rows.reports.clear();
    c.act(t);
    EXPECT_EQ(t.table.selection(), c.selection);
    EXPECT_EQ(t.table.cursor_row(), c.cursor);
    EXPECT_EQ(t.rows.reports, c.reports);
    t.expect_flags_follow_selection();
  }
}

// Random lists and selections (every row selected among them), then random keys and clicks: after
// each one the selection is what that input means. A key move without Shift leaves exactly its
// row selected, as the cursor, in view and told to the delegate, whatever was selected before;
// a click on a row of a multiple selection keeps it all; Shift grows or shrinks the selection by
// one row; Ctrl+A selects every row. A failure names the seed and the inputs that led to it.
TEST_F(TableViewTest, AKeyMoveAlwaysLeavesOneRowWhereAClickKeepsMany) {
  // count is the number of inputs and has to stay last. The names below are indexed by these
  // values, so both lists must keep the same order.
  enum Input {
    up, down, home, end, page_up, page_down, escape, space, shift_up, shift_down, shift_home,
    shift_end, ctrl_down, ctrl_a, click, count
  };
  const char* const names[] = {"Up", "Down", "Home", "End", "PageUp", "PageDown", "Escape",
                               "Space", "Shift+Up", "Shift+Down", "Shift+Home", "Shift+End",
                               "Ctrl+Down", "Ctrl+A", "click"};
  const SelectModifiers kCtrlKey{1, false, true};
  const unsigned seed = wren::testing::test_seed(119);
  std::mt19937 random(seed);
  // Both ends are included, so draws from a list stop at n − 1.
  auto draw = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

  for (int list = 0; list < 150; ++list) {
    Harness t;
    const std::int32_t n = draw(1, 40);
    // Heights run from 50 to 600 in steps of 50, so half of them cut a row in two.
    const double height = draw(1, 12) * 50.0;
    // A page is the number of whole rows that fit, but at least 1: a height of 250 gives 2, and a
    // height of 50 gives 1.
    const std::int32_t page = std::max(1, static_cast<int>(height / 100));
    t.show(n, height);
    std::ostringstream trail;
    trail << "seed " << seed << ", list " << list << " of " << n << " rows in " << height << ":";
    // Four kinds of start: everything, scattered rows, one range, or nothing. A scattered start
    // can draw the same row twice, and the second Ctrl-click takes it out again.
    switch (draw(0, 3)) {
      case 0: t.table.select_all(); trail << " all"; break;
      case 1:
        for (int i = draw(1, 6); i > 0; --i) {
          const std::int32_t row = draw(0, n - 1);
          t.click(row, kCtrlClick);
          trail << " ctrl-click " << row;
        }
        break;
      case 2: {
        const std::int32_t a = draw(0, n - 1), b = draw(0, n - 1);
        t.click(a), t.click(b, kShiftClick);
        trail << " " << a << "-" << b;
        break;
      }
      default: break;  // nothing selected
    }
    for (int step = 0; step < 40; ++step) {
      const auto input = static_cast<Input>(draw(0, count - 1));
      // A copy, because the input below changes the table's own set.
      const std::set<std::int32_t> before = t.table.selection();
      const std::int32_t cursor = t.table.cursor_row();
      const std::int32_t clicked = draw(0, n - 1);
      const std::size_t reports = t.rows.reports.size();
      const int all = t.rows.all_selected;
      trail << " " << names[input];
      if (input == click) trail << " " << clicked;
      // The trail holds every input so far, so a failure at this step prints the whole way to it.
      SCOPED_TRACE(trail.str());

      bool taken = true;
      const auto key = [&](std::int32_t command, const SelectModifiers& m) {
        taken = t.table.perform_command(command, &m);
      };
      switch (input) {
        case up: key(TableView::previous, kKey); break;
        case down: key(TableView::next, kKey); break;
        case home: key(TableView::top, kKey); break;
        case end: key(TableView::bottom, kKey); break;
        case page_up: key(TableView::page_up, kKey); break;
        case page_down: key(TableView::page_down, kKey); break;
        // Both keys send collapse, which the table takes only when more than one row is selected.
        // Otherwise it returns false and the selection stays.
        case escape: case space: key(TableView::collapse, kKey); break;
        case shift_up: key(TableView::previous, kShiftKey); break;
        case shift_down: key(TableView::next, kShiftKey); break;
        case shift_home: key(TableView::top, kShiftKey); break;
        case shift_end: key(TableView::bottom, kShiftKey); break;
        case ctrl_down: key(TableView::next, kCtrlKey); break;
        case ctrl_a: key(TableView::select_all_rows, kKey); break;
        case click: t.click(clicked); break;
        case count: break;
      }
      const auto& now = t.table.selection();
      const bool many = before.size() > 1;
      // The row a plain move leaves alone selected; −1 where the selection must stay.
      std::int32_t alone = -1;
      switch (input) {
        case up: alone = std::max(0, cursor - 1); break;
        case down: case ctrl_down: alone = std::min(n - 1, cursor + 1); break;
        // Home, End and the page keys change only a multiple selection; with one row or none
        // selected they leave the selection as it is.
        case home: alone = many ? 0 : -1; break;
        case end: alone = many ? n - 1 : -1; break;
        // With a height of 250 and the cursor on 5, a page is 2 and row 3 is left selected. Near
        // the top the result stops at 0.
        case page_up: alone = many ? std::max(0, cursor - page) : -1; break;
        case page_down: alone = many ? std::min(n - 1, cursor + page) : -1; break;
        case escape: case space:
          EXPECT_EQ(taken, many);
          alone = many ? cursor : -1;
          break;
        // A click on a selected row must keep the whole selection, so no single row is expected
        // then.
        case click: alone = before.contains(clicked) ? -1 : clicked; break;
        default: break;
      }
      if (alone >= 0) {
        ASSERT_EQ(now, std::set<std::int32_t>{alone});
        ASSERT_EQ(t.table.cursor_row(), alone);
        // A click is excused because the clicked row is drawn from the whole list and may lie
        // outside the view.
        ASSERT_TRUE(t.table.is_row_visible(alone) || input == click);
      } else if (input == shift_up || input == shift_down) {
        std::vector<std::int32_t> changed;
        // Gives the rows found in just one of the two sets, those added or dropped by this step.
        // Both inputs are std::set, so they are sorted as the algorithm requires.
        std::set_symmetric_difference(before.begin(), before.end(), now.begin(), now.end(),
                                      std::back_inserter(changed));
        ASSERT_LE(changed.size(), 1u);
        // Together with the limit of one change, this means that Shift and an arrow on an empty
        // selection select exactly one row.
        ASSERT_FALSE(now.empty());
        ASSERT_TRUE(now.contains(t.table.cursor_row()));
      } else if (input == ctrl_a) {
        ASSERT_EQ(static_cast<std::int32_t>(now.size()), n);
      } else {
        ASSERT_EQ(now, before);  // Shift+Home, Shift+End, a click in the selection, no move
      }
      if (now != before) {
        // A change has to be told by at least one of the two callbacks, and the last call must
        // have seen the final selection.
        ASSERT_TRUE(t.rows.reports.size() > reports || t.rows.all_selected > all);
        ASSERT_EQ(t.rows.heard, now);
      }
      t.expect_flags_follow_selection();
      // The EXPECT checks do not end the test, so this stops at the first bad step instead of
      // repeating its failure through the later ones.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST_F(TableViewTest, DownOnAnEmptyListDoesNothing) {
  show(0);
  // The command counts as handled even though there is no row to move to.
  EXPECT_TRUE(table.perform_command(TableView::next, &kKey));
  EXPECT_TRUE(table.selection().empty());
  EXPECT_TRUE(rows.reports.empty());
  EXPECT_TRUE(table.rows().empty());
}

TEST_F(TableViewTest, RemovingSelectedRowsSelectsTheRowAfterThem) {
  show(10);
  click(3);
  click(5, kShiftClick);
  // Looked up before the change, because afterwards number 6 belongs to another row or to none.
  RowView* former6 = table.row_view(6);
  RowView* former4 = table.row_view(4);
  rows.reports.clear();
  rows.count = 7;
  // The arguments used in these tests are inserted rows, removed rows, moves as from and to, and
  // last the function called when the change is done.
  table.commit_changes({}, {3, 4, 5}, {}, {}, counter());
  EXPECT_EQ(table.selection(), (std::set<std::int32_t>{3}));
  EXPECT_EQ(rows.reports, (std::vector<Report>{{3, true, kProgram}}));
  // Rows 3, 4 and 5 go, so old row 6 becomes row 3 and takes the selection with its existing view.
  EXPECT_EQ(table.row_view(3), former6);
  EXPECT_EQ(former4->row, -1);
  expect_flags_follow_selection();
  EXPECT_EQ(done, 0);
  animate();
  // The centre starts at 150 in a view 300 wide, so −150 is a full width to the left.
  EXPECT_EQ(former4->position_x.presented[0], -150);  // slid out by the full width
  EXPECT_EQ(former6->position_y.presented[0], 350);
  EXPECT_EQ(done, 1);

  // Now the last row goes. No row follows it, so the selection falls back to the new last row, 5.
  click(6);
  rows.reports.clear();
  rows.count = 6;
  table.commit_changes({}, {6}, {}, {}, counter());
  EXPECT_EQ(table.selection(), (std::set<std::int32_t>{5}));
  EXPECT_EQ(rows.reports, (std::vector<Report>{{5, true, kProgram}}));
}

TEST_F(TableViewTest, MovesRenumberTheRowsBetween) {
  struct Case {
    std::int32_t from, to;
    // The new numbers of the views that showed rows 1, 2 and 3. Moving 3 to 1 pushes 1 to 2 and 2
    // to 3; moving 1 to 3 pulls 2 to 1 and 3 to 2.
    std::vector<std::int32_t> rows_of_1_2_3;
  } cases[] = {{3, 1, {2, 3, 1}}, {1, 3, {3, 1, 2}}};
  for (const Case& c : cases) {
    Harness t;
    t.show(10);
    RowView* views[] = {t.table.row_view(1), t.table.row_view(2), t.table.row_view(3)};
    t.table.commit_changes({}, {}, {{c.from, c.to}}, {}, t.counter());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(views[i]->row, c.rows_of_1_2_3[i]) << c.from;
    t.animate();
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(views[i]->position_y.presented[0], c.rows_of_1_2_3[i] * 100 + 50);
    EXPECT_EQ(t.done, 1);
  }
}

TEST_F(TableViewTest, InsertedRowsSlideDownFromAbove) {
  show(10);
  RowView* former2 = table.row_view(2);
  rows.count = 11;
  table.commit_changes({2}, {}, {}, {}, counter());
  RowView* inserted = table.row_view(2);
  // Stops the test if the old view was simply reused, because the checks below need two separate
  // views.
  ASSERT_NE(inserted, former2);
  EXPECT_EQ(former2->row, 3);
  EXPECT_EQ(inserted->position_y.presented[0], 230);  // 20 above its place
  fake.tick();
  fake.advance(0.25);
  EXPECT_GT(inserted->position_y.presented[0], 230);
  EXPECT_LT(inserted->position_y.presented[0], 250);
  EXPECT_EQ(done, 0);
  fake.advance(0.25);
  EXPECT_EQ(inserted->position_y.presented[0], 250);
  EXPECT_EQ(former2->position_y.presented[0], 350);
  EXPECT_EQ(done, 1);
  // Ten views from the first load and one for the new row: the rows that moved down kept theirs.
  EXPECT_EQ(table.views_made(), 11u);
}

TEST_F(TableViewTest, SkippedAnimationHappensAtOnceAndStillCallsDone) {
  show(10);
  RowView* former4 = table.row_view(4);
  table.skip_next_animation = true;
  rows.count = 9;
  table.commit_changes({}, {4}, {}, {}, counter());
  // Skipping drops the animation but not the step that carries out the change, so one tick is
  // still given before the check.
  fake.tick();
  EXPECT_EQ(former4->position_x.presented[0], -150);
  EXPECT_EQ(table.row_view(4)->position_y.presented[0], 450);
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(table.skip_next_animation);
}

TEST_F(TableViewTest, AnEmptyChangeCallsDoneAtOnce) {
  show(10);
  table.skip_next_animation = true;
  table.commit_changes({}, {}, {}, {}, counter());
  // No tick is needed here: with nothing to change, done runs inside commit_changes.
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(table.skip_next_animation);  // it was this change's, not the next one's
}

// A note created elsewhere appears at the top while a row far below is selected: the
// selection stays on its note, though the new row has no view.
TEST_F(TableViewTest, SelectionFollowsItsRowThroughAnInsertionOutsideTheRefreshRange) {
  show(300);
  // Row 250 needs a view before its pointer is taken below, and far from the top it has none until
  // the table scrolls there.
  table.scroll_to_row(250);
  click(250);
  RowView* selected = table.row_view(250);
  rows.reports.clear();
  rows.count = 301;
  table.commit_changes({0}, {}, {}, {}, counter());
  EXPECT_EQ(table.selection(), (std::set<std::int32_t>{251}));
  EXPECT_EQ(table.cursor_row(), 251);
  EXPECT_EQ(selected->row, 251);
  EXPECT_TRUE(selected->selected);
  // Number 250 now belongs to the former row 249, which was not selected. A flag kept by number
  // instead of by row would show up here.
  EXPECT_FALSE(table.row_view(250)->selected);
  // The selected note is still the same one, only its number changed, so the delegate is told
  // nothing.
  EXPECT_TRUE(rows.reports.empty());
  expect_flags_follow_selection();
  animate();
  EXPECT_EQ(selected->position_y.presented[0], 25'150);
  EXPECT_EQ(done, 1);
}

// Trashing the selected note while another arrives at the top selects the note after it.
TEST_F(TableViewTest, RemovalAndInsertionInOneChangeSelectTheNoteAfterTheRemovedOne) {
  show(10);
  click(5);
  RowView* former6 = table.row_view(6);
  rows.reports.clear();
  // The removed 5 counts in the old numbering and the inserted 0 in the new one. Old row 6 drops
  // to 5 and goes back to 6 through the insertion. The row count stays at 10, so it is not set
  // again.
  table.commit_changes({0}, {5}, {}, {}, counter());
  EXPECT_EQ(table.selection(), (std::set<std::int32_t>{6}));
  EXPECT_EQ(former6->row, 6);
  EXPECT_TRUE(former6->selected);
  EXPECT_EQ(rows.reports, (std::vector<Report>{{6, true, kProgram}}));
  expect_flags_follow_selection();
}

// A label rename saving two notes: two moves in one change.
TEST_F(TableViewTest, SeveralMovesInOneChangeKeepEveryRowOnItsNote) {
  show(10);
  click(3);
  RowView* v3 = table.row_view(3);
  RowView* v5 = table.row_view(5);
  RowView* v6 = table.row_view(6);
  rows.reports.clear();
  table.commit_changes({}, {}, {{5, 0}, {6, 1}}, {}, counter());
  EXPECT_EQ(v5->row, 0);
  EXPECT_EQ(v6->row, 1);
  // Both moved rows came from below row 3 and landed above it, so it goes down by two.
  EXPECT_EQ(v3->row, 5);
  EXPECT_EQ(table.selection(), (std::set<std::int32_t>{5}));
  std::set<std::int32_t> shown;
  // insert reports false for a number already seen, so two views on one row fail here. The size
  // check then shows that all ten rows are covered.
  for (const auto& view : table.rows()) EXPECT_TRUE(shown.insert(view->row).second);
  EXPECT_EQ(shown.size(), 10u);
  EXPECT_TRUE(rows.reports.empty());
  expect_flags_follow_selection();
}

TEST_F(TableViewTest, RemovingTheLastRowSelectsNothingAndSaysSo) {
  show(1);
  click(0);
  rows.reports.clear();
  rows.count = 0;
  table.commit_changes({}, {0}, {}, {}, counter());
  EXPECT_TRUE(table.selection().empty());
  // No row is left to take the selection, so the report is −1 and not the number of the removed
  // row.
  EXPECT_EQ(rows.reports, (std::vector<Report>{{-1, false, kProgram}}));
  animate();
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(table.rows().empty());
}

TEST_F(TableViewTest, NewViewsForSelectedRowsStartSelected) {
  // Only one row fits, so select_all marks 99 rows that have no room in the view. Enlarging the
  // view then has to make views for rows that are already selected.
  show(100, 100);
  table.select_all();
  const std::uint32_t before = table.views_made();
  table.set_viewport_size(300, 5'000);
  ASSERT_GT(table.views_made(), before);
  for (const auto& view : table.rows()) {
    EXPECT_TRUE(view->selected) << view->row;
    // The cell must have been told as well, since it draws from set_selected and not from the
    // view's flag. The cast is valid because the delegate makes no other kind of cell.
    EXPECT_EQ(static_cast<TestCell*>(view->cell.get())->told.back(), true);
  }
}

TEST_F(TableViewTest, ViewportSizeLaysOutOnlyAfterTheFirstCallAndOnChanges) {
  rows.count = 5;
  table.set_viewport_size(300, 500);
  EXPECT_TRUE(table.rows().empty());
  table.set_viewport_size(300, 500);
  EXPECT_TRUE(table.rows().empty());
  // The first size that differs from the stored one lays out the rows, without any reload_data.
  // The new width puts their centre at 320 / 2 = 160.
  table.set_viewport_size(320, 500);
  EXPECT_EQ(table.rows().size(), 5u);
  EXPECT_EQ(table.row_view(0)->position_x.presented[0], 160);
}

TEST_F(TableViewTest, WheelingThroughTenThousandRowsReusesItsViews) {
  show(10'000);
  // Some turns to warm up, so that the table has made as many views as scrolling needs before they
  // are counted.
  for (int i = 0; i < 20; ++i) {
    table.scroll_view().scroll_wheel(-50, false, ScrollPhase::none);
    // Gives each wheel scroll time to run before the next one.
    fake.advance(0.3);
  }
  const std::uint32_t made = table.views_made();
  while (table.scroll_view().offset() < table.scroll_view().largest_offset()) {
    table.scroll_view().scroll_wheel(-50, false, ScrollPhase::none);
    fake.advance(0.3);
  }
  // Not one more view on the way to the last row: those that leave the screen serve the rows that
  // come in.
  EXPECT_EQ(table.views_made(), made);
  EXPECT_NE(table.row_view(9'999), nullptr);
}

}  // namespace

namespace {

// A posted change step, a scroll's completion and the knob's fade may come after the table
// view is gone: none of them reaches it.
TEST(TableViewLifetime, PendingWorkOutlivesTheTableHarmlessly) {
  wren::tamble::test::FakeClock fake;
  {
    // The inner scope destroys the table and its delegate while the clock lives on with their work
    // still pending.
    Rows rows;
    rows.count = 10;
    TableView table(fake.animator, rows, 100);
    table.scroll_view().bounces = true;
    table.set_viewport_size(300, 500);
    table.reload_data();
    table.scroll_view().scroll_wheel(-3, false, ScrollPhase::none);
    rows.count = 9;
    // No tick follows inside the scope, so the change is still waiting when the table goes. Its
    // done function fails the test if it is ever called.
    table.commit_changes({}, {0}, {}, {}, [] { ADD_FAILURE() << "done after destruction"; });
  }
  fake.advance(2);
  // Nothing may stay registered with the animator after the table has gone.
  EXPECT_FALSE(fake.animator.busy());
}

}  // namespace
