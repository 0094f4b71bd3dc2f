// What a window's menus add to it: the shell calls these at their places (creation, menu use).
#pragma once

#include "shell/xaml_window.hpp"

namespace wrenshell {

// Builds the window's menus into its menu bar.
void build_menu_bar(XamlWindow& window);
// The menus show current check marks, enabled states and labels before they open.
void sync_menu_state(XamlWindow& window);

}  // namespace wrenshell
