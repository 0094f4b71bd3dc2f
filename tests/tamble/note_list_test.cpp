/*
 * Drives a note list controller on a fake clock and checks what its table, row views and cells
 * then hold. The fixture's tests hand it items through set_items() or apply(), move time with
 * advance() or tick(), and compare presented or target values, selection reports and completion
 * counts. A test that judges a later change by itself must first advance past the intro. The
 * randomized test at the end changes its own copy of the items step by step, applies a plan for
 * each step and compares the result with a second list built from the same items.
 */
#include "tamble/note_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/seed.hpp"
#include "tamble/fake_clock.hpp"

namespace {

using namespace wren::tamble;

// The fields come from the id or from constants, so two calls with one id give equal items. The
// test of an unchanged list rests on that.
NoteItem note(const std::string& id) {
  NoteItem item;
  item.id = id;
  item.title = "Title " + id;
  item.snippet = "Snippet of " + id;
  item.date = 1'700'000'000;
  item.tags = {"work", "ideas"};
  return item;
}

// With first at 0 the number in an id is also its starting row: n5 is on row 5.
std::vector<NoteItem> notes(int count, int first = 0) {
  std::vector<NoteItem> items;
  for (int i = first; i < first + count; ++i) items.push_back(note("n" + std::to_string(i)));
  return items;
}

struct Selected {
  std::vector<std::string> ids;
  SelectionDirection direction;
  EventSource source;
};

// fake must stay declared before list: list is built on fake.animator, and members are constructed
// in order and destroyed in reverse. GoogleTest makes a new fixture for each test, so reports and
// done start afresh.
struct NoteListTest : ::testing::Test {
  test::FakeClock fake;
  NoteListController list{fake.animator};
  std::vector<Selected> reports;
  int done = 0;

