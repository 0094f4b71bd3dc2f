// The canvas host: the layout's "CanvasHost" event box made into a host that knows its window,
// where the canvas lies in the window and on the screen, and the canvas made at the first
// render.
#pragma once

#include <gtk/gtk.h>

#include "shell/xaml_window.hpp"

G_BEGIN_DECLS
#define WREN_TYPE_CANVAS_HOST (wren_canvas_host_get_type())
G_DECLARE_FINAL_TYPE(WrenCanvasHost, wren_canvas_host, WREN, CANVAS_HOST, GtkEventBox)
G_END_DECLS

namespace wrenshell {

// The window's id of a host made by adoption; 0 for any other widget.
int canvas_host_window(GtkWidget* host);

// Replaces `host`, when it is a direct child of the grid `root`, by a WrenCanvasHost at the
// same place with its style classes, focus and children; returns what the window keeps
// (`host` itself when it is not adoptable).
GtkWidget* adopt_canvas_host(int window_id, GtkWidget* root, GtkWidget* host);

// The host's top-left corner in the window, in pixels; false without a host.
bool canvas_offset(const XamlWindow& window, double* x, double* y);
// The same on the screen, and the scale; false for a window that is gone or closing. The
// window's own origin is the one `track_window_origin` keeps.
bool canvas_screen_origin(int window_id, double* x, double* y, double* scale);
// Keeps the record's screen origin from the toplevel's configure events.
void track_window_origin(XamlWindow& window);

// Makes the window's canvas at its first render (once, also when that failed).
void ensure_canvas(XamlWindow& window, int width, int height);

}  // namespace wrenshell
