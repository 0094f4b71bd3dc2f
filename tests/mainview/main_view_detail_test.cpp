#include "app/core_hooks.hpp"
#include "canvas/chrome.hpp"
#include "foundation/text.hpp"
#include "main_view_notes_fixture.hpp"
#include "mainview/key_codes.hpp"
#include "mainview/menu_commands.hpp"

namespace wren {
namespace {

using testing::kW;

class DetailControls : public MainViewNotes {
 protected:
  void SetUp() override {
    MainViewNotes::SetUp();
    hooks.command_enabled = [this](int, int) { return enabled; };
    hooks.run_command = [this](int, int id) { ran.push_back(id); };
    hooks.command_disabled_reason = [this](int, int) { return reason; };
    app_internal::set_core_hooks(&hooks);
  }
  void TearDown() override {
    view.reset();
    app_internal::set_core_hooks(nullptr);
    MainViewNotes::TearDown();
  }
  editor::Editor& show(const std::string& body, int height = 600) {
    const std::string id = create_note(body);
    view = std::make_unique<MainView>(1);
    view->set_size(kW, height, 1);
    MainView::EditorSlot& slot = open(*view, id);
    view->set_focus(MainView::focus_editor);
    return *slot.editor;
  }
  CanvasPointer at(double x, double y, std::int32_t button = 0) {
    CanvasPointer p;
    p.x = x;
    p.y = y;
    p.button = button;
    return p;
  }
  // The centre of button k in view DIPs.
  std::pair<double, double> button(std::int32_t k) const {
    return {kW - 30.0, view->detail_top() + 30 + 31 * k + 15};
  }
  void click(double x, double y) {
    view->pointer_down(at(x, y));
    view->pointer_up(at(x, y));
  }

