/*
 * Tests the animated state around the note list and the detail pane: the swap of note panes, the
 * row lookup, the hover of the detail buttons, the find bar and the search field in the notes
 * header. The tests run on a FakeClock, start an animation, read its from, to, target or duration,
 * then advance past its end to see what the completion did. Several interrupt an animation midway
 * or destroy its owner, since completions arrive later through the animator.
 */
#include "tamble/detail_animations.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tamble/fake_clock.hpp"

namespace {

using namespace wren::tamble;
using wren::anim::Anim;
using wren::anim::Property;

// Gives the first animation under that key, or null. The property keeps ownership, so the pointer
// must not be used after the animation is gone.
const Anim* find(const Property& p, const std::string& key) {
  for (const auto& a : p.animations)
    if (a->key == key) return a.get();
  return nullptr;
}

// Records pane numbers in the order the callbacks report them. The fake clock is declared before
// the swap because the swap takes its animator and must be destroyed first.
struct NoteSwapTest : ::testing::Test {
  test::FakeClock fake;
  NoteSwap swap{fake.animator};
  std::vector<int> removed, settled;
  void SetUp() override {
    swap.slide_distance = 600;
    swap.on_pane_removed = [this](int n) { removed.push_back(n); };
    swap.on_pane_settled = [this](int n) { settled.push_back(n); };
  }
};

TEST_F(NoteSwapTest, SlidesByDirection) {
  swap.swap("a", SelectionDirection::none, true);
  // Asking for the note already on show gives null and starts nothing, whatever the direction.
  EXPECT_EQ(swap.swap("a", SelectionDirection::down, false), nullptr);
  // Old and new pane move the same way: for up, the old one slides from 0 to 600 while the new one
  // comes from -600 to 0.
  struct Case {
    SelectionDirection direction;
    double old_to, new_from;
  } cases[] = {{SelectionDirection::up, 600, -600}, {SelectionDirection::down, -600, 600}};
  int next = 0;
  for (const Case& c : cases) {
    DetailPane* old = swap.panes().back().get();
    DetailPane* pane = swap.swap("note" + std::to_string(next++), c.direction, false);
    ASSERT_NE(pane, nullptr);
    const Anim* hide = find(old->position_y, "hide_note_animation_group.position.y");
    ASSERT_NE(hide, nullptr);
    EXPECT_EQ(hide->from[0], 0);
    EXPECT_EQ(hide->to[0], c.old_to);
    // Nanoseconds, so 0.25 s. The 0.3 s step below therefore passes the end of the slide.
    EXPECT_EQ(hide->duration, 250'000'000);
    const Anim* fade = find(old->opacity, "hide_note_animation_group.opacity");
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->from[0], 1);
    EXPECT_EQ(fade->to[0], 0);
    const Anim* show = find(pane->position_y, "show_note_animation_group.position.y");
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(show->from[0], c.new_from);
    EXPECT_EQ(show->to[0], 0);
    ASSERT_NE(find(pane->opacity, "show_note_animation_group.opacity"), nullptr);
    EXPECT_EQ(old->position_y.target[0], c.old_to);
    fake.advance(0.3);
    // Runs steps posted during the advance, so that the old pane is gone before the panes are
    // counted.
    fake.tick();
    EXPECT_EQ(swap.panes().size(), 1u);
    EXPECT_EQ(settled.back(), pane->number);
  }
  // Pane 1 is "a" and pane 2 is "note0". Pane 3 is still on show, and the refused swap used up no
  // number.
  EXPECT_EQ(removed, (std::vector<int>{1, 2}));
}

TEST_F(NoteSwapTest, InstantSwapReportsRemovedThenSettled) {
  swap.swap("a", SelectionDirection::down, false);
  swap.swap("b", SelectionDirection::down, false);
  EXPECT_EQ(swap.panes().size(), 2u);
  settled.clear();
  // An instant swap in the middle of a slide clears both panes at once, the oldest first, and
  // settles the new one without waiting for the clock.
  swap.swap("c", SelectionDirection::down, true);
  EXPECT_EQ(removed, (std::vector<int>{1, 2}));
  EXPECT_EQ(settled, std::vector<int>{3});
  EXPECT_EQ(swap.panes().size(), 1u);
  fake.advance(1);  // the pending completions prune nothing more
  EXPECT_EQ(swap.panes().size(), 1u);
}

TEST_F(NoteSwapTest, CompletionAfterDestructionIsHarmless) {
  auto temp = std::make_unique<NoteSwap>(fake.animator);
  temp->swap("a", SelectionDirection::down, false);
  temp->swap("b", SelectionDirection::up, false);
  // The animator outlives the swap and still has its slide under way. Advancing now would crash
  // the test if a completion touched the destroyed object.
  temp.reset();
  fake.advance(1);
  fake.tick();
  SUCCEED();
}

// Rows are 30 high, so 29 is in row 0, 30 in row 1 and 61 in row 2. The count itself, 16, stands
// for no row, both above the first and below the last.
TEST(ListRowAtTest, Table) {
  EXPECT_EQ(list_row_at(16, 61), 2);
  EXPECT_EQ(list_row_at(16, 1000), 16);
  EXPECT_EQ(list_row_at(16, -5), 16);
  EXPECT_EQ(list_row_at(16, 0), 0);
  EXPECT_EQ(list_row_at(16, 29), 0);
  EXPECT_EQ(list_row_at(16, 30), 1);
}