  void SetUp() override {
    list.on_selection = [this](const std::vector<std::string>& ids, SelectionDirection d,
                               EventSource s) { reports.push_back({ids, d, s}); };
    // Rows are 100 high, so this viewport holds ten of them.
    list.table().set_viewport_size(300, 1'000);
  }
  // The row needs a view with a cell, as neither pointer is checked here; scroll to a far row
  // first.
  NoteCell& cell(std::int32_t row) {
    return *static_cast<NoteCell*>(list.table().row_view(row)->cell.get());
  }
  // Aims at the middle of the row, measured from the top of the list and not of the viewport: row
  // 250 is clicked at 25,050.
  void click(std::int32_t row) {
    const SelectModifiers m{};
    list.table().select_at(row * 100 + 50, &m);
  }
  // The returned function writes to this fixture, so it must not outlive it.
  std::function<void()> counter() {
    return [this] { ++done; };
  }
};

TEST_F(NoteListTest, AccentColours) {
  const Rgba light = accent_yellow(false), dark = accent_yellow(true);
  EXPECT_NEAR(light.r, 1, 1e-6);
  EXPECT_NEAR(light.g, 0.766271, 1e-6);
  EXPECT_EQ(light.b, 0);
  EXPECT_NEAR(dark.r, 0.968896, 1e-6);
  EXPECT_NEAR(dark.g, 0.769604, 1e-6);
  EXPECT_EQ(dark.a, 1);
  // With false as the last argument the result may leave the range 0 to 1: this P3 yellow has a
  // negative blue in sRGB.
  EXPECT_LT(display_p3_to_srgb(0.99609375, 0.77734375, 0.01171875, false).b, -0.2);
  // The curve is mirrored around zero for such channels; a fractional power of a negative number
  // would give NaN.
  EXPECT_NEAR(srgb_encode(-0.5, false), -srgb_encode(0.5, false), 1e-12);
}

// Row 2 belongs at 2 * 100 + 50 = 250 and starts at 50 with half opacity. It must be between the
// two after 0.2 s and exactly in place after 0.4 s.
TEST_F(NoteListTest, FirstItemsPlayTheIntro) {
  list.set_items(notes(5));
  RowView* row2 = list.table().row_view(2);
  EXPECT_EQ(row2->position_y.presented[0], 50);  // 200 above its place
  EXPECT_EQ(row2->opacity.presented[0], 0.5);
  fake.advance(0.2);
  EXPECT_GT(row2->position_y.presented[0], 50);
  EXPECT_LT(row2->position_y.presented[0], 250);
  fake.advance(0.2);
  EXPECT_EQ(row2->position_y.presented[0], 250);
  EXPECT_EQ(row2->opacity.presented[0], 1);

  list.intro_armed = false;  // the owner skips exactly one intro
  list.set_items(notes(5));
  // Full opacity before any time has passed shows that the intro was skipped; set_items() must
  // also have armed the next one.
  EXPECT_EQ(list.table().row_view(2)->opacity.presented[0], 1);
  EXPECT_TRUE(list.intro_armed);
}

TEST_F(NoteListTest, CellsShowTheirItem) {
  std::vector<NoteItem> items = notes(3);
  // The channels are bytes over 255: 0x33 is 51 / 255 = 0.2, 0x66 gives 0.4 and 0x99 gives 0.6.
  // Row 2 has no colour set, so its tag has alpha 0.
  items[0].color = 0xff336699;
  items[1].starred = true;
  items[1].thumbnail_path = u"/notes/n1/thumb.png";
  list.set_items(items);
  const NoteCell& tagged = cell(0);
  EXPECT_NEAR(tagged.tag.target[0], 0.2, 1e-12);
  EXPECT_NEAR(tagged.tag.target[1], 0.4, 1e-12);
  EXPECT_NEAR(tagged.tag.target[2], 0.6, 1e-12);
  EXPECT_EQ(tagged.tag.target[3], 1);
  EXPECT_EQ(cell(2).tag.target[3], 0);
  EXPECT_EQ(cell(0).shown_item, items[0]);
  EXPECT_EQ(cell(1).thumb_shown.target[0], 1);
  EXPECT_EQ(cell(1).detail_right.target[0], 124);
  EXPECT_EQ(cell(0).detail_right.target[0], 24);
  EXPECT_EQ(cell(1).star_state, NoteCell::starred);
  EXPECT_EQ(cell(0).selection.name, "cell0.selection");
  EXPECT_EQ(cell(0).thumb_shown.name, "cell0.thumb.hidden");
}

// Pressing the starred note gives state 2. release_star(true) completes the click and unstars it;
// release_star(false) returns to the state before the press, checked from both 0 and 1.
TEST_F(NoteListTest, StarPressAndRelease) {
  std::vector<NoteItem> items = notes(1);
  items[0].starred = true;
  list.set_items(items);
  NoteCell& c = cell(0);
  c.press_star();
  EXPECT_EQ(c.star_state, 2);
  EXPECT_TRUE(c.release_star(true));
  EXPECT_EQ(c.star_state, 0);
  c.press_star();
  EXPECT_FALSE(c.release_star(false));
  EXPECT_EQ(c.star_state, 0);
  c.set_star(1);
  c.press_star();
  c.release_star(false);
  EXPECT_EQ(c.star_state, 1);
}

// The checks read target, the end value of a motion, so no time has to pass between them.
TEST_F(NoteListTest, HoverShowsTheStarOnlyOnUnstarredNotes) {
  std::vector<NoteItem> items = notes(2);
  items[0].starred = true;
  list.set_items(items);
  cell(0).set_hovered(true);
  EXPECT_EQ(cell(0).star_overlay.target[0], 0);
  EXPECT_FALSE(cell(0).hover_star);
  cell(1).set_hovered(true);
  EXPECT_EQ(cell(1).star_overlay.target[0], 0.6);
  EXPECT_TRUE(cell(1).hover_star);
  cell(1).set_hovered(false);
  EXPECT_EQ(cell(1).star_overlay.target[0], 0);
}

// Each direction compares a click with the selection before it: the first has none and gives 0,
// row 5 to 2 gives 1, and row 2 to 7 gives 2.
TEST_F(NoteListTest, SelectionReportsDirections) {
  list.set_items(notes(10));
  click(5);
  click(2);
  click(7);
  ASSERT_EQ(reports.size(), 3u);
  const SelectionDirection expected[] = {SelectionDirection{0}, SelectionDirection{1},
                                         SelectionDirection{2}};
  const char* ids[] = {"n5", "n2", "n7"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reports[i].direction, expected[i]);
    EXPECT_EQ(reports[i].ids, std::vector<std::string>{ids[i]});
    EXPECT_EQ(reports[i].source, EventSource::user);
  }
  EXPECT_EQ(cell(7).selection.target, (wren::anim::Values{0.92, 0.92, 0.92, 1}));
  EXPECT_EQ(cell(5).selection.target[3], 0);

