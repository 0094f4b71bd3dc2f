#include "tamble/table_view.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "tamble/fake_clock.hpp"

namespace {

using namespace wren::tamble;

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

struct Rows : TableDelegate {
  std::int32_t count = 0;
  std::vector<Report> reports;
  int all_selected = 0;
  std::int32_t row_count(TableView&) override { return count; }
  std::unique_ptr<Cell> make_cell(TableView&, RowView&) override {
    return std::make_unique<TestCell>();
  }
  void selection_changed(TableView&, std::int32_t row, bool selected, EventSource s) override {
    reports.push_back({row, selected, s});
  }
  void rows_selected(TableView&, const std::vector<std::int32_t>&, bool, EventSource) override {
    ++all_selected;
  }
};

const SelectModifiers kClick{0, false, false};
const SelectModifiers kShiftClick{0, true, false};
const SelectModifiers kCtrlClick{0, false, true};
const SelectModifiers kKey{1, false, false};
const SelectModifiers kShiftKey{1, true, false};

struct Harness {
  test::FakeClock fake;
  Rows rows;
  TableView table{fake.animator, rows, 100};
  int done = 0;

  Harness() {
    table.multiple_selection = true;
    table.cells_on = true;
  }
  void show(std::int32_t count, double height = 1000) {
    rows.count = count;
    table.set_viewport_size(300, height);
    table.reload_data();
  }
  void click(std::int32_t row, const SelectModifiers& m = kClick) {
    table.select_at(row * 100 + 50, &m);
  }
  std::function<void()> counter() {
    return [this] { ++done; };
  }
  void animate() {
    fake.tick();
    fake.advance(0.5);
  }
  // Every placed view shows its row's selection.
  void expect_flags_follow_selection() {
    for (const auto& view : table.rows()) {
      if (view->row < 0) continue;
      EXPECT_EQ(view->selected, table.selection().contains(view->row)) << view->row;
    }
  }
};

struct TableViewTest : ::testing::Test, Harness {};

TEST_F(TableViewTest, VisibleRowsCountAPartlyShownTopRowButNotABottomOne) {
  show(10, 250);
  EXPECT_EQ(table.visible_rows(0), (std::vector<std::int32_t>{0, 1}));
  click(1);
  table.perform_command(TableView::next, &kKey);
  EXPECT_EQ(table.scroll_view().offset(), 50);  // row 2's bottom edge at the viewport's bottom
  EXPECT_EQ(table.visible_rows(0), (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(table.row_at(-1), -1);
}

TEST_F(TableViewTest, SelectionByClicksKeysAndCommands) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> setup, act;
    std::set<std::int32_t> selection;
    std::int32_t cursor;
    std::vector<Report> reports;
  };
  auto keys = [](std::int32_t command, const SelectModifiers& m, int times) {
    return [=](Harness& t) {
      for (int i = 0; i < times; ++i) t.table.perform_command(command, &m);
    };
  };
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
    if (c.setup) c.setup(t);
    t.rows.reports.clear();
    c.act(t);
    EXPECT_EQ(t.table.selection(), c.selection);
    EXPECT_EQ(t.table.cursor_row(), c.cursor);
    EXPECT_EQ(t.rows.reports, c.reports);
    t.expect_flags_follow_selection();
  }
}

TEST_F(TableViewTest, DownOnAnEmptyListDoesNothing) {
  show(0);
  EXPECT_TRUE(table.perform_command(TableView::next, &kKey));
  EXPECT_TRUE(table.selection().empty());
  EXPECT_TRUE(rows.reports.empty());
  EXPECT_TRUE(table.rows().empty());
}

