/*
 * Gives both per-window text input hooks empty bodies that do nothing.
 */
#include "shell/window_features.hpp"

namespace wrenshell {

void ime_sync(XamlWindow&) {}
void sync_system_caret(XamlWindow&) {}

}  // namespace wrenshell
