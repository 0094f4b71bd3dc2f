/*
 * Builds a GTK menu from a tree of items, shows it at a point and blocks in a nested main loop
 * until it closes. A chosen leaf writes its id into a `Tracking` on the stack of `popup_menu`, and
 * closing the menu queues an idle that ends the loop. The id is then returned, with 0 standing for
 * no choice. Colour swatches are computed as pixels here and copied into cairo surfaces for the
 * items. A scripted chooser, when set, replaces the whole display step.
 */
#include "mainview/popup_menu.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/text.hpp"
#include "shell/base/window_dpi.hpp"

namespace wren {
namespace {

using Chooser =
    std::function<std::int32_t(const std::vector<MenuItem>&, std::int32_t, std::int32_t)>;

// An empty function means that the real menu is used.
Chooser& scripted() {
  static Chooser chooser;
  return chooser;
}

// Clamped before the cast, so a value outside the byte range cannot spill into the neighbouring
// channel when it is shifted into a pixel.
std::uint32_t round_byte(double v) {
  return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L));
}

GtkWidget* item_widget(const MenuItem& item, int side, int scale) {
  GtkWidget* widget = item.children.empty() && item.checked ? gtk_check_menu_item_new()
                                                            : gtk_menu_item_new();
  // Setting the check makes GTK emit "activate". It is done here, before `fill` connects
  // `on_activate`; afterwards it would count as the person's choice.
  if (item.children.empty() && item.checked)
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), TRUE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  if (item.children.empty() && item.swatch != 0) {
    if (cairo_surface_t* surface = make_swatch_bitmap(item.swatch, side, scale)) {
      gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_surface(surface), FALSE, FALSE, 0);
      // The image widget holds its own reference, so this drops only the one from
      // `make_swatch_bitmap`.
      cairo_surface_destroy(surface);
    }
  }
  // A plain label: no mnemonic and no markup, so "&" and "_" show as typed.
  GtkWidget* title = gtk_label_new(to_utf8(item.title).c_str());
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_box_pack_start(GTK_BOX(box), title, TRUE, TRUE, 0);
  if (!item.shortcut.empty()) {
    GtkWidget* shortcut = gtk_label_new(to_utf8(item.shortcut).c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(shortcut), "accelerator");
    gtk_box_pack_end(GTK_BOX(box), shortcut, FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(widget), box);
  return widget;
}

// Lives on the stack of `popup_menu`, so every handler and idle that points to it must be gone
// before that function returns. `chosen` stays 0 unless an item is activated.
struct Tracking {
  GMainLoop* loop = nullptr;
  std::int32_t chosen = 0;
};

void on_activate(GtkMenuItem* item, gpointer data) {
  static_cast<Tracking*>(data)->chosen =
      GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "wren-menu-id"));
}

// "deactivate" comes before the chosen item's "activate": quit only once that has run.
void on_deactivate(GtkMenuShell*, gpointer data) {
  g_idle_add(
      [](gpointer d) -> gboolean {
        g_main_loop_quit(static_cast<Tracking*>(d)->loop);
        return G_SOURCE_REMOVE;
      },
      data);
}

