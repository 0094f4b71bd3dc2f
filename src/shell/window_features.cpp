#include "shell/window_features.hpp"

namespace wrenshell {

void build_menu_bar(XamlWindow&) {}
void sync_menu_state(XamlWindow&) {}
void ime_sync(XamlWindow&) {}
void sync_system_caret(XamlWindow&) {}

}  // namespace wrenshell
