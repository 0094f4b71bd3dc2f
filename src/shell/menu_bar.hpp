// The window's menu bar, built from the menu command table: its items follow the command
// functions' states, and a clicked item runs its command only after its menu has closed.
#pragma once

#include <string>

#include "shell/xaml_window.hpp"

namespace wrenshell {

// The label of a top-level menu with its access key: "_" before the letter at `key` (none when
// −1), every other "_" doubled so that it shows.
std::string mnemonic_label(const std::u16string& title, int key);

// Runs a command for a window once none of its menus is open; `attempt` counts the 16 ms waits
// and from 30 on the menus are not asked.
void run_menu_command(int window_id, int command, int attempt);

// A menu of the window's bar is on screen.
bool menu_flyout_open(const XamlWindow& window);

// Closes the bar's open menu, forgets its items and builds it again from the table.
void rebuild_menu_bar(XamlWindow& window);

}  // namespace wrenshell
