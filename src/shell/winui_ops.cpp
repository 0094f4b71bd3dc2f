#include "shell/winui_ops.hpp"

#include <gtk/gtk.h>

#include "foundation/text.hpp"
#include "shell/canvas_host.hpp"
#include "shell/window_create.hpp"
#include "shell/window_input.hpp"
#include "shell/window_registry.hpp"
#include "shell/window_render.hpp"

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

void WinUIOps::request_render(int window) { queue_render(find_window(window)); }

void WinUIOps::activate(int window) {
  XamlWindow* record = find_window(window);
  if (!record || !record->window) return;
  present_window(record->window);
}

void WinUIOps::focus(int window) {
  XamlWindow* record = find_window(window);
  if (record && record->canvas_host) gtk_widget_grab_focus(record->canvas_host);
}

void WinUIOps::release_pointer(int window) {
  if (find_window(window)) wrenshell::release_pointer(window);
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

bool WinUIOps::canvas_origin(int window, NativeWindow* handle, double* x, double* y) {
  if (handle) *handle = hwnd(window);
  XamlWindow* record = find_window(window);
  double left = 0, top = 0;
  const bool found = record && canvas_offset(*record, &left, &top);
  if (x) *x = left;
  if (y) *y = top;
  return found;
}

int WinUIOps::new_window(const std::string& note_id) { return create_window(note_id); }

WinUIOps& winui_ops() {
  static WinUIOps ops;
  return ops;
}

}  // namespace wrenshell