  CoreHooks hooks;
  bool enabled = true;
  std::u16string reason;
  std::vector<int> ran;
  std::unique_ptr<MainView> view;
};

TEST_F(DetailControls, TheColumnShowsWhatFitsAndHitsOnlyItsButtons) {
  show("text\n");
  struct Case {
    int height;
    bool find_bar;
    std::int32_t count;
  };
  // The bar moves the content down 44: 700 leaves room for 19, 300 for 7 (or 8 without it).
  const Case cases[] = {{700, true, 16}, {300, true, 7}, {300, false, 8}, {40, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.height << (c.find_bar ? " with" : " without") << " bar");
    view->set_size(kW, c.height, 1);
    if (c.find_bar) {
      view->find_action(1);
    } else {
      view->clear_find();
      view->set_focus(MainView::focus_editor);
    }
    advance(*view, 0.3);
    EXPECT_EQ(view->style_button_count(), c.count);
  }
  view->set_size(kW, 700, 1);
  const double top = view->detail_top() + 30;
  EXPECT_EQ(view->style_button_at(kW - 30, top + 1), 0);
  EXPECT_EQ(view->style_button_at(kW - 30, top + 30.5), -1);  // the gap
  EXPECT_EQ(view->style_button_at(kW - 30, top + 31), 1);
  EXPECT_EQ(view->style_button_at(kW - 30, top + 31 * 15 + 29), 15);
  EXPECT_EQ(view->style_button_at(kW - 46, top + 1), -1);
  EXPECT_EQ(view->style_button_at(kW - 15, top + 1), -1);
  EXPECT_EQ(view->style_button_at(kW - 30, top - 1), -1);
  view->shown_slot()->locked = true;
  EXPECT_EQ(view->style_button_at(kW - 30, top + 1), -1);
  view->shown_slot()->locked = false;
}

TEST_F(DetailControls, AButtonRunsOnReleaseOverItselfOrSaysWhyNot) {
  show("text\n");
  const auto [x0, y0] = button(0);
  const auto [x1, y1] = button(1);
  // Pressed, then released over the next button: nothing runs.
  view->pointer_down(at(x0, y0));
  EXPECT_EQ(view->detail_buttons.pressed, 0);
  view->pointer_up(at(x1, y1));
  EXPECT_EQ(view->detail_buttons.pressed, -1);
  settle_store();
  EXPECT_TRUE(ran.empty());

  view->set_focus(MainView::focus_list);
  click(x1, y1);
  ASSERT_TRUE(testing::loop_until([&] { return !ran.empty(); }));
  EXPECT_EQ(ran, std::vector<int>{menu_command_id(find_menu_command("heading-2"))});
  EXPECT_TRUE(view->editor_has_focus());

  // A secondary press on a button is taken and does nothing.
  EXPECT_TRUE(view->pointer_down(at(x0, y0, 1)));
  EXPECT_EQ(view->detail_buttons.pressed, -1);
  view->pointer_up(at(x0, y0, 1));

  enabled = false;
  reason = u"Select some text first.";
  const auto [xa, ya] = button(9);
  click(xa, ya);
  ASSERT_TRUE(testing::loop_until([&] { return !shell.messages.empty(); }));
  EXPECT_EQ(shell.messages[0].caption, u"Attach File");
  EXPECT_EQ(shell.messages[0].text, reason);
  EXPECT_EQ(ran.size(), 1u);
}

TEST_F(DetailControls, ButtonsHoverAndDrawPressedAndWhiteInDark) {
  show("text\n", 700);
  ASSERT_TRUE(style_button_image(0)) << "buttons/ beside the test program";
  EXPECT_FALSE(style_button_image(16));
  const auto [x, y] = button(2);
  view->pointer_move(at(x, y));
  EXPECT_EQ(view->detail_buttons.hovered(), 2);
  advance(*view, 0.3);
  EXPECT_DOUBLE_EQ(view->detail_buttons.scales[2]->presented[0], 1.2);
  view->pointer_move(at(x - 100, y));
  EXPECT_EQ(view->detail_buttons.hovered(), -1);
  advance(*view, 0.3);

  view->detail_buttons.set_hover(8, true);  // full opacity
  advance(*view, 0.3);
  testing::Window window;
  for (const bool dark : {false, true}) {
    set_desktop_dark(dark);
    for (const double scale : {1.0, 2.0}) {
      SCOPED_TRACE(::testing::Message() << "dark " << dark << " scale " << scale);
      const auto [px, py] = button(0);
      view->detail_buttons.pressed = 0;
      const testing::Frame frame = window.draw(*view, kW, 700, scale);
      frame.save(std::string("style_buttons_") + (dark ? "dark_" : "light_") +
                 std::to_string(static_cast<int>(scale)));
      view->detail_buttons.pressed = -1;
      // The pressed square is the grey wash over the pane; its corner carries no glyph.
      const std::uint32_t pane = dark ? 0xFF1E1E1Eu : 0xFFFFFFFFu;
      const std::uint32_t corner = frame.at(px - 7.5, py - 7.5, scale);
      EXPECT_NE(corner, pane);
      const int wash = dark ? 0x1E + (0xAA - 0x1E) * 77 / 255 : 0xFF - (0xFF - 0xAA) * 77 / 255;
      EXPECT_NEAR(static_cast<int>(corner & 0xFF), wash, 2);
      // The line's glyph: dark ink in light mode, white in dark mode.
      const auto [qx, qy] = button(8);
      int extreme = dark ? 0 : 255;
      for (double dx = -6; dx <= 6; dx += 0.5)
        for (double dy = -1.5; dy <= 1.5; dy += 0.5) {
          const int v = static_cast<int>(frame.at(qx + dx, qy + dy, scale) & 0xFF);
          extreme = dark ? std::max(extreme, v) : std::min(extreme, v);
        }
      if (dark)
        EXPECT_GT(extreme, 0x70);
      else
        EXPECT_LT(extreme, 0xB0);
    }
  }
  set_desktop_dark(false);
}

TEST_F(DetailControls, TypedTagsSuggestLabelsAndKeysPickOrClose) {
  editor::Editor& ed = show("Plan \n");
  view->tag_rows = {{"l1", "Project"}, {"l2", "projection"}, {"l3", "Side project"},
                    {"l4", "PROJECT"}, {"l5", "other"}};
  ed.select(5, 5);
  view->char_received(u'#', {});
  EXPECT_TRUE(view->tag_suggestions.empty());  // a lone "#"
  for (char16_t c : std::u16string(u"proj")) view->char_received(c, {});
  EXPECT_EQ(view->tag_suggestions,
            (std::vector<std::u16string>{u"project", u"projection", u"side project"}));
  EXPECT_EQ(view->tag_choice, 0);
  const double anchor_x = view->tag_anchor_x;

  KeyState none;
  EXPECT_TRUE(view->key_down(vk::up, none, false));
  EXPECT_EQ(view->tag_choice, 2);
  EXPECT_TRUE(view->key_down(vk::down, none, false));
  EXPECT_EQ(view->tag_choice, 0);
  EXPECT_TRUE(view->key_down(vk::down, none, false));
  view->char_received(u'e', {});  // still matching: the list follows, anchored where it was
  EXPECT_EQ(view->tag_suggestions, (std::vector<std::u16string>{u"project", u"projection", u"side project"}));
  EXPECT_EQ(view->tag_anchor_x, anchor_x);
  EXPECT_EQ(view->tag_choice, 1);
  EXPECT_TRUE(view->key_down(vk::enter, none, false));
  EXPECT_EQ(ed.markdown(), u"Plan #projection\n");
  EXPECT_TRUE(view->tag_suggestions.empty());

  // A tag no label contains hides the list; Esc closes it; Left closes it and moves the caret.
  ed.replace_range(5, ed.text_length(), u"", u"Typing");
  for (char16_t c : std::u16string(u"#zz")) view->char_received(c, {});
  EXPECT_TRUE(view->tag_suggestions.empty());
  ed.replace_range(5, ed.text_length(), u"", u"Typing");
  for (char16_t c : std::u16string(u"#oth")) view->char_received(c, {});
  ASSERT_EQ(view->tag_suggestions.size(), 1u);
  EXPECT_TRUE(view->key_down(vk::escape, none, false));
  EXPECT_TRUE(view->tag_suggestions.empty());
  view->char_received(u'e', {});
  ASSERT_FALSE(view->tag_suggestions.empty());
  const std::int32_t caret = ed.selection().caret;
  view->key_down(vk::left, none, false);
  EXPECT_TRUE(view->tag_suggestions.empty());
  EXPECT_EQ(ed.selection().caret, caret - 1);

  // A click on a row takes it.
  view->key_down(vk::end, none, false);
  view->char_received(u'r', {});
  ASSERT_EQ(view->tag_suggestions.size(), 1u);
  view->pointer_down(at(view->tag_anchor_x + 20, view->tag_anchor_y + 4 + 11));
  EXPECT_EQ(ed.plain_text(), u"Plan #other");
  EXPECT_TRUE(view->tag_suggestions.empty());
}

TEST_F(DetailControls, TheChosenSuggestionIsDrawnOnTheAccent) {
  editor::Editor& ed = show("x \n");
  view->tag_rows = {{"l1", "alpha"}, {"l2", "alps"}};
  ed.select(2, 2);
  for (char16_t c : std::u16string(u"#al")) view->char_received(c, {});
  ASSERT_EQ(view->tag_suggestions.size(), 2u);
  view->key_down(vk::down, {}, false);
  testing::Window window;
  const testing::Frame frame = window.draw(*view, kW, 600, 2);
  frame.save("tag_suggestions");
  const double x = view->tag_anchor_x + 8, y0 = view->tag_anchor_y + 4;
  EXPECT_EQ(frame.at(x, y0 + 22 + 11, 2), chrome_accent_color(false));
  EXPECT_EQ(frame.at(x, y0 + 11, 2), 0xFFFFFFFFu);
}

TEST_F(DetailControls, AClickedTagSelectsItsLabelOrWaitsForTheSave) {
  show("see #known and #fresh\n");
  view->tag_rows = {{"label-known", "known"}};
  view->show_tag(u"known");
  EXPECT_EQ(view->selected_key, "label-known");
  EXPECT_TRUE(view->pending_tag.empty());
  const std::string id = view->shown_slot()->note_id;
  view->shown_slot()->editor->insert_text(u"!");
  view->show_tag(u"fresh");
  EXPECT_EQ(view->pending_tag, "fresh");
  settle_store();
  EXPECT_NE(stored(id).markdown->find("!"), std::string::npos);
}

}  // namespace
}  // namespace wren
