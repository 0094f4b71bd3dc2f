/*
 * Builds a shell window from a layout file, places it, themes it, wires its signals and shows it.
 * create_window registers the window under a new id before build fills in its widgets, and the
 * signal handlers here carry that id instead of a pointer, so a late event looks the window up and
 * can find it gone. The icons take a path of their own: a worker decodes them, an idle in the main
 * loop gives them to the registered windows, and the decoded set is then dropped. The registry,
 * that set and a single style provider are shared between windows.
 */
#include "shell/window_create.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cstdio>
#include <future>
#include <map>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "app/app_core.hpp"
#include "foundation/theme.hpp"
#include "foundation/thread_start.hpp"
#include "mcp/mailbox.hpp"
#include "shell/base/window_dpi.hpp"
#include "shell/base/window_frame.hpp"
#include "shell/canvas_host.hpp"
#include "shell/key_routing.hpp"
#include "shell/shell_log.hpp"
#include "shell/web_overlay.hpp"
#include "shell/window_features.hpp"
#include "shell/window_input.hpp"
#include "shell/window_registry.hpp"
#include "shell/window_render.hpp"
#include "shell/winui_ops.hpp"

namespace wrenshell {
using namespace wren;
namespace {

// Starts at 1 because create_window returns 0 for a failure. A failed creation uses up its id as
// well, so ids do not repeat.
int next_window_id = 1;
std::string layout_override;
// Counts the note windows placed so far and is not lowered when one closes; window_placement turns
// it into the cascade's offset.
int note_windows = 0;

// Not a std::exception: create_window catches it by this type, and guarded_callback would not.
struct CreationError {
  std::string text;
};

// The element of the layout under `name`, null when absent; throws when it has another type.
GtkWidget* element(GtkBuilder* builder, const char* name, GType type, const char* type_name) {
  GObject* object = gtk_builder_get_object(builder, name);
  if (!object) return nullptr;
  // A wrong type is an error even for an optional element; only its absence is accepted. The
  // returned widget is still the builder's, with no reference added.
  if (!G_TYPE_CHECK_INSTANCE_TYPE(object, type)) {
    throw CreationError{std::string("\"") + name + "\" is not a " + type_name};
  }
  return GTK_WIDGET(object);
}

GtkWidget* required(GtkWidget* widget, const char* name) {
  if (!widget) throw CreationError{std::string("\"") + name + "\" is missing"};
  return widget;
}

// Loading new rules into it restyles all the shell's windows at once.
GtkCssProvider* window_css() {
  static GtkCssProvider* provider = gtk_css_provider_new();  // one for every window
  return provider;
}

std::string icon_path() { return exe_directory() + "/icons/wrenfolio.svg"; }

constexpr int kWindowIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// The program's icon at the sizes a window shows, decoded on a thread of its own from the
// toolkit's start: the picture decoder and its libraries load beside the window's construction
// rather than inside it. Dropped once the first window has its icons.
using IconSet = std::map<int, GdkPixbuf*>;  // each owned
// An invalid future means that no set is being decoded or held; the other functions test for that
// with valid().
std::shared_future<IconSet>& prefetched_icons() {
  static std::shared_future<IconSet> icons;
  return icons;
}

// The picture keeps its proportions, so one that is not square comes out smaller than `size` on
// one side. Null when it cannot be read.
GdkPixbuf* decode_icon(const std::string& path, int size) {
  return gdk_pixbuf_new_from_file_at_size(path.c_str(), size, size, nullptr);
}

// The caller owns the returned reference. While a decoding runs, get() waits for it; without a
// set, or for a size outside it such as 80, the icon is decoded here on the calling thread.
GdkPixbuf* icon_pixbuf(int size) {
  if (prefetched_icons().valid()) {
    const IconSet& icons = prefetched_icons().get();
    // A null entry records a decoding that failed, and is returned as a failure without another
    // try.
    if (auto it = icons.find(size); it != icons.end())
      return it->second ? GDK_PIXBUF(g_object_ref(it->second)) : nullptr;
  }
  return decode_icon(icon_path(), size);
}

// Pictures already handed out survive this, as icon_pixbuf gave each caller a reference of its
// own.
void drop_prefetched_icons() {
  if (!prefetched_icons().valid()) return;
  for (const auto& [size, pixbuf] : prefetched_icons().get())
    if (pixbuf) g_object_unref(pixbuf);
  // Makes the future invalid again, which lets a later window start a new decoding.
  prefetched_icons() = {};
}

// The window manager's icons.
void set_window_icons(XamlWindow& window) {
  GList* icons = nullptr;
  for (int size : kWindowIconSizes) {
    if (GdkPixbuf* pixbuf = icon_pixbuf(size)) icons = g_list_append(icons, pixbuf);
  }
  gtk_window_set_icon_list(window.window, icons);
  // The window keeps its own references to the icons, so the list and the ones it holds are
  // released here.
  g_list_free_full(icons, g_object_unref);
}

// Idle, once the icons are decoded: every window without its icons gets them, the title bar's
// and the window manager's, which no frame of ours draws. Then the decoded set goes: a later
// window decodes its own after its first frame.
gboolean give_decoded_icons(gpointer) {
  guarded_callback("the window's icons", [] {
    for (auto& [id, window] : window_registry()) {
      if (window->icons_set) continue;
      // Marked before loading, so an icon that cannot be decoded is not tried again by the next
      // idle.
      window->icons_set = true;
      load_title_bar_icon(*window);
      set_window_icons(*window);
    }
    drop_prefetched_icons();
  });
  return G_SOURCE_REMOVE;
}

// TRUE keeps the window open, which is the answer when the app refuses the close. A window no
// longer registered gives FALSE and is left to the toolkit; so does an exception, since the guard
// returns a zero value.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  return guarded_callback("the window's close", [&]() -> gboolean {
    const int id = GPOINTER_TO_INT(data);
    if (!find_window(id)) return FALSE;
    if (!app_window_closing(id)) return TRUE;
    destroy_window(id);
    return FALSE;  // the toolkit destroys the window
  });
}