TEST(DetailButtonsTest, HoverAnimatesOneButton) {
  test::FakeClock fake;
  DetailButtons buttons(fake.animator, 16);
  EXPECT_EQ(buttons.opacities[3]->name, "button3.opacity");
  buttons.set_hover(3, true);
  buttons.set_hover(16, true);  // ignored
  buttons.set_hover(-1, true);
  EXPECT_EQ(buttons.hovered(), 3);
  EXPECT_EQ(buttons.opacities[3]->target[0], 1);
  EXPECT_EQ(buttons.scales[3]->target[0], 1.2);
  // A late leave from button 2 must not clear the hover that button 3 holds by now.
  buttons.set_hover(2, false);
  EXPECT_EQ(buttons.hovered(), 3);
  buttons.set_hover(3, false);
  EXPECT_EQ(buttons.hovered(), -1);
  EXPECT_EQ(buttons.opacities[3]->target[0], 0.5);
}

TEST(FindBarTest, ShowDuringHideKeepsItShown) {
  test::FakeClock fake;
  FindBarAnim bar(fake.animator);
  bar.hide();  // already hidden: nothing
  EXPECT_TRUE(bar.hidden());
  bar.show();
  EXPECT_EQ(bar.content_top.target[0], 44);
  fake.advance(0.3);
  bar.hide();
  // The hide is under way but not finished, so its completion is still to come when show() is
  // called. That completion must not hide the bar again.
  fake.advance(0.1);
  bar.show();
  fake.advance(0.3);
  fake.tick();
  EXPECT_FALSE(bar.hidden());
  EXPECT_TRUE(bar.shown());
  EXPECT_EQ(bar.alpha.presented[0], 1);
  bar.hide();
  fake.advance(0.3);
  fake.tick();
  EXPECT_TRUE(bar.hidden());
  bar.show();
  // Takes effect at once: the clock isn't moved between this call and the checks.
  bar.hide_now();
  EXPECT_TRUE(bar.hidden());
  EXPECT_EQ(bar.alpha.presented[0], 0);
}

struct HeaderTest : ::testing::Test {
  test::FakeClock fake;
  NotesHeaderState header{fake.animator};
  int shown = 0, cleared = 0;
  std::vector<std::u16string> changes;
  void SetUp() override {
    header.on_search_shown = [this] { ++shown; };
    header.on_search_cleared = [this] { ++cleared; };
    header.on_search_changed = [this](const std::u16string& t) { changes.push_back(t); };
  }
  // The duration in seconds, or -1 when no animation has the key, so that a missing animation
  // can't match an expected time.
  double duration(const Property& p, const std::string& key) {
    const Anim* a = find(p, key);
    return a ? static_cast<double>(a->duration) / 1e9 : -1;
  }
};

TEST_F(HeaderTest, SearchDurationsFollowThePill) {
  EXPECT_EQ(header.title, u"Notes");
  header.show_search(true);
  EXPECT_TRUE(header.search_shown());
  EXPECT_EQ(shown, 1);
  EXPECT_DOUBLE_EQ(duration(header.pill_opacity, "opacity"), 0.4);
  EXPECT_DOUBLE_EQ(duration(header.title_scale, "transform"), 0.4);
  EXPECT_EQ(header.pill_opacity.target[0], 1);
  EXPECT_EQ(header.title_scale.target[0], 0.3);
  fake.advance(0.5);
  // Pill at 0.25 when the hide starts: 0.1 s.
  header.pill_opacity.presented[0] = 0.25;
  header.hide_search(true);
  // The hide takes as long as the pill has left to fade: 0.25 of the full 0.4 s is 0.1 s.
  EXPECT_NEAR(duration(header.pill_opacity, "opacity"), 0.1, 1e-9);
  EXPECT_TRUE(header.search_shown());  // until the completion
  header.show_search(true);            // changes nothing during the hide
  EXPECT_EQ(shown, 1);
  fake.advance(0.2);
  fake.tick();
  EXPECT_FALSE(header.search_shown());
  // Never below 0.04 s.
  header.show_search(true);
  fake.advance(1);
  header.pill_opacity.presented[0] = 0;
  header.hide_search(true);
  EXPECT_NEAR(duration(header.pill_opacity, "opacity"), 0.04, 1e-9);
}

TEST_F(HeaderTest, ToggleDuringHideStartsItAgainAndTextReports) {
  header.show_search(false);
  EXPECT_EQ(header.pill_opacity.presented[0], 1);
  header.set_search_text(u"abc", true);
  // The same text a second time is no change, so one report is expected for the two calls.
  header.set_search_text(u"abc", true);
  EXPECT_EQ(changes, std::vector<std::u16string>{u"abc"});
  header.toggle_search();  // hide
  // The text is cleared when the hide starts, not when it completes, and the cleared callback runs
  // at that moment too.
  EXPECT_TRUE(header.search_text().empty());
  EXPECT_EQ(cleared, 1);
  header.toggle_search();  // still shown: hides again from the current look
  fake.advance(1);
  fake.tick();
  EXPECT_FALSE(header.search_shown());
  EXPECT_EQ(header.title_opacity.presented[0], 1);
  header.hide_search(false);  // not shown: nothing
  // The second toggle counted as another clearing. The call on the hidden field added none.
  EXPECT_EQ(cleared, 2);
}

TEST_F(HeaderTest, CompletionAfterDestructionIsHarmless) {
  auto temp = std::make_unique<NotesHeaderState>(fake.animator);
  temp->show_search(false);
  temp->hide_search(true);
  // The hide is still running here, so its completion comes due after the header is gone.
  temp.reset();
  fake.advance(1);
  fake.tick();
  SUCCEED();
}

}  // namespace
