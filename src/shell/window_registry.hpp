// The shell's windows by id, the teardown of one window, and the toolkit signals through which
// a window reports activation, scale changes and commands to the core.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "shell/xaml_window.hpp"

namespace wrenshell {

using wren::NativeWindow;

// Ordered by id: the first is the lowest, every walk runs in id order.
std::map<int, std::unique_ptr<XamlWindow>>& window_registry();

XamlWindow* find_window(int id);
XamlWindow* find_window_by_hwnd(NativeWindow handle);
XamlWindow* first_window();

// Tears the window down and tells the core; nothing for an id without a window. Once the
// application has stopped (`shutting_down`), only the canvas is released and the record moves
// to the retired list, still allocated.
void destroy_window(int id);

// The records that destroy_window took out of the registry after shutdown began.
const std::vector<std::unique_ptr<XamlWindow>>& retired_windows();

// The process flag set once the main loop has returned.
bool shutting_down();
void set_shutting_down();
namespace shell_testing {
// A test that runs after the process entry's own run starts from a live process again.
void clear_shutting_down();
}  // namespace shell_testing

// Connects the window's signals for its id; destroy_window disconnects them.
void wire_window_signals(XamlWindow& window);
// Pushes the core's minimum size to the toolkit when it changed; the shell calls it after each
// render (the toolkit never asks).
void sync_min_size(XamlWindow& window);
// A menu item or accelerator asks for a command.
void window_command(int id, int command);

}  // namespace wrenshell