gboolean on_menu_use(GtkWidget*, GdkEvent*, gpointer data) {
  guarded_callback("the menus' state", [&] {
    if (XamlWindow* window = find_window(GPOINTER_TO_INT(data))) sync_menu_state(*window);
  });
  // FALSE lets the event go on to the menu bar, which then opens with the state just refreshed.
  return FALSE;
}

void on_canvas_size(GtkWidget*, GdkRectangle*, gpointer data) {
  guarded_callback("the canvas's size", [&] { queue_render(find_window(GPOINTER_TO_INT(data))); });
}

void on_canvas_scale(GObject*, GParamSpec*, gpointer data) {
  guarded_callback("the canvas's scale", [&] {
    XamlWindow* window = find_window(GPOINTER_TO_INT(data));
    if (!window) return;
    if (window->icons_set) load_title_bar_icon(*window);  // else it comes with the others
    queue_render(window);
  });
}

// WREN_DEV_FIRST_FRAME_EXIT=1: the start-up benchmark's end, once the first frame is painted.
void report_first_frame() {
  static const bool wanted = [] {
    const char* value = std::getenv("WREN_DEV_FIRST_FRAME_EXIT");
    return value && std::string(value) == "1";
  }();
  static bool reported = false;
  if (!wanted || reported) return;
  reported = true;
  std::fputs("first frame\n", stdout);
  std::fflush(stdout);
  // Quitting waits for an idle, so the draw that reported the frame can finish first.
  g_idle_add(
      [](gpointer) -> gboolean {
        quit_app();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// Paints the finished bitmap and starts the icons' decoding only after that, keeping it out of the
// way of the first frame. Without a bitmap nothing is painted or reported.
gboolean on_cpu_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  XamlWindow* window = find_window(GPOINTER_TO_INT(data));
  if (!window || !window->cpu_bitmap) return FALSE;
  cairo_set_source_surface(cr, window->cpu_bitmap, 0, 0);
  cairo_paint(cr);
  report_first_frame();
  wren::app_first_frame();
  // A decoding under way gives this window its icons too when it ends.
  if (!window->icons_set && !prefetched_icons().valid()) prefetch_app_icons();
  return FALSE;
}

// Fills the window from the layout, then themes it, then connects the signals. It throws
// CreationError for unreadable markup or a missing required element, and create_window cleans up
// the half-built window.
void build(XamlWindow& window, const std::string& note_id, const std::string& layout) {
  const int id = window.id;
  // Placed while still empty: placing measures the window's content, which is the whole layout
  // once built, and is measured again when it shows.
  place_window(window, !note_id.empty());
  GtkBuilder* builder = gtk_builder_new();
  GError* error = nullptr;
  if (!gtk_builder_add_from_string(builder, layout.data(), layout.size(), &error)) {
    const std::string text = error ? error->message : "the layout could not be read";
    g_clear_error(&error);
    g_object_unref(builder);
    throw CreationError{text};
  }
  try {
    GtkWidget* root = required(element(builder, "Root", GTK_TYPE_GRID, "GtkGrid"), "Root");
    window.root = GTK_WIDGET(g_object_ref(root));  // outlives the builder
    window.title_bar_root = element(builder, "TitleBarRoot", GTK_TYPE_HEADER_BAR, "GtkHeaderBar");
    window.menu_bar =
        required(element(builder, "Menus", GTK_TYPE_MENU_BAR, "GtkMenuBar"), "Menus");
    window.app_icon = element(builder, "AppIcon", GTK_TYPE_IMAGE, "GtkImage");
    window.window_title = element(builder, "WindowTitle", GTK_TYPE_LABEL, "GtkLabel");
    GtkWidget* host = required(
        element(builder, "CanvasHost", GTK_TYPE_EVENT_BOX, "GtkEventBox"), "CanvasHost");
    window.swap_chain_panel = required(
        element(builder, "Canvas", GTK_TYPE_DRAWING_AREA, "GtkDrawingArea"), "Canvas");
    window.canvas_message = element(builder, "CanvasMessage", GTK_TYPE_LABEL, "GtkLabel");
    window.cpu_image = element(builder, "CpuCanvas", GTK_TYPE_DRAWING_AREA, "GtkDrawingArea");
    // The widget this returns is kept as the canvas host, and canvas_overlay ends its walk at it.
    window.canvas_host = adopt_canvas_host(id, root, host);
    gtk_container_add(GTK_CONTAINER(window.window), root);
    // The title bar has to be set before the window is realised, so this must stay ahead of the
    // showing in create_window.
    if (window.title_bar_root) gtk_window_set_titlebar(window.window, window.title_bar_root);
  } catch (...) {
    g_object_unref(builder);
    throw;
  }
  g_object_unref(builder);

  // The id travels inside the pointer value itself, so there is nothing to free and nothing that
  // can dangle.
  gpointer data = GINT_TO_POINTER(id);
  apply_window_theme(window);
  build_menu_bar(window);
  // Pointer, focus and keyboard are the ways to reach the menus; each refreshes their state before
  // a menu can open.
  for (const char* signal : {"enter-notify-event", "focus-in-event", "key-press-event"}) {
    g_signal_connect(window.menu_bar, signal, G_CALLBACK(on_menu_use), data);
  }
  g_signal_connect(window.swap_chain_panel, "size-allocate", G_CALLBACK(on_canvas_size), data);
  g_signal_connect(window.swap_chain_panel, "notify::scale-factor", G_CALLBACK(on_canvas_scale),
                   data);
  if (window.cpu_image) g_signal_connect(window.cpu_image, "draw", G_CALLBACK(on_cpu_draw), data);
  wire_window_keys(window.window);
  wire_input(window);
  wire_window_signals(window);
  track_window_origin(window);
  track_window_state(window.window);
  g_signal_connect(window.window, "delete-event", G_CALLBACK(on_delete), data);
}

// False when the file cannot be opened or reading it fails. An empty file passes here and is
// turned down by build.
bool read_layout(std::string* text) {
  const std::string path =
      layout_override.empty() ? exe_directory() + "/Shell.ui" : layout_override;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int create_window(const std::string& note_id) {
  install_web_overlay_lookup();
  const int id = next_window_id++;
  auto& registry = window_registry();
  registry.erase(id);
  // The map holds a pointer, so the reference below stays valid while other windows come and go,
  // until this entry is erased.
  registry[id] = std::make_unique<XamlWindow>();
  XamlWindow& window = *registry[id];
  window.id = id;

  // The widget is copied out first because erasing the entry frees `window`. Erasing before
  // destroying means that signals sent during the destruction no longer find the window.
  auto fail = [&](const std::string& line) {
    winui_log(line);
    GtkWindow* widget = window.window;
    registry.erase(id);
    if (widget) gtk_widget_destroy(GTK_WIDGET(widget));
    return 0;
  };
  std::string layout;
  window.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  window.hwnd = window.window;
  gtk_window_set_title(window.window, "Wrenfolio");
  // A sheet's grab then holds only this window.
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, window.window);
  // The window keeps the group alive from here on.
  g_object_unref(group);
  if (!read_layout(&layout)) return fail("Shell.ui missing next to wrenfolio");
  try {
    build(window, note_id, layout);
  } catch (const CreationError& error) {
    return fail("window creation failed: " + error.text);
  }

  app_window_created(id, note_id);
  // Looked up again because the app's callback may have closed the window; `window` must not be
  // used past this point.
  XamlWindow* created = find_window(id);
  if (!created) return 0;
  // Showing comes before presenting: present_window needs the surface, which exists only once the
  // window is realised.
  gtk_widget_show_all(GTK_WIDGET(created->window));
  present_window(created->window);
  if (created->canvas_host) gtk_widget_grab_focus(created->canvas_host);
  sync_menu_state(*created);
  queue_render(created);
  return id;
}

void present_window(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface && GDK_IS_X11_WINDOW(surface)) {
    // A real server time is passed because a window manager may refuse the focus to a request that
    // carries none. The check above is made at run time, since the same program can run on another
    // display system.
    gtk_window_present_with_time(window, gdk_x11_get_server_time(surface));
    return;
  }
#endif
  gtk_window_present(window);
}

// On a 1920x1080 area at the origin, a main window gets 85 percent, 1632x918, capped to 1440x918
// and centred at 240,81. A note window with n = 7 is 1100x700 at 432,212: centred at 410,190, then
// moved by 22.
GdkRectangle window_placement(const GdkRectangle& area, bool for_note, int n) {
  GdkRectangle r{};
  if (for_note) {
    r.width = std::min(1100, area.width);
    r.height = std::min(700, area.height);
    // Six steps from 0 to 110 pixels, after which the cascade starts over at the centre.
    const int offset = (n % 6) * 22;
    r.x = area.x + (area.width - r.width) / 2 + offset;
    r.y = area.y + (area.height - r.height) / 2 + offset;
    return r;
  }
  // The area's own width is applied last, so it wins over the minimum: in an area 900 wide, 85
  // percent is 765, raised to 998 and then cut to 900.
  r.width = std::min(std::max(std::min(area.width * 85 / 100, 1440), 998), area.width);
  r.height = std::min(std::max(std::min(area.height * 85 / 100, 960), 700), area.height);
  r.x = area.x + (area.width - r.width) / 2;
  r.y = area.y + (area.height - r.height) / 2;
  return r;
}

void place_window(XamlWindow& window, bool for_note) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !window.window) return;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Some display systems name no primary monitor; the first one serves then.
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // The counter moves only for a note window that has reached a usable monitor, so failed attempts
  // leave no gap in the cascade.
  const GdkRectangle r = window_placement(area, for_note, for_note ? note_windows++ : 0);
  gtk_window_move(window.window, r.x, r.y);
  gtk_window_resize(window.window, r.width, r.height);
}

