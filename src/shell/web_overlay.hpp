// Where the web host lays its pages in a shell window: the overlay that holds the canvas.
#pragma once

#include <gtk/gtk.h>

#include "app/native_window.hpp"

namespace wrenshell {

// The GtkOverlay between the window's canvas host and its canvas; null for a window the shell
// does not know or a layout without one (such a window carries no pages).
GtkOverlay* canvas_overlay(wren::NativeWindow handle);

// Points the web host at `canvas_overlay`; idempotent.
void install_web_overlay_lookup();

}  // namespace wrenshell
