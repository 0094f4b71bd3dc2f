#include <cmath>
#include <random>
#include <sstream>

#include "app/core_hooks.hpp"
#include "core/store/note_store.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "mainview/key_codes.hpp"
#include "mainview/main_view.hpp"
#include "mainview_test_support.hpp"
#include "support/seed.hpp"

namespace wren {
namespace {

using testing::Frame;
using testing::loop_until;
using testing::Window;

using testing::kH;
using testing::kW;
constexpr double kScale = 1.5;  // positions arrive in pixels: every case goes through the scale

class ViewInput : public testing::MainViewTest {
 protected:
  void SetUp() override {
    MainViewTest::SetUp();
    start_notes();
    ASSERT_EQ(notes::status(), notes::status_open);
    hooks_.open_note_in_window = [this](const std::string& id) { opened_in_window.push_back(id); };
    app_internal::set_core_hooks(&hooks_);
    for (int i = 0; i < 3; ++i) ids.push_back(save("Note " + std::to_string(i), 3000 - i * 1000));
    view = std::make_unique<MainView>(1);
    view->on_feedback = [this] { ++feedback; };
    frame();
    settle();
  }
  void TearDown() override {
    view.reset();
    app_internal::set_core_hooks(nullptr);
    MainViewTest::TearDown();
  }

  std::string save(const std::string& body, std::int64_t date) {
    const std::string id = "note-" + std::to_string(ids.size() + 1);
    on_store([&](core::NoteStore& store) {
      core::NotePackage p;
      p.meta.id = id;
      p.meta.created = p.meta.modified = p.meta.date = date;
      p.markdown = body + "\n";
      ASSERT_TRUE(store.save(std::move(p), 0).ok());
    });
    return id;
  }
  // Lets deferred calls, store replies and animations finish.
  void settle() {
    for (int i = 0; i < 2; ++i) {
      settle_store();
      settle_store();
      advance(*view, 1.0);
    }
  }
  Frame frame() { return window.draw(*view, kW, kH, kScale); }

  CanvasPointer at(double x, double y, std::int32_t button = 0, std::int32_t clicks = 1) const {
    CanvasPointer p;
    p.x = x * kScale;
    p.y = y * kScale;
    p.button = button;
    p.clicks = clicks;
    return p;
  }
  bool press(double x, double y, std::int32_t button = 0, std::int32_t clicks = 1) {
    return view->pointer_down(at(x, y, button, clicks));
  }
  bool move(double x, double y) { return view->pointer_move(at(x, y)); }
  bool release(double x, double y) { return view->pointer_up(at(x, y)); }
  bool click(double x, double y) {
    press(x, y);
    return release(x, y);
  }
  // The middle of a list row, in DIPs.
  double row_x() const { return view->list_left() + 120; }
  double row_y(int row) const { return MainView::list_header_height() + row * 100 + 50; }
  bool key(std::int32_t code, KeyState keys = {}) { return view->key_down(code, keys, false); }
  bool type(char16_t c, KeyState keys = {}) { return view->char_received(c, keys); }

