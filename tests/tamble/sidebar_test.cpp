/*
 * Checks where the sidebar puts its rows, how it recolours them, and how drag autoscroll steps.
 * The fixtures drive a fake clock, so a test sets rows, palette or mode, advances time where an
 * animation matters, and then reads the layers. Values read from target are where the layout wants
 * a component to end, and presented is what shows at the current fake time. Text widths come from
 * fake metrics, which makes the expected coordinates plain arithmetic. The autoscroll tests use a
 * separate fixture that plays the scrolled view through callbacks.
 */
#include "tamble/sidebar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tamble/fake_clock.hpp"

namespace {

using namespace wren::tamble;

// 7 DIPs per code point; a line is 1.25 × the size, rounded up.
struct FakeMetrics : SidebarTextMetrics {
  double text_width(std::string_view utf8, double) const override {
    double n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte character
    // such as é adds 7 and not 14.
    for (char c : utf8)
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return 7 * n;
  }
  double line_height(double size) const override { return std::ceil(size * 1.25); }
};

// Only the key, counter and type vary. Type 1 marks the rows that narrow mode hides, and type 0
// rows stay.
SidebarItem item(const std::string& key, const std::string& counter = "", int type = 0) {
  SidebarItem it;
  it.key = key;
  it.title = "Title " + key;
  it.counter = counter;
  it.icon_name = "number";
  it.row_type = type;
  return it;
}

// The clock and metrics come before the sidebar because it is built on the animator and a pointer
// to the metrics; members are destroyed in reverse, so both outlive it. The palette reaches the
// sidebar only where a test calls set_palette.
struct SidebarTest : ::testing::Test {
  test::FakeClock fake;
  FakeMetrics metrics;
  SidebarPalette palette = sidebar_palette(false);
  Sidebar sidebar{fake.animator, &metrics};

