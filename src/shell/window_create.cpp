#include "shell/winui_ops.hpp"

namespace wrenshell {
using namespace wren;

// No window is built from a layout yet: launch reports the window failure and ends normally.
int create_window(const std::string&) { return 0; }

}  // namespace wrenshell
