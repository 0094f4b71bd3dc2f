/*
 * Finds the overlay above a shell window's canvas by walking up the live widget tree, and
 * registers that search with the web backend.
 */
#include "shell/web_overlay.hpp"

#include "shell/window_registry.hpp"
#include "web/webkit_backend.hpp"

namespace wrenshell {

GtkOverlay* canvas_overlay(wren::NativeWindow handle) {
  XamlWindow* window = find_window_by_hwnd(handle);
  if (!window || !window->swap_chain_panel || !window->canvas_host) return nullptr;
  // The search stops at the canvas host, so an overlay further out is not taken.
  for (GtkWidget* w = gtk_widget_get_parent(window->swap_chain_panel);
       w && w != window->canvas_host; w = gtk_widget_get_parent(w)) {
    if (GTK_IS_OVERLAY(w)) return GTK_OVERLAY(w);
  }
  return nullptr;
}

void install_web_overlay_lookup() {
  static const bool installed = [] {
    wren::web::set_overlay_lookup(canvas_overlay);
    return true;
  }();
  (void)installed;
}

}  // namespace wrenshell
