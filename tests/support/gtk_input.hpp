// Finding a window's widgets and sending them input in display tests: keys and clicks through
// GDK's test functions, which need GDK_CORE_DEVICE_EVENTS=1 (GDK's XInput2 path drops the core
// events they send).
#pragma once

#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace wren::testing {

// Starts GTK for tests that send input: core device events, settings kept in memory (GTK
// stores a colour chooser's custom colours there), no accessibility bus.
inline bool init_gtk_for_input() {
  ::setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  return gtk_init_check(nullptr, nullptr);
}

// The first widget under `root`, itself included, for which `match` holds; null for none.
inline GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  if (!root) return nullptr;
  if (match(root)) return root;
  GtkWidget* found = nullptr;
  if (GTK_IS_CONTAINER(root)) {
    struct Search {
      const std::function<bool(GtkWidget*)>* match;
      GtkWidget** found;
    } s{&match, &found};
    // `forall` reaches internal children too, as an assistive technology would.
    gtk_container_forall(
        GTK_CONTAINER(root),
        [](GtkWidget* child, gpointer p) {
          auto* s = static_cast<Search*>(p);
          if (!*s->found) *s->found = find_widget(child, *s->match);
        },
        &s);
  }
  return found;
}

// The last mapped toplevel for which `match` holds, as a dialog's own loop shows it; null for none.
inline GtkWidget* mapped_toplevel(const std::function<bool(GtkWidget*)>& match) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l; l = l->next)
    if (gtk_widget_get_mapped(GTK_WIDGET(l->data)) && match(GTK_WIDGET(l->data)))
      found = GTK_WIDGET(l->data);
  g_list_free(all);
  return found;
}

// The widget carrying the accessible id `id`.
inline GtkWidget* find_by_accessible_id(GtkWidget* root, const std::string& id) {
  return find_widget(root, [&](GtkWidget* w) {
    const char* own = atk_object_get_accessible_id(gtk_widget_get_accessible(w));
    return own && id == own;
  });
}

// A press and release of `keyval` in the window of `to`.
inline void simulate_key(GtkWidget* to, guint keyval, GdkModifierType mods = GdkModifierType(0)) {
  GdkWindow* w = gtk_widget_get_window(to);
  gdk_test_simulate_key(w, -1, -1, keyval, mods, GDK_KEY_PRESS);
  gdk_test_simulate_key(w, -1, -1, keyval, mods, GDK_KEY_RELEASE);
}

// A click of the first button at (x, y) of `w`, or at its middle where a coordinate is below 0.
inline void simulate_click(GtkWidget* w, double x = -1, double y = -1,
                           GdkModifierType mods = GdkModifierType(0)) {
  GtkWidget* top = gtk_widget_get_toplevel(w);
  if (x < 0) x = gtk_widget_get_allocated_width(w) / 2.0;
  if (y < 0) y = gtk_widget_get_allocated_height(w) / 2.0;
  int tx = 0, ty = 0;
  gtk_widget_translate_coordinates(w, top, static_cast<int>(x), static_cast<int>(y), &tx, &ty);
  GdkWindow* win = gtk_widget_get_window(top);
  gdk_test_simulate_button(win, tx, ty, 1, mods, GDK_BUTTON_PRESS);
  gdk_test_simulate_button(win, tx, ty, 1, mods, GDK_BUTTON_RELEASE);
}

// Runs xdotool with `args`, for input that must come through the X server (a held modifier,
// a pointer drag), and answers its exit status; -1 when it could not start.
inline int run_xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess tool;
  if (!tool.start(argv)) return -1;
  return tool.wait();
}

}  // namespace wren::testing
