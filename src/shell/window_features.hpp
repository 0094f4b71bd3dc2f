// What a window's menus and input method add to it: the shell calls these at their places
// (creation, menu use, after input), and each does nothing until its feature is built.
#pragma once

#include "shell/xaml_window.hpp"

namespace wrenshell {

// Builds the window's menus into its menu bar.
void build_menu_bar(XamlWindow& window);
// The menus show current check marks, enabled states and labels before they open.
void sync_menu_state(XamlWindow& window);
// Re-attaches the input method to what has the focus now.
void ime_sync(XamlWindow& window);
// Moves the system caret to the editor's caret.
void sync_system_caret(XamlWindow& window);

}  // namespace wrenshell