  CoreHooks hooks_;
  std::vector<std::string> opened_in_window;
  std::vector<std::string> ids;  // newest first: the list's order
  int feedback = 0;
  Window window;
  std::unique_ptr<MainView> view;
};

TEST_F(ViewInput, ARowClickSelectsTheRowAndOpensItsNote) {
  ASSERT_EQ(view->selected_ids, std::vector<std::string>{ids[0]});
  const Frame before = frame();
  EXPECT_TRUE(press(row_x(), row_y(2)));
  EXPECT_EQ(view->drag, MainView::DragState::row_press);
  EXPECT_FALSE(release(row_x(), row_y(2)));  // the press did the work
  EXPECT_EQ(view->drag, MainView::DragState::none);
  settle();
  const Frame after = frame();
  after.save("input_row_click");
  EXPECT_EQ(view->selected_ids, std::vector<std::string>{ids[2]});
  ASSERT_TRUE(view->shown_slot());
  EXPECT_EQ(view->shown_slot()->note_id, ids[2]);
  // The selection colour moved from the first row to the third.
  const double sx = view->list_left() + 4, y0 = row_y(0) + 40, y2 = row_y(2) + 40;
  EXPECT_NE(before.at(sx, y0, kScale), before.at(sx, y2, kScale));
  EXPECT_EQ(after.at(sx, y2, kScale), before.at(sx, y0, kScale));
  EXPECT_EQ(after.at(sx, y0, kScale), before.at(sx, y2, kScale));
}

TEST_F(ViewInput, RightPressKeepsTheSelectionAndMiddlePressIsNotTaken) {
  EXPECT_TRUE(press(row_x(), row_y(1), 1));
  release(row_x(), row_y(1));
  settle();
  EXPECT_EQ(view->selected_ids, std::vector<std::string>{ids[0]});
  EXPECT_FALSE(press(row_x(), row_y(1), 2));
  EXPECT_EQ(view->drag, MainView::DragState::none);
}

TEST_F(ViewInput, ADoubleClickOpensEachSelectedNoteInAWindowAndStartsNoDrag) {
  click(row_x(), row_y(1));
  press(row_x(), row_y(2));
  view->pointer_up(CanvasPointer{});
  // Shift+click extends the selection to rows 1 and 2; the double click opens both.
  CanvasPointer p = at(row_x(), row_y(1));
  p.shift = true;
  view->pointer_down(p);
  view->pointer_up(p);
  ASSERT_EQ(view->list.selected_ids(), (std::vector<std::string>{ids[1], ids[2]}));
  p.shift = false;
  p.clicks = 2;
  view->pointer_down(p);
  EXPECT_EQ(view->drag, MainView::DragState::none);
  EXPECT_TRUE(opened_in_window.empty()) << "opened inside the pointer call";
  move(row_x() + 30, row_y(1) + 30);
  EXPECT_EQ(view->drag, MainView::DragState::none);
  release(row_x() + 30, row_y(1) + 30);
  settle();
  EXPECT_EQ(opened_in_window, (std::vector<std::string>{ids[1], ids[2]}));
}

TEST_F(ViewInput, FourDipsIsNoDragAndANoteDragLeavingTheViewEnds) {
  const double x = row_x(), y = row_y(1);
  press(x, y);
  move(x + 4, y);
  EXPECT_EQ(view->drag, MainView::DragState::row_press);
  move(x, y + 4.1);
  ASSERT_EQ(view->drag, MainView::DragState::note_drag);
  EXPECT_EQ(view->drag_ids, std::vector<std::string>{ids[1]});  // an unselected row alone

  move(20, 20);  // over the sidebar: no row takes a drop yet
  EXPECT_TRUE(view->drop_key.empty());
  Frame dragging = frame();
  dragging.save("input_note_drag");
  move(-1, 200);
  EXPECT_EQ(view->drag, MainView::DragState::none);
  EXPECT_TRUE(view->drag_ids.empty());
  EXPECT_TRUE(view->drop_key.empty());
  const Frame after = frame();
  // The badge drawn beside the last point over the view is gone.
  int changed = 0;
  for (int y = 20; y < 80; ++y)
    for (int x = 20; x < 80; ++x) changed += dragging.at(x, y, kScale) != after.at(x, y, kScale);
  EXPECT_GT(changed, 100);
  EXPECT_FALSE(release(-1, 200));
}

TEST_F(ViewInput, HoveringAStarSpotRepaintsTheRow) {
  int redraws = 0;
  view->on_redraw = [&] { ++redraws; };
  const double sx = view->list_left() + 16, sy = row_y(1) - 50 + 25;
  move(row_x(), row_y(1));
  settle();
  const Frame before = frame();
  redraws = 0;
  // The shell renders when the move answers true or a redraw was asked for.
  const bool taken = move(sx, sy);
  EXPECT_TRUE(taken || redraws > 0);
  settle();
  const Frame over = frame();
  over.save("input_star_hover");
  int changed = 0;
  for (double y = sy - 8; y < sy + 8; y += 1)
    for (double x = sx - 8; x < sx + 8; x += 1) changed += before.at(x, y, kScale) != over.at(x, y, kScale);
  EXPECT_GT(changed, 5);
  redraws = 0;
  EXPECT_TRUE(move(row_x(), row_y(1)) || redraws > 0);  // and off again
}

// Frames as the shell draws them: each repaints what the view names, over the last one. A
// hover over a star, a header button and a style button, their fades, and a row changed by a
// save repaint their own areas, and the screen then equals a whole frame.
TEST_F(ViewInput, AHoverAndARowsChangeRepaintTheirAreasAlone) {
  view->set_focus(MainView::focus_list);  // no caret blinks beside what is measured
  move(row_x(), row_y(1));
  settle();
  view->take_damage();
  frame();
  // Draws what the view names as changed, which must lie in `inside` (DIPs); false when it
  // asks for a whole frame.
  auto partial = [&](const gfx::Rect& inside) {
    const std::optional<std::vector<gfx::Rect>> area = view->take_damage();
    if (!area) return false;
    for (const gfx::Rect& r : *area) {
      EXPECT_GE(r.left, std::floor(inside.left * kScale) - 2);
      EXPECT_GE(r.top, std::floor(inside.top * kScale) - 2);
      EXPECT_LE(r.right, std::ceil(inside.right * kScale) + 2);
      EXPECT_LE(r.bottom, std::ceil(inside.bottom * kScale) + 2);
    }
    window.draw(*view, kW, kH, kScale, area);
    return true;
  };
  // Ticks for half a second, each frame partial.
  auto fade = [&](const gfx::Rect& inside) {
    int frames = 0;
    for (int i = 0; i < 30; ++i) {
      advance(*view, 0.016);
      if (!view->advance_frame()) continue;
      ++frames;
      if (!partial(inside)) return -1;
    }
    return frames;
  };
  auto same_as_whole = [&](const char* name) {
    const Frame drawn = window.draw(*view, kW, kH, kScale, std::vector<gfx::Rect>{});  // as shown
    view->damage_all();
    view->take_damage();
    const Frame whole = frame();
    drawn.save(std::string("damage_") + name);
    whole.save(std::string("damage_") + name + "_whole");
    int differ = 0, l = whole.width, t = whole.height, r = 0, b = 0;
    for (int y = 0; y < whole.height; ++y)
      for (int x = 0; x < whole.width; ++x)
        if (drawn.px(x, y) != whole.px(x, y)) {
          ++differ;
          l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
        }
    EXPECT_EQ(differ, 0) << name << ": stale pixels in (" << l << ", " << t << ") to (" << r
                         << ", " << b << ")";
    return differ;
  };
  const double W = view->width_px / kScale;
  const double lw = view->list_right() - view->list_left();
  const gfx::Rect row1 = gfx::Rect::xywh(static_cast<float>(view->list_left()),
                                         static_cast<float>(row_y(1) - 51), static_cast<float>(lw), 102);

  // A star's spot: the row alone, its fade too.
  move(view->list_left() + 16, row_y(1) - 25);
  ASSERT_TRUE(partial(row1)) << "the star's hover repaints the window";
  EXPECT_GE(fade(row1), 0);
  EXPECT_EQ(same_as_whole("star_hover"), 0);
  // Off the star, to the note: the fade out is the row's; the move itself shows nothing.
  move(view->detail_left() + 200, 300);
  ASSERT_TRUE(partial(row1));
  EXPECT_GT(fade(row1), 3);
  EXPECT_EQ(same_as_whole("star_left"), 0);
  // Within the note nothing changes its look: the frame repaints nothing.
  move(view->detail_left() + 220, 320);
  const std::optional<std::vector<gfx::Rect>> none = view->take_damage();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // The new-note button of the list header.
  double bx = -1;
  for (double x = view->list_left(); x < view->list_right() && bx < 0; x += 2)
    if (view->hit_test(x, 26) == MainView::Hit::new_note_button) bx = x + 4;
  ASSERT_GT(bx, 0);
  move(bx, 26);
  ASSERT_TRUE(partial(view->header_area()));
  EXPECT_EQ(same_as_whole("header_hover"), 0);
  move(view->detail_left() + 200, 300);
  ASSERT_TRUE(partial(view->header_area()));

  // A style button of the note grows and brightens over its fade.
  const gfx::Rect button = view->style_button_area(2);
  move(W - 30, (button.top + button.bottom) / 2);
  ASSERT_EQ(view->detail_buttons.hovered(), 2);
  ASSERT_TRUE(partial(button));
  EXPECT_GT(fade(button), 3);
  EXPECT_EQ(same_as_whole("style_button_hover"), 0);
  move(view->detail_left() + 200, 300);
  ASSERT_TRUE(partial(button));
  EXPECT_GT(fade(button), 3);

  // A save that changes row 1's text in place repaints that row.
  on_store([&](core::NoteStore& store) {
    core::NotePackage p;
    p.meta.id = ids[1];
    p.meta.created = p.meta.modified = p.meta.date = 2000;
    p.markdown = "Note 1 retitled\nwith a new line\n";
    ASSERT_TRUE(store.save(std::move(p), 0).ok());
  });
  view->take_damage();
  view->refresh(MainView::RefreshMode::update);
  settle_store();
  settle_store();
  ASSERT_EQ(view->last_rows[1].title, "Note 1 retitled");
  ASSERT_TRUE(partial(row1)) << "a row's change repaints the window";
  fade(row1);
  EXPECT_EQ(same_as_whole("row_changed"), 0);

  // The find bar's next button.
  view->set_focus(MainView::focus_editor);
  view->find_action(1);
  ASSERT_TRUE(view->find_bar.shown());
  settle();
  view->damage_all();
  view->take_damage();
  frame();
  const FindBarLayout l = view->find_layout();
  const gfx::Rect next = gfx::Rect::ltrb(static_cast<float>(l.next_x - 14), static_cast<float>(l.center_y - 14),
                                         static_cast<float>(l.next_x + 14), static_cast<float>(l.center_y + 14));
  move(l.next_x, l.center_y);
  ASSERT_EQ(view->find_hover, 4);
  ASSERT_TRUE(partial(next));
  EXPECT_EQ(same_as_whole("find_next_hover"), 0);

  // The button's hover fading out while a row's fades in: two areas a frame, not the band
  // between them.
  fade(next);
  move(view->list_left() + 16, row_y(1) - 25);
  std::size_t most = 0;
  for (int i = 0; i < 30; ++i) {
    advance(*view, 0.016);
    if (!view->advance_frame()) continue;
    const std::optional<std::vector<gfx::Rect>> area = view->take_damage();
    ASSERT_TRUE(area);
    most = std::max(most, area->size());
    window.draw(*view, kW, kH, kScale, area);
  }
  EXPECT_EQ(most, 2u);
  EXPECT_EQ(same_as_whole("two_areas"), 0);
}

TEST_F(ViewInput, TheFeedbackButtonActsOnlyOnReleaseOverIt) {
  const double cx = kW - 34, cy = kH - 34;
  ASSERT_EQ(view->hit_test(cx, cy), MainView::Hit::feedback_button);
  EXPECT_FALSE(press(cx, cy, 1));
  EXPECT_TRUE(press(cx, cy));
  EXPECT_TRUE(move(cx - 200, cy));  // off: the pressed look goes
  EXPECT_EQ(view->hover_hit, MainView::Hit::none);
  EXPECT_FALSE(move(cx - 210, cy));
  EXPECT_TRUE(release(cx - 200, cy));
  EXPECT_EQ(feedback, 0);
  press(cx, cy);
  move(cx - 200, cy);
  move(cx + 2, cy);  // back on
  EXPECT_EQ(view->hover_hit, MainView::Hit::feedback_button);
  release(cx + 2, cy);
  EXPECT_EQ(feedback, 1);
}

TEST_F(ViewInput, ADividerDragMovesTheDividerAndStoresTheWidthHalfASecondLater) {
  const double from = view->list_right();
  const double stored = setting_double("WrenfolioListWidth", -1);
  EXPECT_EQ(view->cursor_at((from + 0.5) * kScale, 300 * kScale), 3);
  EXPECT_TRUE(press(from + 0.5, 300));
  EXPECT_EQ(view->dragged_divider, 1);
  move(from + 40.5, 300);
  EXPECT_EQ(view->cursor_at(10, 10), 3);  // anywhere while dragging
  release(from + 40.5, 300);
  EXPECT_EQ(view->dragged_divider, -1);
  EXPECT_NEAR(view->list_right(), from + 40, 1);
  const Frame f = frame();
  f.save("input_divider_drag");
  // The divider's line moved with it: the old column is now list background.
  EXPECT_NE(f.at(view->list_right(), 300, kScale), f.at(from, 300, kScale));
  advance(*view, 0.4);
  EXPECT_EQ(setting_double("WrenfolioListWidth", -1), stored);
  advance(*view, 0.2);
  EXPECT_NEAR(setting_double("WrenfolioListWidth", -1), view->split.list_width, 0.01);
}

TEST_F(ViewInput, AClickInTheNoteAndTypedCharactersReachTheStore) {
  ASSERT_TRUE(view->shown_editor());
  double ox = 0, oy = 0;
  view->editor_origin(ox, oy);
  EXPECT_EQ(view->cursor_at((ox + 60) * kScale, (oy + 50) * kScale), 9);
  press(ox + 400, oy + 50);
  EXPECT_EQ(view->drag, MainView::DragState::editor_drag);
  EXPECT_EQ(view->focus, MainView::focus_editor);
  release(ox + 400, oy + 50);
  for (char16_t c : std::u16string(u" typed here")) EXPECT_TRUE(type(c));
  EXPECT_TRUE(type(u'\x01'));  // a control character is taken, not typed
  EXPECT_FALSE(type(u'a', {false, true, false, false}));  // Ctrl+A is the shortcut's
  EXPECT_TRUE(type(u'@', {false, true, true, false}));    // AltGr types
  advance(*view, 0.3);
  const Frame f = frame();
  f.save("input_click_and_type");
  EXPECT_EQ(view->shown_editor()->markdown(), u"Note 0 typed here@\n");
  advance(*view, 1.0);
  settle();
  core::NotePackage stored;
  on_store([&](core::NoteStore& store) { stored = store.load(ids[0]).value(); });
  EXPECT_EQ(stored.markdown, "Note 0 typed here@\n");
}

TEST_F(ViewInput, KeysByWhereTheFocusIs) {
  const KeyState none{}, ctrl{false, true, false, false}, alt{false, false, true, false};
  const KeyState altgr{false, true, true, false};
  // The list.
  EXPECT_TRUE(key(vk::down));
  settle();
  EXPECT_EQ(view->selected_ids, std::vector<std::string>{ids[1]});
  EXPECT_TRUE(key(vk::up));
  settle();
  EXPECT_EQ(view->selected_ids, std::vector<std::string>{ids[0]});
  EXPECT_FALSE(key(vk::escape));  // no search field to hide
  EXPECT_FALSE(key(vk::letter('A'), ctrl));

  // The search field, with a surrogate pair in its text.
  view->toggle_list_search();
  ASSERT_EQ(view->focus, MainView::focus_search);
  for (char16_t c : std::u16string(u"a\U0001F600b")) type(c);
  ASSERT_EQ(view->header.search_text(), u"a\U0001F600b");
  ASSERT_EQ(view->search_caret, 4);
  const struct {
    std::int32_t code;
    KeyState keys;
    bool taken;
    std::int32_t caret;
    const char16_t* text;
  } cases[] = {
      {vk::left, none, true, 3, u"a\U0001F600b"},
      {vk::left, none, true, 1, u"a\U0001F600b"},  // over the pair at once
      {vk::right, none, true, 3, u"a\U0001F600b"},
      {vk::back, none, true, 1, u"ab"},  // the whole pair goes
      {vk::home, none, true, 0, u"ab"},
      {vk::left, none, true, 0, u"ab"},
      {vk::back, none, true, 0, u"ab"},
      {vk::del, none, true, 0, u"b"},
      {vk::end, none, true, 1, u"b"},
      {vk::del, none, true, 1, u"b"},
      {vk::right, none, true, 1, u"b"},
      {vk::up, none, true, 1, u"b"},
      {vk::down, none, true, 1, u"b"},
      {vk::enter, none, true, 1, u"b"},
      {vk::tab, none, true, 1, u"b"},
      {vk::insert, none, true, 1, u"b"},
      {vk::letter('Q'), none, false, 1, u"b"},
      {vk::tab, ctrl, false, 1, u"b"},
      {vk::up, alt, false, 1, u"b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key(c.code, c.keys), c.taken) << c.code;
    EXPECT_EQ(view->search_caret, c.caret) << c.code;
    EXPECT_EQ(view->header.search_text(), c.text) << c.code;
  }
  EXPECT_FALSE(type(u'a', ctrl));
  EXPECT_TRUE(type(u'@', altgr));
  EXPECT_TRUE(type(u'\x7f'));
  EXPECT_EQ(view->header.search_text(), u"b@");
  EXPECT_EQ(view->search_text, u"b@");
  EXPECT_TRUE(key(vk::escape));
  settle();
  EXPECT_FALSE(view->header.search_shown());
  EXPECT_TRUE(view->search_text.empty());
  EXPECT_FALSE(type(u'x'));  // neither the editor nor the field has the focus

  // The note editor.
  view->focus_shown_editor();
  ASSERT_TRUE(view->editor_has_focus());
  EXPECT_TRUE(key(vk::end, ctrl));
  EXPECT_FALSE(key(vk::left, alt));
  EXPECT_FALSE(key(vk::left, altgr));
  EXPECT_FALSE(key(vk::f1));
  EXPECT_TRUE(key(vk::back));  // the line break at the end goes
  EXPECT_EQ(view->shown_editor()->markdown(), u"Note 0");
}

// Ctrl+A in the list, then any key that moves: one note is left selected and shown, so the
// keyboard goes on from there. Up and Down move from the focused note (the last after Ctrl+A),
// Home and End go to the first and last, Escape and Space keep the focused one.
TEST_F(ViewInput, AnyKeyMoveAfterSelectAllShowsOneNote) {
  const struct {
    std::int32_t code;
    int row;
  } cases[] = {{vk::down, 2},      {vk::up, 1},        {vk::home, 0},   {vk::end, 2},
               {vk::page_up, 0},   {vk::page_down, 2}, {vk::escape, 2}, {vk::space, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    view->select_all_notes();
    settle();
    ASSERT_EQ(view->selected_ids.size(), 3u);
    EXPECT_TRUE(key(c.code));
    settle();
    EXPECT_EQ(view->selected_ids, std::vector<std::string>{ids[c.row]});
    ASSERT_TRUE(view->shown_slot());
    EXPECT_EQ(view->shown_slot()->note_id, ids[c.row]);
    EXPECT_EQ(view->focus, MainView::focus_list);
  }
  // With one note selected, Escape and Space are not the list's: the shortcuts may have them.
  EXPECT_FALSE(key(vk::escape));
  EXPECT_FALSE(key(vk::space));

  // Random keys, Ctrl+A and Shift among them: after every plain move one note is selected and
  // it is the note shown.
  const unsigned seed = wren::testing::test_seed(119);
  std::mt19937 random(seed);
  const KeyState shift{true, false, false, false};
  const struct {
    const char* name;
    std::int32_t code;  // 0: Ctrl+A
    bool shift;
  } keys[] = {{"Up", vk::up, false},          {"Down", vk::down, false},
              {"Home", vk::home, false},      {"End", vk::end, false},
              {"PageUp", vk::page_up, false}, {"PageDown", vk::page_down, false},
              {"Escape", vk::escape, false},  {"Space", vk::space, false},
              {"Shift+Up", vk::up, true},     {"Shift+Down", vk::down, true},
              {"Ctrl+A", 0, false}};
  std::ostringstream trail;
  trail << "seed " << seed << ":";
  for (int step = 0; step < 30; ++step) {
    const auto& k = keys[std::uniform_int_distribution<std::size_t>(0, std::size(keys) - 1)(random)];
    trail << " " << k.name;
    SCOPED_TRACE(trail.str());
    const std::size_t before = view->selected_ids.size();
    if (k.code == 0)
      view->select_all_notes();
    else
      key(k.code, k.shift ? shift : KeyState{});
    settle();
    const bool moves = k.code == vk::up || k.code == vk::down ||
                       (k.code != 0 && before > 1);
    if (k.code == 0) {
      ASSERT_EQ(view->selected_ids.size(), 3u);
    } else if (!k.shift && moves) {
      ASSERT_EQ(view->selected_ids.size(), 1u);
      ASSERT_TRUE(view->shown_slot());
      ASSERT_EQ(view->shown_slot()->note_id, view->selected_ids.front());
    }
    ASSERT_FALSE(view->selected_ids.empty());
  }
}

TEST_F(ViewInput, TheWheelScrollsThePaneUnderThePointer) {
  const KeyState none{};
  for (int i = 0; i < 12; ++i) ids.push_back(save("More " + std::to_string(i), 100 + i));
  notes::notify_changed();
  settle();
  ASSERT_GT(view->list.table().row_count(), 10);
  const double lx = (view->list_left() + 50) * kScale, y = 300 * kScale;
  EXPECT_FALSE(view->wheel(-1, true, none, lx, y));  // horizontal: never taken
  EXPECT_TRUE(view->wheel(-1, false, none, lx, y));
  advance(*view, 1.0);
  const double one_notch = view->list.table().scroll_view().offset();
  EXPECT_GT(one_notch, 0);
  EXPECT_TRUE(view->wheel(-1, false, none, lx, y));
  advance(*view, 1.0);
  EXPECT_NEAR(view->list.table().scroll_view().offset(), 2 * one_notch, 0.5);

  EXPECT_TRUE(view->wheel(-1, false, none, (view->detail_left() + 50) * kScale, y));

  // The sidebar: 12 DIPs a line, 3 lines a notch, never past its content.
  const double sx = 20 * kScale;
  const double room = std::max(0.0, view->sidebar.content_height() - kH);
  EXPECT_TRUE(view->wheel(-1, false, none, sx, y));
  EXPECT_DOUBLE_EQ(view->sidebar_scroll, std::min(36.0, room));
  view->set_size(kW * kScale, 80 * kScale, kScale);  // a short window: the content overflows
  const double short_room = view->sidebar.content_height() - 80;
  ASSERT_GT(short_room, 36);
  view->sidebar_scroll = 0;
  EXPECT_TRUE(view->wheel(-1, false, none, sx, y));
  EXPECT_DOUBLE_EQ(view->sidebar_scroll, 36);
  EXPECT_TRUE(view->wheel(-100, false, none, sx, y));
  EXPECT_DOUBLE_EQ(view->sidebar_scroll, short_room);
  EXPECT_TRUE(view->wheel(100, false, none, sx, y));
  EXPECT_DOUBLE_EQ(view->sidebar_scroll, 0);
}

TEST_F(ViewInput, ChangedPreferencesReachTheOpenEditor) {
  ASSERT_TRUE(view->shown_editor());
  EXPECT_FALSE(view->shown_editor()->smart_quotes());
  set_setting_bool("NSAutomaticQuoteSubstitutionEnabled", true);
  view->preferences_changed();
  EXPECT_TRUE(view->shown_editor()->smart_quotes());
  EXPECT_FALSE(view->shown_editor()->smart_dashes());
  set_setting_bool("NSAutomaticQuoteSubstitutionEnabled", false);
}

TEST_F(ViewInput, CursorShapes) {
  double ox = 0, oy = 0;
  view->editor_origin(ox, oy);
  const struct {
    double x, y;
    std::int32_t cursor;
  } cases[] = {
      {view->sidebar_width() + 0.5, 300, 3},
      {view->list_right() + 0.5, 300, 3},
      {row_x(), row_y(1), 0},
      {20, 100, 0},
      {ox + 40, oy + 30, 9},    // the note's text
      {kW - 34, kH - 34, 0},    // the feedback button
  };
  for (const auto& c : cases)
    EXPECT_EQ(view->cursor_at(c.x * kScale, c.y * kScale), c.cursor) << c.x << "," << c.y;
  view->toggle_list_search();
  advance(*view, 1.0);
  EXPECT_EQ(view->cursor_at((view->list_left() + 100) * kScale, 26 * kScale), 9);
}

}  // namespace
}  // namespace wren