// Can be called again after a theme change: the provider is added to the screen once, and later
// calls only replace its rules. Needs `root`, so build calls it after the layout is in place.
void apply_window_theme(XamlWindow& window) {
  if (!window.window || !window.root) return;
  // Text takes its colour from the same theme as the ground it stands on: the menu bar's
  // labels inherit it, and the title bar, which the toolkit's theme would otherwise paint in
  // its own colours (a dark theme's bar under our light text), is painted in ours. The rules
  // sit on the screen, as the title bar's buttons are the toolkit's own widgets.
  static const bool added = [] {
    if (GdkScreen* screen = gdk_screen_get_default())
      gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(window_css()),
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return true;
  }();
  (void)added;
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window.window)),
                              "wren-window");
  const bool dark = is_dark_theme();
  const char* ground = dark ? "#202020" : "#F3F3F3";
  const char* text = dark ? "#FFFFFF" : "#1A1A1A";
  std::string css;
  // In high contrast the rules stay empty, and loading them still matters: it removes our earlier
  // colours so that the toolkit's theme shows.
  if (!is_high_contrast()) {
    css = std::string("window.wren-window { background-color: ") + ground + "; color: " + text +
          "; }\n"
          "window.wren-window headerbar.titlebar, window.wren-window headerbar.titlebar:backdrop {"
          " background-image: none; background-color: " + ground + "; color: " + text +
          "; box-shadow: none; }\n"
          "window.wren-window headerbar.titlebar label,"
          " window.wren-window headerbar.titlebar button.titlebutton { color: " + text + "; }\n";
  }
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(window_css(), css.c_str(), -1, &error)) {
    g_clear_error(&error);
    winui_log("theme: could not apply the appearance to the window");
  }
}

