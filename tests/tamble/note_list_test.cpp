#include "tamble/note_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamble/fake_clock.hpp"

namespace {

using namespace wren::tamble;

NoteItem note(const std::string& id) {
  NoteItem item;
  item.id = id;
  item.title = "Title " + id;
  item.snippet = "Snippet of " + id;
  item.date = 1'700'000'000;
  item.tags = {"work", "ideas"};
  return item;
}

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

struct NoteListTest : ::testing::Test {
  test::FakeClock fake;
  NoteListController list{fake.animator};
  std::vector<Selected> reports;
  int done = 0;

  void SetUp() override {
    list.on_selection = [this](const std::vector<std::string>& ids, SelectionDirection d,
                               EventSource s) { reports.push_back({ids, d, s}); };
    list.table().set_viewport_size(300, 1'000);
  }
  NoteCell& cell(std::int32_t row) {
    return *static_cast<NoteCell*>(list.table().row_view(row)->cell.get());
  }
  void click(std::int32_t row) {
    const SelectModifiers m{};
    list.table().select_at(row * 100 + 50, &m);
  }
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
  EXPECT_LT(display_p3_to_srgb(0.99609375, 0.77734375, 0.01171875, false).b, -0.2);
  EXPECT_NEAR(srgb_encode(-0.5, false), -srgb_encode(0.5, false), 1e-12);
}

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
  EXPECT_EQ(list.table().row_view(2)->opacity.presented[0], 1);
  EXPECT_TRUE(list.intro_armed);
}

TEST_F(NoteListTest, CellsShowTheirItem) {
  std::vector<NoteItem> items = notes(3);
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
  list.table().perform_command(TableView::select_all_rows, nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].ids.size(), 10u);
  EXPECT_EQ(reports[0].direction, SelectionDirection::down);
  EXPECT_EQ(reports[0].source, EventSource::program);
}

TEST_F(NoteListTest, ApplyWithIdenticalItemsIsAnEmptyChange) {
  list.set_items(notes(10));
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
  EXPECT_EQ(list.table().views_made(), 10u);
}

TEST_F(NoteListTest, ApplyWithoutAnimationPlacesRowsAtOnce) {
  list.set_items(notes(10));
  fake.advance(0.5);
  std::vector<NoteItem> items = notes(10);
  std::rotate(items.begin(), items.begin() + 9, items.end());  // n9 to the top
  list.apply(items, true, counter());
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
  list.table().scroll_to_row(250);
  click(250);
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

}  // namespace
