/*
 * Holds the window records in one process-wide map by id and carries GTK's activation and scale
 * notifications, and menu commands, to the core. Signal handlers get the id as their data and not
 * a record's address. The same value lets disconnect_signals find them again. Teardown has a fixed
 * order: the input method, the core, the state kept per id, the canvas, the frame drivers, the
 * signals and last the record. Once shutdown has begun, records move to a second list instead of
 * being freed.
 */
#include "shell/window_registry.hpp"

#include "app/app_core.hpp"
#include "app/core_hooks.hpp"
#include "feedback/crash_reporter.hpp"
#include "shell/accessibility_atk.hpp"
#include "shell/accessibility_model.hpp"
#include "shell/base/window_dpi.hpp"
#include "shell/input_method.hpp"
#include "shell/shell_log.hpp"
#include "shell/window_input.hpp"

namespace wrenshell {
using namespace wren;
namespace {

bool stopped = false;

std::vector<std::unique_ptr<XamlWindow>>& retired() {
  static std::vector<std::unique_ptr<XamlWindow>> list;
  return list;
}

// Whether some top-level window of the process has the focus, as last told to the core.
bool app_active = false;
// Source id of the waiting idle callback, 0 when none; it lets the two notices of one focus move
// share one callback.
guint activation_idle = 0;

// Looks at all of GTK's top-level windows, so a dialog outside the registry counts too.
bool any_toplevel_active() {
  GList* windows = gtk_window_list_toplevels();
  bool active = false;
  for (GList* it = windows; it; it = it->next) {
    if (gtk_window_is_active(GTK_WINDOW(it->data))) active = true;
  }
  // The caller owns the list but not the widgets in it, so the list alone is freed.
  g_list_free(windows);
  return active;
}

// A focus change moves between two windows in two steps; the application's state is read
// once both have happened.
gboolean on_activation_settled(gpointer) {
  // Cleared first, so that a focus change during the core's call can queue a new callback.
  activation_idle = 0;
  guarded_callback("the application's activation", [] {
    const bool active = any_toplevel_active();
    // When the focus went from one window to another, the answer is still true and the core hears
    // nothing.
    if (active == app_active) return;
    app_active = active;
    app_activation_changed(active);
  });
  return G_SOURCE_REMOVE;
}

void on_is_active(GObject* object, GParamSpec*, gpointer data) {
  guarded_callback("the window's activation", [&] {
    GtkWindow* window = GTK_WINDOW(object);
    if (gtk_window_is_active(window)) {
      gtk_window_set_urgency_hint(window, FALSE);
      app_window_activated(GPOINTER_TO_INT(data));
    }
    // Losing and gaining the focus both get here; the second finds the id set and adds no
    // callback.
    if (!activation_idle) activation_idle = g_idle_add(on_activation_settled, nullptr);
  });
}

void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
  // The render the window needs for its new scale is queued with the core's invalidation.
  guarded_callback("the window's scale", [&] { invalidate_window(GPOINTER_TO_INT(data)); });
}

void disconnect_signals(XamlWindow& window) {
  if (!window.window) return;
  // Matches on the data alone, so a handler connected elsewhere on this window with the same id
  // goes too, such as the full-screen watch.
  g_signal_handlers_disconnect_matched(window.window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                       nullptr, GINT_TO_POINTER(window.id));
}

void release_canvas(XamlWindow& window) {
  if (!window.canvas) return;
  window.canvas->release();
  window.canvas.reset();
}

}  // namespace

std::map<int, std::unique_ptr<XamlWindow>>& window_registry() {
  static std::map<int, std::unique_ptr<XamlWindow>> registry;
  return registry;
}

XamlWindow* find_window(int id) {
  auto& registry = window_registry();
  auto it = registry.find(id);
  return it == registry.end() ? nullptr : it->second.get();
}

XamlWindow* find_window_by_hwnd(NativeWindow handle) {
  // A record whose own handle is still null would otherwise match a null argument.
  if (!handle) return nullptr;
  for (auto& [id, window] : window_registry()) {
    if (window->hwnd == handle) return window.get();
  }
  return nullptr;
}

XamlWindow* first_window() {
  auto& registry = window_registry();
  return registry.empty() ? nullptr : registry.begin()->second.get();
}

void destroy_window(int id) {
  XamlWindow* window = find_window(id);
  if (!window) return;
  // Set before anything else: the render and tick functions return at once for a closing window,
  // so no step below starts a new frame.
  window->closing = true;
  ime_forget_window(id);  // before its host's surface goes
  app_window_destroyed(id);
  window = find_window(id);  // the core's step may have run shell code
  // That code may have destroyed this same window, and then the earlier pointer is stale and the
  // work is done.
  if (!window) return;
  forget_press_state(id);
  wren::uia::forget_window(id);
  forget_canvas_accessibles(id);
  auto& registry = window_registry();
  // The timer and the pump stay with a retired record; its destructor ends them.
  if (stopped) {
    release_canvas(*window);
    disconnect_signals(*window);
    auto it = registry.find(id);
    retired().push_back(std::move(it->second));
    registry.erase(it);
    return;
  }
  release_canvas(*window);
  if (window->tick_timer) {
    g_source_remove(window->tick_timer);
    // At 0, the destructor has no timer left to look up.
    window->tick_timer = 0;
  }
  window->vsync_pump.reset();  // stops and joins its thread
  disconnect_signals(*window);
  registry.erase(id);
}

const std::vector<std::unique_ptr<XamlWindow>>& retired_windows() { return retired(); }

bool shutting_down() { return stopped; }
void set_shutting_down() { stopped = true; }
void shell_testing::clear_shutting_down() { stopped = false; }

void wire_window_signals(XamlWindow& window) {
  if (!window.window) return;
  gpointer id = GINT_TO_POINTER(window.id);
  g_signal_connect(window.window, "notify::is-active", G_CALLBACK(on_is_active), id);
  g_signal_connect(window.window, "notify::scale-factor", G_CALLBACK(on_scale_factor), id);
}

void sync_min_size(XamlWindow& window) {
  if (!window.window) return;
  const int width = dips_to_pixels(window.hwnd, min_window_width(window.id));
  const int height = dips_to_pixels(window.hwnd, min_window_height(window.id));
  // The last pushed size is kept in pixels, so a change of scale alone also pushes a new one.
  if (width == window.min_width && height == window.min_height) return;
  window.min_width = width;
  window.min_height = height;
  GdkGeometry geometry{};
  geometry.min_width = width;
  geometry.min_height = height;
  gtk_window_set_geometry_hints(window.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

void window_command(int id, int command) {
  record_window_message(0x0111, static_cast<std::uint64_t>(command), 0);
  // An exception derived from std::exception ends the command where it was thrown and is noted and
  // logged here; the caller goes on as after a normal return.
  try {
    run_command(id, command);
  } catch (const std::exception& error) {
    note_escaped_exception(error.what());
    winui_log("exception in an accelerator command");
  }
}

}  // namespace wrenshell
