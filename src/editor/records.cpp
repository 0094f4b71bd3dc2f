/*
 * Derives the dark palette from the default light theme and tests whether a theme's element styles
 * override anything.
 */
#include "editor/records.hpp"

namespace wren::editor {

Theme Theme::colours(bool dark) {
  Theme t;
  if (!dark) return t;
  // The rule, caret and accent colours are not reassigned below, so dark mode shares their light
  // values.
  t.dark = true;
  t.background = 0xFF1E1E1E;
  t.text = 0xFFFFFFFF;
  t.code_background = 0x80555555;
  t.bullet = 0xFFFFFFFF;
  t.checkbox_border = 0xFFFFFFFF;
  t.number = 0xFFFFFFFF;
  t.number_dot = 0xFFFFFFFF;
  t.placeholder_fill = 0x40808080;
  t.placeholder_text = 0xFFB3B3B3;
  t.selection = 0xFF3F638B;
  t.inactive_selection = 0xFF464646;
  return t;
}

bool Theme::has_element_overrides() const {
  for (const auto& e : elements)
    if (e.is_set()) return true;
  return false;
}

}  // namespace wren::editor