  reports.clear();
  // Ten rows are selected, yet a single report must carry all their ids.
  list.table().perform_command(TableView::select_all_rows, nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].ids.size(), 10u);
  EXPECT_EQ(reports[0].direction, SelectionDirection::down);
  EXPECT_EQ(reports[0].source, EventSource::program);
}

TEST_F(NoteListTest, ApplyWithIdenticalItemsIsAnEmptyChange) {
  list.set_items(notes(10));
  // Lets the 0.4 s intro end, as busy() below would otherwise still be true because of it.
  fake.advance(0.5);
  const std::uint32_t made = list.table().views_made();
  list.apply(notes(10), false, counter());
  EXPECT_EQ(done, 1);  // synchronously, after the final layout
  EXPECT_FALSE(fake.animator.busy());
  EXPECT_EQ(list.table().views_made(), made);
}

TEST_F(NoteListTest, ApplyRefreshesAChangedNoteInPlace) {
  list.set_items(notes(10));
  fake.advance(0.5);
  std::vector<NoteItem> items = notes(10);
  items[4].title = "Renamed";
  list.apply(items, false, counter());
  EXPECT_EQ(done, 1);
  EXPECT_EQ(cell(4).shown_item.title, "Renamed");
  EXPECT_EQ(list.items()[4].title, "Renamed");
  // The ten rows took ten views in set_items(), so a total of 10 means that row 4 was refreshed
  // without making a new view.
  EXPECT_EQ(list.table().views_made(), 10u);
}

TEST_F(NoteListTest, ApplyWithoutAnimationPlacesRowsAtOnce) {
  list.set_items(notes(10));
  fake.advance(0.5);
  std::vector<NoteItem> items = notes(10);
  std::rotate(items.begin(), items.begin() + 9, items.end());  // n9 to the top
  list.apply(items, true, counter());
  // No advance() follows, so rows still on their way would fail the position check: n9 must
  // already be at 50 and n0 at 150.
  fake.tick();
  EXPECT_EQ(done, 1);
  for (std::int32_t row = 0; row < 10; ++row) {
    EXPECT_EQ(list.table().row_view(row)->position_y.presented[0], row * 100 + 50);
    EXPECT_EQ(cell(row).shown_item.id, items[row].id);
  }
}

// A note created elsewhere appears at the top: the selected note stays selected, unreported.
TEST_F(NoteListTest, SelectionFollowsItsNoteThroughApply) {
  list.set_items(notes(300));
  fake.advance(0.5);
  // Row 250 is far below the ten rows in sight at first, and the lookups of row 251 at the end
  // need its view.
  list.table().scroll_to_row(250);
  click(250);
  // Drops the click's own report, so that an empty list at the end means apply() reported nothing.
  reports.clear();
  std::vector<NoteItem> items = notes(300);
  items.insert(items.begin(), note("new"));
  list.apply(items, false, counter());
  fake.tick();
  fake.advance(0.5);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(list.selected_ids(), std::vector<std::string>{"n250"});
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(list.table().row_view(251)->selected);
  EXPECT_EQ(cell(251).shown_item.id, "n250");
}

// Unknown ids are skipped. Row 120 can be visible only after a scroll, since the viewport holds
// ten rows. The click on row 100 lies above both selected rows and so reports up.
TEST_F(NoteListTest, SelectIdsAddsRowsWithoutReporting) {
  list.set_items(notes(300));
  list.select_ids({"n120", "missing", "n200"});
  EXPECT_EQ(list.selected_ids(), (std::vector<std::string>{"n120", "n200"}));
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(list.table().is_row_visible(120));
  click(100);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].direction, SelectionDirection::up);
  EXPECT_EQ(list.row_of("n7"), 7);
  EXPECT_EQ(list.row_of("missing"), -1);
}

