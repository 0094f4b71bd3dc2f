/*
 * Reads and changes a toplevel's size and window-manager state. The state travels through data
 * attached to the window itself: a signal handler stores the last flags and the query functions
 * test bits of them, so `track_window_state` has to run before those answers mean anything.
 * Resizing and zooming both consult that record first.
 */
#include "shell/base/window_frame.hpp"

#include <gtk/gtk.h>

#include "shell/base/window_dpi.hpp"

namespace wren {
namespace {

constexpr char kStateKey[] = "wren-window-state";

// Unset data reads as null, hence as no flags: before the first state event a window counts as
// neither maximised, minimised nor full screen.
GdkWindowState last_state(NativeWindow window) {
  if (!window) return GdkWindowState(0);
  return static_cast<GdkWindowState>(
      GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(window), kStateKey)));
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
  g_object_set_data(G_OBJECT(widget), kStateKey, GUINT_TO_POINTER(event->new_window_state));
  // FALSE lets the event go on to the other handlers.
  return FALSE;
}

}  // namespace

double window_width_dips(NativeWindow window) {
  if (!window) return 0;
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  const int dpi = window_dpi(window);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  // Inverse of `dips_to_pixels`: a width of 600 at scale 2 and a forced 144 DPI gives 600 × 96 × 2
  // / 144 = 800.
  return dpi > 0 ? width * 96.0 * scale / dpi : width;
}

void set_window_width_dips(NativeWindow window, double dips) {
  if (!window || window_maximised(window) || window_minimised(window) ||
      window_full_screen(window)) {
    return;
  }
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  const int wanted = dips_to_pixels(window, dips);
  // The comparison is made in toolkit units, so a change in DIPs that rounds to the same width
  // causes no resize.
  if (wanted != width && wanted > 0) gtk_window_resize(window, wanted, height);
}

bool window_maximised(NativeWindow window) {
  return (last_state(window) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}
bool window_minimised(NativeWindow window) {
  return (last_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}
bool window_full_screen(NativeWindow window) {
  return (last_state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

void track_window_state(NativeWindow window) {
  if (window) g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
}

}  // namespace wren

namespace wren {

void minimise_window(NativeWindow window) {
  if (window) gtk_window_iconify(window);
}

void zoom_window(NativeWindow window) {
  if (!window) return;
  if (window_maximised(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

}  // namespace wren
