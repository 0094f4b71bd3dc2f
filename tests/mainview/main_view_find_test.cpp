#include "canvas/chrome.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "main_view_notes_fixture.hpp"
#include "mainview/key_codes.hpp"
#include "mainview/popup_menu.hpp"

namespace wren {
namespace {

using Range = editor::OffsetRange;

TEST(FindBarLayout, TheFieldGrowsBetweenItsLimitsAndTheCloseButtonKeepsToTheEdge) {
  struct Case {
    double width, field, close_x;
  };
  const Case cases[] = {{271, 90, 247}, {272, 90, 248}, {462, 280, 438}, {1000, 280, 976}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const FindBarLayout l = find_bar_layout(0, 10, c.width);
    EXPECT_EQ(l.field_width, c.field);
    EXPECT_EQ(l.close_x, c.close_x);
    EXPECT_EQ(l.center_y, 32);
    EXPECT_EQ(l.previous_x, 12 + c.field + 10 + 78);
    EXPECT_EQ(l.next_x - l.previous_x, 26);
    EXPECT_EQ(l.text_right, 12 + c.field - 26);
  }
  // At 272 and below the right end is exactly filled: the buttons never overlap the field.
  const FindBarLayout tight = find_bar_layout(0, 0, 272);
  EXPECT_EQ(tight.next_x + 12 + 8 + 24 + 12, 272);
}

class MainViewFind : public MainViewNotes {
 protected:
  void TearDown() override {
    for (const char* key : {"WrenfolioFindCaseSensitive", "WrenfolioFindWholeWord",
                            "WrenfolioFindRegularExpression"})
      set_setting_bool(key, false);
    mainview_testing::script_popup(nullptr);
    view.reset();
    MainViewNotes::TearDown();
  }
  // The note shown with its editor focused.
  editor::Editor& show(const std::string& body) {
    const std::string id = create_note(body);
    view = std::make_unique<MainView>(1);
    view->set_size(1100, 600, 1);
    MainView::EditorSlot& slot = open(*view, id);
    view->set_focus(MainView::focus_editor);
    return *slot.editor;
  }
  // Opens the bar with code 1 and lets it slide in.
  void open_bar(std::int32_t code = 1) {
    view->find_action(code);
    advance(*view, 0.3);
  }
  bool key(std::int32_t k, bool shift = false, bool ctrl = false) {
    KeyState keys;
    keys.shift = shift;
    keys.ctrl = ctrl;
    return view->key_down(k, keys, false);
  }
  void type(const std::u16string& text) {
    for (char16_t c : text) view->char_received(c, {});
  }
  bool press(double x, double y, std::int32_t button = 0) {
    CanvasPointer p;
    p.x = x;
    p.y = y;
    p.button = button;
    const bool taken = view->pointer_down(p);
    view->pointer_up(p);
    return taken;
  }
  std::unique_ptr<MainView> view;
};

TEST_F(MainViewFind, NothingToSearchWithoutAShownUnlockedNote) {
  view = std::make_unique<MainView>(1);
  view->set_size(1100, 600, 1);
  EXPECT_FALSE(view->find_available());
  view->find_action(1);
  EXPECT_TRUE(view->find_bar.hidden());

  editor::Editor& ed = show("text\n");
  EXPECT_TRUE(view->find_available());
  view->set_focus(MainView::focus_list);
  EXPECT_FALSE(view->find_available());
  view->set_focus(MainView::focus_editor);
  view->shown_slot()->locked = true;
  EXPECT_FALSE(view->find_available());
  view->find_action(1);
  EXPECT_FALSE(view->find_bar.shown());
  view->shown_slot()->locked = false;
  (void)ed;
}

TEST_F(MainViewFind, TheSelectionBecomesTheQueryOnlyWhenItIsOneShortLine) {
  editor::Editor& ed = show("alpha beta alpha\nbeta gamma\n");
  ed.select(6, 10);  // "beta"
  open_bar();
  EXPECT_TRUE(view->find_has_focus());
  EXPECT_EQ(view->find_text, u"beta");
  EXPECT_TRUE(view->find_all_selected);
  EXPECT_EQ(view->find_matches, (std::vector<Range>{{6, 10}, {17, 21}}));
  EXPECT_EQ(view->find_current, 0);
  EXPECT_EQ(ed.find_matches(), view->find_matches);

  // A selection over a line break keeps the query for code 1 and empties it for code 7.
  view->set_focus(MainView::focus_editor);
  ed.select(0, 20);
  view->find_action(1);
  EXPECT_EQ(view->find_text, u"beta");
  view->set_focus(MainView::focus_editor);
  view->find_action(7);
  EXPECT_EQ(view->find_text, u"");
  EXPECT_FALSE(view->find_all_selected);
  EXPECT_EQ(view->find_current, -1);
}

TEST_F(MainViewFind, TypingReplacesTheSelectedQueryAndTheFieldKeepsItsCharacters) {
  editor::Editor& ed = show("one two one\n");
  ed.select(0, 3);
  open_bar();
  type(u"t");  // replaces "one"
  EXPECT_EQ(view->find_text, u"t");
  type(u"\x01w\x7F");  // control characters are ignored
  EXPECT_EQ(view->find_text, u"tw");
  EXPECT_EQ(view->find_matches, (std::vector<Range>{{4, 6}}));
  EXPECT_FALSE(view->char_received(u'f', KeyState{false, true, false, false}));  // Ctrl+F: a shortcut

  struct Step {
    std::int32_t key;
    bool ctrl;
    bool consumed;
    std::u16string query;
    std::int32_t caret;
  };
  const Step steps[] = {
      {vk::home, false, true, u"tw", 0},   {vk::del, false, true, u"w", 0},
      {vk::end, false, true, u"w", 1},     {vk::back, false, true, u"", 0},
      {vk::back, false, true, u"", 0},     {vk::left, false, true, u"", 0},
      {vk::page_up, false, true, u"", 0},  {vk::print_screen, false, true, u"", 0},
      {vk::letter('X'), true, false, u"", 0}, {vk::page_up, true, false, u"", 0},
      {vk::f3, false, false, u"", 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.key);
    EXPECT_EQ(key(s.key, false, s.ctrl), s.consumed);
    EXPECT_EQ(view->find_text, s.query);
    EXPECT_EQ(view->find_caret, s.caret);
  }
  // With everything selected, Delete empties the query.
  type(u"one");
  view->find_select_all();
  EXPECT_TRUE(view->find_all_selected);
  key(vk::del);
  EXPECT_EQ(view->find_text, u"");

  // Pasted lines become one line; a leading break gives no leading space.
  view->find_paste(u"\na\r\n\tb");
  EXPECT_EQ(view->find_text, u"a b");
  view->find_select_all();
  view->find_paste(u"one\ntwo\r\nthree");
  EXPECT_EQ(view->find_text, u"one two three");
  view->find_paste(u"\x01\n");
  EXPECT_EQ(view->find_text, u"one two three");
}

TEST_F(MainViewFind, MatchesWrapBothWaysAndCloseLeavesTheCurrentOneSelected) {
  editor::Editor& ed = show("ab ab ab ab\n");
  ed.select(4, 4);  // between the second and third
  view->find_action(1);
  type(u"ab");
  EXPECT_EQ(view->find_current, 2);  // the first at or after the selection
  key(vk::enter);
  EXPECT_EQ(view->find_current, 3);
  key(vk::enter);
  EXPECT_EQ(view->find_current, 0);
  key(vk::enter, true);
  EXPECT_EQ(view->find_current, 3);
  EXPECT_EQ(ed.current_match(), 3);
  view->find_action(3);  // find-previous while shown
  EXPECT_EQ(view->find_current, 2);
  key(vk::escape);
  EXPECT_FALSE(view->find_bar.shown());
  EXPECT_TRUE(view->editor_has_focus());
  EXPECT_EQ(ed.selection_start(), 6);
  EXPECT_EQ(ed.selection_end(), 8);
  EXPECT_TRUE(ed.find_matches().empty());
  EXPECT_EQ(view->find_text, u"ab");  // kept for next time

  // With no match after the selection the search wraps to the first.
  ed.select(11, 11);
  view->find_action(2);  // find-next on a hidden bar shows it
  EXPECT_TRUE(view->find_bar.shown());
  EXPECT_EQ(view->find_current, 0);

  // Clearing (another note) hides at once and keeps the editor's selection.
  ed.select(1, 2);
  view->clear_find();
  EXPECT_TRUE(view->find_bar.hidden());
  EXPECT_EQ(view->focus, MainView::focus_list);
  EXPECT_EQ(ed.selection_start(), 1);
  EXPECT_EQ(view->find_current, -1);
}

TEST_F(MainViewFind, EditsSearchAgainLaterAndKeepTheCurrentNumber) {
  editor::Editor& ed = show("x x x x\n");
  open_bar();
  type(u"x");
  key(vk::enter);
  key(vk::enter);
  key(vk::enter);
  ASSERT_EQ(view->find_current, 3);
  ed.replace_range(0, 7, u"x x", u"Typing");
  EXPECT_EQ(view->find_matches.size(), 4u);  // not yet
  advance(*view, 0.06);
  EXPECT_EQ(view->find_matches.size(), 2u);
  EXPECT_EQ(view->find_current, 1);  // lowered to the last
  ed.replace_range(0, 0, u"x ", u"Typing");
  advance(*view, 0.06);
  EXPECT_EQ(view->find_current, 1);
}

TEST_F(MainViewFind, PressesOnTheBarActByPartAndAreAlwaysTaken) {
  show("cat dog cat\n");
  open_bar();
  const FindBarLayout l = view->find_layout();
  // No query: the clear spot is part of the field and only places the caret.
  EXPECT_TRUE(press(l.clear_x, l.center_y));
  EXPECT_TRUE(press(l.clear_x, l.center_y, 1));  // a secondary press does nothing
  type(u"cat");
  EXPECT_EQ(view->find_current, 0);
  press(l.next_x, l.center_y);
  EXPECT_EQ(view->find_current, 1);
  press(l.previous_x, l.center_y + 12);
  EXPECT_EQ(view->find_current, 0);

  // A press in the text puts the caret at the nearest boundary, the earlier on a tie.
  const gfx::Font font = chrome_font(13, false);
  const double c = chrome_text_width(font, u"c"), ca = chrome_text_width(font, u"ca");
  press(l.text_left + (c + ca) / 2, l.center_y);
  EXPECT_EQ(view->find_caret, 1);
  press(l.text_left + ca - 0.1, l.center_y);
  EXPECT_EQ(view->find_caret, 2);
  EXPECT_FALSE(view->find_all_selected);

  // The chevron opens the options after the press; Whole Word flips and searches again.
  std::vector<MenuItem> shown;
  mainview_testing::script_popup([&](const std::vector<MenuItem>& items, std::int32_t, std::int32_t) {
    shown = items;
    return std::int32_t{2};
  });
  view->find_text = u"ca";
  press(l.options_x, l.center_y);
  EXPECT_TRUE(shown.empty());
  testing::loop_until([&] { return !shown.empty(); });
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1].title, u"Whole Word");
  EXPECT_FALSE(shown[1].checked);
  EXPECT_TRUE(setting_bool("WrenfolioFindWholeWord", false));
  EXPECT_TRUE(view->find_matches.empty());