void load_title_bar_icon(XamlWindow& window) {
  if (!window.window) return;
  const int dpi = window_dpi(window.window);
  // 16 pixels at 96 dpi, rounded to the nearest: 96 dpi gives 16, and 144 dpi gives (2304 + 48) /
  // 96 = 24.
  const int px = (16 * dpi + 48) / 96;
  if (px == window.icon_px) return;
  // Stored before the decoding, so a failure is logged once and not repeated until the pixel size
  // changes.
  window.icon_px = px;
  if (window.app_icon) {
    const int factor = gtk_widget_get_scale_factor(window.app_icon);
    // The picture has device pixels and the surface carries the same factor: at factor 2, 32
    // pixels are drawn as 16 units, sharp rather than enlarged.
    GdkPixbuf* pixbuf = icon_pixbuf(16 * factor);
    if (pixbuf) {
      cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(
          pixbuf, factor, gtk_widget_get_window(window.app_icon));
      gtk_image_set_from_surface(GTK_IMAGE(window.app_icon), surface);
      cairo_surface_destroy(surface);
      g_object_unref(pixbuf);
    } else {
      winui_log("title bar icon: the program icon could not be decoded");
    }
  }
}

void prefetch_app_icons() {
  // The future stays valid until drop_prefetched_icons, so calls made while a decoding runs start
  // no second one.
  if (prefetched_icons().valid()) return;
  prefetched_icons() = std::async(std::launch::async, [path = icon_path()] {
                         core::run_thread_start_hook();
                         IconSet icons;
                         for (int size : kWindowIconSizes) icons[size] = decode_icon(path, size);
                         // Its reading of the set waits at most for this return.
                         g_idle_add(give_decoded_icons, nullptr);
                         return icons;
                       }).share();
}

