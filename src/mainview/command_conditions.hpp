// What the note view's command tables ask of a window when they decide whether a command is
// enabled and, when not, why.
#pragma once

#include <string>

#include "app/app_window.hpp"
#include "foundation/localisation.hpp"
#include "mainview/main_view.hpp"

namespace wren {

inline MainView* view_of(AppWindow* w) { return w ? w->view.get() : nullptr; }

// The editor with the keys in the window's view; null when none has them.
inline editor::Editor* focused(AppWindow* w) {
  MainView* v = view_of(w);
  return v ? v->focused_editor() : nullptr;
}

inline bool selection_in(const editor::Editor* e) {
  return e && e->selection().anchor != e->selection().caret;
}

// Puts the translated `text` into `out` when the caller asked for a reason.
inline void say(std::u16string* out, const char16_t* text) {
  if (out) *out = wtr(text);
}

}  // namespace wren
