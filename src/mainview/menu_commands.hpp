// The menu bar of a window as one static table: menus, submenus, dividers and commands with
// their names, English labels, shortcut texts and flags. The shell builds its menus and its
// shortcut table from it; the application core finds commands in it by name. Pure data and pure
// functions: any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wren {

struct MenuCommand {
  enum Kind : std::uint8_t { menu = 0, command = 1, divider = 2 };
  enum Flags : std::uint16_t { checkable = 0x01, filled_at_run_time = 0x04, unavailable = 0x20 };

  std::uint8_t depth;  // 0 a top-level menu, 1 inside the last menu, 2 inside the last submenu
  std::uint8_t kind;
  const char* name;      // empty for dividers
  const char* title;     // English; the shell translates it
  const char* shortcut;  // alternatives joined by '|'; empty when none
  std::uint16_t flags;
  const char* reason;  // why an unavailable command stays disabled; empty otherwise
};

inline constexpr std::int32_t kFirstMenuCommandId = 1000;

// The first row; `count` receives the number of rows when given.
const MenuCommand* menu_commands(std::int32_t* count = nullptr);
std::int32_t menu_command_id(std::int32_t index);
// −1 unless the id names a row.
std::int32_t menu_command_index(std::int32_t id);
// The row's name; empty for an id outside the table.
const char* menu_command_name(std::int32_t id);
// The index of the first row with exactly this name; −1 for none, null or empty.
std::int32_t find_menu_command(const char* name);

struct KeyChord {
  std::uint16_t key = 0;  // a `wren::vk` code
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// One alternative such as "Ctrl+Shift+Z": true and the chord, or false with `out` untouched.
bool parse_key_chord(const char* text, KeyChord* out);
// The key code of a key name ("A", "F3", "PgUp", "/"); 0 when unknown.
std::uint16_t key_name_to_vk(std::string_view name);
// The first command row other than the one named `skip` that has the chord among its shortcuts.
std::int32_t menu_command_for_chord(const KeyChord& chord, const char* skip = nullptr);
// The first alternative of a shortcut text, as menus show it.
std::u16string shortcut_label(const char* shortcut);
// The index in `label` of the first letter or digit not yet in `used`, which then holds it
// (upper-cased); −1, and `used` unchanged, when there is none.
std::int32_t pick_access_key(std::u16string_view label, std::u16string& used);

struct Accelerator {
  enum Flags : std::uint8_t { virtual_key = 1, shift = 4, ctrl = 8, alt = 16 };
  std::uint8_t flags = 0;
  std::uint16_t key = 0;
  std::int32_t command = 0;  // the row's command id
};

// The shortcuts of every available command, in table order. Chords that would type text
// (letters, digits, punctuation without Ctrl or Alt), Alt+F4 (the window manager closes windows
// with it) and chords an earlier row already has are left out.
std::vector<Accelerator> build_accelerators();
// Appends the entries of one row's shortcut text.
void add_accelerators(const char* shortcut, std::vector<Accelerator>& entries,
                      std::int32_t row_index);

}  // namespace wren
