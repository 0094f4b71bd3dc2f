/*
 * Puts the drawn canvas into a window: an event box subclass that carries the window's id, the
 * position of that box on the screen, and the creation of the canvas that draws for it.
 * `adopt_canvas_host` swaps the subclass in for a plain event box, and its accessible type is set
 * for the whole class. Callbacks hold the window's id and look the record up when they run, so one
 * that fires after the record is gone finds nothing. The screen origin is cached in the record,
 * filled by configure events or one query.
 */
#include "shell/canvas_host.hpp"

#include <string>
#include <vector>

#include "app/app_core.hpp"
#include "canvas/canvas_engine.hpp"
#include "canvas/d3d12_canvas.hpp"
#include "shell/accessibility_atk.hpp"
#include "shell/window_registry.hpp"
#include "shell/window_render.hpp"

struct _WrenCanvasHost {
  GtkEventBox parent_instance;
  int window_id;
};

G_DEFINE_TYPE(WrenCanvasHost, wren_canvas_host, GTK_TYPE_EVENT_BOX)

static void wren_canvas_host_class_init(WrenCanvasHostClass* klass) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass),
                                       wrenshell::canvas_host_accessible_get_type());
}
static void wren_canvas_host_init(WrenCanvasHost* self) { self->window_id = 0; }

namespace wrenshell {
using namespace wren;

// Answers 0 for null and for a plain event box, such as one `adopt_canvas_host` handed back
// unchanged.
int canvas_host_window(GtkWidget* host) {
  return host && WREN_IS_CANVAS_HOST(host) ? WREN_CANVAS_HOST(host)->window_id : 0;
}

// Replaces `host` in the grid with a new widget that takes over its style classes, name, flags,
// cell and children. Callers must go on with the returned widget, since `host` has left the grid
// by then; when the arguments do not fit, `host` itself comes back untouched.
GtkWidget* adopt_canvas_host(int window_id, GtkWidget* root, GtkWidget* host) {
  if (!root || !host || !GTK_IS_GRID(root) || !GTK_IS_EVENT_BOX(host) ||
      gtk_widget_get_parent(host) != root) {
    return host;
  }
  auto* adopted = static_cast<WrenCanvasHost*>(g_object_new(WREN_TYPE_CANVAS_HOST, nullptr));
  adopted->window_id = window_id;
  register_accessibility_origin(window_id);
  GtkWidget* widget = GTK_WIDGET(adopted);

  GtkStyleContext* old_style = gtk_widget_get_style_context(host);
  GList* classes = gtk_style_context_list_classes(old_style);
  for (GList* it = classes; it; it = it->next) {
    gtk_style_context_add_class(gtk_widget_get_style_context(widget),
                                static_cast<const char*>(it->data));
  }
  // Only the list is freed; the class names in it belong to GTK.
  g_list_free(classes);
  gtk_widget_set_name(widget, gtk_widget_get_name(host));
  gtk_widget_set_can_focus(widget, gtk_widget_get_can_focus(host));
  gtk_widget_set_hexpand(widget, gtk_widget_get_hexpand(host));
  gtk_widget_set_vexpand(widget, gtk_widget_get_vexpand(host));
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(widget),
                                   gtk_event_box_get_visible_window(GTK_EVENT_BOX(host)));
  gtk_event_box_set_above_child(GTK_EVENT_BOX(widget),
                                gtk_event_box_get_above_child(GTK_EVENT_BOX(host)));

  int left = 0, top = 0, width = 1, height = 1;
  // The cell has to be read while `host` is still a child of the grid, because removal discards
  // these child properties.
  gtk_container_child_get(GTK_CONTAINER(root), host, "left-attach", &left, "top-attach", &top,
                          "width", &width, "height", &height, nullptr);
  GList* children = gtk_container_get_children(GTK_CONTAINER(host));
  for (GList* it = children; it; it = it->next) {
    GtkWidget* child = GTK_WIDGET(it->data);
    // Removing a child drops the container's reference, which may be the last one; this one keeps
    // the child alive until the new box holds it.
    g_object_ref(child);
    gtk_container_remove(GTK_CONTAINER(host), child);
    gtk_container_add(GTK_CONTAINER(widget), child);
    g_object_unref(child);
  }
  g_list_free(children);
  gtk_container_remove(GTK_CONTAINER(root), host);
  gtk_grid_attach(GTK_GRID(root), widget, left, top, width, height);
  return widget;
}

