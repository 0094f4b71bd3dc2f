// The download's progress window. The worker never touches it: it writes the shared progress
// values and posts, and this reads them on the user-interface thread.
#include <gtk/gtk.h>

#include <algorithm>

#include "foundation/localisation.hpp"
#include "shell/base/window_dpi.hpp"
#include "updater/update_check.hpp"
#include "updater/update_ui.hpp"
#include "updater/updater_state.hpp"

namespace wrenupdate {

namespace {

// The widgets of the one progress window. GTK owns them: these are plain pointers, all null while
// no window exists, and `window` is the one tested for that.
struct ProgressWindow {
  GtkWidget* window = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* detail = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* cancel = nullptr;
};

ProgressWindow& progress() {
  static ProgressWindow window;
  return window;
}

void set_cancelled() {
  // stage_package's download callback reads this flag and then tells the transport to stop;
  // nothing here waits for that.
  state().cancel.store(true);
  if (progress().cancel) gtk_widget_set_sensitive(progress().cancel, FALSE);
}

void on_cancel(GtkButton*, gpointer) {
  set_cancelled();
  gtk_label_set_text(GTK_LABEL(progress().status), wren::tr("Cancelling…"));
}

// The close box only cancels: the window goes when the worker's result arrives.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  set_cancelled();
  // TRUE ends the event here. GTK's default handling would destroy the window while the worker
  // still runs.
  return TRUE;
}

// Clears the pointers however the window came to be destroyed, so a late refresh finds null
// instead of freed widgets.
void on_destroy(GtkWidget*, gpointer) { progress() = ProgressWindow(); }

GtkWidget* add_label(GtkFixed* fixed, const char* text, const ProgressRect& at) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_widget_set_size_request(label, at.width, at.height);
  gtk_fixed_put(fixed, label, at.x, at.y);
  return label;
}

// Turns layout pixels into GTK's logical units. Division drops the remainder: at scale 2 an x of
// 25 becomes 12. `scale` must be at least 1.
ProgressRect logical(const ProgressRect& at, int scale) {
  return {at.x / scale, at.y / scale, at.width / scale, at.height / scale};
}

// The owner's monitor, else the primary, else the first.
GdkMonitor* monitor_for(GtkWindow* owner) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  // An owner not yet realized has no GdkWindow, so the search falls through to the primary
  // monitor, which can itself be null on some displays.
  GdkWindow* surface = owner ? gtk_widget_get_window(GTK_WIDGET(owner)) : nullptr;
  GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

}  // namespace

NativeWindow progress_window() { return reinterpret_cast<NativeWindow>(progress().window); }

void show_progress_window(NativeWindow owner) {
  ProgressWindow& p = progress();
  // At most one window exists: a second call raises it and leaves its contents and owner as they
  // are.
  if (p.window) {
    gtk_window_present(GTK_WINDOW(p.window));
    return;
  }
  GtkWindow* parent = reinterpret_cast<GtkWindow*>(owner);
  // Without an owner the scale is 1 and the DPI 96, so the layout is used undivided.
  const int scale = parent ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(parent))) : 1;
  const ProgressLayout layout = progress_layout(owner ? wren::window_dpi(owner) : 96);

  p.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(p.window);
  gtk_window_set_title(window, wren::tr("Wrenfolio Update"));
  if (parent) gtk_window_set_transient_for(window, parent);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_modal(window, FALSE);

  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, layout.width / scale, layout.height / scale);
  gtk_container_add(GTK_CONTAINER(p.window), fixed);
  p.status = add_label(GTK_FIXED(fixed), wren::tr("Downloading update…"),
                       logical(layout.status, scale));
  p.detail = add_label(GTK_FIXED(fixed), "", logical(layout.detail, scale));
  p.bar = gtk_progress_bar_new();
  const ProgressRect bar = logical(layout.bar, scale);
  gtk_widget_set_size_request(p.bar, bar.width, bar.height);
  gtk_fixed_put(GTK_FIXED(fixed), p.bar, bar.x, bar.y);
  p.cancel = gtk_button_new_with_label(wren::tr("Cancel"));
  const ProgressRect cancel = logical(layout.cancel, scale);
  gtk_widget_set_size_request(p.cancel, cancel.width, cancel.height);
  gtk_fixed_put(GTK_FIXED(fixed), p.cancel, cancel.x, cancel.y);

  g_signal_connect(p.cancel, "clicked", G_CALLBACK(on_cancel), nullptr);
  g_signal_connect(p.window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(p.window, "destroy", G_CALLBACK(on_destroy), nullptr);

  // Centres the window across the work area with a third of the spare height above it: 400 by 160
  // in a 1920 by 1040 area at 0,0 lands at 760,293. A window taller than the area starts at its
  // top.
  if (GdkMonitor* monitor = monitor_for(parent)) {
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    const int width = layout.width / scale, height = layout.height / scale;
    gtk_window_move(window, work.x + (work.width - width) / 2,
                    work.y + std::max(0, (work.height - height) / 3));
  }
  state().close_progress = close_progress_window;
  gtk_widget_show_all(p.window);
  refresh_progress_window();
}

// Repaints from the shared values. Each is loaded on its own, so `done` and `total` can be a
// moment apart. A post that arrives after the window closed does nothing.
void refresh_progress_window() {
  ProgressWindow& p = progress();
  if (!p.window) return;
  const UpdaterState& s = state();
  const int stage = s.stage.load();
  const std::uint64_t done = s.bytes_done.load(), total = s.bytes_total.load();
  // Stage 1 verifies and 2 extracts. stage_package consults the cancel flag only around the
  // download, so the button is disabled from here on.
  if (stage != 0) {
    gtk_label_set_text(GTK_LABEL(p.status),
                       wren::tr(stage == 1 ? "Verifying update…" : "Extracting update…"));
    gtk_label_set_text(GTK_LABEL(p.detail), "");
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(p.bar), 1.0);
    gtk_widget_set_sensitive(p.cancel, FALSE);
    return;
  }
  // Reading the flag keeps "Cancelling…" in place when a progress post arrives after the click.
  gtk_label_set_text(GTK_LABEL(p.status), wren::tr(s.cancel.load() ? "Cancelling…"
                                                                   : "Downloading update…"));
  gtk_label_set_text(GTK_LABEL(p.detail), progress_text(done, total).c_str());
  // progress_value counts in thousandths: 425 becomes the fraction 0.425.
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(p.bar), progress_value(done, total) / 1000.0);
}

void close_progress_window() {
  // Destroying emits "destroy", so on_destroy has already cleared the pointers; the reset below
  // only repeats that.
  if (progress().window) gtk_widget_destroy(progress().window);
  progress() = ProgressWindow();
}

}  // namespace wrenupdate
