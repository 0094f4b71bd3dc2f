// Pointer, wheel, character, focus and file-drop events of a window's canvas host, turned into
// calls of its main view.
#pragma once

#include <functional>
#include <map>

#include "mainview/main_view.hpp"
#include "shell/xaml_window.hpp"

namespace wrenshell {

// The press in progress and the click series of one window.
struct PressState {
  int button = -1;  // -1 while no button is held
  double x = 0;
  double y = 0;  // last position seen while pressed (canvas pixels)
  double last_press_time = -1e9;
  double last_press_x = 0;
  double last_press_y = 0;
  int clicks = 0;
};

// Created on first use; destroy_window erases the entry.
PressState& press_state(int window_id);
void forget_press_state(int window_id);

// The click count of a press at (x, y) at `time`, counted on from `state`'s last press when
// within `max_ms` and `max_distance` pixels on each axis; stores the press as the last.
int count_click(PressState& state, double time, double x, double y, double max_ms,
                double max_distance);

// Shift, Ctrl, Alt and Space as held now.
wren::KeyState key_modifiers();
// The keyboard layer reports whether Space is held (the view drags with it).
void set_space_held(bool held);

// Connects the host's pointer, wheel, focus and drop handlers for the window's id.
void wire_input(XamlWindow& window);
// After a handled event: a render when the view changed, then the ticks. A hover (`named`)
// renders only what the view named as changed.
void after_input(XamlWindow& window, bool changed, bool named = false);
// Shows the cursor of the view's kind on the host.
void set_canvas_cursor(XamlWindow& window, int kind);
// A typed UTF-16 unit for the window: into the focused editor's text, or to the view.
void canvas_character(int window_id, char16_t unit);
// The press in progress ends without a release (a drag loop takes the pointer).
void release_pointer(int window_id);

namespace shell_testing {
// Sees every pointer and wheel call the shell makes on a view, and every drop it hands to the
// core, just before it: the kind ("down", "move", "up", "wheel", "drop"), the record (for the
// wheel: x, y and its modifiers; for a drop: its point), and the notches and direction of a
// wheel.
using InputTrace = std::function<void(const char* kind, const wren::CanvasPointer& p,
                                      double notches, bool horizontal)>;
void set_input_trace(InputTrace trace);
}  // namespace shell_testing

}  // namespace wrenshell