TEST_F(TableViewTest, RemovingSelectedRowsSelectsTheRowAfterThem) {
  show(10);
  click(3);
  click(5, kShiftClick);
  RowView* former6 = table.row_view(6);
  RowView* former4 = table.row_view(4);
  rows.reports.clear();
  rows.count = 7;
  table.commit_changes({}, {3, 4, 5}, {}, {}, counter());
  EXPECT_EQ(table.selection(), (std::set<std::int32_t>{3}));
  EXPECT_EQ(rows.reports, (std::vector<Report>{{3, true, kProgram}}));
  EXPECT_EQ(table.row_view(3), former6);
  EXPECT_EQ(former4->row, -1);
  expect_flags_follow_selection();
  EXPECT_EQ(done, 0);
  animate();
  EXPECT_EQ(former4->position_x.presented[0], -150);  // slid out by the full width
  EXPECT_EQ(former6->position_y.presented[0], 350);
  EXPECT_EQ(done, 1);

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
  EXPECT_EQ(table.views_made(), 11u);
}

TEST_F(TableViewTest, SkippedAnimationHappensAtOnceAndStillCallsDone) {
  show(10);
  RowView* former4 = table.row_view(4);
  table.skip_next_animation = true;
  rows.count = 9;
  table.commit_changes({}, {4}, {}, {}, counter());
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
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(table.skip_next_animation);  // it was this change's, not the next one's
}

// A note created elsewhere appears at the top while a row far below is selected: the
// selection stays on its note, though the new row has no view.
TEST_F(TableViewTest, SelectionFollowsItsRowThroughAnInsertionOutsideTheRefreshRange) {
  show(300);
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
  EXPECT_FALSE(table.row_view(250)->selected);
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
  EXPECT_EQ(v3->row, 5);
  EXPECT_EQ(table.selection(), (std::set<std::int32_t>{5}));
  std::set<std::int32_t> shown;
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
  EXPECT_EQ(rows.reports, (std::vector<Report>{{-1, false, kProgram}}));
  animate();
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(table.rows().empty());
}

TEST_F(TableViewTest, NewViewsForSelectedRowsStartSelected) {
  show(100, 100);
  table.select_all();
  const std::uint32_t before = table.views_made();
  table.set_viewport_size(300, 5'000);
  ASSERT_GT(table.views_made(), before);
  for (const auto& view : table.rows()) {
    EXPECT_TRUE(view->selected) << view->row;
    EXPECT_EQ(static_cast<TestCell*>(view->cell.get())->told.back(), true);
  }
}

TEST_F(TableViewTest, ViewportSizeLaysOutOnlyAfterTheFirstCallAndOnChanges) {
  rows.count = 5;
  table.set_viewport_size(300, 500);
  EXPECT_TRUE(table.rows().empty());
  table.set_viewport_size(300, 500);
  EXPECT_TRUE(table.rows().empty());
  table.set_viewport_size(320, 500);
  EXPECT_EQ(table.rows().size(), 5u);
  EXPECT_EQ(table.row_view(0)->position_x.presented[0], 160);
}

TEST_F(TableViewTest, WheelingThroughTenThousandRowsReusesItsViews) {
  show(10'000);
  for (int i = 0; i < 20; ++i) {
    table.scroll_view().scroll_wheel(-50, false, ScrollPhase::none);
    fake.advance(0.3);
  }
  const std::uint32_t made = table.views_made();
  while (table.scroll_view().offset() < table.scroll_view().largest_offset()) {
    table.scroll_view().scroll_wheel(-50, false, ScrollPhase::none);
    fake.advance(0.3);
  }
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
    Rows rows;
    rows.count = 10;
    TableView table(fake.animator, rows, 100);
    table.scroll_view().bounces = true;
    table.set_viewport_size(300, 500);
    table.reload_data();
    table.scroll_view().scroll_wheel(-3, false, ScrollPhase::none);
    rows.count = 9;
    table.commit_changes({}, {0}, {}, {}, [] { ADD_FAILURE() << "done after destruction"; });
  }
  fake.advance(2);
  EXPECT_FALSE(fake.animator.busy());
}

}  // namespace
