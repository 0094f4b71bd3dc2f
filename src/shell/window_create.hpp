// Shell windows built from the layout file "Shell.ui" beside the program: placement, theme,
// icons, and the signals every window gets.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "shell/xaml_window.hpp"

namespace wrenshell {

// The rectangle of a new window in `area` (logical pixels): a note window cascades by its
// number `n` of such windows; the full main view takes 85 % within 998 × 700 .. 1440 × 960.
GdkRectangle window_placement(const GdkRectangle& area, bool for_note, int n);
// Gives the window its first size and position on the primary monitor's work area.
void place_window(XamlWindow& window, bool for_note);
// The window's background for the current appearance.
void apply_window_theme(XamlWindow& window);
// The title bar's icon for the window's current scale.
void load_title_bar_icon(XamlWindow& window);
// Starts decoding the program's icons on a thread of their own, unless it is under way; when it
// ends, every window without them gets its title bar's and the window manager's icons. Called
// at a window's first frame: neither that frame nor the loop waits for the picture decoder.
void prefetch_app_icons();
// The program icon as premultiplied ARGB32, `size` (clamped to 16..256) square; null when it
// cannot be read. The caller owns the surface.
cairo_surface_t* app_icon_bitmap(int size);
// Raises and focuses the window with the server's time: a present without one is refused by
// the window manager's focus-stealing prevention.
void present_window(GtkWindow* window);
// The folder of the running program.
std::string exe_directory();

namespace shell_testing {
// Windows read this layout file instead of the one beside the program; empty restores it.
void set_layout_file(const std::string& path);
}  // namespace shell_testing

}  // namespace wrenshell