// Random sequences of list changes, each applied as the window applies a refresh: a plan made
// away from the list (sometimes from rows the list no longer shows, sometimes with rows the
// window's thread marks afterwards), then applied. After each, the rows shown are those a list
// built afresh from the same items shows at the same scroll offset, and the selected notes and
// the focused note that still exist are still selected and focused.
TEST(NoteListChanges, AppliedChangesShowWhatAFreshListShows) {
  const unsigned seed = wren::testing::test_seed(122);
  std::mt19937 random(seed);
  // Both ends are included, so an index needs draw(0, size - 1) on a list that is not empty, while
  // an insert position may be draw(0, size). A high below low is undefined behaviour.
  const auto draw = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  // Counts on through all rounds, so no id comes twice; the checks below find notes by id. Titles
  // may repeat.
  int serial = 0;
  const auto fresh_note = [&] {
    NoteItem item = note("new" + std::to_string(serial++));
    item.title = "T" + std::to_string(draw(0, 999));
    return item;
  };
  for (int round = 0; round < 12; ++round) {
    test::FakeClock fake;
    NoteListController list{fake.animator};
    list.table().set_viewport_size(300, 700);
    std::vector<NoteItem> items;
    for (int i = draw(0, 400); i > 0; --i) items.push_back(fresh_note());
    list.set_items(items);
    fake.advance(1);
    // The shared pointer keeps this snapshot alive after the list moves on. In the first step it
    // is still the shown list, so a stale plan can differ only from the second step on.
    std::shared_ptr<const std::vector<NoteItem>> older = list.shared_items();
    std::ostringstream trail;
    trail << "WREN_TEST_SEED=" << seed << " replays it; round " << round << ", " << items.size()
          << " rows:";
    for (int step = 0; step < 30; ++step) {
      // A selection and a focused row, and a scroll offset, as a person leaves them.
      TableView& table = list.table();
      const auto n = static_cast<std::int32_t>(items.size());
      // About one step in four keeps the selection and offset of the step before, which carries
      // them through several changes.
      if (n > 0 && draw(0, 3) > 0) {
        table.deselect_all(false);
        for (int i = draw(1, 4); i > 0; --i)
          table.set_row_selected(draw(0, n - 1), true, false, true, EventSource::program);
        table.scroll_to_row(draw(0, n - 1));
        fake.advance(1);
      }
      // Taken as ids before items changes below, because the row numbers may mean other notes
      // afterwards.
      std::set<std::string> selected_before;
      for (const std::int32_t row : table.selection()) selected_before.insert(items[row].id);
      const std::int32_t cursor = table.cursor_row();
      // The cursor means a row only while rows are selected.
      const std::string focused =
          table.selection().contains(cursor) ? items[cursor].id : std::string();

      // One or two kinds of change at once, as one refresh may bring.
      for (int kinds = draw(1, 2); kinds > 0; --kinds) {
        switch (draw(0, 6)) {
          case 0:  // notes come in
            for (int i = draw(1, 30); i > 0; --i)
              items.insert(items.begin() + draw(0, static_cast<int>(items.size())), fresh_note());
            trail << " insert";
            break;
          case 1:  // notes go
            for (int i = draw(1, 30); i > 0 && !items.empty(); --i)
              items.erase(items.begin() + draw(0, static_cast<int>(items.size()) - 1));
            trail << " remove";
            break;
          case 2:  // a rename moves its note in the title order
            for (int i = draw(1, 3); i > 0 && !items.empty(); --i) {
              const int from = draw(0, static_cast<int>(items.size()) - 1);
              // This has to be a copy, as a reference would not survive the erase. The id stays
              // the same, so the diff can see one note whose row and content both change.
              NoteItem item = items[from];
              item.title += " renamed";
              items.erase(items.begin() + from);
              items.insert(items.begin() + draw(0, static_cast<int>(items.size())), item);
            }
            trail << " rename";
            break;
          case 3:  // stars
            for (int i = draw(1, 3); i > 0 && !items.empty(); --i) {
              NoteItem& item = items[draw(0, static_cast<int>(items.size()) - 1)];
              item.starred = !item.starred;
            }
            trail << " star";
            break;
          case 4:  // a run of rows reordered
            if (!items.empty()) {
              const int a = draw(0, static_cast<int>(items.size()) - 1);
              // b is one past the run, so it may equal the size; a run of 0 or 1 rows leaves the
              // order as it was.
              const int b = draw(a, static_cast<int>(items.size()));
              std::shuffle(items.begin() + a, items.begin() + b, random);
            }
            trail << " reorder";
            break;
          case 5:  // every row replaced, some notes kept
          {
            std::vector<NoteItem> next;
            for (const NoteItem& item : items)
              if (draw(0, 3) == 0) next.push_back(item);
            for (int i = draw(0, 300); i > 0; --i)
              next.insert(next.begin() + draw(0, static_cast<int>(next.size())), fresh_note());
            items = std::move(next);
          }
            trail << " replace";
            break;
          default:  // nothing changed
            trail << " same";
            break;
        }
      }
      // The plan is made from the shown rows, or from rows shown before (a refresh that
      // raced another); the window's thread may change a row of it afterwards.
      const bool stale = draw(0, 4) == 0;
      trail << (stale ? "(stale)" : "");
      RowPlan plan = plan_rows(stale ? older : list.shared_items(), items);
      if (!items.empty() && draw(0, 2) == 0) {
        const int row = draw(0, static_cast<int>(items.size()) - 1);
        // The mark goes into both the expected items and the plan's own. restate() follows the
        // write, since the plan was made before the text changed.
        items[row].date_text = "Not saved";
        plan.items[row].date_text = "Not saved";
        plan.restate(row);
        trail << "(marked " << row << ")";
      }
      // Must come before apply(): afterwards this would be the list now shown, and a later plan
      // would never be stale.
      older = list.shared_items();
      list.apply(std::move(plan), draw(0, 1) == 0, nullptr);
      fake.tick();
      fake.advance(1);
      SCOPED_TRACE(trail.str());

      ASSERT_EQ(list.items(), items);
      ASSERT_EQ(table.row_count(), static_cast<std::int32_t>(items.size()));
      // A separate clock keeps this list's intro apart from the motions of the list under test.
      test::FakeClock fresh_clock;
      NoteListController fresh{fresh_clock.animator};
      fresh.table().set_viewport_size(300, 700);
      fresh.set_items(items);
      fresh_clock.advance(1);
      fresh.table().scroll_view().scroll_to_point(table.scroll_view().offset(), ScrollType::program,
                                                  false);
      fresh_clock.advance(1);
      // Has to hold before the loop, which looks up the same row numbers in both tables.
      ASSERT_EQ(fresh.table().visible_rows(0), table.visible_rows(0));
      for (const std::int32_t row : table.visible_rows(0)) {
        const RowView* view = table.row_view(row);
        const RowView* expected = fresh.table().row_view(row);
        ASSERT_TRUE(view && expected) << "row " << row;
        const auto* cell = static_cast<const NoteCell*>(view->cell.get());
        const auto* fresh_cell = static_cast<const NoteCell*>(expected->cell.get());
        ASSERT_EQ(cell->shown_item, fresh_cell->shown_item) << "row " << row;
        ASSERT_EQ(view->position_y.presented[0], expected->position_y.presented[0])
            << "row " << row;
        // The fresh list has nothing selected, so the view is compared with its own table instead.
        ASSERT_EQ(view->selected, table.selection().contains(row)) << "row " << row;
      }

      std::set<std::string> kept;
      std::map<std::string, std::int32_t> row_of_id;
      for (std::size_t i = 0; i < items.size(); ++i)
        row_of_id[items[i].id] = static_cast<std::int32_t>(i);
      for (const std::string& id : selected_before)
        if (row_of_id.contains(id)) kept.insert(id);
      std::set<std::string> selected_after;
      for (const std::int32_t row : table.selection()) selected_after.insert(items[row].id);
      // Skipped when none of the selected notes is left; whatever is selected then is accepted.
      if (!kept.empty()) ASSERT_EQ(selected_after, kept);
      // The cursor has to follow the note, not the number: with three notes inserted above it, a
      // focused row 12 must become 15.
      if (row_of_id.contains(focused)) ASSERT_EQ(table.cursor_row(), row_of_id[focused]);
    }
  }
}

}  // namespace
