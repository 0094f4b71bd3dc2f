// The outer frame of a shell window as the application core's view callbacks see it: its
// width in DIPs, a new width, and whether the window manager holds its size. Code below the
// shell calls these, so they need only the toolkit.
#pragma once

#include "app/native_window.hpp"

namespace wren {

// The outer width in DIPs; 0 without a window.
double window_width_dips(NativeWindow window);
// Resizes the window to `dips` wide, its height kept; nothing without a window, when the
// width is unchanged, or while it is maximised, minimised or full screen.
void set_window_width_dips(NativeWindow window, double dips);

// From the window's last state change, as `track_window_state` recorded it.
bool window_maximised(NativeWindow window);
bool window_minimised(NativeWindow window);
bool window_full_screen(NativeWindow window);
// Iconifies the window; nothing without one.
void minimise_window(NativeWindow window);
// Restores a maximised window and maximises any other; nothing without one.
void zoom_window(NativeWindow window);
// Starts recording the window's state changes; once per window.
void track_window_state(NativeWindow window);

}  // namespace wren
