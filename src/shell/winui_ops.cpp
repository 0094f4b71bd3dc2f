#include "shell/winui_ops.hpp"

#include <gtk/gtk.h>

#include "foundation/text.hpp"
#include "shell/window_registry.hpp"

namespace wrenshell {
using namespace wren;

void WinUIOps::close_window(int window) {
  XamlWindow* record = find_window(window);
  if (!record) return;
  GtkWindow* widget = record->window;
  if (widget) g_object_ref(widget);  // outlives the record for the destroy below
  destroy_window(window);
  if (widget) {
    gtk_widget_destroy(GTK_WIDGET(widget));
    g_object_unref(widget);
  }
}

void WinUIOps::set_title(int window, const std::u16string& title) {
  XamlWindow* record = find_window(window);
  if (!record || !record->window) return;
  const std::string text = to_utf8(title);
  gtk_window_set_title(record->window, text.c_str());
  if (record->window_title && GTK_IS_LABEL(record->window_title)) {
    gtk_label_set_text(GTK_LABEL(record->window_title), text.c_str());
  }
}

NativeWindow WinUIOps::hwnd(int window) {
  XamlWindow* record = find_window(window);
  return record ? record->hwnd : nullptr;
}

void WinUIOps::activate(int window) {
  XamlWindow* record = find_window(window);
  if (record && record->window) gtk_window_present(record->window);
}

void WinUIOps::quit() {
  if (shutting_down()) return;
  // Later, from the loop, so that the caller (often a window's teardown) finishes first.
  g_idle_add(
      [](gpointer) -> gboolean {
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

bool WinUIOps::canvas_origin(int window, NativeWindow* handle, double*, double*) {
  // Where the canvas lies in its window is known once windows carry a canvas host.
  if (handle) *handle = hwnd(window);
  return false;
}

int WinUIOps::new_window(const std::string& note_id) { return create_window(note_id); }

WinUIOps& winui_ops() {
  static WinUIOps ops;
  return ops;
}

}  // namespace wrenshell