bool canvas_offset(const XamlWindow& window, double* x, double* y) {
  *x = 0;
  *y = 0;
  if (!window.canvas_host || !window.window) return false;
  int left = 0, top = 0;
  if (!gtk_widget_translate_coordinates(window.canvas_host, GTK_WIDGET(window.window), 0, 0,
                                        &left, &top)) {
    return false;
  }
  // GTK gives logical units; multiplying by the scale factor turns them into device pixels.
  const int scale = gtk_widget_get_scale_factor(window.canvas_host);
  *x = static_cast<double>(left) * scale;
  *y = static_cast<double>(top) * scale;
  return true;
}

// Gives the canvas corner in device pixels. With a window origin of 100, factor 2 and the canvas
// 10 logical units in, x is 100 × 2 + 20 = 220. The outputs are written only on success.
bool canvas_screen_origin(int window_id, double* x, double* y, double* scale) {
  XamlWindow* window = find_window(window_id);
  if (!window || !window->window || window->closing) return false;
  double left = 0, top = 0;
  if (!canvas_offset(*window, &left, &top)) return false;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window->window));
  if (!surface) return false;
  if (!window->origin_known) {
    // Before the first configure event only: one query, kept until the window moves.
    gdk_window_get_origin(surface, &window->origin_x, &window->origin_y);
    window->origin_known = true;
  }
  const int factor = gtk_widget_get_scale_factor(GTK_WIDGET(window->window));
  *scale = factor;
  *x = window->origin_x * factor + left;
  *y = window->origin_y * factor + top;
  return true;
}

// Keeps the cached origin current, so that `canvas_screen_origin` seldom has to ask the display
// server.
void track_window_origin(XamlWindow& window) {
  // The toolkit gives a toplevel's configure event in screen coordinates.
  const auto on_configure = +[](GtkWidget*, GdkEventConfigure* event, gpointer data) -> gboolean {
    if (XamlWindow* w = find_window(GPOINTER_TO_INT(data))) {
      w->origin_x = event->x;
      w->origin_y = event->y;
      w->origin_known = true;
    }
    return FALSE;
  };
  const auto on_unmap = +[](GtkWidget*, gpointer data) {
    // A window may be mapped again somewhere else, so the old origin is dropped and the next
    // reader queries it.
    if (XamlWindow* w = find_window(GPOINTER_TO_INT(data))) w->origin_known = false;
  };
  g_signal_connect(window.window, "configure-event", G_CALLBACK(on_configure),
                   GINT_TO_POINTER(window.id));
  g_signal_connect(window.window, "unmap", G_CALLBACK(on_unmap), GINT_TO_POINTER(window.id));
}

// Creates the window's canvas at most once. The flag is set before any work, so a failed attempt
// is not repeated by later calls.
void ensure_canvas(XamlWindow& window, int width, int height) {
  if (window.canvas_tried) return;
  window.canvas_tried = true;
  std::string error;
  const int id = window.id;
  // The chain has nothing to show it here: the record keeps it so that the frame can be read.
  wrenwin::D3D12CanvasFactory factory = [id, width, height](std::string* reason) {
    auto attach = [id](wrenwin::gpu::SwapChain* chain) {
      XamlWindow* target = find_window(id);
      // Without the record or its panel there is nowhere to keep the chain, and false reports that
      // to the canvas code.
      if (!target || !target->swap_chain_panel) return false;
      target->swap_chain = chain;
      return true;
    };
    auto on_lost = [id] { queue_render(find_window(id)); };
    return wrenwin::ensure_d3d12_canvas(width, height, attach, on_lost, reason);
  };
  std::unique_ptr<wrenwin::CanvasD3D12> canvas;
  if (window.cpu_image) {
    // Only this path is given the bitmap presenter and frame target beside the factory; other
    // windows depend on the factory alone.
    canvas = wrenwin::choose_canvas(factory, cpu_present_bitmap(id), &error, cpu_frame_target(id));
  } else {
    canvas = factory(&error);
  }
  window.canvas = std::move(canvas);
  // The record owns the canvas by now and the core receives a plain pointer to it, together with
  // the error text.
  app_canvas_created(id, window.canvas.get(), error);
}

}  // namespace wrenshell
