// Where a key goes: after the accessibility listeners (a screen reader) had it, a shell window's
// key handler sees it before any widget of the window, offers it to the main view when the
// canvas has the focus, runs the command shortcuts, offers the remaining Ctrl chords to the
// view, and types characters into the canvas.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "mainview/menu_commands.hpp"

struct _GtkWindow;

namespace wrenshell {

// One key event as the routing sees it.
struct KeyFacts {
  std::int32_t key = 0;  // a `wren::vk` code
  bool press = true;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool repeat = false;
  bool canvas_focused = false;      // a shell window whose canvas host has the focus
  bool text_input_active = false;   // an editor of the view takes text
  bool composing = false;           // an input-method composition is under way
  bool text_entry_focused = false;  // typing goes to a text field rather than to shortcuts
  bool sheet_showing = false;
  bool shell_window = false;  // the event belongs to a shell window
  std::uint32_t typed = 0;    // the character the key types; 0 for none (a dead key)
};

// What the routing may do; each answers whether the key was consumed.
struct KeyActions {
  std::function<bool()> view_key;          // the view's key_down
  std::function<bool(int command)> run;    // a menu command by id
  std::function<bool()> type_character;    // the typed character into the canvas
  std::function<bool()> input_method;      // the input method's context took the key
};

// The path a key took, for tests and the log.
enum class KeyRoute : std::uint8_t {
  pass_on,
  view_now,
  accelerator,
  view_later,
  character,
  input_method
};

// Routes one key; `accelerators` is the current shortcut table. pass_on means the toolkit gets
// the event as it is.
KeyRoute route_key(const KeyFacts& key, const std::vector<wren::Accelerator>& accelerators,
                   const KeyActions& actions);

// The accelerator of the chord, or null. Presses only.
const wren::Accelerator* find_accelerator(const std::vector<wren::Accelerator>& accelerators,
                                          std::int32_t key, bool ctrl, bool alt, bool shift);

// Installs the event handler that keeps the held keys and turns the windows' key routing on
// (launch); restores the toolkit's own and turns the routing off (first step of shutdown).
void install_key_hook();
void remove_key_hook();
// Connects a shell window's key handlers, which route its keys while the hook is installed;
// called once per window before anything else connects to its keys.
void wire_window_keys(_GtkWindow* window);
// The shortcut table, built again with the menus.
void set_accelerators(std::vector<wren::Accelerator> accelerators);

}  // namespace wrenshell