// The caller owns the surface. Null when the icon cannot be decoded, is not exactly `size` on both
// sides or has no surface to go to.
cairo_surface_t* app_icon_bitmap(int size) {
  size = std::clamp(size, 16, 256);
  GdkPixbuf* loaded = icon_pixbuf(size);
  if (!loaded) return nullptr;
  // The loop below steps four bytes per pixel, so a picture without alpha gets an opaque channel
  // first. Both branches leave a reference of our own, which is why `loaded` can be released.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_has_alpha(loaded) ? g_object_ref(loaded)
                                                       : gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  if (!pixbuf || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      gdk_pixbuf_get_width(pixbuf) != size || gdk_pixbuf_get_height(pixbuf) != size) {
    if (pixbuf) g_object_unref(pixbuf);
    cairo_surface_destroy(surface);
    return nullptr;
  }
  // Cairo must finish its pending drawing before the pixels are written directly, and be told
  // afterwards that they changed.
  cairo_surface_flush(surface);
  const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
  const int source_stride = gdk_pixbuf_get_rowstride(pixbuf);
  unsigned char* target = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < size; ++y) {
    // Rows may be padded, and differently in the two images, so each is stepped by its own stride.
    const guchar* in = source + y * source_stride;
    auto* out = reinterpret_cast<std::uint32_t*>(target + y * stride);
    for (int x = 0; x < size; ++x, in += 4) {
      const unsigned a = in[3];
      // Cairo expects colours already multiplied by alpha. With c = 200 and a = 128 this is 25727
      // / 255 = 100; alpha 255 leaves the colour as it is and alpha 0 gives 0.
      auto premultiply = [a](unsigned c) { return (c * a + 127) / 255; };
      // The source holds red, green, blue and alpha as bytes, the target one 32-bit number in the
      // machine's byte order, so the channels are shifted into place and not copied.
      out[x] = (a << 24) | (premultiply(in[0]) << 16) | (premultiply(in[1]) << 8) |
               premultiply(in[2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  g_object_unref(pixbuf);
  return surface;
}

// "/opt/app/run" gives "/opt/app". A program directly under the root gives an empty string, to
// which callers add "/..." and still get a valid path.
std::string exe_directory() {
  const std::string path = mcp::exe_path_utf8();
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

namespace shell_testing {
// Read at each window's creation, so it affects only windows made afterwards; an empty path
// returns to the program's own layout.
void set_layout_file(const std::string& path) { layout_override = path; }
}  // namespace shell_testing

}  // namespace wrenshell
