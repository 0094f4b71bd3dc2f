// Where a key goes, as a pure function of the key and the window's state, and the texts the
// shell builds for menus and questions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mainview/key_codes.hpp"
#include "mainview/menu_commands.hpp"
#include "shell/key_routing.hpp"
#include "shell/menu_bar.hpp"
#include "shell/winui_ops.hpp"

namespace {

using namespace wrenshell;
namespace vk = wren::vk;

// Ids are looked up by menu name, so the expected commands below hold whatever numbers the menu
// table gives them.
int command_of(const char* name) { return wren::menu_command_id(wren::find_menu_command(name)); }

// Counts what route_key called, not just what it answered: a key with the right route that also
// reached a second action fails on these numbers.
struct Calls {
  int view = 0;
  std::vector<int> commands;
  int typed = 0;
  int input_method = 0;
};

// Runs one key through route_key with actions that only record. view_takes and method_takes script
// the two actions that may decline a key; the other two accept. Counts are added to the given
// Calls, so each key needs a fresh one.
KeyRoute route(const KeyFacts& key, Calls& calls, bool view_takes = false,
               bool method_takes = false) {
  // The menu's real accelerator table, built on the first call and kept for the later ones. Giving
  // a chord used below another shortcut, or none, changes the routes expected here.
  static const std::vector<wren::Accelerator> table = wren::build_accelerators();
  KeyActions actions;
  actions.view_key = [&] {
    ++calls.view;
    return view_takes;
  };
  actions.run = [&](int command) {
    calls.commands.push_back(command);
    return true;
  };
  actions.type_character = [&] {
    ++calls.typed;
    return true;
  };
  actions.input_method = [&] {
    ++calls.input_method;
    return method_takes;
  };
  return route_key(key, table, actions);
}

// A press in a shell window whose canvas has the focus, an editor taking text.
KeyFacts in_editor(std::int32_t key, std::uint32_t typed = 0) {
  // key names the physical key, so a letter is the capital even when unshifted, while typed is the
  // character it produces: 'M' with 'm'. A typed of 0 means no character, as for the dead key and
  // the chords below.
  KeyFacts facts;
  facts.key = key;
  facts.typed = typed;
  // All four flags start on; the cases switch off the ones they are about.
  facts.canvas_focused = true;
  facts.shell_window = true;
  facts.text_input_active = true;
  facts.text_entry_focused = true;
  return facts;
}

// Each row fixes a key, whether the view would accept it, and then everything that may happen. A
// view count of 0 proves the view was not even asked, which the route alone would not show.
TEST(KeyRouting, TypedLettersReachTheNoteAndShortcutsRunOnce) {
  struct Case {
    const char* what;
    KeyFacts key;
    bool view_takes;
    KeyRoute route;
    int view_calls;
    std::vector<int> commands;
    int typed;
  };
  // Takes the facts by value and returns the changed copy, so rows built from the same base cannot
  // affect one another.
  auto with = [](KeyFacts k, auto&& change) {
    change(k);
    return k;
  };
  const int save = command_of("save");
  const int sidebar = command_of("toggle-sidebar");
  const int lower = command_of("lower-case");
  const int full = command_of("enter-full-screen");
  // Ctrl+Shift+Y shows how to read a row: no shortcut matches, the view is scripted to accept, so
  // the route is view_later with one view call, no commands and nothing typed. The input method
  // declines throughout this table, and its calls are counted in the next test.
  const Case cases[] = {
      {"a letter types", in_editor('M', 'm'), false, KeyRoute::character, 0, {}, 1},
      {"a shifted letter types", with(in_editor('M', 'M'), [](KeyFacts& k) { k.shift = true; }),
       false, KeyRoute::character, 0, {}, 1},
      {"a dead key goes on to the toolkit", in_editor(vk::quote, 0), false, KeyRoute::pass_on, 0,
       {}, 0},
      {"Ctrl+S waits for the shortcut and never reaches the view",
       with(in_editor('S'), [](KeyFacts& k) { k.ctrl = true; }), false, KeyRoute::accelerator, 0,
       {save}, 0},
      {"Ctrl+Shift+M runs the sidebar once",
       with(in_editor('M'), [](KeyFacts& k) { k.ctrl = k.shift = true; }), false,
       KeyRoute::accelerator, 0, {sidebar}, 0},
      {"a Ctrl chord without a shortcut comes back to the view",
       with(in_editor('Y'), [](KeyFacts& k) { k.ctrl = k.shift = true; }), true,
       KeyRoute::view_later, 1, {}, 0},
      {"Ctrl+Alt+K in the editor skips the shortcuts and reaches the view after them",
       with(in_editor('K'), [](KeyFacts& k) { k.ctrl = k.alt = true; }), true,
       KeyRoute::view_later, 1, {}, 0},
      {"Ctrl+Alt+K with the focus on the list runs its shortcut",
       with(in_editor('K'),
            [](KeyFacts& k) {
              // The same chord as in the row before. With both text flags off it runs lower-case;
              // with them on it skips the shortcuts and ends at the view.
              k.ctrl = k.alt = true;
              k.text_input_active = k.text_entry_focused = false;
            }),
       false, KeyRoute::accelerator, 0, {lower}, 0},
      {"Alt+Left is offered as a navigation key",
       with(in_editor(vk::left), [](KeyFacts& k) { k.alt = true; }), true, KeyRoute::view_now, 1,
       {}, 0},
      {"Alt+F goes to the view at once", with(in_editor('F'), [](KeyFacts& k) { k.alt = true; }),
       true, KeyRoute::view_now, 1, {}, 0},
      {"a navigation key the view takes", in_editor(vk::down), true, KeyRoute::view_now, 1, {}, 0},
      {"a navigation key the view declines goes on", in_editor(vk::escape), false,
       KeyRoute::pass_on, 1, {}, 0},
      {"a composition lets the key through untouched",
       with(in_editor('A', 'a'), [](KeyFacts& k) { k.composing = true; }), false,
       KeyRoute::pass_on, 0, {}, 0},
      {"F11 is offered to the view, then runs its shortcut", in_editor(vk::f11), false,
       KeyRoute::accelerator, 1, {full}, 0},
      {"a sheet keeps the shortcuts off",
       with(in_editor('S'), [](KeyFacts& k) { k.ctrl = k.sheet_showing = true; }), true,
       KeyRoute::view_later, 1, {}, 0},
      {"the modifier keys alone give nothing",
       with(in_editor(0x11), [](KeyFacts& k) { k.ctrl = true; }), true, KeyRoute::pass_on, 0, {},
       0},
      {"a release is never routed", with(in_editor('S'), [](KeyFacts& k) { k.press = false; }),
       true, KeyRoute::pass_on, 0, {}, 0},
      {"the list takes letters as characters",
       with(in_editor('M', 'm'), [](KeyFacts& k) { k.text_input_active = false; }), false,
       KeyRoute::character, 1, {}, 1},
      {"a text field outside the canvas keeps its letters",
       with(in_editor('M', 'm'), [](KeyFacts& k) { k.canvas_focused = false; }), true,
       KeyRoute::pass_on, 0, {}, 0},
      {"a key for another toplevel passes",
       with(in_editor('S'),
            [](KeyFacts& k) {
              // Ctrl+S would run save in a shell window. Here it must do nothing, although the
              // view is scripted to accept, because the window is not the shell's.
              k.ctrl = true;
              k.canvas_focused = k.shell_window = false;
            }),
       true, KeyRoute::pass_on, 0, {}, 0},
  };
  for (const Case& c : cases) {
    Calls calls;
    EXPECT_EQ(route(c.key, calls, c.view_takes), c.route) << c.what;
    EXPECT_EQ(calls.view, c.view_calls) << c.what;
    // Comparing the whole list catches a wrong command and a repeated one: a sidebar toggled twice
    // would give two entries and fail.
    EXPECT_EQ(calls.commands, c.commands) << c.what;
    EXPECT_EQ(calls.typed, c.typed) << c.what;
  }
}

// The input method's context sees a composition's keys, dead keys, typed keys and the chords no
// shortcut took before the view; shortcuts and navigation keys come first.
TEST(KeyRouting, TheInputMethodSeesComposingAndTypedKeysFirst) {
  // Here method_takes scripts the input method's answer, and commands is only a count, since which
  // command runs is settled by the test above.
  struct Case {
    const char* what;
    KeyFacts key;
    bool method_takes;
    KeyRoute route;
    int method_calls;
    int view_calls;
    int typed;
    std::size_t commands;
  };
  auto with = [](KeyFacts k, auto&& change) {
    change(k);
    return k;
  };
  const KeyFacts composing = with(in_editor('2', '2'), [](KeyFacts& k) { k.composing = true; });
  // Relies on the menu having no shortcut on Ctrl+Shift+U. If it gained one, the shortcut would
  // run before the method and its row would fail.
  const KeyFacts ctrl_shift_u = with(in_editor('U', 'U'), [](KeyFacts& k) { k.ctrl = k.shift = true; });
  const Case cases[] = {
      {"a composition's key", composing, true, KeyRoute::input_method, 1, 0, 0, 0},
      {"a composition's key the method declines goes on", composing, false, KeyRoute::pass_on,
       1, 0, 0, 0},
      {"a dead key", in_editor(vk::quote, 0), true, KeyRoute::input_method, 1, 0, 0, 0},
      {"a typed letter the method commits", in_editor('E', 'e'), true, KeyRoute::input_method, 1,
       0, 0, 0},
      {"a typed letter the method declines", in_editor('E', 'e'), false, KeyRoute::character, 1,
       0, 1, 0},
      {"code entry's chord, no shortcut on it", ctrl_shift_u, true, KeyRoute::input_method, 1, 0,
       0, 0},
      {"a shortcut before the method", with(in_editor('S'), [](KeyFacts& k) { k.ctrl = true; }),
       true, KeyRoute::accelerator, 0, 0, 0, 1},
      {"a navigation key goes to the view", in_editor(vk::left), true, KeyRoute::pass_on, 0, 1,
       0, 0},
      {"the list has no method", with(in_editor('M', 'm'), [](KeyFacts& k) { k.text_input_active = false; }),
       true, KeyRoute::character, 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    Calls calls;
    // The view declines in all these rows. That is why the Left key ends as pass_on after one view
    // call, and the method, though willing to take it, is not asked.
    EXPECT_EQ(route(c.key, calls, false, c.method_takes), c.route) << c.what;
    EXPECT_EQ(calls.input_method, c.method_calls) << c.what;
    EXPECT_EQ(calls.view, c.view_calls) << c.what;
    EXPECT_EQ(calls.typed, c.typed) << c.what;
    EXPECT_EQ(calls.commands.size(), c.commands) << c.what;
  }
}

// The index counts from 0 in the original label. An underscore already there is doubled, because
// GTK reads a single one as the access key mark. For snake_case with index 6, the underscore at 5
// becomes two and the mark goes before the c, giving three in a row. An index of -1 marks nothing.
TEST(MenuTexts, AccessKeysAreMarkedAndUnderscoresShow) {
  EXPECT_EQ(mnemonic_label(u"File", 0), "_File");
  EXPECT_EQ(mnemonic_label(u"Edit", 2), "Ed_it");
  EXPECT_EQ(mnemonic_label(u"snake_case", 6), "snake___case");
  EXPECT_EQ(mnemonic_label(u"a_b", -1), "a__b");
}

// The title is the same in each call, so the rows whose text is also "Delete?" show a repeated
// text being dropped. What remains is joined by a blank line, with no stray break when one part is
// empty.
TEST(ConfirmForm, TheTextGivesWayToTheTitleAndTheDetailFollows) {
  struct Case {
    std::u16string text, detail, message;
  } cases[] = {
      {u"Delete?", u"", u""},
      {u"T", u"D", u"T\n\nD"},
      {u"Delete?", u"D", u"D"},
      {u"T", u"", u"T"},
  };
  for (const Case& c : cases) {
    const wren::DialogSpec form = confirm_form(u"Delete?", c.text, c.detail, u"Delete", u"Keep");
    EXPECT_EQ(form.title, u"Delete?");
    EXPECT_EQ(form.message, c.message);
    EXPECT_EQ(form.ok_text, u"Delete");
    EXPECT_EQ(form.cancel_text, u"Keep");
    EXPECT_TRUE(form.fields.empty());
    EXPECT_TRUE(form.cancel_default);  // every question asked so risks its accepting answer
  }
}

}  // namespace
