/*
 * Checks the menu command table and the lookups around it: row index to command id, name to row,
 * and shortcut text to key chord and back to a row. A row's shortcut is one text whose
 * alternatives are separated by a bar. parse_key_chord reads a single alternative, while
 * add_accelerators and shortcut_label take the whole text. Lookups by name or chord answer with a
 * row index, or -1 for no match, and the command id is that index plus 1000. The tests share no
 * fixture, so they can run in any order.
 */
#include "mainview/menu_commands.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "mainview/key_codes.hpp"

namespace wren {
namespace {

TEST(MenuCommands, TableHasItsRowsAndIds) {
  std::int32_t count = 0;
  const MenuCommand* rows = menu_commands(&count);
  // Ids follow row positions, so a row inserted in the middle shifts the later ids and the figures
  // below with them. A wrong count ends the test here, before rows[148] is read.
  ASSERT_EQ(count, 149);
  EXPECT_STREQ(rows[0].name, "file");
  EXPECT_STREQ(rows[148].name, "about");
  EXPECT_EQ(menu_command_id(0), 1000);
  EXPECT_EQ(menu_command_index(1148), 148);
  EXPECT_EQ(menu_command_index(999), -1);
  EXPECT_EQ(menu_command_index(1149), -1);
  EXPECT_STREQ(menu_command_name(1035), "redo");
  EXPECT_STREQ(menu_command_name(5), "");
  EXPECT_EQ(find_menu_command("create-sample-notes"), 144);
  EXPECT_EQ(find_menu_command(""), -1);  // dividers have empty names
  EXPECT_EQ(find_menu_command(nullptr), -1);
  EXPECT_EQ(find_menu_command("Redo"), -1);
  EXPECT_EQ(rows[find_menu_command("open-recent")].flags, MenuCommand::filled_at_run_time);
  EXPECT_STREQ(rows[find_menu_command("check-grammar-with-spelling")].reason,
               "The spelling checker does not check grammar.");

  // Depths nest: a row is at most one level below the row before it.
  for (std::int32_t i = 1; i < count; ++i)
    EXPECT_LE(rows[i].depth, rows[i - 1].depth + (rows[i - 1].kind == MenuCommand::menu))
        << rows[i].name;
}

TEST(MenuCommands, EveryShortcutParsesAndNoChordIsUsedTwice) {
  std::int32_t count = 0;
  const MenuCommand* rows = menu_commands(&count);
  std::set<std::tuple<int, bool, bool, bool>> seen;
  for (std::int32_t i = 0; i < count; ++i) {
    std::string text = rows[i].shortcut;
    if (text.empty()) continue;
    EXPECT_EQ(rows[i].kind, MenuCommand::command) << rows[i].name;
    std::size_t start = 0;
    for (;;) {
      const std::size_t bar = text.find('|', start);
      // Without a further bar, bar is npos and the length runs past the end, which substr cuts to
      // the rest of the text.
      const std::string alt = text.substr(start, bar - start);
      KeyChord chord;
      ASSERT_TRUE(parse_key_chord(alt.c_str(), &chord)) << alt;
      EXPECT_TRUE(seen.insert({chord.key, chord.ctrl, chord.alt, chord.shift}).second) << alt;
      // The lookup must lead back to this very row, for second alternatives as well as first ones.
      EXPECT_EQ(menu_command_for_chord(chord), i) << alt;
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
}

TEST(MenuCommands, ParsesShortcutTexts) {
  struct Case {
    const char* text;
    bool ok;
    // The chord's fields are key, ctrl, alt, shift. "Ctrl++" expects shift although the text names
    // none, because plus is the shifted "=" key (187).
    KeyChord chord;
  } cases[] = {
      {"Ctrl+Shift+Z", true, {90, true, false, true}},
      {"shift+ctrl+z", true, {90, true, false, true}},
      {"Ctrl+Ctrl+Alt+Shift+M", true, {77, true, true, true}},
      {"Ctrl++", true, {187, true, false, true}},
      {"=", true, {187, false, false, false}},
      {"F3", true, {114, false, false, false}},
      {"f24", true, {135, false, false, false}},
      {"Shift+F3", true, {114, false, false, true}},
      {"Ctrl+;", true, {186, true, false, false}},
      {"Ctrl+,", true, {188, true, false, false}},
      {"Ctrl+`", true, {192, true, false, false}},
      {"Alt+PgDn", true, {34, false, true, false}},
      {"Num-", true, {109, false, false, false}},
      {"BACKSPACE", true, {8, false, false, false}},
      {"Ctrl+", false, {}},
      {"Ctrl+Nope", false, {}},
      {"F25", false, {}},
      {"F0", false, {}},
      {"F", true, {70, false, false, false}},  // a letter, not a function key
      {"", false, {}},
      {nullptr, false, {}},
  };
  for (const Case& c : cases) {
    // Starts from a chord with everything set, so a failed parse that wrote even one field would
    // show in the comparison with untouched.
    KeyChord out{1, true, true, true};
    const KeyChord untouched = out;
    EXPECT_EQ(parse_key_chord(c.text, &out), c.ok) << (c.text ? c.text : "null");
    EXPECT_EQ(out, c.ok ? c.chord : untouched) << (c.text ? c.text : "null");
  }
  EXPECT_FALSE(parse_key_chord("Ctrl+A", nullptr));
  EXPECT_EQ(key_name_to_vk("F25"), 0);
  EXPECT_EQ(key_name_to_vk("f1"), vk::f1);
  EXPECT_EQ(key_name_to_vk("Pause"), 0);
}

TEST(MenuCommands, ChordLookupSkipsTheNamedRow) {
  const KeyChord redo{90, true, false, true};
  EXPECT_EQ(menu_command_for_chord(redo), find_menu_command("redo"));
  // With redo skipped the answer is -1, since no other row has Ctrl+Shift+Z.
  EXPECT_EQ(menu_command_for_chord(redo, "redo"), -1);
  EXPECT_EQ(menu_command_for_chord(KeyChord{90, true, false, false}), find_menu_command("undo"));
  EXPECT_EQ(menu_command_for_chord(KeyChord{vk::f4, false, true, false}),
            find_menu_command("exit"));
  // Modifiers must match exactly: Alt+F4 finds exit, F4 alone finds nothing.
  EXPECT_EQ(menu_command_for_chord(KeyChord{vk::f4, false, false, false}), -1);
}

TEST(MenuCommands, AcceleratorsLeaveOutTypingChordsExitAndUnavailableRows) {
  const std::vector<Accelerator> table = build_accelerators();
  auto has = [&](const char* name, std::uint16_t key, std::uint8_t mods) {
    for (const Accelerator& a : table)
      if (a.command == menu_command_id(find_menu_command(name)) && a.key == key &&
          a.flags == (Accelerator::virtual_key | mods))
        return true;
    return false;
  };
  EXPECT_TRUE(has("redo", 'Y', Accelerator::ctrl));
  EXPECT_TRUE(has("redo", 'Z', Accelerator::ctrl | Accelerator::shift));
  EXPECT_TRUE(has("find-next", vk::f3, 0));
  EXPECT_TRUE(has("toggle-extended-sidebar", 'M',
                  Accelerator::ctrl | Accelerator::alt | Accelerator::shift));
  std::set<std::pair<int, int>> chords;
  for (const Accelerator& a : table) {
    EXPECT_NE(a.command, menu_command_id(find_menu_command("exit")));
    EXPECT_FALSE(menu_commands()[menu_command_index(a.command)].flags & MenuCommand::unavailable);
    // Key and flags together must be unique, or one key press would stand for two commands.
    EXPECT_TRUE(chords.insert({a.key, a.flags}).second);
  }

  std::vector<Accelerator> entries;
  // Of row 3's alternatives only F5 and Ctrl+Alt+F4 get in. A and Shift+; are typing, Alt+F4 is
  // left out, and the empty piece after the last bar adds nothing.
  add_accelerators("A|Shift+;|Alt+F4|F5|Ctrl+Alt+F4|", entries, 3);
  add_accelerators("F5|Shift+F5", entries, 4);  // the first row keeps F5
  add_accelerators("", entries, 5);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].key, vk::function_key(5));
  EXPECT_EQ(entries[0].command, 1003);
  EXPECT_EQ(entries[1].flags, Accelerator::virtual_key | Accelerator::ctrl | Accelerator::alt);
  EXPECT_EQ(entries[2].flags, Accelerator::virtual_key | Accelerator::shift);
  EXPECT_EQ(entries[2].command, 1004);
}

TEST(MenuCommands, LabelsAndAccessKeys) {
  // Only the first alternative is shown as the label.
  EXPECT_EQ(shortcut_label("Ctrl+Y|Ctrl+Shift+Z"), u"Ctrl+Y");
  EXPECT_EQ(shortcut_label("F1"), u"F1");
  EXPECT_EQ(shortcut_label(""), u"");
  EXPECT_EQ(shortcut_label(nullptr), u"");

  std::u16string used = u"O";
  // O is already taken, so the next free letter, p at index 1, is chosen and added to used in
  // upper case.
  EXPECT_EQ(pick_access_key(u"Open Recent", used), 1);
  EXPECT_EQ(used, u"OP");
  EXPECT_EQ(pick_access_key(u"…öl", used), 1);  // non-ASCII letters count, upper-cased
  EXPECT_EQ(used, u"OPÖ");
  // Both letters are taken, and the space and hyphen do not qualify, so used stays as it was.
  EXPECT_EQ(pick_access_key(u"op -", used), -1);
  EXPECT_EQ(used, u"OPÖ");
  EXPECT_EQ(pick_access_key(u"", used), -1);
}

}  // namespace
}  // namespace wren