  press(l.clear_x, l.center_y);
  EXPECT_EQ(view->find_text, u"");
  EXPECT_TRUE(view->find_has_focus());
  press(l.close_x, l.center_y);
  EXPECT_FALSE(view->find_bar.shown());
}

TEST_F(MainViewFind, JumpToSelectionCentresTheCaret) {
  std::string body;
  for (int i = 0; i < 200; ++i) body += "line " + std::to_string(i) + "\n\n";
  editor::Editor& ed = show(body);
  ed.select(ed.text_length() / 2, ed.text_length() / 2);
  ed.scroll_to(0);
  view->center_caret();
  const editor::Rect r = ed.caret_rect(ed.selection_start());
  EXPECT_NEAR(r.y + r.height / 2, ed.view_height() / 2, 1.0);
}

TEST_F(MainViewFind, TheBarDrawsItsPanelFieldCounterAndHover) {
  show("find me, find me\n");
  testing::Window window;
  for (const bool dark : {false, true}) {
    set_desktop_dark(dark);
    view->set_focus(MainView::focus_editor);
    open_bar();
    type(u"find");
    view->find_select_all();
    view->find_hover = 4;
    for (const double scale : {1.0, 2.0}) {
      SCOPED_TRACE(::testing::Message() << "dark " << dark << " scale " << scale);
      const testing::Frame frame = window.draw(*view, 1100, 600, scale);
      frame.save(std::string("find_bar_") + (dark ? "dark_" : "light_") +
                 std::to_string(static_cast<int>(scale)));
      const FindBarLayout l = view->find_layout();
      EXPECT_EQ(frame.at(l.left + l.width - 60, l.top + 3, scale), find_bar_panel_color(dark));
      // The focused field's border is the accent, 3 wide; inside it the highlight of the query.
      EXPECT_EQ(frame.at(l.field_left + l.field_width / 2, l.field_top + 1, scale),
                chrome_accent_color(dark));
      EXPECT_EQ(frame.at(l.text_left + 2, l.center_y + 7, scale), dark ? 0xFF3F638Bu : 0xFFB3D7FFu);
      // The hovered button's square differs from the panel around it.
      EXPECT_NE(frame.at(l.next_x + 10, l.center_y - 10, scale), find_bar_panel_color(dark));
      EXPECT_EQ(frame.at(l.next_x + 14, l.center_y - 10, scale), find_bar_panel_color(dark));
      // "1 of 2" in ink within the counter's box.
      int ink = 0;
      for (double x = l.counter_left; x < l.counter_left + 60; x += 0.5)
        for (double y = l.center_y - 6; y < l.center_y + 6; y += 0.5)
          if (frame.at(x, y, scale) != find_bar_panel_color(dark)) ++ink;
      EXPECT_GT(ink, 10);
    }
    key(vk::escape);
    advance(*view, 0.3);
  }
  set_desktop_dark(false);
}

}  // namespace
}  // namespace wren