// Calls itself for submenus, passing the same `tracking`, so a leaf at any depth reports to the
// same place.
void fill(GtkWidget* menu, const std::vector<MenuItem>& items, int side, int scale,
          Tracking* tracking) {
  for (const MenuItem& item : items) {
    if (item.separator) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* widget = item_widget(item, side, scale);
    if (!item.children.empty()) {
      GtkWidget* submenu = gtk_menu_new();
      fill(submenu, item.children, side, scale, tracking);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
      // A parent item gets no id and no handler: opening its submenu must not count as a choice.
      gtk_widget_set_sensitive(widget, item.enabled);
    } else {
      gtk_widget_set_sensitive(widget, item.enabled && item.id != 0);
      // The id is stored in the pointer value itself, so there is nothing to free with the widget.
      g_object_set_data(G_OBJECT(widget), "wren-menu-id", GINT_TO_POINTER(item.id));
      if (tracking) g_signal_connect(widget, "activate", G_CALLBACK(on_activate), tracking);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
}

GtkWidget* make_menu(const std::vector<MenuItem>& items, int side, int scale,
                     Tracking* tracking) {
  GtkWidget* menu = gtk_menu_new();
  // Turns the floating reference into an owned one, which keeps the menu valid through
  // `gtk_widget_destroy` until `popup_menu` releases it.
  g_object_ref_sink(menu);
  fill(menu, items, side, scale, tracking);
  // For a GTK menu this shows the items but not the menu itself, which appears only when it is
  // popped up.
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace

int swatch_size(int dpi) {
  if (dpi <= 0) dpi = 96;
  // Adding 48, half of 96, rounds to the nearest: at 120 dpi 1680 + 48 = 1728 gives 18 for 17.5,
  // and at 96 dpi the result is 14.
  return (14 * dpi + 48) / 96;
}

std::vector<std::uint32_t> swatch_pixels(std::uint32_t colour, int n) {
  std::vector<std::uint32_t> pixels;
  if (n <= 0) return pixels;
  pixels.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  const double radius = 0.36 * n;
  // Distances are taken between pixel centres: for 14 pixels the middle is 6.5, between the two
  // central ones.
  const double centre = (n - 1) * 0.5;
  const double red = (colour >> 16) & 0xFF;
  const double green = (colour >> 8) & 0xFF;
  const double blue = colour & 0xFF;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double d = std::hypot(j - centre, i - centre);
      // Disc coverage: 1 up to half a pixel inside the radius, falling to 0 half a pixel outside
      // it.
      const double a = std::clamp(radius + 0.5 - d, 0.0, 1.0);
      // Ring strength: 0.25 on the radius itself, fading to 0 at 0.625 pixels to either side.
      const double k = std::clamp(1 - 1.6 * std::abs(d - radius), 0.0, 1.0) * 0.25;
      const double alpha = k > 0 ? std::max(k, a) : a;
      // The ring darkens the colour while the alpha stays at least the coverage, so no channel
      // exceeds alpha, as premultiplied pixels require. On the radius `a` is 0.5 and `k` 0.25, so
      // the factor is 0.375: white gives alpha 128 and channels of 96.
      const double factor = k > 0 ? a * (1 - k) : a;
      pixels[static_cast<std::size_t>(i) * n + j] =
          round_byte(alpha * 255) << 24 | round_byte(red * factor) << 16 |
          round_byte(green * factor) << 8 | round_byte(blue * factor);
    }
  }
  return pixels;
}

cairo_surface_t* make_swatch_bitmap(std::uint32_t colour, int n, int scale) {
  if (n <= 0) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, n, n);
  // Cairo reports failure through the status of the surface it returns, not by null, and that
  // surface still has to be released.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  const std::vector<std::uint32_t> pixels = swatch_pixels(colour, n);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // The surface's stride may be wider than `n` pixels, so each row is placed separately.
  for (int row = 0; row < n; ++row)
    std::memcpy(data + static_cast<std::ptrdiff_t>(row) * stride, &pixels[static_cast<std::size_t>(row) * n],
                static_cast<std::size_t>(n) * sizeof(std::uint32_t));
  cairo_surface_mark_dirty(surface);
  // `n` counts device pixels: 28 at scale 2 takes up 14 logical units in the menu.
  cairo_surface_set_device_scale(surface, scale, scale);
  return surface;
}

std::int32_t popup_menu(NativeWindow owner, const std::vector<MenuItem>& items, std::int32_t x,
                        std::int32_t y) {
  // Comes before the owner checks, so a scripted answer needs no window.
  if (scripted()) return scripted()(items, x, y);
  if (!owner) return 0;
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(owner));
  if (!window) return 0;
  const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(owner)));
  int ox = 0;
  int oy = 0;
  gdk_window_get_origin(window, &ox, &oy);

  Tracking tracking;
  GtkWidget* menu = make_menu(items, swatch_size(window_dpi(owner)), scale, &tracking);
  gtk_menu_set_screen(GTK_MENU(menu), gtk_widget_get_screen(GTK_WIDGET(owner)));
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_deactivate), &tracking);

  // GTK needs a trigger event to grab with: in a posted job there is no current one.
  GdkEvent* trigger = nullptr;
  // Copied because the event is freed below, while the stored one remains with the owner.
  if (auto* last = static_cast<GdkEvent*>(g_object_get_data(G_OBJECT(owner), "wren-last-press")))
    trigger = gdk_event_copy(last);
  if (!trigger) {
    trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // Freeing the event drops a reference to its window, so the event is given one of its own.
    trigger->button.window = GDK_WINDOW(g_object_ref(window));
    trigger->button.button = 3;
    trigger->button.time = gtk_get_current_event_time();
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
      gdk_event_set_device(trigger, pointer);
  }
  if (!gtk_window_is_active(owner))
    gtk_window_present_with_time(owner, gdk_event_get_time(trigger));

  // Turns screen device pixels into logical units relative to the window: x = 900 at scale 2 with
  // the window's origin at 100 gives 350.
  const GdkRectangle rect{x / scale - ox, y / scale - oy, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), window, &rect, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  // If the menu did not show, nothing would end the loop, so waiting is skipped and 0 is returned.
  if (gtk_widget_get_visible(menu)) {
    tracking.loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(tracking.loop);
    g_main_loop_unref(tracking.loop);
  }
  // The idle queued by "deactivate" may still be pending when the menu never showed.
  g_signal_handlers_disconnect_by_data(menu, &tracking);
  // Each call removes one idle, so it repeats until none is left. One that survived would run with
  // `tracking` gone and its loop released. The handlers are disconnected first so that destroying
  // the menu cannot queue another.
  while (g_idle_remove_by_data(&tracking)) {
  }
  gtk_widget_destroy(menu);
  g_object_unref(menu);
  return tracking.chosen;
}

namespace mainview_testing {
void script_popup(Chooser chooser) { scripted() = std::move(chooser); }

GtkWidget* build_popup(const std::vector<MenuItem>& items, int swatch_side, int scale) {
  // Without a `Tracking` no handler is connected, so activating an item records nothing.
  return make_menu(items, swatch_side, scale, nullptr);
}
}  // namespace mainview_testing

}  // namespace wren