  // Reads the target, so a running animation does not change the answer. The key must belong to a
  // row: row_for_key gives null otherwise, and this dereferences it.
  double y_of(const std::string& key) { return sidebar.row_for_key(key)->frame.y.target[0]; }
};

TEST_F(SidebarTest, PropertyNamesCountRowsCreated) {
  EXPECT_EQ(sidebar_property_name(2, "bubble.radius"), "sb2.bubble.radius");
  EXPECT_EQ(sidebar.separator.x.name, "sb.separator.x");
  EXPECT_EQ(sidebar.separator_opacity.name, "sb.separator.opacity");
  sidebar.set_upper_rows({item("a"), item("b"), item("c")});
  // The number counts created rows from 0, so the third row created is sb2. The separator is not a
  // row and carries no number.
  EXPECT_EQ(sidebar.row_for_key("c")->frame.x.name, "sb2.frame.x");
  EXPECT_EQ(sidebar.row_for_key("c")->bubble_radius.name, "sb2.bubble.radius");
}

TEST_F(SidebarTest, ReplacingRowsReusesLayersByKey) {
  sidebar.set_geometry(216, 600);
  sidebar.set_upper_rows({item("a"), item("b"), item("c")});
  SidebarRowLayer* a = sidebar.row_for_key("a");
  SidebarRowLayer* c = sidebar.row_for_key("c");
  EXPECT_EQ(y_of("a"), 6);
  // Rows start 6 below the top and are 28 high in the wide style: 6, then 6 + 28 = 34.
  EXPECT_EQ(y_of("b"), 34);
  sidebar.set_upper_rows({item("c"), item("a")});
  EXPECT_EQ(sidebar.row_for_key("a"), a);
  EXPECT_EQ(sidebar.row_for_key("c"), c);
  EXPECT_EQ(sidebar.row_for_key("b"), nullptr);  // gone at once
  // Reordering and dropping a row create no layers, so the counter stays at the three rows made by
  // the first call.
  EXPECT_EQ(sidebar.rows_created(), 3);
  EXPECT_EQ(y_of("c"), 6);
  EXPECT_EQ(y_of("a"), 34);
  EXPECT_TRUE(c->frame.y.animations.empty());  // set_upper_rows jumps

  // Duplicate keys: two layers, row_for_key gives the first.
  sidebar.set_upper_rows({item("d"), item("d")});
  ASSERT_EQ(sidebar.upper_rows().size(), 2u);
  EXPECT_NE(sidebar.upper_rows()[0].get(), sidebar.upper_rows()[1].get());
  EXPECT_EQ(sidebar.row_for_key("d"), sidebar.upper_rows()[0].get());
}

TEST_F(SidebarTest, RowLayoutInBothStyles) {
  sidebar.set_palette(&palette);
  sidebar.set_geometry(216, 600);
  sidebar.set_upper_rows({item("a", "12"), item("e", "")});
  const SidebarRowLayer& a = *sidebar.row_for_key("a");
  EXPECT_EQ(a.bubble.x.target[0], 8);
  // The bubble is inset by 8 on both sides: 216 − 2 × 8 = 200.
  EXPECT_EQ(a.bubble.w.target[0], 200);
  EXPECT_EQ(a.icon.x.target[0], 16);
  EXPECT_EQ(a.icon.y.target[0], 4);
  EXPECT_EQ(a.dot.x.target[0], 19);
  // Two characters at 7 make 14, and 2 of padding gives a box 16 wide, placed at 216 − 16 − 16 =
  // 184.
  const double c = std::ceil(14.0) + 2;  // "12": 14 wide
  EXPECT_EQ(a.counter_box.w.target[0], c);
  EXPECT_EQ(a.counter_box.x.target[0], 216 - 16 - c);
  EXPECT_EQ(a.label.x.target[0], 46);
  // The label runs from 46 to 6 short of the counter box: 184 − 6 − 46 = 132.
  EXPECT_EQ(a.label.w.target[0], 216 - 46 - 16 - c - 6);
  EXPECT_EQ(a.label.h.target[0], 18);
  // The label is centred in the row: (28 − 18) / 2 = 5.
  EXPECT_EQ(a.label.y.target[0], 5);
  // An empty counter: a box of 0, the title reaches W − 16 − 6.
  const SidebarRowLayer& e = *sidebar.row_for_key("e");
  EXPECT_EQ(e.counter_box.w.target[0], 0);
  EXPECT_EQ(e.label.x.target[0] + e.label.w.target[0], 216 - 16 - 6);

  // The references taken above stay in use: switching the mode restyles the existing layers and
  // does not replace them.
  sidebar.set_mode(1);
  fake.advance(1);
  EXPECT_EQ(a.style, 1);
  EXPECT_EQ(a.frame.h.target[0], 44);
  // The width is still 216 here, so the 44-wide bubble is centred at 172 / 2 = 86.
  EXPECT_EQ(a.bubble.x.target[0], std::floor((216 - 44) / 2.0));
  EXPECT_EQ(a.bubble_radius.target[0], 10);
  EXPECT_EQ(a.icon.w.target[0], 26);
  EXPECT_EQ(a.label_opacity.target[0], 0);
  EXPECT_EQ(a.dot.w.target[0], 20);
}

TEST_F(SidebarTest, NarrowModeHidesTypeOneRowsBehindTheFixedRow) {
  sidebar.set_palette(&palette);
  sidebar.set_geometry(216, 600);
  sidebar.set_upper_rows({item("all"), item("tag:a", "", 1), item("tag:b", "", 1)});
  sidebar.set_lower_rows({item("note:1"), item("note:2")});
  sidebar.set_fixed_rows(item("tags"), item("starred"));
  // The first argument selects an upper row, and the list selects lower rows by key.
  sidebar.update_rows("tag:a", {"note:2"}, false);
  SidebarRowLayer* fixed = sidebar.row_for_key("tags");
  // In the wide style the tag rows show themselves, so the fixed row that stands for them is
  // hidden although it is already marked as selected.
  EXPECT_TRUE(fixed->hidden);
  EXPECT_TRUE(sidebar.row_for_key("tag:a")->selected);
  EXPECT_TRUE(fixed->selected);  // stands for the selected type-1 row
  EXPECT_TRUE(sidebar.row_for_key("note:2")->selected);
  EXPECT_FALSE(sidebar.row_for_key("note:1")->selected);

  sidebar.set_mode(1);
  fake.advance(1);
  EXPECT_TRUE(sidebar.row_for_key("tag:a")->hidden);
  EXPECT_EQ(sidebar.row_for_key("tag:a")->visible.target[0], 0);
  EXPECT_FALSE(fixed->hidden);
  EXPECT_EQ(fixed->style, 1);
  EXPECT_EQ(sidebar.upper_display_rows().size(), 2u);  // "all" and the fixed row
  EXPECT_EQ(sidebar.lower_display_rows().size(), 1u);
  // Both notes are replaced by one display row: 15 above it plus one narrow row of 44.
  EXPECT_EQ(sidebar.lower_section_height(), 15 + 44);
  // The first narrow row covers 6 to 50, so y = 60 falls in the second, which is the fixed row.
  // The next check uses y = 5, inside the top margin, where there is no row.
  EXPECT_EQ(sidebar.row_at(100, 6 + 44 + 10), fixed);
  EXPECT_EQ(sidebar.row_at(100, 5), nullptr);
}

TEST_F(SidebarTest, SeparatorFollowsTheLowerSection) {
  sidebar.set_geometry(216, 600);
  sidebar.set_upper_rows({item("a"), item("b")});
  EXPECT_EQ(sidebar.lower_section_height(), 0);
  EXPECT_EQ(sidebar.separator_opacity.target[0], 0);
  sidebar.set_lower_rows({item("n1"), item("n2")});
  EXPECT_EQ(sidebar.separator_opacity.target[0], 1);
  // 15 of space for the separator plus two rows of 28, 71 in all.
  const double lower = 15 + 56;
  // With room to spare the lower section is held to the bottom: it ends at 594 and starts at 523,
  // with the separator 7 into it at 530.
  EXPECT_EQ(sidebar.separator.y.target[0], 600 - 6 - lower + 7);
  EXPECT_EQ(sidebar.separator.x.target[0], 12);
  EXPECT_EQ(sidebar.separator.w.target[0], 216 - 24);
  EXPECT_EQ(y_of("n1"), 600 - 6 - lower + 15);
  // A tall upper section pushes the lower one down and the content grows.
  std::vector<SidebarItem> many;
  for (int i = 0; i < 30; ++i) many.push_back(item("u" + std::to_string(i)));
  sidebar.set_upper_rows(many);
  sidebar.set_geometry(216, 600);
  // The upper rows end at 6 + 840 = 846, so the content is 846 + 6 + 71 = 923, taller than the 600
  // view.
  EXPECT_EQ(sidebar.content_height(), 6 + 30 * 28 + 6 + lower);
  EXPECT_EQ(sidebar.separator.y.target[0], 6 + 30 * 28 + 7);
  sidebar.set_lower_rows({});
  fake.advance(1);
  // The separator fades out, so the test lets a second pass and checks the presented value.
  EXPECT_EQ(sidebar.separator_opacity.presented[0], 0);
}

TEST_F(SidebarTest, HighlightAndPalette) {
  sidebar.set_geometry(216, 600);
  sidebar.set_upper_rows({item("a"), item("b")});
  SidebarRowLayer& a = *sidebar.row_for_key("a");
  // No palette yet: restyling keeps the colours.
  sidebar.highlight_row("a");
  EXPECT_TRUE(a.drop_target);
  EXPECT_EQ(a.bubble_color.target, (wren::anim::Values{0, 0, 0, 0}));
  EXPECT_EQ(a.bubble_opacity.target[0], 1);
  // Its own transaction: 0.12 s.
  ASSERT_FALSE(a.bubble_opacity.animations.empty());
  // Durations are in nanoseconds.
  EXPECT_EQ(a.bubble_opacity.animations.back()->duration, 120'000'000);

  sidebar.set_palette(&palette);
  // The palette arrives while the row is already a drop target, so set_palette has to restyle by
  // current state: the target gets entries 5 and 1, the ordinary row b gets label entry 2.
  EXPECT_EQ(a.bubble_color.target, palette[5]);
  EXPECT_EQ(a.bubble_border.target[0], 1);
  EXPECT_EQ(a.label_color.target, palette[1]);
  EXPECT_EQ(sidebar.row_for_key("b")->label_color.target, palette[2]);
  sidebar.highlight_row("");
  EXPECT_FALSE(a.drop_target);
  EXPECT_EQ(a.bubble_color.target, palette[3]);
  EXPECT_EQ(a.bubble_opacity.target[0], 0);
  EXPECT_EQ(sidebar_palette(true)[6][2], 1);
}

TEST_F(SidebarTest, AnimatedRectWritesOnlyChangedComponents) {
  AnimatedRect r(fake.animator, "r");
  r.set(1, 2, 3, 4);
  // Lets the animations of the first set finish, so those found below can only come from the
  // second, which differs in height alone.
  fake.advance(1);
  r.set(1, 2, 3, 5);
  EXPECT_TRUE(r.x.animations.empty());
  EXPECT_EQ(r.h.animations.size(), 1u);
}

// The fixture is the scrolled view. The pointer is in content coordinates, so it sits at pointer −
// offset within the view.
struct AutoscrollTest : ::testing::Test {
  test::FakeClock fake;
  double offset = 0, view = 300, content = 1000, pointer = 0;
  int scrolled = 0;
  SidebarAutoscroll autoscroll{fake.animator};
  void SetUp() override {
    autoscroll.scroll_offset = [this] { return offset; };
    autoscroll.view_height = [this] { return view; };
    autoscroll.content_height = [this] { return content; };
    autoscroll.pointer_y = [this] { return pointer; };
    autoscroll.set_scroll_offset = [this](double v) { offset = v; };
    autoscroll.on_scrolled = [this] { ++scrolled; };
  }
};

TEST_F(AutoscrollTest, ThreeStepsIn95Milliseconds) {
  pointer = 290;  // in the bottom band
  autoscroll.update();
  ASSERT_TRUE(autoscroll.running());
  // Each step moves 6. The pointer stays at 290 in the content: before the third step the offset
  // is 12, the view ends at 312, and 290 is 22 from that edge, still in the band.
  fake.advance(0.095);
  EXPECT_EQ(offset, 18);
  EXPECT_EQ(scrolled, 3);
  // The pointer leaves the band: the next step ends the scroll.
  pointer = offset + 150;
  // The pointer is now mid-view, 150 from both edges.
  fake.advance(0.03);
  EXPECT_FALSE(autoscroll.running());
}

TEST_F(AutoscrollTest, NoStartAtAnEnd) {
  pointer = 10;  // top band at offset 0
  autoscroll.update();
  EXPECT_FALSE(autoscroll.running());
  content = 300;  // no taller than the view
  pointer = 290;
  autoscroll.update();
  EXPECT_FALSE(autoscroll.running());
  // Upwards, stopping at 0.
  content = 1000;
  // 10 is no multiple of the 6 that a downward step moves, so this also covers the cut at 0.
  offset = 10;
  pointer = 15;
  autoscroll.update();
  fake.advance(0.2);
  EXPECT_EQ(offset, 0);
  EXPECT_FALSE(autoscroll.running());
}

}  // namespace
