// The shell's windows in this process on a virtual display, with the real main view on the
// sample notes: creation from layouts, the first frame's pixels, the canvas message, the
// software fall-back of a failed graphics card, renders, clicks, the wheel and file drops.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_core.hpp"
#include "app/app_window.hpp"
#include "app/core_hooks.hpp"
#include "canvas/canvas_engine.hpp"
#include "canvas/chrome.hpp"
#include "canvas/d3d12_canvas.hpp"
#include "canvas/sim_device.hpp"
#include "core/dialect/drawing_state.hpp"
#include "core/dialect/parse.hpp"
#include "core/dialect/plain_text.hpp"
#include "core/exp/export_note.hpp"
#include "core/exp/package_source.hpp"
#include "core/store/note_store.hpp"
#include "core/store/note_zip.hpp"
#include "editor/speech_spelling.hpp"
#include "export/desktop.hpp"
#include "export/share_folder.hpp"
#include "foundation/file_manager.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "foundation/theme.hpp"
#include "mainview/main_view.hpp"
#include "mainview/menu_commands.hpp"
#include "mainview/popup_menu.hpp"
#include "mainview/sketch_window.hpp"
#include "notes/notes_service.hpp"
#include "notes/store_steps.hpp"
#include "shell/base/window_frame.hpp"
#include "shell/canvas_host.hpp"
#include "shell/forms/sheet.hpp"
#include "shell/input_method.hpp"
#include "shell/key_routing.hpp"
#include "shell/menu_bar.hpp"
#include "shell/web_overlay.hpp"
#include "shell/window_create.hpp"
#include "shell/window_input.hpp"
#include "shell/window_registry.hpp"
#include "shell/window_render.hpp"
#include "shell/winui_ops.hpp"
#include "support/child_process.hpp"
#include "support/data_folder.hpp"
#include "support/main_loop.hpp"
#include "support/web_processes.hpp"
#include "support/notes_fixture.hpp"
#include "support/session_bus.hpp"
#include "support/temp_folder.hpp"
#include "support/window_ping.hpp"
#include "tamble/list_painting.hpp"
#include "tamble/sidebar.hpp"
#include "web/host.hpp"
#include "web/resources.hpp"
#include "web/webkit_backend.hpp"

// X11 last: its macros (Status, None) clash with names above.
#include <gdk/gdkx.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace wrenshell;
using wren::testing::ChildProcess;
using wren::testing::loop_for;
using wren::testing::loop_until;

const std::string kData = WREN_SHELL_TEST_DATA;

// One session for the whole program: the core on the real shell, the notes on a private
// folder with the shipped samples, a light desktop.
class Session : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // Without a session bus every web view the program makes would wait for the autolauncher.
    ASSERT_TRUE(wren::testing::ensure_session_bus(bus));
    // The toolkit's own input method: dead keys and code entry, nothing outside the process.
    ::setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    data = std::make_unique<wren::testing::ScopedDataFolder>();
    // Temporary copies and note files go below the data folder, never into the user's home.
    ::setenv("XDG_CACHE_HOME", (data->path() / "cache").c_str(), 1);
    wren::theme_testing::reset(std::make_unique<wren::testing::FakeDesktop>(&dark));
    wren::notes::notes_testing::set_samples_folder(wren::to_utf16(WREN_SHIPPED_SAMPLES));
    wren::app_internal::set_open_arguments(
        [](const std::vector<std::u16string>& paths) { opened.push_back(paths); });
    wren::app_init(&winui_ops());
    register_ime_observer();
    install_key_hook();
  }
  void TearDown() override {
    remove_key_hook();
    for (int id : wren::window_ids()) winui_ops().close_window(id);
    wren::app_shutdown();
    wren::theme_testing::reset(nullptr);
    data.reset();
  }
  static inline bool dark = false;
  static inline std::vector<std::vector<std::u16string>> opened;
  std::unique_ptr<wren::testing::ScopedDataFolder> data;
  ChildProcess bus;
};

// Paints of each window's software canvas, counted after the shell's own handler.
std::map<int, int>& paints() {
  static std::map<int, int> counts;
  return counts;
}

gboolean count_paint(GtkWidget*, cairo_t*, gpointer data) {
  ++paints()[GPOINTER_TO_INT(data)];
  return FALSE;
}

int open_window(const std::string& layout = {}) {
  shell_testing::set_layout_file(layout);
  const int id = create_window({});
  shell_testing::set_layout_file({});
  if (XamlWindow* window = find_window(id); window && window->cpu_image) {
    g_signal_connect_after(window->cpu_image, "draw", G_CALLBACK(count_paint),
                           GINT_TO_POINTER(id));
  }
  return id;
}

int scale() { return gdk_window_get_scale_factor(gdk_get_default_root_window()); }

// Waits for the next paint of the window's software canvas and for the server to show it.
bool painted_after(int id, int before) {
  const bool done = loop_until([&] { return paints()[id] > before; });
  gdk_display_sync(gdk_display_get_default());
  return done;
}

// A render of the window, painted.
bool render(int id) {
  const int before = paints()[id];
  queue_render(find_window(id));
  return painted_after(id, before);
}

// The canvas host's pixels as 0xAARRGGBB, device pixels.
struct Shot {
  GdkPixbuf* pixbuf = nullptr;
  ~Shot() {
    if (pixbuf) g_object_unref(pixbuf);
  }
  int width() const { return gdk_pixbuf_get_width(pixbuf); }
  int height() const { return gdk_pixbuf_get_height(pixbuf); }
  std::uint32_t px(int x, int y) const {
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                      x * gdk_pixbuf_get_n_channels(pixbuf);
    return 0xFF000000u | (p[0] << 16) | (p[1] << 8) | p[2];
  }
  // At a point in DIPs.
  std::uint32_t at(double x, double y) const { return px(int(x * scale()), int(y * scale())); }
  void save(const std::string& name) const {
    gdk_pixbuf_save(pixbuf, (std::string(WREN_PNG_FOLDER "/") + name + ".png").c_str(), "png",
                    nullptr, nullptr);
  }
};

std::unique_ptr<Shot> shoot(int id) {
  XamlWindow* window = find_window(id);
  auto shot = std::make_unique<Shot>();
  if (!window) return shot;
  GtkAllocation a;
  gtk_widget_get_allocation(window->canvas_host, &a);
  // Pixels of the screen, device-sized.
  GdkWindow* surface = gtk_widget_get_window(window->canvas_host);
  shot->pixbuf = gdk_pixbuf_get_from_window(surface, 0, 0, a.width, a.height);
  return shot;
}

std::uint32_t argb(const wren::anim::Values& rgba) {
  return wren::tamble::to_argb(rgba, 1) | 0xFF000000u;
}

// Runs xdotool with `args` and waits for it.
void xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess tool;
  ASSERT_TRUE(tool.start(argv));
  std::string out, err;
  tool.communicate("", out, err);
  tool.wait();
}

std::string xid(int id) {
  return std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(find_window(id)->window))));
}

// The first window opens the notes; every test after it reuses the windows it needs.
int main_id = 0;

wren::MainView* view_of(int id) { return wren::window_view(id); }

bool notes_listed(int id) {
  wren::MainView* view = view_of(id);
  return view && view->list.items().size() == 6 && !view->needs_frames();
}

TEST(ShellWindows, IdsCountFailedCreationsAndLayoutsAreChecked) {
  // A missing layout and a wrong element type each fail and still take their id.
  EXPECT_EQ(open_window(kData + "/missing.ui"), 0);
  EXPECT_EQ(open_window(kData + "/wrong_type.ui"), 0);
  EXPECT_EQ(open_window(kData + "/broken.ui"), 0);
  EXPECT_TRUE(window_registry().empty());
  EXPECT_TRUE(wren::window_ids().empty());

  // Only the required elements: a working window whose host was adopted in its place.
  const int bare = open_window(kData + "/no_optional.ui");
  EXPECT_EQ(bare, 4);
  XamlWindow* window = find_window(bare);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(canvas_host_window(window->canvas_host), bare);
  EXPECT_TRUE(gtk_widget_get_can_focus(window->canvas_host));
  EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(window->canvas_host),
                                          "wren-host"));
  int top = -1;
  gtk_container_child_get(GTK_CONTAINER(window->root), window->canvas_host, "top-attach", &top,
                          nullptr);
  EXPECT_EQ(top, 2);
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window->canvas_host)), window->swap_chain_panel);
  // No software canvas to show frames and no graphics card: the window has no canvas.
  ASSERT_TRUE(loop_until([&] { return find_window(bare)->canvas_tried; }));
  EXPECT_EQ(find_window(bare)->canvas, nullptr);
  EXPECT_NE(wren::canvas_message(bare), u"");

  // A host inside a box is used as it is, and works.
  const int nested = open_window(kData + "/nested_host.ui");
  EXPECT_EQ(nested, 5);
  XamlWindow* second = find_window(nested);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(WREN_IS_CANVAS_HOST(second->canvas_host));
  EXPECT_STREQ(gtk_buildable_get_name(GTK_BUILDABLE(second->canvas_host)), "CanvasHost");
  EXPECT_TRUE(render(nested));

  winui_ops().close_window(bare);
  winui_ops().close_window(nested);
  EXPECT_TRUE(window_registry().empty());
}

TEST(ShellWindows, FirstFrameShowsTheSampleNotes) {
  main_id = open_window();
  ASSERT_GT(main_id, 0);
  wren::app_handle_command_line(main_id);
  XamlWindow* window = find_window(main_id);
  int width = 0, height = 0;
  gtk_window_get_size(window->window, &width, &height);
  // 85 % of the work area, raised to the minimum and cut to the screen.
  if (scale() == 1) {
    EXPECT_EQ(width, 1088);
    EXPECT_EQ(height, 870);
  } else {
    EXPECT_EQ(width, 1088);
    EXPECT_EQ(height, 700);
  }
  EXPECT_EQ(wren::main_window(), main_id);
  EXPECT_EQ(wren::active_window(), main_id);
  EXPECT_EQ(gtk_window_get_title(window->window), std::string("Wrenfolio"));
  ASSERT_TRUE(loop_until([] { return wren::notes::status() == wren::notes::status_open; }));
  ASSERT_TRUE(render(main_id));
  auto shot = shoot(main_id);
  ASSERT_NE(shot->pixbuf, nullptr);
  shot->save(scale() == 1 ? "window_first_frame" : "window_first_frame_scale2");
  wren::MainView* view = view_of(main_id);
  EXPECT_EQ(view->engine, wrenwin::canvas_engine_label(find_window(main_id)->canvas.get()));
  // The frame fills the host at the device's resolution.
  GtkAllocation a;
  gtk_widget_get_allocation(window->canvas_host, &a);
  EXPECT_EQ(shot->width(), a.width * scale());
  EXPECT_EQ(cairo_image_surface_get_width(window->cpu_bitmap), a.width * scale());
  EXPECT_EQ(shot->at(100, a.height - 100), argb(wren::tamble::sidebar_palette(false)[0]));
  EXPECT_EQ(shot->at(view->detail_left() + 200, a.height - 60), 0xFFFFFFFFu);
}

// WCAG relative luminance of 0xRRGGBB.
double luminance(std::uint32_t rgb) {
  auto channel = [](std::uint32_t v) {
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) +
         0.0722 * channel(rgb & 0xFF);
}

double contrast(std::uint32_t a, std::uint32_t b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Run again under dark and high-contrast toolkit themes (GTK_THEME): the labels' ink against
// the bar's ground, read from the screen.
TEST(ShellWindows, TheMenuBarsLabelsStandOutFromItsGround) {
  if (main_id == 0) {
    main_id = open_window();
    ASSERT_GT(main_id, 0);
    wren::app_handle_command_line(main_id);
  }
  XamlWindow* window = find_window(main_id);
  ASSERT_TRUE(window && window->menu_bar);
  ASSERT_TRUE(loop_until([&] { return gtk_widget_get_mapped(window->menu_bar); }));
  ASSERT_TRUE(render(main_id));
  GtkAllocation a;
  gtk_widget_get_allocation(window->menu_bar, &a);
  ASSERT_GT(a.width, 100);
  // The bar's labels: its first 400 pixels, once the server shows more than one colour there.
  Shot shot;
  std::map<std::uint32_t, int> counts;
  ASSERT_TRUE(loop_until([&] {
    gdk_display_sync(gdk_display_get_default());
    if (shot.pixbuf) g_object_unref(shot.pixbuf);
    // A bar with a window of its own starts at that window's corner.
    const bool own = gtk_widget_get_has_window(window->menu_bar);
    shot.pixbuf = gdk_pixbuf_get_from_window(gtk_widget_get_window(window->menu_bar), own ? 0 : a.x,
                                             own ? 0 : a.y, std::min(a.width, 400), a.height);
    counts.clear();
    for (int y = 0; shot.pixbuf && y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) ++counts[shot.px(x, y) & 0xFFFFFF];
    return counts.size() > 2;
  })) << counts.size()
      << " colours in " << a.width << " x " << a.height;
  const char* theme = std::getenv("GTK_THEME");
  shot.save(std::string("menu_bar_") + (theme ? theme : "default"));
  const auto ground =
      std::max_element(counts.begin(), counts.end(), [](const auto& l, const auto& r) {
        return l.second < r.second;
      })->first;
  double best = 1;
  for (const auto& [color, n] : counts) best = std::max(best, contrast(color, ground));
  EXPECT_GE(best, 4.5) << "ground " << std::hex << ground;
}

// Needs the view's own list refresh and input handling: enable it once they are in.
TEST(ShellWindows, TheListShowsTheSampleNotes) {
  ASSERT_GT(main_id, 0);
  ASSERT_TRUE(loop_until([] { return notes_listed(main_id); }))
      << view_of(main_id)->list.items().size() << " rows";
  ASSERT_TRUE(render(main_id));
  auto shot = shoot(main_id);
  shot->save(scale() == 1 ? "window_sample_notes" : "window_sample_notes_scale2");
  wren::MainView* view = view_of(main_id);
  // Text in the rows of the list: dark pixels between the list's edges below its header.
  int dark = 0;
  for (double y = 60; y < 400; y += 0.5) {
    for (double x = view->list_left() + 12; x < view->list_right() - 12; x += 0.5) {
      if ((shot->at(x, y) & 0xFF) < 0x60) ++dark;
    }
  }
  EXPECT_GT(dark, 200);

  // A click on the second row shows its note: the detail pane changes.
  const std::string second = view->list.items()[1].id;
  ASSERT_NE(view->list.selected_ids(), std::vector<std::string>{second});
  const int row_y = 52 + 100 + 50;
  const int before_paints = paints()[main_id];
  double ox = 0, oy = 0, s = 1;
  ASSERT_TRUE(canvas_screen_origin(main_id, &ox, &oy, &s));
  xdotool({"mousemove", std::to_string(int(ox + (view->list_left() + 60) * s)),
           std::to_string(int(oy + row_y * s)), "click", "1"});
  ASSERT_TRUE(loop_until([&] { return view->list.selected_ids() == std::vector<std::string>{second}; }));
  // The note arrives from the store's worker after the click.
  ASSERT_TRUE(loop_until([&] {
    const wren::MainView::EditorSlot* slot = view->shown_slot();
    return slot && slot->note_id == second && !view->needs_frames();
  }));
  ASSERT_TRUE(painted_after(main_id, before_paints));
  ASSERT_TRUE(render(main_id));
  auto after = shoot(main_id);
  after->save("window_row_clicked");
  int changed = 0;
  for (double y = 20; y < 300; y += 2)
    for (double x = view->detail_left() + 20; x < view->detail_left() + 400; x += 2)
      if (after->at(x, y) != shot->at(x, y)) ++changed;
  EXPECT_GT(changed, 50);

}

// The canvas's place on the screen, kept from the window's configure events, follows a move.
TEST(ShellWindows, TheCanvasOriginFollowsAMovedWindow) {
  ASSERT_GT(main_id, 0);
  XamlWindow* window = find_window(main_id);
  ASSERT_TRUE(window);
  const auto asked = [&](double* x, double* y) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window->window)), &ox, &oy);
    double left = 0, top = 0;
    canvas_offset(*window, &left, &top);
    *x = ox * scale() + left;
    *y = oy * scale() + top;
  };
  int wx = 0, wy = 0;
  gtk_window_get_position(window->window, &wx, &wy);
  for (const auto& [dx, dy] : {std::pair{37, 23}, std::pair{0, 0}}) {
    double before_x = 0, before_y = 0, s = 1;
    ASSERT_TRUE(canvas_screen_origin(main_id, &before_x, &before_y, &s));
    gtk_window_move(window->window, wx + dx, wy + dy);
    double x = 0, y = 0, ex = 0, ey = 0;
    EXPECT_TRUE(loop_until([&] {
      canvas_screen_origin(main_id, &x, &y, &s);
      asked(&ex, &ey);
      return x == ex && y == ey && (x != before_x || y != before_y);
    })) << x << "," << y << " against " << ex << "," << ey;
  }
}

// A page of the view's web host shows over the canvas, inside its rectangle, and goes again.
TEST(ShellWindows, TheCanvasOverlayShowsTheViewsWebPages) {
  ASSERT_GT(main_id, 0);
  wren::web::set_resource_folder(WREN_PROGRAM_FOLDER);
  wren::web::ensure_runtime({});
  ASSERT_TRUE(loop_until([] { return wren::web::runtime_status() >= 2; }));
  ASSERT_EQ(wren::web::runtime_status(), 2) << wren::core::narrow(wren::web::runtime_message());
  wren::NativeWindow handle = nullptr;
  double cx = 0, cy = 0;
  ASSERT_TRUE(winui_ops().canvas_origin(main_id, &handle, &cx, &cy));
  ASSERT_NE(canvas_overlay(handle), nullptr);
  // The screen compared against must be the last one without the page: run first, the test
  // would otherwise shoot the sidebar before the notes' rows and counts fill it.
  ASSERT_TRUE(loop_until([] { return notes_listed(main_id); }));
  ASSERT_TRUE(loop_until([] { return !view_of(main_id)->needs_frames(); }));
  ASSERT_TRUE(render(main_id));
  auto before = shoot(main_id);

  // Over the sidebar, which has no white.
  const int x0 = 10, y0 = 300, x1 = 190, y1 = 400;
  const wren::web::Rect rect{int(cx) + x0, int(cy) + y0, int(cx) + x1, int(cy) + y1};
  const wren::web::Rect visible{int(cx), int(cy), int(cx) + before->width(),
                                int(cy) + before->height()};
  const auto table =
      wren::core::dialect::parse(u"| Header | Other |\n| --- | --- |\n| cell | 2 |")[0];
  // The page is placed by hand here: the view's own per-frame sync would take it away again.
  view_of(main_id)->offscreen = true;
  wren::web::Host* host = view_of(main_id)->web_host();
  host->sync(handle, {{"table-shown", wren::web::PageKind::table, &table, rect}}, visible, false,
             wren::core::NoteColor::named("yellow"), false);
  // The page's white and its text's ink.
  auto page_pixels = [&](const Shot& shot, int* ink) {
    int white = 0;
    *ink = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        if (shot.px(x, y) == 0xFFFFFFFFu) ++white;
        if ((shot.px(x, y) & 0xFF) < 0x60) ++*ink;
      }
    return white;
  };
  auto unchanged = [&](const Shot& shot) {
    for (int y = y0 - 4; y < y1 + 4; ++y)
      for (int x = x0 - 4; x < x1 + 4; ++x)
        if (shot.px(x, y) != before->px(x, y)) return false;
    return true;
  };
  int ink = 0;
  ASSERT_EQ(page_pixels(*before, &ink), 0);
  // Reads the screen every 50 ms until `seen` holds for it (and from then on answers true).
  std::unique_ptr<Shot> shown;
  auto wait_for_screen = [&](const std::function<bool(const Shot&)>& seen) {
    bool met = false;
    auto last = std::chrono::steady_clock::time_point();
    return loop_until([&] {
      if (met || std::chrono::steady_clock::now() - last < 50ms) return met;
      last = std::chrono::steady_clock::now();
      gdk_display_sync(gdk_display_get_default());
      shown = shoot(main_id);
      return met = seen(*shown);
    });
  };
  const bool painted = wait_for_screen([&](const Shot& shot) {
    return page_pixels(shot, &ink) > (x1 - x0) * (y1 - y0) / 3 && ink > 30;
  });
  if (shown) shown->save("window_web_page");
  ASSERT_TRUE(painted) << ink << " dark pixels";
  // Nothing of the page outside its rectangle.
  for (int x = x0 - 4; x < x1 + 4; ++x) {
    EXPECT_EQ(shown->px(x, y0 - 2), before->px(x, y0 - 2)) << x;
    EXPECT_EQ(shown->px(x, y1 + 1), before->px(x, y1 + 1)) << x;
  }
  for (int y = y0; y < y1; ++y) {
    EXPECT_EQ(shown->px(x0 - 2, y), before->px(x0 - 2, y)) << y;
    EXPECT_EQ(shown->px(x1 + 1, y), before->px(x1 + 1, y)) << y;
  }

  host->hide_all();
  const bool gone = wait_for_screen(unchanged);
  shown->save("window_web_page_hidden");
  EXPECT_TRUE(gone);
  view_of(main_id)->offscreen = false;
}

TEST(ShellWindows, TheProgramIconIsPremultipliedAtAClampedSize) {
  for (const auto& [asked, size] : {std::pair{8, 16}, std::pair{48, 48}, std::pair{1000, 256}}) {
    cairo_surface_t* icon = app_icon_bitmap(asked);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(icon), size);
    EXPECT_EQ(cairo_image_surface_get_height(icon), size);
    GdkPixbuf* plain = gdk_pixbuf_new_from_file_at_size(
        (exe_directory() + "/icons/wrenfolio.svg").c_str(), size, size, nullptr);
    ASSERT_NE(plain, nullptr);
    int translucent = 0, mismatches = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const guchar* in = gdk_pixbuf_get_pixels(plain) + y * gdk_pixbuf_get_rowstride(plain) + x * 4;
        const std::uint32_t out = reinterpret_cast<const std::uint32_t*>(
            cairo_image_surface_get_data(icon) + y * cairo_image_surface_get_stride(icon))[x];
        const unsigned a = in[3];
        if (a > 0 && a < 255) ++translucent;
        const std::uint32_t expected = (a << 24) | ((in[0] * a + 127) / 255 << 16) |
                                       ((in[1] * a + 127) / 255 << 8) | ((in[2] * a + 127) / 255);
        if (out != expected) ++mismatches;
      }
    }
    EXPECT_GT(translucent, 0);  // the rounded corners' edges
    EXPECT_EQ(mismatches, 0);
    g_object_unref(plain);
    cairo_surface_destroy(icon);
  }
  // The title-bar icon follows the window's scale.
  ASSERT_GT(main_id, 0);
  EXPECT_EQ(find_window(main_id)->icon_px, 16 * scale());
}

TEST(ShellWindows, TenRequestsGiveOneRender) {
  ASSERT_GT(main_id, 0);
  ASSERT_TRUE(loop_until([] { return !view_of(main_id)->needs_frames(); }));
  ASSERT_TRUE(render(main_id));
  const int before = paints()[main_id];
  for (int i = 0; i < 10; ++i) winui_ops().request_render(main_id);
  ASSERT_TRUE(painted_after(main_id, before));
  loop_for(300ms);
  EXPECT_EQ(paints()[main_id], before + 1);
}

// The bar of notes not saved never keeps the keyboard once its button goes: a Retry that saved
// every note, or a bar that turns to "Saving your notes…", gives the keys back to the note; a
// click on Retry never takes them from it.
TEST(ShellWindows, TheBarGivesTheKeysBackToTheNoteAsItsButtonGoes) {
  ASSERT_GT(main_id, 0);
  XamlWindow* window = find_window(main_id);
  ASSERT_TRUE(window && window->canvas_host);
  for (const bool retried : {true, false}) {
    SCOPED_TRACE(retried ? "Retry saved every note" : "the bar turns to a wait");
    winui_ops().show_bar(main_id, u"“Plan” could not be saved: the disk is full.", u"Retry",
                         [] { winui_ops().hide_bar(main_id); });
    ASSERT_TRUE(loop_until([&] { return gtk_widget_get_mapped(window->bar_button); }));
    EXPECT_FALSE(gtk_widget_get_focus_on_click(window->bar_button));
    gtk_widget_grab_focus(window->bar_button);  // reached with Tab
    ASSERT_EQ(gtk_window_get_focus(window->window), window->bar_button);
    if (retried)
      gtk_button_clicked(GTK_BUTTON(window->bar_button));
    else
      winui_ops().show_bar(main_id, u"Saving your notes…", {}, nullptr);
    EXPECT_EQ(gtk_window_get_focus(window->window), window->canvas_host);
    winui_ops().hide_bar(main_id);
  }
}

TEST(ShellWindows, SoftwareFramesKeepTheirImageWhileTheSizeHolds) {
  ASSERT_GT(main_id, 0);
  auto present = cpu_present_bitmap(main_id);
  std::vector<std::uint32_t> pixels(12 * 10, 0xFF336699u);
  present(pixels.data(), 10, 10, 12 * 4);
  cairo_surface_t* first = find_window(main_id)->cpu_bitmap;
  present(pixels.data(), 10, 10, 12 * 4);
  EXPECT_EQ(find_window(main_id)->cpu_bitmap, first);
  const auto* copied =
      reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(first));
  EXPECT_EQ(copied[9 * (cairo_image_surface_get_stride(first) / 4) + 9], 0xFF336699u);
  present(pixels.data(), 12, 10, 12 * 4);
  EXPECT_EQ(cairo_image_surface_get_width(find_window(main_id)->cpu_bitmap), 12);
  ASSERT_TRUE(render(main_id));  // back to the window's own size
}

TEST(ShellWindows, SoftwareTicksRunWhileTheViewAnimatesAndStopThemselves) {
  ASSERT_GT(main_id, 0);
  ASSERT_TRUE(loop_until([] { return !view_of(main_id)->needs_frames(); }));
  XamlWindow* window = find_window(main_id);
  EXPECT_EQ(window->tick_timer, 0u);
  view_of(main_id)->toggle_sidebar();  // an animated change of the panes
  ASSERT_TRUE(view_of(main_id)->needs_frames());
  update_ticks(window);
  EXPECT_NE(window->tick_timer, 0u);
  EXPECT_EQ(window->vsync_pump, nullptr);  // the software canvas has nothing to wait on
  const int before = paints()[main_id];
  ASSERT_TRUE(loop_until([&] { return find_window(main_id)->tick_timer == 0; }));
  EXPECT_FALSE(view_of(main_id)->needs_frames());
  // Frames of the animation: a loaded machine may reach its end at the first tick, whose
  // paint may come after the timer has stopped.
  EXPECT_TRUE(loop_until([&] { return paints()[main_id] > before; }));
  // Back as it was, and at rest before the next test: the ticks start at the next render.
  view_of(main_id)->toggle_sidebar();
  EXPECT_TRUE(view_of(main_id)->split.enabled);
  ASSERT_TRUE(loop_until([] {
    return !view_of(main_id)->needs_frames() && find_window(main_id)->tick_timer == 0;
  }));
}

struct Press {
  std::string kind;
  wren::CanvasPointer p;
  double notches;
  bool horizontal;
};

TEST(ShellWindows, ClicksCountAsAUserMakesThem) {
  ASSERT_GT(main_id, 0);
  std::vector<Press> seen;
  shell_testing::set_input_trace(
      [&](const char* kind, const wren::CanvasPointer& p, double notches, bool horizontal) {
        if (std::strcmp(kind, "move") != 0) seen.push_back({kind, p, notches, horizontal});
      });
  // A slow machine must not split a series: the time limit is the desktop's setting.
  g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 10000, nullptr);
  // A right click opens the note's menu, whose loop would wait for a choice: dismiss it.
  int popups = 0;
  wren::mainview_testing::script_popup([&popups](const std::vector<wren::MenuItem>&, std::int32_t,
                                                 std::int32_t) {
    ++popups;
    return std::int32_t{0};
  });
  // The view opens the menu after the click, from its queue: a slow build may get there only
  // after the last case, so the script stays until it has (or a while has passed), or the
  // menu's own loop would wait for a choice in a later test.
  struct Unscript {
    const int& popups;
    ~Unscript() {
      loop_until([&] { return popups > 0; }, 5000ms);
      wren::mainview_testing::script_popup({});
    }
  } unscript{popups};
  // On the shown note's first line, a heading in every sample: a click elsewhere in a note
  // may land on a tag, a link or a check box, whose action would change what later tests see.
  wren::MainView* view = view_of(main_id);
  ASSERT_TRUE(loop_until([&] { return view->shown_editor() != nullptr; }));
  double ox = 0, oy = 0, s = 1;
  ASSERT_TRUE(canvas_screen_origin(main_id, &ox, &oy, &s));
  auto click = [&](double x, int button) {
    const std::size_t before = seen.size();
    xdotool({"mousemove", std::to_string(int(ox + (view->detail_left() + x) * s)),
             std::to_string(int(oy + (view->detail_top() + 30) * s)), "click",
             std::to_string(button)});
    return loop_until([&] { return seen.size() >= before + 2; });
  };
  struct Case {
    double x;
    int button, clicks, view_button;
  };
  const Case cases[] = {
      {60, 1, 1, 0}, {60, 1, 2, 0}, {60, 1, 3, 0},
      {160, 1, 1, 0},  // farther than the double-click distance
      {160, 3, 2, 1},  // right after left at the same place
      {160, 2, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << " button " << c.button);
    ASSERT_TRUE(click(c.x, c.button));
    const Press& down = seen[seen.size() - 2];
    EXPECT_EQ(down.kind, "down");
    EXPECT_EQ(down.p.clicks, c.clicks);
    EXPECT_EQ(down.p.button, c.view_button);
    EXPECT_EQ(seen.back().kind, "up");
    EXPECT_EQ(press_state(main_id).button, -1);
  }
  // Positions are canvas pixels; the screen point is kept for popup menus.
  const Press& last = seen[seen.size() - 2];
  EXPECT_NEAR(last.p.screen_x, ox + last.p.x, 1.5);
  EXPECT_NEAR(last.p.screen_y, oy + last.p.y, 1.5);
  EXPECT_NE(g_object_get_data(G_OBJECT(find_window(main_id)->window), "wren-last-press"), nullptr);

  // The wheel: a notch down is -1, away from the user; Shift comes from the event.
  seen.clear();
  xdotool({"mousemove", std::to_string(int(ox + (view->detail_left() + 60) * s)),
           std::to_string(int(oy + (view->detail_top() + 30) * s)), "click", "5"});
  ASSERT_TRUE(loop_until([&] { return !seen.empty(); }));
  loop_for(100ms);
  ASSERT_EQ(seen.size(), 1u);  // one notch, one call
  EXPECT_EQ(seen[0].kind, "wheel");
  EXPECT_EQ(seen[0].notches, -1);
  EXPECT_FALSE(seen[0].horizontal);
  seen.clear();
  xdotool({"keydown", "shift", "click", "4", "keyup", "shift"});
  ASSERT_TRUE(loop_until([&] { return !seen.empty(); }));
  EXPECT_EQ(seen[0].notches, 1);
  EXPECT_TRUE(seen[0].p.shift);
  shell_testing::set_input_trace(nullptr);
  g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 400, nullptr);
}

// The URIs a drag of the test offers.
std::vector<std::string>& offered_uris() {
  static std::vector<std::string> uris;
  return uris;
}

void on_drag_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> uris;
  for (const std::string& uri : offered_uris()) uris.push_back(const_cast<gchar*>(uri.c_str()));
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

// Drags `uris` from a window of the test onto the main window's canvas point (x, y) in DIPs
// with real pointer moves, drops them and answers the drop point the view was given.
void drag_uris(std::vector<std::string> uris, double x, double y, wren::CanvasPointer* point) {
  offered_uris() = std::move(uris);
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source), box);
  gtk_window_set_default_size(GTK_WINDOW(source), 60, 40);
  gtk_window_move(GTK_WINDOW(source), 0, 0);
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_get), nullptr);
  gtk_widget_show_all(source);
  struct Destroy {
    GtkWidget* widget;
    ~Destroy() { gtk_widget_destroy(widget); }
  } destroy{source};
  ASSERT_TRUE(loop_until([&] { return gtk_widget_get_mapped(source); }));
  gdk_display_sync(gdk_display_get_default());

  double ox = 0, oy = 0, s = 1;
  ASSERT_TRUE(canvas_screen_origin(main_id, &ox, &oy, &s));
  // The screen's own pixels, as xdotool moves the pointer.
  const int tx = int(ox + x * s), ty = int(oy + y * s);
  // Step by step, each once the toolkit has seen the one before: events queued before the
  // drag's grab would go to the source window instead.
  GdkDragContext* drag = nullptr;
  g_signal_connect(box, "drag-begin",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer out) {
                     *static_cast<GdkDragContext**>(out) = context;
                   }),
                   &drag);
  xdotool({"mousemove", "20", "20", "mousedown", "1", "mousemove", "30", "30", "mousemove", "50",
           "50"});
  ASSERT_TRUE(loop_until([&] { return drag != nullptr; }));
  xdotool({"mousemove", std::to_string(tx - 10), std::to_string(ty - 10)});
  xdotool({"mousemove", std::to_string(tx), std::to_string(ty)});
  // The window answered the offered file list with a copy.
  ASSERT_TRUE(loop_until(
      [&] { return gdk_drag_context_get_selected_action(drag) == GDK_ACTION_COPY; }));
  bool dropped = false;
  shell_testing::set_input_trace([&](const char* kind, const wren::CanvasPointer& p, double, bool) {
    if (std::strcmp(kind, "drop") != 0) return;
    *point = p;
    dropped = true;
  });
  bool ended = false;
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer flag) {
                     *static_cast<bool*>(flag) = true;
                   }),
                   &ended);
  xdotool({"mouseup", "1"});
  EXPECT_TRUE(loop_until([&] { return dropped; }));
  // The source answers the window's request for the data after the drop: it must outlive that.
  EXPECT_TRUE(loop_until([&] { return ended; }));
  shell_testing::set_input_trace(nullptr);
}

TEST(ShellWindows, DroppedFilesReachTheCoreInOrderAtTheirPoint) {
  ASSERT_GT(main_id, 0);
  Session::opened.clear();
  // Over the note list: the view leaves files dropped outside the note to be opened.
  const double x = int(view_of(main_id)->list_left() + 60);
  double ox = 0, oy = 0, s = 1;
  ASSERT_TRUE(canvas_screen_origin(main_id, &ox, &oy, &s));
  wren::CanvasPointer point;
  drag_uris({"file:///tmp/a%20b.md", "http://example.com/x.md", "file:///tmp/c.md"}, x, 300,
            &point);
  ASSERT_TRUE(loop_until([] { return !Session::opened.empty(); }));
  // Local files only, in order, "%20" decoded; the point in canvas pixels.
  const std::vector<std::u16string> expected{u"/tmp/a b.md", u"/tmp/c.md"};
  EXPECT_EQ(Session::opened[0], expected);
  EXPECT_EQ(point.x, x * s);
  EXPECT_EQ(point.y, 300 * s);
}

TEST(ShellWindows, TheCanvasMessageShowsWhenTheGraphicsCardIsRequired) {
  wrenwin::set_canvas_engine_pref(wrenwin::canvas_engine_d3d12);
  const int id = open_window();
  ASSERT_GT(id, 0);
  ASSERT_TRUE(loop_until([&] { return find_window(id)->canvas_tried; }));
  XamlWindow* window = find_window(id);
  EXPECT_EQ(window->canvas, nullptr);
  ASSERT_TRUE(gtk_widget_get_visible(window->canvas_message));
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(window->canvas_message)),
            wren::to_utf8(wren::canvas_message(id)));
  EXPECT_NE(wren::canvas_message(id), u"");
  loop_for(100ms);
  gdk_display_sync(gdk_display_get_default());
  shoot(id)->save("window_canvas_message");
  wrenwin::set_canvas_engine_pref(wrenwin::canvas_engine_auto);
  // Closed as the window manager's close button does: the core forgets it, the toolkit
  // destroys it.
  GtkWidget* widget = GTK_WIDGET(window->window);
  g_object_ref(widget);
  gtk_window_close(GTK_WINDOW(widget));
  ASSERT_TRUE(loop_until([&] { return find_window(id) == nullptr; }));
  EXPECT_EQ(wren::window_view(id), nullptr);
  EXPECT_TRUE(loop_until([&] { return gtk_widget_in_destruction(widget) || !gtk_widget_get_realized(widget); }));
  g_object_unref(widget);
}

TEST(ShellWindows, AFrameWhoseRecoveryFailedIsRedrawnInSoftware) {
  wrenwin::gpu::SimDevice sim;
  sim.install();
  wrenwin::reset_composite_probe();
  const int id = open_window();
  ASSERT_GT(id, 0);
  ASSERT_TRUE(loop_until([&] { return sim.presents() > 0; }));
  XamlWindow* window = find_window(id);
  ASSERT_NE(window->canvas, nullptr);
  EXPECT_NE(window->swap_chain, nullptr);
  EXPECT_EQ(find_window(id)->cpu_bitmap, nullptr);
  // The graphics card paces the frames of an animation: the pump, not the timer.
  view_of(id)->toggle_sidebar();
  update_ticks(window);
  EXPECT_NE(window->vsync_pump, nullptr);
  EXPECT_EQ(window->tick_timer, 0u);
  const int frames = sim.presents();
  ASSERT_TRUE(loop_until([&] { return !view_of(id)->needs_frames(); }));
  EXPECT_GT(sim.presents(), frames + 2);
  view_of(id)->toggle_sidebar();
  ASSERT_TRUE(loop_until([&] { return !view_of(id)->needs_frames(); }));
  // Lost at a present; the render the loss asks for fails to recreate the device, and that
  // frame is drawn by the software canvas.
  sim.fail_next(wrenwin::gpu::SimDevice::Op::present, wrenwin::gpu::kDeviceReset);
  sim.fail_next(wrenwin::gpu::SimDevice::Op::create_swap_chain, wrenwin::gpu::kOutOfMemory);
  const int before = paints()[id];  // the toolkit's own redraws of the empty image count too
  winui_ops().request_render(id);
  ASSERT_TRUE(loop_until([&] { return find_window(id)->cpu_bitmap != nullptr; }));
  ASSERT_TRUE(painted_after(id, before));
  window = find_window(id);
  EXPECT_EQ(window->swap_chain, nullptr);
  EXPECT_FALSE(window->canvas->recovery_failed());
  EXPECT_EQ(wren::canvas_message(id), u"");
  EXPECT_EQ(wren::window_record(id)->canvas, window->canvas.get());
  auto shot = shoot(id);
  shot->save("window_software_after_loss");
  // Below the rows at the left edge: the sidebar's colour in its wide and its narrow form (the
  // new window takes the form an earlier test left stored).
  EXPECT_EQ(shot->at(10, 600), argb(wren::tamble::sidebar_palette(false)[0]));
  winui_ops().close_window(id);
  sim.uninstall();
  wrenwin::reset_composite_probe();
}

// ---- Menus and keys ---------------------------------------------------------------------------

int command_of(const char* name) { return wren::menu_command_id(wren::find_menu_command(name)); }

GtkWidget* item_of(int id, int command) {
  for (const MenuBinding& binding : find_window(id)->menu_items) {
    if (binding.command == command) return binding.item;
  }
  return nullptr;
}

// Menus, items, submenus and separators below a menu shell, counted as the table's rows.
int count_rows(GtkWidget* shell) {
  int rows = 0;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l; l = l->next) {
    ++rows;
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(l->data))) rows += count_rows(sub);
  }
  g_list_free(children);
  return rows;
}

// The window has the input focus as a user's click would give it, and the canvas the keys.
void focus_canvas(int id) {
  XamlWindow* window = find_window(id);
  xdotool({"windowactivate", "--sync", xid(id)});
  xdotool({"windowfocus", "--sync", xid(id)});
  gtk_widget_grab_focus(window->canvas_host);
  ASSERT_TRUE(loop_until([&] { return gtk_window_is_active(window->window) != FALSE; }));
}

TEST(ShellMenus, TheBarHoldsEveryRowWithDistinctAccessKeys) {
  ASSERT_GT(main_id, 0);
  XamlWindow* window = find_window(main_id);
  std::int32_t rows = 0;
  const wren::MenuCommand* table = wren::menu_commands(&rows);
  int menus = 0, commands = 0;
  for (std::int32_t i = 0; i < rows; ++i) {
    if (table[i].depth == 0) ++menus;
    if (table[i].kind == wren::MenuCommand::command) ++commands;
  }
  EXPECT_EQ(count_rows(window->menu_bar), rows);
  EXPECT_EQ(static_cast<int>(window->menu_items.size()), commands);
  std::set<guint> keys;
  GList* tops = gtk_container_get_children(GTK_CONTAINER(window->menu_bar));
  for (GList* l = tops; l; l = l->next) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(l->data));
    const guint key = gtk_label_get_mnemonic_keyval(GTK_LABEL(label));
    EXPECT_NE(key, static_cast<guint>(GDK_KEY_VoidSymbol)) << gtk_label_get_text(GTK_LABEL(label));
    keys.insert(gdk_keyval_to_lower(key));
  }
  EXPECT_EQ(static_cast<int>(g_list_length(tops)), 8);
  EXPECT_EQ(static_cast<int>(keys.size()), menus);
  g_list_free(tops);

  // Without a selected note a colour item says why it is off, as tooltip and description.
  wren::MainView* view = view_of(main_id);
  const std::vector<std::string> kept = view->selected_ids;
  view->selected_ids.clear();
  winui_ops().refresh_menus();
  GtkWidget* yellow = item_of(main_id, command_of("note-color:yellow"));
  ASSERT_NE(yellow, nullptr);
  EXPECT_TRUE(GTK_IS_CHECK_MENU_ITEM(yellow));
  EXPECT_FALSE(gtk_widget_get_sensitive(yellow));
  gchar* tip = gtk_widget_get_tooltip_text(yellow);
  EXPECT_STREQ(tip, "Select a note in the list first.");
  g_free(tip);
  EXPECT_STREQ(atk_object_get_description(gtk_widget_get_accessible(yellow)),
               "Select a note in the list first.");
  view->selected_ids = kept;
  winui_ops().refresh_menus();
}

TEST(ShellMenus, AShortcutRunsOnceAndTheMenuFollows) {
  ASSERT_GT(main_id, 0);
  wren::MainView* view = view_of(main_id);
  focus_canvas(main_id);
  ASSERT_TRUE(view->split.enabled);
  // Earlier tests may leave the narrow form, which shows nothing, or a change still sliding.
  if (!view->split.extended) wren::run_command(main_id, command_of("toggle-extended-sidebar"));
  ASSERT_TRUE(loop_until([&] { return view->split.extended && !view->split.animating; }));
  GtkWidget* sidebar = item_of(main_id, command_of("toggle-sidebar"));
  ASSERT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(sidebar)));
  ASSERT_TRUE(render(main_id));
  auto shown = shoot(main_id);
  shown->save("window_sidebar_shown");
  const std::uint32_t sidebar_colour = shown->at(10, 700);
  ASSERT_EQ(sidebar_colour, shown->at(150, 700));

  xdotool({"key", "ctrl+shift+m"});
  ASSERT_TRUE(loop_until([&] { return !view->split.enabled; }));
  ASSERT_TRUE(loop_until([&] { return !view->split.animating; }));
  loop_for(100ms);  // a second run would have turned it back on by now
  EXPECT_FALSE(view->split.enabled);
  EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(sidebar)));
  ASSERT_TRUE(render(main_id));
  auto shot = shoot(main_id);
  shot->save("window_sidebar_hidden");
  EXPECT_NE(shot->at(10, 700), sidebar_colour);  // the list's background reaches the edge
  EXPECT_EQ(shot->at(10, 700), shot->at(view->list_left() + 100, 700));

  // A click on the item runs after its menu has closed, and the canvas has the focus back.
  XamlWindow* window = find_window(main_id);
  gtk_window_set_focus(window->window, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(sidebar));
  EXPECT_FALSE(view->split.enabled);  // never inside the click
  EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(sidebar)));
  ASSERT_TRUE(loop_until([&] { return view->split.enabled; }));
  ASSERT_TRUE(loop_until([&] { return gtk_window_get_focus(window->window) == window->canvas_host; }));
  ASSERT_TRUE(loop_until([&] { return !view->split.animating; }));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(sidebar)));
}

// A click at the end of the note's first line, then End: the caret at that line's end.
::testing::AssertionResult caret_at_first_line_end(wren::MainView* view) {
  double ox = 0, oy = 0, s = 1;
  if (!canvas_screen_origin(main_id, &ox, &oy, &s))
    return ::testing::AssertionFailure() << "the canvas has no place on the screen";
  xdotool({"mousemove", std::to_string(int(ox + (view->detail_left() + 300) * s)),
           std::to_string(int(oy + (view->detail_top() + 30) * s)), "click", "1"});
  if (!loop_until([&] { return view->editor_has_focus(); }))
    return ::testing::AssertionFailure() << "the editor never took the focus";
  xdotool({"key", "End"});
  return ::testing::AssertionSuccess();
}

TEST(ShellMenus, TypedLettersReachTheNoteAndNeverAShortcut) {
  ASSERT_GT(main_id, 0);
  wren::MainView* view = view_of(main_id);
  focus_canvas(main_id);
  ASSERT_TRUE(caret_at_first_line_end(view));
  ASSERT_TRUE(render(main_id));
  auto before = shoot(main_id);
  const std::u16string text = view->shown_note_text();
  const bool sidebar = view->split.enabled;

  xdotool({"type", "--delay", "50", "abm"});
  ASSERT_TRUE(loop_until([&] { return view->shown_note_text().size() == text.size() + 3; }));
  EXPECT_NE(view->shown_note_text().find(u"abm"), std::u16string::npos);
  EXPECT_EQ(view->split.enabled, sidebar);  // "m" typed, no sidebar toggled
  ASSERT_TRUE(render(main_id));
  auto after = shoot(main_id);
  after->save("window_typed_abm");
  int changed = 0;
  for (double y = view->detail_top(); y < view->detail_top() + 200; y += 1)
    for (double x = view->detail_left(); x < view->detail_left() + 600; x += 1)
      if (after->at(x, y) != before->at(x, y)) ++changed;
  EXPECT_GT(changed, 20);

  // Saved: the note read back from the store holds the letters.
  view->save_all();
  wren::notes::flush_edits();
  EXPECT_NE(view->shown_note_text().find(u"abm"), std::u16string::npos);
}

// The toolkit's accessibility key listeners, through which a screen reader hears keys, get
// every press before the program routes it: a key a listener consumes never reaches the note.
TEST(ShellMenus, AccessibilityKeyListenersHearEveryKeyBeforeTheNote) {
  ASSERT_GT(main_id, 0);
  wren::MainView* view = view_of(main_id);
  focus_canvas(main_id);
  ASSERT_TRUE(caret_at_first_line_end(view));
  std::vector<guint> presses;
  const guint listener = atk_add_key_event_listener(
      [](AtkKeyEventStruct* event, gpointer data) -> gint {
        if (event->type == ATK_KEY_EVENT_PRESS) static_cast<std::vector<guint>*>(data)->push_back(event->keyval);
        return event->keyval == GDK_KEY_KP_Add;  // a screen reader's say-all
      },
      &presses);
  const std::u16string text = view->shown_note_text();
  xdotool({"key", "KP_Add", "j"});
  const bool typed = loop_until([&] { return view->shown_note_text().size() == text.size() + 1; });
  atk_remove_key_event_listener(listener);
  ASSERT_TRUE(typed);
  const std::u16string now = view->shown_note_text();
  EXPECT_EQ(std::count(now.begin(), now.end(), u'+'), std::count(text.begin(), text.end(), u'+'));
  EXPECT_NE(now.find(u'j'), std::u16string::npos);
  // The End that placed the caret may still be on its way.
  presses.erase(presses.begin(), std::find(presses.begin(), presses.end(), guint{GDK_KEY_KP_Add}));
  EXPECT_EQ(presses, (std::vector<guint>{GDK_KEY_KP_Add, GDK_KEY_j}));
}

// The area of each paint of the canvas image while it lives.
struct PaintAreas {
  explicit PaintAreas(GtkWidget* image) : image(image) {
    handler = g_signal_connect(image, "draw", G_CALLBACK(note), &areas);
  }
  ~PaintAreas() { stop(); }
  void stop() {
    if (handler) g_signal_handler_disconnect(image, handler);
    handler = 0;
  }
  static gboolean note(GtkWidget*, cairo_t* cr, gpointer data) {
    double l = 0, t = 0, r = 0, b = 0;
    cairo_clip_extents(cr, &l, &t, &r, &b);
    static_cast<std::vector<double>*>(data)->push_back((r - l) * (b - t));
    return FALSE;
  }
  GtkWidget* image;
  gulong handler = 0;
  std::vector<double> areas;
};

template <typename Shot>
int differing_pixels(const Shot& a, const Shot& b) {
  int changed = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) changed += a.px(x, y) != b.px(x, y);
  return changed;
}

// While the caret blinks, its frames repaint the caret's own area and nothing else; the screen
// then looks as a whole frame does.
TEST(ShellMenus, ABlinkingCaretRepaintsItsAreaAlone) {
  ASSERT_GT(main_id, 0);
  wren::MainView* view = view_of(main_id);
  focus_canvas(main_id);
  ASSERT_TRUE(caret_at_first_line_end(view));
  XamlWindow* window = find_window(main_id);
  GtkAllocation a;
  gtk_widget_get_allocation(window->canvas_host, &a);
  PaintAreas painted(window->cpu_image);
  loop_for(1500ms);  // more than a blink's cycle
  painted.stop();
  const std::vector<double>& areas = painted.areas;
  const double whole = double(a.width) * a.height;
  const auto small = std::count_if(areas.begin(), areas.end(),
                                   [&](double area) { return area < whole / 200; });
  EXPECT_GT(small, 0) << areas.size() << " paints";

  auto blinked = shoot(main_id);
  ASSERT_TRUE(render(main_id));
  auto redrawn = shoot(main_id);
  EXPECT_LT(differing_pixels(*blinked, *redrawn), 200);  // the caret's own pixels at most
}

// The pointer over a row's star and over the list header's button: the window repaints those
// areas alone, and the screen then equals a whole frame.
TEST(ShellMenus, AHoverRepaintsItsAreaAlone) {
  ASSERT_GT(main_id, 0);
  wren::MainView* view = view_of(main_id);
  focus_canvas(main_id);
  double ox = 0, oy = 0, s = 1;
  ASSERT_TRUE(canvas_screen_origin(main_id, &ox, &oy, &s));
  const auto point = [&](double x, double y) {
    return std::vector<std::string>{"mousemove", std::to_string(int(ox + x * s)),
                                    std::to_string(int(oy + y * s))};
  };
  // The list takes the focus from the note: no caret blinks beside the hover.
  const double top = wren::MainView::list_header_height();
  std::vector<std::string> click = point(view->list_left() + 120, top + 50);
  click.insert(click.end(), {"click", "1"});
  xdotool(click);
  ASSERT_TRUE(loop_until([&] { return view->focus == wren::MainView::focus_list; }));
  // What the click set going (the spelling check, the menus' state) draws before the hover.
  for (int quiet = 0, seen = paints()[main_id], i = 0; quiet < 2 && i < 20; ++i) {
    loop_for(150ms);
    quiet = paints()[main_id] == seen ? quiet + 1 : 0;
    seen = paints()[main_id];
  }
  ASSERT_FALSE(view->needs_frames());
  double bx = -1;
  for (double x = view->list_left(); x < view->list_right() && bx < 0; x += 2)
    if (view->hit_test(x, 26) == wren::MainView::Hit::new_note_button) bx = x + 4;
  ASSERT_GT(bx, 0);

  XamlWindow* window = find_window(main_id);
  GtkAllocation a;
  gtk_widget_get_allocation(window->canvas_host, &a);
  auto painted = std::make_unique<PaintAreas>(window->cpu_image);
  xdotool(point(view->list_left() + 16, top + 100 + 25));  // the second row's star
  ASSERT_TRUE(loop_until([&] { return view->hovered_star != nullptr; }));
  ASSERT_TRUE(loop_until([&] { return !view->needs_frames(); }));  // its fade
  xdotool(point(bx, 26));
  ASSERT_TRUE(loop_until([&] { return view->header_hover == 1; }));
  ASSERT_TRUE(loop_until([&] { return !view->needs_frames(); }));
  loop_for(100ms);  // the last frame's paint
  painted->stop();
  const double whole = double(a.width) * a.height;
  EXPECT_GE(painted->areas.size(), 2u);
  for (double area : painted->areas)
    EXPECT_LT(area, whole / 6) << painted->areas.size() << " paints";

  auto hovered = shoot(main_id);
  hovered->save("window_hover");
  ASSERT_TRUE(render(main_id));
  auto redrawn = shoot(main_id);
  EXPECT_EQ(differing_pixels(*hovered, *redrawn), 0);
  xdotool(point(view->detail_left() + 200, top + 200));

  // A note saved elsewhere with a new first line: its row alone is repainted.
  ASSERT_GE(view->last_rows.size(), 4u);
  const std::string id = view->last_rows[3].id;
  bool saved = false;
  wren::notes::with_store([&](wren::core::NoteStore* store) {
    auto loaded = store->load(id);
    if (loaded.ok()) {
      wren::core::NotePackage p = std::move(loaded).value();
      p.markdown = "# Retitled in another window\n" + p.markdown.value_or("");
      EXPECT_TRUE(store->save(std::move(p), 0).ok());
    }
    wren::notes::post_to_ui([&] { saved = true; });
  });
  ASSERT_TRUE(loop_until([&] { return saved; }));
  loop_for(300ms);  // the move's own frames
  painted = std::make_unique<PaintAreas>(window->cpu_image);
  wren::notes::notify_changed();
  ASSERT_TRUE(loop_until([&] { return view->last_rows[3].title == "Retitled in another window"; }));
  loop_for(400ms);
  painted->stop();
  EXPECT_GE(painted->areas.size(), 1u);
  for (double area : painted->areas)
    EXPECT_LT(area, whole / 6) << painted->areas.size() << " paints";
  auto retitled = shoot(main_id);
  retitled->save("window_row_changed");
  ASSERT_TRUE(render(main_id));
  redrawn = shoot(main_id);
  EXPECT_EQ(differing_pixels(*retitled, *redrawn), 0);
}

// Ctrl+F, a letter, Enter and Esc as a user types them: the bar slides in with the field
// focused, Enter steps to the next match, and Esc leaves that match selected in the note.
TEST(ShellWindows, TheFindBarTakesTypedKeysAndLeavesTheMatchSelected) {
  ASSERT_GT(main_id, 0);
  wren::MainView* view = view_of(main_id);
  focus_canvas(main_id);
  double ox = 0, oy = 0, s = 1;
  ASSERT_TRUE(canvas_screen_origin(main_id, &ox, &oy, &s));
  xdotool({"mousemove", std::to_string(int(ox + (view->detail_left() + 60) * s)),
           std::to_string(int(oy + (view->detail_top() + 30) * s)), "click", "1"});
  ASSERT_TRUE(loop_until([&] { return view->editor_has_focus(); }));
  view->find_text.clear();

  xdotool({"key", "ctrl+f"});
  ASSERT_TRUE(loop_until([&] { return view->find_has_focus(); }));
  xdotool({"type", "e"});
  ASSERT_TRUE(loop_until([&] { return view->find_text == u"e"; }));
  ASSERT_GE(view->find_matches.size(), 2u);
  const std::int32_t first = view->find_current;
  xdotool({"key", "Return"});
  const auto n = static_cast<std::int32_t>(view->find_matches.size());
  ASSERT_TRUE(loop_until([&] { return view->find_current == (first + 1) % n; }));
  ASSERT_TRUE(loop_until([&] { return !view->needs_frames(); }));
  ASSERT_TRUE(render(main_id));
  auto shown = shoot(main_id);
  shown->save("window_find_bar");
  const wren::FindBarLayout l = view->find_layout();
  EXPECT_EQ(shown->at(l.left + l.width - 60, l.top + 3), wren::find_bar_panel_color(false));
  EXPECT_EQ(shown->at(l.field_left + l.field_width / 2, l.field_top + 1),
            wren::chrome_accent_color(false));

  const wren::editor::OffsetRange match = view->find_matches[static_cast<std::size_t>(view->find_current)];
  xdotool({"key", "Escape"});
  ASSERT_TRUE(loop_until([&] { return !view->find_bar.shown() && view->editor_has_focus(); }));
  wren::editor::Editor* ed = view->shown_editor();
  EXPECT_EQ(ed->selection_start(), match.first);
  EXPECT_EQ(ed->selection_end(), match.second);
  ASSERT_TRUE(loop_until([&] { return !view->needs_frames(); }));
  ASSERT_TRUE(render(main_id));
  auto closed = shoot(main_id);
  EXPECT_EQ(closed->at(l.left + l.width - 60, l.top + 3), 0xFFFFFFFFu);  // the note again
}

// A PNG dragged in from another window lands in the note at the drop point: it is drawn, and
// the saved note holds it as an attachment and reads back as the editor has it.
TEST(ShellWindows, APngDroppedOnTheNoteIsDrawnAndSavedWithIt) {
  ASSERT_GT(main_id, 0);
  wren::MainView* view = view_of(main_id);
  wren::MainView::EditorSlot* slot = view->shown_slot();
  ASSERT_TRUE(slot && slot->editor && slot->attachments && !slot->locked);
  const std::string note_id = slot->note_id;
  const std::size_t before = slot->attachments->added.size();
  Session::opened.clear();
  wren::testing::TempFolder folder;
  const fs::path png = folder / "magenta dot.png";
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 120, 80);
  gdk_pixbuf_fill(pixbuf, 0xFF00FFFFu);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  gchar* uri = g_filename_to_uri(png.c_str(), nullptr, nullptr);
  const std::string dropped_uri = uri;
  g_free(uri);

  wren::CanvasPointer point;
  drag_uris({dropped_uri}, view->detail_left() + 80, view->detail_top() + 30, &point);
  ASSERT_TRUE(loop_until([&] { return slot->attachments->added.size() == before + 1; }));
  EXPECT_TRUE(Session::opened.empty());  // taken by the note, not opened as a document
  // The image arrives from its decode queue: frames until it is drawn.
  int magenta = 0;
  ASSERT_TRUE(loop_until([&] {
    if (!render(main_id)) return false;
    auto shot = shoot(main_id);
    magenta = 0;
    for (double y = 0; y < 500; y += 2)
      for (double x = view->detail_left(); x < view->detail_left() + 500; x += 2)
        magenta += shot->at(x, y) == 0xFFFF00FFu;
    if (magenta > 200) shot->save("window_dropped_png");
    return magenta > 200;
  }));

  view->save_all();
  wren::notes::flush_edits();
  const std::u16string text = view->shown_editor()->markdown();
  std::optional<wren::core::NotePackage> stored;
  wren::notes::with_store([&](wren::core::NoteStore* store) {
    if (!store) return;
    auto loaded = store->load(note_id);
    if (!loaded.ok()) return;
    auto package = std::make_shared<wren::core::NotePackage>(std::move(loaded).value());
    wren::notes::post_to_ui([&stored, package] { stored = *package; });
  });
  ASSERT_TRUE(loop_until([&] { return stored.has_value(); }));
  EXPECT_EQ(wren::to_utf16(*stored->markdown), text);
  const wren::core::att::New& added = *std::prev(slot->attachments->added.end())->second;
  ASSERT_TRUE(stored->files.count(added.entry.file));
  std::ifstream in(png, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored->files.at(added.entry.file), bytes);
  EXPECT_EQ(added.entry.name, "magenta dot.png");
}

// The shown note's text as the store has it on disk.
std::string stored_markdown(const std::string& note_id) {
  std::atomic<bool> done{false};
  std::string markdown;
  wren::notes::with_store([&](wren::core::NoteStore* store) {
    if (store) {
      auto loaded = store->load(note_id);
      if (loaded.ok() && loaded.value().markdown) markdown = *loaded.value().markdown;
    }
    wren::notes::post_to_ui([&] { done = true; });
  });
  EXPECT_TRUE(loop_until([&] { return done.load(); }));
  return markdown;
}

// Whether some row just above the bottom of the caret rectangles of `from` and `to` is dark
// across the whole span between them: the composition's underline.
bool underlined(const Shot& shot, int id, std::int32_t from, std::int32_t to) {
  double x0, y0, w0, h0, x1, y1, w1, h1;
  if (!wren::text_input_caret_rect(id, from, x0, y0, w0, h0) ||
      !wren::text_input_caret_rect(id, to, x1, y1, w1, h1) || x1 - x0 < 10) {
    return false;
  }
  const int s = scale();
  for (int row = int((y0 + h0 / 2) * s); row <= int((y0 + h0 + 2) * s); ++row) {
    int dark = 0, all = 0;
    for (int col = int(x0 * s) + 2; col < int(x1 * s) - 2; ++col, ++all) {
      const std::uint32_t p = shot.px(col, row);
      if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 128) ++dark;
    }
    if (all > 0 && dark == all) return true;
  }
  return false;
}

// Sets the display's keyboard layout and waits until the toolkit has it: with or without a dead
// acute key.
bool keyboard_layout(const std::vector<std::string>& args, bool dead_keys) {
  std::vector<std::string> argv{"/usr/bin/setxkbmap"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess tool;
  if (!tool.start(argv)) return false;
  std::string out, err;
  tool.communicate("", out, err);
  tool.wait();
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  return loop_until([&] {
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    const bool found = gdk_keymap_get_entries_for_keyval(keymap, GDK_KEY_dead_acute, &keys, &count);
    g_free(keys);
    return found == dead_keys;
  });
}

// Composition typed as a user types it: a plain letter, a euro sign by its code (Ctrl+Shift+U,
// the digits, Space) shown underlined while composed, and an acute e from a dead key; each
// arrives once and is saved.
TEST(ShellMenus, ComposedCharactersReachTheNoteOnceAndAreSaved) {
  ASSERT_GT(main_id, 0);
  wren::MainView* view = view_of(main_id);
  focus_canvas(main_id);
  ASSERT_TRUE(caret_at_first_line_end(view));
  ASSERT_TRUE(loop_until([&] { return ime_state().focused && ime_state().window == main_id; }));
  const std::u16string text = view->shown_note_text();
  std::int64_t start = 0, caret = 0;
  wren::text_input_selection(main_id, start, caret);
  auto typed = [&] {
    const std::u16string now = view->shown_note_text();
    return now.size() >= text.size() ? now.substr(static_cast<std::size_t>(caret),
                                                  now.size() - text.size())
                                     : std::u16string();
  };

  xdotool({"key", "a"});
  ASSERT_TRUE(loop_until([&] { return typed() == u"a"; }));

  xdotool({"keydown", "Control_L", "keydown", "Shift_L", "key", "u", "keyup", "Shift_L", "keyup",
           "Control_L"});
  xdotool({"key", "2", "0", "a", "c"});
  ASSERT_TRUE(loop_until([&] { return typed() == u"au20ac"; })) << wren::to_utf8(typed());
  EXPECT_TRUE(wren::text_input_composing(main_id));
  ASSERT_TRUE(render(main_id));
  auto composed = shoot(main_id);
  composed->save("window_composing_u20ac");
  EXPECT_TRUE(underlined(*composed, main_id, static_cast<std::int32_t>(caret + 1),
                         static_cast<std::int32_t>(caret + 6)));

  xdotool({"key", "space"});
  ASSERT_TRUE(loop_until([&] { return typed() == u"a€"; })) << wren::to_utf8(typed());
  EXPECT_FALSE(wren::text_input_composing(main_id));

  // A layout with dead keys, as its user has it; the plain one afterwards.
  ASSERT_TRUE(keyboard_layout({"-layout", "us", "-variant", "intl"}, true));
  xdotool({"key", "dead_acute", "e"});
  const bool acute = loop_until([&] { return typed() == u"a€é"; });
  ASSERT_TRUE(keyboard_layout({"-layout", "us"}, false));
  ASSERT_TRUE(acute) << wren::to_utf8(typed());
  // A second copy of any of them would come before a letter typed after them.
  xdotool({"key", "x"});
  ASSERT_TRUE(loop_until([&] { return typed().size() >= 4; }));
  EXPECT_EQ(typed(), u"a€éx");
  ASSERT_TRUE(render(main_id));
  shoot(main_id)->save("window_composed_a_euro_e_acute");

  // The context was last told the caret's rectangle.
  std::int64_t s0 = 0, s1 = 0;
  wren::text_input_selection(main_id, s0, s1);
  double x, y, w, h;
  ASSERT_TRUE(wren::text_input_caret_rect(main_id, static_cast<std::int32_t>(s1), x, y, w, h));
  ASSERT_TRUE(ime_state().cursor_location_set);
  EXPECT_EQ(ime_state().cursor_location.x, int(std::floor(x)));
  EXPECT_EQ(ime_state().cursor_location.y, int(std::floor(y)));
  EXPECT_EQ(ime_state().cursor_location.height, std::max(1, int(std::ceil(h))));
  EXPECT_EQ(system_caret().window, main_id);

  view->save_all();
  wren::notes::flush_edits();
  const std::string stored = stored_markdown(view->shown_slot()->note_id);
  EXPECT_NE(stored.find("a\xE2\x82\xAC\xC3\xA9"), std::string::npos) << stored;
}

// Runs xdotool without waiting: for steps taken while a drag or a menu runs its own loop.
void xdotool_async(const std::vector<std::string>& args) {
  std::vector<gchar*> argv{const_cast<gchar*>("/usr/bin/xdotool")};
  for (const std::string& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                            nullptr, nullptr, nullptr, nullptr));
}

std::string program_log() {
  std::ifstream in(fs::path(wren::to_utf8(wren::app_data_dir())) / "logs" / "wrenfolio.log");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A window of the test that takes dragged files and text, releasing the button on the first
// motion over it.
struct Receiver {
  GtkWidget* window = nullptr;
  std::vector<std::string> uris;
  std::optional<std::string> text;
  bool wants_markdown = false;  // the Markdown is asked for after the text
  std::optional<std::string> markdown;
  bool finished = false;
  int x = 0, y = 0;

  static gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                            gpointer self) {
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    auto* r = static_cast<Receiver*>(self);
    if (!r->moved) {
      r->moved = true;
      xdotool_async({"mouseup", "1"});
    }
    return TRUE;
  }
  static gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                          gpointer) {
    // One conversion at a time: the text is asked for once the files have come.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }
  static void on_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                          GtkSelectionData* data, guint, guint time, gpointer self) {
    auto* r = static_cast<Receiver*>(self);
    if (gtk_selection_data_get_target(data) == gdk_atom_intern_static_string("text/uri-list")) {
      gchar** uris = gtk_selection_data_get_uris(data);
      for (gchar** u = uris; u && *u; ++u) r->uris.emplace_back(*u);
      g_strfreev(uris);
      gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("UTF8_STRING"), time);
    } else {
      const gint n = gtk_selection_data_get_length(data);
      const guchar* bytes = gtk_selection_data_get_data(data);
      std::string got(reinterpret_cast<const char*>(bytes), n > 0 ? n : 0);
      if (gtk_selection_data_get_target(data) == gdk_atom_intern_static_string("text/markdown")) {
        r->markdown = std::move(got);
      } else {
        r->text = std::move(got);
        if (r->wants_markdown)
          gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/markdown"), time);
      }
    }
    if (r->text && (r->markdown || !r->wants_markdown) && !r->finished) {
      r->finished = true;
      gtk_drag_finish(context, TRUE, FALSE, time);
    }
  }

  Receiver(int left, int top, bool markdown = false) : wants_markdown(markdown) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 80, 120);
    gtk_window_move(GTK_WINDOW(window), left, top);
    static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                                             {const_cast<gchar*>("UTF8_STRING"), 0, 1},
                                             {const_cast<gchar*>("text/markdown"), 0, 2}};
    gtk_drag_dest_set(window, GtkDestDefaults(0), targets, 3, GDK_ACTION_COPY);
    g_signal_connect(window, "drag-motion", G_CALLBACK(on_motion), this);
    g_signal_connect(window, "drag-drop", G_CALLBACK(on_drop), this);
    g_signal_connect(window, "drag-data-received", G_CALLBACK(on_received), this);
    gtk_widget_show_all(window);
    x = left + 40;
    y = top + 60;
  }
  ~Receiver() { gtk_widget_destroy(window); }
  bool moved = false;
};

// Presses on the list row of `id` and leaves the window with the button held; `on_begin` runs
// when the drag starts.
void drag_row_out(wren::MainView* view, const std::string& id, int to_x, int to_y,
                  std::vector<std::string> on_begin) {
  const auto& items = view->list.items();
  const auto row = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.id == id; });
  ASSERT_NE(row, items.end());
  const int row_y = 52 + 100 * int(row - items.begin()) + 50;
  double ox = 0, oy = 0, s = 1;
  ASSERT_TRUE(canvas_screen_origin(main_id, &ox, &oy, &s));
  static std::vector<std::string> begin_args;
  begin_args = std::move(on_begin);
  GtkWidget* owner = GTK_WIDGET(find_window(main_id)->window);
  const gulong begun = g_signal_connect(
      owner, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
        xdotool_async(begin_args);
      }),
      nullptr);
  static int ended = 0;
  const int before = ended;
  const gulong end = g_signal_connect(owner, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { ++ended; }), nullptr);
  // Each press elsewhere in the row: two at one spot would make a double click.
  const int x = int(ox + (view->list_left() + 40 + 50 * (ended % 3)) * s), y = int(oy + row_y * s);
  xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1", "mousemove",
           std::to_string(x + 20), std::to_string(y + 20)});
  xdotool({"mousemove", std::to_string(to_x), std::to_string(to_y)});
  // The view starts the drag from its deferred call; the drag's own loop runs inside it.
  const bool done = loop_until([&] { return ended > before; }, 20s);
  g_signal_handler_disconnect(owner, begun);
  g_signal_handler_disconnect(owner, end);
  ASSERT_TRUE(done);
}

// A list row dragged onto another window arrives as a private note file holding the stored
// package and as the note's text, both with the typing done just before; Esc cancels.
TEST(ShellWindows, ANoteDraggedOutArrivesAsAFileAndTextWithItsLastEdits) {
  ASSERT_GT(main_id, 0);
  wren::MainView* view = view_of(main_id);
  wren::MainView::EditorSlot* slot = view->shown_slot();
  ASSERT_TRUE(slot && slot->editor && !slot->locked);
  const std::string note_id = slot->note_id;
  focus_canvas(main_id);
  ASSERT_TRUE(caret_at_first_line_end(view));
  // The typing is taken back at the end: later tests read the note's first line.
  struct Undo {
    wren::editor::Editor* ed;
    std::u16string text;
    ~Undo() {
      while (ed->markdown() != text && !ed->undo_stack().undo.empty()) ed->undo();
    }
  } undo{view->shown_editor(), view->shown_editor()->markdown()};
  xdotool({"type", "--delay", "30", "qz7"});
  ASSERT_TRUE(loop_until([&] { return view->shown_editor()->markdown().find(u"qz7") != std::u16string::npos; }));

  // At once, before the second's wait for the save: the drag waits for it.
  int wx = 0, wy = 0, ww = 0, wh = 0;
  gtk_window_get_position(find_window(main_id)->window, &wx, &wy);
  gtk_window_get_size(find_window(main_id)->window, &ww, &wh);
  // Beside the main window, where the pointer leaves its canvas.
  Receiver receiver(wx + ww + 6, wy + wh / 2);
  ASSERT_LT(receiver.x, 1280);
  ASSERT_TRUE(loop_until([&] { return gtk_widget_get_mapped(receiver.window); }));
  gdk_display_sync(gdk_display_get_default());
  drag_row_out(view, note_id, receiver.x - 8, receiver.y - 8,
               {"mousemove", std::to_string(receiver.x), std::to_string(receiver.y)});
  ASSERT_TRUE(loop_until([&] { return receiver.finished; }));
  EXPECT_TRUE(loop_until([&] {
    return program_log().find("note drag out: 1 notes, dropped") != std::string::npos;
  }));

  std::optional<wren::core::NotePackage> stored;
  wren::notes::with_store([&](wren::core::NoteStore* store) {
    if (!store) return;
    auto loaded = store->load(note_id);
    if (!loaded.ok()) return;
    auto package = std::make_shared<wren::core::NotePackage>(std::move(loaded).value());
    wren::notes::post_to_ui([&stored, package] { stored = *package; });
  });
  ASSERT_TRUE(loop_until([&] { return stored.has_value(); }));
  ASSERT_NE(stored->markdown->find("qz7"), std::string::npos);

  ASSERT_EQ(receiver.uris.size(), 1u);
  gchar* name = g_filename_from_uri(receiver.uris[0].c_str(), nullptr, nullptr);
  ASSERT_TRUE(name);
  const fs::path file = name;
  g_free(name);
  EXPECT_EQ(file.extension(), ".wrenfolio");
  EXPECT_EQ(file.parent_path().parent_path(), wren::share_root());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream in(file, std::ios::binary);
  const std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto unzipped = wren::core::import_package_zip(zip);
  ASSERT_TRUE(unzipped.ok()) << unzipped.error();
  EXPECT_EQ(unzipped.value(), *stored);
  const auto source = wren::noteexp::package_source(*stored);
  auto text = wren::core::exp::export_note(wren::core::exp::Format::text, source->source);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(receiver.text, text.value().front().second);

  // Esc during the drag cancels it.
  drag_row_out(view, note_id, receiver.x - 8, receiver.y - 8, {"key", "Escape"});
  EXPECT_TRUE(loop_until([&] {
    return program_log().find("note drag out: 1 notes, cancelled") != std::string::npos;
  }));
  xdotool({"mouseup", "1"});
}

// The text of the first label inside a widget.
std::string label_text(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  if (!GTK_IS_CONTAINER(widget)) return {};
  std::string found;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l && found.empty(); l = l->next) found = label_text(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

// Checking while typing marks a misspelt word; a right click on it offers the dictionary's
// guesses first, and the chosen one replaces the word.
TEST(ShellWindows, ARightClickOnAMisspeltWordOffersItsGuesses) {
  ASSERT_GT(main_id, 0);
  if (!wren::spell_checker_available()) GTEST_SKIP() << "no English dictionary for Enchant";
  wren::MainView* view = view_of(main_id);
  focus_canvas(main_id);
  wren::set_check_spelling_while_typing(true);
  struct Off {
    ~Off() { wren::set_check_spelling_while_typing(false); }
  } off;
  double ox = 0, oy = 0, s = 1;
  ASSERT_TRUE(canvas_screen_origin(main_id, &ox, &oy, &s));
  ASSERT_TRUE(caret_at_first_line_end(view));
  wren::editor::Editor* ed = view->shown_editor();
  struct Undo {
    wren::editor::Editor* ed;
    std::u16string text;
    ~Undo() {
      while (ed->markdown() != text && !ed->undo_stack().undo.empty()) ed->undo();
    }
  } undo{ed, ed->markdown()};
  xdotool({"type", "--delay", "30", " teh "});
  wren::editor::OffsetRange mark{-1, -1};
  ASSERT_TRUE(loop_until([&] {
    for (const auto& r : ed->misspellings())
      if (ed->text_range(r.first, r.second) == u"teh") mark = r;
    return mark.first >= 0;
  })) << wren::to_utf8(ed->markdown()) << " misspellings " << ed->misspellings().size()
      << " checking " << wren::check_spelling_while_typing();
  // The mark's dots are drawn under the word.
  double ex = 0, ey = 0;
  view->editor_origin(ex, ey);
  const auto rect = ed->caret_rect(mark.first + 1);
  ASSERT_TRUE(loop_until([&] {
    if (!render(main_id)) return false;
    auto shot = shoot(main_id);
    int red = 0;
    for (double y = ey + rect.y; y < ey + rect.y + rect.height + 6; y += 0.5)
      for (double x = ex + rect.x - 12; x < ex + rect.x + 30; x += 0.5) {
        const std::uint32_t px = shot->at(x, y);
        red += ((px >> 16) & 0xFF) > 0xC0 && ((px >> 8) & 0xFF) < 0x90;
      }
    if (red > 3) shot->save("window_misspelt_word");
    return red > 3;
  }));

  // Right click on the word: the menu's first item is the first guess; clicking it replaces.
  struct Menu {
    std::string first;
    bool clicked = false;
  } menu;
  const guint poll = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* m = static_cast<Menu*>(data);
        if (m->clicked) return G_SOURCE_CONTINUE;
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next) {
          GtkWidget* child = GTK_IS_BIN(l->data) ? gtk_bin_get_child(GTK_BIN(l->data)) : nullptr;
          if (!child || !GTK_IS_MENU(child) || !gtk_widget_get_mapped(child)) continue;
          GList* items = gtk_container_get_children(GTK_CONTAINER(child));
          GtkWidget* item = items ? GTK_WIDGET(items->data) : nullptr;
          g_list_free(items);
          GtkAllocation a;
          if (!item) continue;
          gtk_widget_get_allocation(item, &a);
          GdkWindow* w = gtk_widget_get_window(item);
          if (!w || a.width < 2) continue;
          m->first = label_text(item);
          int x = 0, y = 0;
          gdk_window_get_origin(w, &x, &y);
          m->clicked = true;
          xdotool_async({"mousemove", std::to_string(x + a.x + a.width / 2),
                         std::to_string(y + a.y + a.height / 2), "click", "1"});
          break;
        }
        g_list_free(tops);
        return G_SOURCE_CONTINUE;
      },
      &menu);
  const std::u16string before = ed->markdown();
  xdotool({"mousemove", std::to_string(int(ox + (ex + rect.x) * s)),
           std::to_string(int(oy + (ey + rect.y + rect.height / 2) * s)), "click", "3"});
  const bool replaced = loop_until([&] {
    return ed->markdown().find(u" the ") != std::u16string::npos &&
           ed->markdown().find(u"teh") == std::u16string::npos;
  });
  g_source_remove(poll);
  EXPECT_EQ(menu.first, "the");
  EXPECT_TRUE(replaced) << wren::to_utf8(ed->markdown());
}

// Full screen and zoom need a window manager: openbox on the same display, last of the tests.
TEST(ShellMenus, FullScreenFromF11AndZoomFollowTheWindowManager) {
  ASSERT_GT(main_id, 0);
  ChildProcess manager;
  ASSERT_TRUE(manager.start({"/usr/bin/openbox", "--sm-disable"}));
  ASSERT_TRUE(loop_until([] {
    // A manager owns the screen's selection once it runs.
    GdkScreen* screen = gdk_screen_get_default();
    return gdk_x11_screen_supports_net_wm_hint(screen,
                                               gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"));
  }));
  XamlWindow* window = find_window(main_id);
  // Managed: the manager has taken the window into a frame of its own, so it hears the
  // window's state requests.
  ASSERT_TRUE(loop_until([&] {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(x, GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window->window))), &root,
                    &parent, &children, &n)) {
      return false;
    }
    if (children) XFree(children);
    return parent != root;
  }));
  focus_canvas(main_id);
  const int full = command_of("enter-full-screen");
  const int zoom = command_of("zoom");
  GtkWidget* full_item = item_of(main_id, full);
  GtkWidget* zoom_item = item_of(main_id, zoom);
  auto label_of = [](GtkWidget* item) {
    return std::string(gtk_label_get_text(
        static_cast<GtkLabel*>(g_object_get_data(G_OBJECT(item), "wren-menu-label"))));
  };

  xdotool({"key", "F11"});
  ASSERT_TRUE(loop_until([&] { return wren::window_full_screen(window->hwnd); }));
  ASSERT_TRUE(loop_until([&] { return label_of(full_item) == "Exit Full Screen"; }));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(full_item)));
  EXPECT_FALSE(gtk_widget_get_sensitive(zoom_item));
  gchar* tip = gtk_widget_get_tooltip_text(zoom_item);
  EXPECT_STREQ(tip, "The window is in full screen.");
  g_free(tip);
  int width = 0, height = 0;
  ASSERT_TRUE(loop_until([&] {
    gtk_window_get_size(window->window, &width, &height);
    return width == 1280 / scale() && height == 1024 / scale();
  }));

  focus_canvas(main_id);
  xdotool({"key", "F11"});
  ASSERT_TRUE(loop_until([&] { return !wren::window_full_screen(window->hwnd); }));
  ASSERT_TRUE(loop_until([&] { return label_of(full_item) == "Enter Full Screen"; }));
  EXPECT_TRUE(gtk_widget_get_sensitive(zoom_item));
  gtk_menu_item_activate(GTK_MENU_ITEM(zoom_item));
  ASSERT_TRUE(loop_until([&] { return wren::window_maximised(window->hwnd); }));

  gtk_window_unmaximize(window->window);
  ::kill(manager.pid(), SIGTERM);
  std::string out, err;
  manager.communicate("", out, err);
  manager.wait();
}

// Calls `fn` on `top` and on every widget below it.
void each_widget(GtkWidget* top, const std::function<void(GtkWidget*)>& fn) {
  fn(top);
  if (!GTK_IS_CONTAINER(top)) return;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(top));
  for (GList* l = kids; l; l = l->next) each_widget(GTK_WIDGET(l->data), fn);
  g_list_free(kids);
}

// Whether a sheet is on the screen.
bool sheet_mapped() {
  GtkWidget* d = wrenwinui::sheet_testing::current_dialog();
  return d && gtk_widget_get_mapped(d);
}

TEST(ShellSheets, AMessageAndAFormShowOverTheWindowAndAnswerThroughTheSlots) {
  ASSERT_GT(main_id, 0);
  auto sheet_up = [] { return loop_until(sheet_mapped); };
  winui_ops().message(main_id, u"Caption", u"Body", false);
  ASSERT_TRUE(sheet_up());
  GtkWidget* dialog = wrenwinui::sheet_testing::current_dialog();
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), find_window(main_id)->window);
  EXPECT_TRUE(winui_ops().modal_ui_open(main_id));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  ASSERT_TRUE(loop_until([] { return !wrenwinui::sheet_showing(); }));
  EXPECT_FALSE(winui_ops().modal_ui_open(main_id));

  // The about box: the program's name on its own first line, under the program icon.
  winui_ops().about(main_id, u"About", u"Version 1");
  ASSERT_TRUE(sheet_up());
  struct Found {
    std::string text;
    bool image = false;
  } found;
  each_widget(wrenwinui::sheet_testing::current_dialog(), [&](GtkWidget* w) {
    if (GTK_IS_LABEL(w)) found.text += std::string(gtk_label_get_text(GTK_LABEL(w))) + "|";
    if (GTK_IS_IMAGE(w) && gtk_image_get_pixbuf(GTK_IMAGE(w))) found.image = true;
  });
  EXPECT_NE(found.text.find("Wrenfolio\nVersion 1|"), std::string::npos) << found.text;
  EXPECT_TRUE(found.image);
  gtk_dialog_response(GTK_DIALOG(wrenwinui::sheet_testing::current_dialog()), GTK_RESPONSE_CLOSE);
  ASSERT_TRUE(loop_until([] { return !wrenwinui::sheet_showing(); }));

  // A closed window's id falls back to the first window; the question opens on its safe
  // answer, which Return gives; then it answers once, with yes.
  std::vector<bool> answers;
  winui_ops().confirm(987654, u"Delete?", u"Delete?", u"It goes to the bin.", u"Delete",
                      u"Keep", [&](bool yes) { answers.push_back(yes); });
  ASSERT_TRUE(sheet_up());
  GtkWidget* question = wrenwinui::sheet_testing::current_dialog();
  ASSERT_TRUE(loop_until([&] {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(question));
    return focus && GTK_IS_BUTTON(focus) &&
           std::string(gtk_button_get_label(GTK_BUTTON(focus))) == "Keep";
  }));
  xdotool({"windowfocus", "--sync",
           std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(question)))});
  xdotool({"key", "Return"});
  ASSERT_TRUE(loop_until([&] { return !answers.empty() && !wrenwinui::sheet_showing(); }));
  EXPECT_EQ(answers, std::vector<bool>{false});
  answers.clear();
  winui_ops().confirm(987654, u"Delete?", u"Delete?", u"It goes to the bin.", u"Delete",
                      u"Keep", [&](bool yes) { answers.push_back(yes); });
  ASSERT_TRUE(sheet_up());
  EXPECT_TRUE(answers.empty());
  gtk_dialog_response(GTK_DIALOG(wrenwinui::sheet_testing::current_dialog()),
                      GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(loop_until([&] { return !answers.empty() && !wrenwinui::sheet_showing(); }));
  EXPECT_EQ(answers, std::vector<bool>{true});

  // A closing whose accepting answer loses words opens on Cancel, the default and the focus:
  // Return keeps them.
  answers.clear();
  winui_ops().confirm(main_id, u"Close without saving?", u"“Plan” could not be saved.",
                      u"If you go on, these changes are lost.", u"Close Anyway", u"Cancel",
                      [&](bool yes) { answers.push_back(yes); }, true);
  ASSERT_TRUE(sheet_up());
  GtkWidget* closing = wrenwinui::sheet_testing::current_dialog();
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(closing));
  ASSERT_TRUE(focus && GTK_IS_BUTTON(focus));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(focus)), "Cancel");
  GtkWidget* fallback = gtk_window_get_default_widget(GTK_WINDOW(closing));
  ASSERT_TRUE(fallback && GTK_IS_BUTTON(fallback));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(fallback)), "Cancel");
  // What Return does in a window: the focused button, else the default.
  EXPECT_TRUE(gtk_window_activate_focus(GTK_WINDOW(closing)));
  ASSERT_TRUE(loop_until([&] { return !answers.empty() && !wrenwinui::sheet_showing(); }));
  EXPECT_EQ(answers, std::vector<bool>{false});
}

// ---- Web blocks and the sketch window over the real view -------------------------------------

// A render of the window 50 ms after the last one was painted at the soonest: one queued on each
// turn of a waiting loop, or while the last is still being drawn (a loaded machine may take longer
// than that over one), would starve the lower-priority jobs the view posts to itself.
void render_now() {
  static auto last = std::chrono::steady_clock::time_point();
  // The paint count when the last render was queued, until it paints (or a second passes).
  static int awaited = -1;
  const auto now = std::chrono::steady_clock::now();
  if (awaited >= 0) {
    if (paints()[main_id] == awaited && now - last < 1s) return;
    awaited = -1;
    last = now;
  }
  if (now - last < 50ms) return;
  awaited = paints()[main_id];
  last = now;
  queue_render(find_window(main_id));
}

// Runs `job` on the store's worker and waits for it.
void on_store(const std::function<void(wren::core::NoteStore&)>& job) {
  bool done = false;
  wren::notes::with_store([&](wren::core::NoteStore* store) {
    job(*store);
    wren::notes::post_to_ui([&] { done = true; });
  });
  ASSERT_TRUE(loop_until([&] { return done; }));
}

wren::core::NotePackage stored_note(const std::string& id) {
  wren::core::NotePackage out;
  on_store([&](wren::core::NoteStore& store) {
    auto loaded = store.load(id);
    if (loaded.ok()) out = std::move(loaded).value();
  });
  return out;
}

// Writes the shown note's edits to the store and waits until they are there.
void save_shown() {
  view_of(main_id)->save_all();
  wren::notes::flush_edits();
}

// The detail pane has ended its slide and fade.
bool pane_at_rest() {
  const auto& panes = view_of(main_id)->detail_stack.panes();
  return panes.size() == 1 && std::abs(panes[0]->position_y.presented[0]) < 0.01 &&
         panes[0]->opacity.presented[0] >= 0.999;
}

// A note of `markdown` made in the store and shown in the window, its pane at rest.
// A note dragged out whose Markdown the drop takes says once, in a message over the window,
// what that Markdown left out.
TEST(ShellWindows, ANoteDraggedOutAsMarkdownSaysWhatItLeftOut) {
  ASSERT_GT(main_id, 0);
  wren::MainView* view = view_of(main_id);
  const std::string shown_before = view->shown_slot() ? view->shown_slot()->note_id : "";
  const std::string id = "drag-markdown";
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const auto store_note = [&](bool trashed) {
    on_store([&](wren::core::NoteStore& store) {
      wren::core::NotePackage p;
      p.meta.id = id;
      p.meta.created = p.meta.modified = p.meta.date = now;
      p.meta.trashed = trashed;
      p.markdown = "Photo\n\n![p](attachments/p.png)\n";
      ASSERT_TRUE(store.save(std::move(p), 0).ok());
    });
    wren::notes::notify_changed();
  };
  store_note(false);
  ASSERT_TRUE(loop_until([&] {
    for (const auto& item : view->list.items())
      if (item.id == id) return true;
    return false;
  }));
  int wx = 0, wy = 0, ww = 0, wh = 0;
  gtk_window_get_position(find_window(main_id)->window, &wx, &wy);
  gtk_window_get_size(find_window(main_id)->window, &ww, &wh);
  {
    Receiver receiver(wx + ww + 6, wy + wh / 2, true);
    ASSERT_TRUE(loop_until([&] { return gtk_widget_get_mapped(receiver.window); }));
    gdk_display_sync(gdk_display_get_default());
    drag_row_out(view, id, receiver.x - 8, receiver.y - 8,
                 {"mousemove", std::to_string(receiver.x), std::to_string(receiver.y)});
    ASSERT_TRUE(loop_until([&] { return receiver.finished; }));
    ASSERT_TRUE(receiver.markdown);
  }
  ASSERT_TRUE(loop_until(sheet_mapped));
  std::string said;
  each_widget(wrenwinui::sheet_testing::current_dialog(), [&](GtkWidget* w) {
    if (GTK_IS_LABEL(w)) said += std::string(gtk_label_get_text(GTK_LABEL(w))) + "|";
  });
  EXPECT_NE(said.find("Left out: Image"), std::string::npos) << said;
  gtk_dialog_response(GTK_DIALOG(wrenwinui::sheet_testing::current_dialog()), GTK_RESPONSE_CLOSE);
  ASSERT_TRUE(loop_until([] { return !wrenwinui::sheet_showing(); }));
  // Out of the list, and the note shown before back, for the tests after.
  store_note(true);
  // Once the list has dropped it, so its own choice of row cannot come after ours.
  ASSERT_TRUE(loop_until([&] {
    for (const auto& item : view->list.items())
      if (item.id == id) return false;
    return true;
  }));
  if (!shown_before.empty()) view->notes_selected({shown_before});
  EXPECT_TRUE(loop_until([&] {
    render_now();
    const wren::MainView::EditorSlot* slot = view->shown_slot();
    return shown_before.empty() || (slot && slot->note_id == shown_before && pane_at_rest());
  }));
}

wren::MainView::EditorSlot* show_new_note(const std::string& id, const std::string& markdown,
                                          const std::vector<std::pair<std::string, std::string>>&
                                              files = {}) {
  on_store([&](wren::core::NoteStore& store) {
    wren::core::NotePackage p;
    p.meta.id = id;
    p.meta.created = p.meta.modified = p.meta.date = 2000;
    p.meta.color = "red";
    p.markdown = markdown;
    for (const auto& [path, bytes] : files) p.files[path] = bytes;
    auto saved = store.save(std::move(p), 0);
    EXPECT_TRUE(saved.ok()) << saved.error();
    auto back = store.load(id);
    EXPECT_TRUE(back.ok()) << back.error();
  });
  wren::MainView* view = view_of(main_id);
  // After the first list load, whose own choice of row would replace ours.
  EXPECT_TRUE(loop_until([&] { return view->list_loaded; }));
  wren::notes::notify_changed();
  EXPECT_TRUE(loop_until([&] {
    for (const auto& item : view->list.items())
      if (item.id == id) return true;
    return false;
  }));
  view->notes_selected({id});
  const bool shown = loop_until([&] {
    render_now();
    const wren::MainView::EditorSlot* slot = view->shown_slot();
    return slot && slot->note_id == id && slot->attachments && pane_at_rest();
  });
  EXPECT_TRUE(shown) << id << " " << (view->shown_slot() ? view->shown_slot()->note_id : "none")
                      << " " << view->needs_frames() << " " << view->selected_ids.size() << " "
                      << (view->selected_ids.empty() ? "" : view->selected_ids[0]);
  return shown ? view->shown_slot() : nullptr;
}

// The web runtime, started once for the program.
bool web_runtime_ready() {
  wren::web::set_resource_folder(WREN_PROGRAM_FOLDER);
  wren::web::ensure_runtime({});
  return loop_until([] { return wren::web::runtime_status() >= 2; }) &&
         wren::web::runtime_status() == 2;
}

// The first block of `slot` with a web page, and its key.
std::string first_web_key(const wren::MainView::EditorSlot& slot) {
  for (const auto& block : slot.editor->blocks())
    if (auto key = wren::core::dialect::embed_key(block)) return *key;
  return {};
}

// The block's box in canvas pixels, while the block is on screen.
wren::web::Rect block_box(const std::string& key) {
  wren::MainView* view = view_of(main_id);
  for (const auto& frame : view->shown_editor()->web_block_frames(0))
    if (frame.key == key)
      return view->web_block_rect(frame, view->detail_left(), view->detail_top(), 0, 0).rect;
  return {};
}

// Reads the screen every 50 ms, rendering in between, until `seen` holds for a shot.
std::unique_ptr<Shot> screen_until(const std::function<bool(const Shot&)>& seen) {
  std::unique_ptr<Shot> shot;
  auto last = std::chrono::steady_clock::time_point();
  loop_until([&] {
    if (std::chrono::steady_clock::now() - last < 50ms) return false;
    last = std::chrono::steady_clock::now();
    render_now();
    gdk_display_sync(gdk_display_get_default());
    shot = shoot(main_id);
    return seen(*shot);
  });
  return shot;
}

// White and dark pixels inside `r`.
std::pair<int, int> white_and_ink(const Shot& shot, const wren::web::Rect& r) {
  int white = 0, ink = 0;
  for (int y = std::max(r.top, 0); y < std::min(r.bottom, shot.height()); ++y)
    for (int x = std::max(r.left, 0); x < std::min(r.right, shot.width()); ++x) {
      if (shot.px(x, y) == 0xFFFFFFFFu) ++white;
      if ((shot.px(x, y) & 0xFF) < 0x60) ++ink;
    }
  return {white, ink};
}

void xdotool_at_canvas(double px, double py, const std::vector<std::string>& then) {
  double ox = 0, oy = 0, s = 1;
  ASSERT_TRUE(canvas_screen_origin(main_id, &ox, &oy, &s));
  std::vector<std::string> args{"mousemove", std::to_string(int(ox + px)),
                                std::to_string(int(oy + py))};
  args.insert(args.end(), then.begin(), then.end());
  xdotool(args);
}

// Whether the page that has the window's keyboard focus has a bare caret in the cell that
// reads `text`.
bool page_caret_in_cell(int id, const std::string& text) {
  GtkWidget* focus = gtk_window_get_focus(find_window(id)->window);
  if (!focus || !WEBKIT_IS_WEB_VIEW(focus)) return false;
  auto answer = std::make_shared<std::optional<bool>>();
  const std::string script =
      "(function () { var cell = document.activeElement, at = document.getSelection();"
      " return !!(cell && cell.closest('td') && cell.textContent === '" + text + "' &&"
      " at.rangeCount && at.isCollapsed); })()";
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(focus), script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<std::optional<bool>>> out(
            static_cast<std::shared_ptr<std::optional<bool>>*>(data));
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        **out = value && jsc_value_to_boolean(value);
        if (value) g_object_unref(value);
      },
      new std::shared_ptr<std::optional<bool>>(answer));
  return loop_until([&] { return answer->has_value(); }) && **answer;
}

std::size_t lines_starting(const std::string& text, char c) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text[at] == c) ++n;
    if (text.find('\n', at) == std::string::npos) break;
  }
  return n;
}

// The export's save dialog answers as a person choosing PDF at `pdf` would.
void save_as_pdf(const fs::path& pdf) {
  wren::export_testing::script_save_dialog(
      [pdf](const std::vector<wren::core::exp::Format>&, wren::core::exp::Format,
            const std::u16string&, fs::path& path, wren::core::exp::Format& format) {
        path = pdf;
        format = wren::core::exp::Format::pdf;
        return true;
      });
}

// The main window with live pages, as a person's session has it: the web engine up, each
// block's page shown on screen, the keyboard in the canvas.
class ShellWebBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(main_id, 0);
    ASSERT_TRUE(web_runtime_ready()) << wren::core::narrow(wren::web::runtime_message());
    view = view_of(main_id);
    view->offscreen = false;
    focus_canvas(main_id);
  }

  wren::MainView* view = nullptr;
};

TEST_F(ShellWebBlocks, ATableIsALivePageWhoseMenuEditsReachTheStoredNote) {
  wren::MainView::EditorSlot* slot = show_new_note(
      "web-table", "Fruit we have\n\n| Fruit | Count |\n| --- | --- |\n| pear | 2 |\n\nEnd\n");
  ASSERT_TRUE(slot);
  const std::string key = first_web_key(*slot);
  ASSERT_FALSE(key.empty());

  // No snapshot yet: the view's own per-frame sync puts a live page over the block.
  ASSERT_TRUE(loop_until([&] {
    render_now();
    return slot->attachments->live_blocks.count(key) > 0;
  }));
  wren::web::Rect box = block_box(key);
  ASSERT_GT(box.bottom - box.top, 20);
  auto shot = screen_until([&](const Shot& s) {
    const auto [white, ink] = white_and_ink(s, block_box(key));
    return white > (box.right - box.left) * (box.bottom - box.top) / 3 && ink > 30;
  });
  shot->save("window_table_live");
  box = block_box(key);
  const auto [white, ink] = white_and_ink(*shot, box);
  EXPECT_GT(ink, 30) << white;

  // Once its snapshot is in, the block is drawn from it and its page goes; a click on the
  // header makes it the active block, live again, and a click in the body row's first cell
  // (below a header of about 32 pixels) gives the page the keyboard. The clicks are apart: on a
  // slow machine the page may still be there for the first, and two at one place select a word.
  ASSERT_TRUE(loop_until([&] { return slot->attachments->web_snapshot(key) != nullptr; }));
  xdotool_at_canvas(box.left + 30, box.top + 12, {"click", "1"});
  ASSERT_TRUE(loop_until([&] {
    render_now();
    return view->web_focus_key == key && slot->attachments->live_blocks.count(key) > 0;
  }));
  xdotool_at_canvas(box.left + 30, box.top + 48, {"click", "1"});
  ASSERT_TRUE(loop_until([&] { return view->host->page_has_focus(key); }));
  // The toolkit's focus moves at the press; the page takes the click in its own process, later.
  ASSERT_TRUE(loop_until([&] { return page_caret_in_cell(main_id, "pear"); }));
  // Typed keys reach the cell as text; a click on the note's text below then leaves the page,
  // which ends the cell's edit, and the note's Markdown and, after the save, the store hold it.
  xdotool({"key", "End"});
  xdotool({"type", "s"});
  ASSERT_TRUE(loop_until([&] {
    const auto html = view->host->find_page(key)->state.pending_html();
    return html && wren::to_utf8(*html).find("pears") != std::string::npos;
  }));
  xdotool_at_canvas(box.left + 30, box.bottom + 45, {"click", "1"});
  ASSERT_TRUE(loop_until([&] {
    return wren::to_utf8(slot->editor->markdown()).find("| pears |") != std::string::npos;
  })) << wren::to_utf8(slot->editor->markdown());
  save_shown();
  EXPECT_NE(stored_markdown("web-table").find("| pears | 2 |"), std::string::npos)
      << stored_markdown("web-table");
  const std::string edited_key = first_web_key(*slot);
  EXPECT_NE(edited_key, key);
  // Back into the page for its menu.
  xdotool_at_canvas(box.left + 30, box.top + 48, {"click", "1"});
  ASSERT_TRUE(loop_until([&] {
    render_now();
    return view->web_focus_key == edited_key && view->host->page_has_focus(edited_key);
  }));
  // A right click in that cell: the menu, answered "Insert Row", makes the page add a row and
  // report its new table, which the note takes.
  std::vector<std::string> titles;
  wren::mainview_testing::script_popup(
      [&](const std::vector<wren::MenuItem>& items, std::int32_t, std::int32_t) {
        for (const auto& item : items) titles.push_back(wren::to_utf8(item.title));
        return 4;
      });
  const std::string before_menu = wren::to_utf8(slot->editor->markdown());
  screen_until([](const Shot&) { return true; })->save("window_table_before_menu");
  xdotool_at_canvas(box.left + 30, box.top + 48, {"click", "3"});
  ASSERT_TRUE(loop_until([&] {
    return lines_starting(wren::to_utf8(slot->editor->markdown()), '|') ==
           lines_starting(before_menu, '|') + 1;
  })) << wren::to_utf8(slot->editor->markdown()) << titles.size() << " menu items; box "
         << box.left << "," << box.top << "," << box.right << "," << box.bottom;
  wren::mainview_testing::script_popup(nullptr);
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(titles.front(), "Toggle Headers");
  save_shown();
  EXPECT_EQ(lines_starting(stored_markdown("web-table"), '|'), lines_starting(before_menu, '|') + 1)
      << stored_markdown("web-table");
  // The edited table has a new key; its page followed it.
  const std::string now_key = first_web_key(*slot);
  EXPECT_NE(now_key, edited_key);
  EXPECT_TRUE(loop_until([&] {
    render_now();
    return slot->attachments->live_blocks.count(now_key) > 0;
  }));
  focus_canvas(main_id);
}

// The lines of `markdown` that hold a pipe: its Markdown table.
std::vector<std::string> table_lines(const std::string& markdown) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < markdown.size();) {
    std::size_t end = markdown.find('\n', at);
    if (end == std::string::npos) end = markdown.size();
    if (markdown.substr(at, end - at).find('|') != std::string::npos)
      out.push_back(markdown.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The table page of `key` reports a table whose HTML holds `text`.
bool page_reports(const std::string& key, const std::string& text) {
  wren::web::Host::Page* page = view_of(main_id)->host->find_page(key);
  const auto html = page ? page->state.pending_html() : std::nullopt;
  return html && wren::to_utf8(*html).find(text) != std::string::npos;
}

// A new table's snapshot is drawn in the note and its page is gone: what a person meets when
// they come back to a table.
void wait_for_snapshot_only(wren::MainView::EditorSlot* slot, const std::string& key) {
  ASSERT_TRUE(loop_until([&] {
    render_now();
    return slot->attachments->web_snapshot(key) && !slot->attachments->live_blocks.count(key);
  }));
}

// Paragraph > Table, then one click on a body cell of the table as drawn from its snapshot: the
// cell takes the caret and the typed text, and no key ever replaces the table.
TEST_F(ShellWebBlocks, OneClickOnANewTablesCellEditsThatCell) {
  wren::MainView::EditorSlot* slot = show_new_note("web-click", "Fruit\n");
  ASSERT_TRUE(slot);
  ASSERT_TRUE(caret_at_first_line_end(view));
  slot->editor->select(5, 5);  // after "Fruit", whether or not the End key is in yet
  wren::run_command(main_id, command_of("table"));
  const std::string key = first_web_key(*slot);
  ASSERT_FALSE(key.empty()) << wren::to_utf8(slot->editor->markdown());
  wait_for_snapshot_only(slot, key);
  const wren::web::Rect box = block_box(key);

  // The first body row's first cell, below a header of about 32 pixels.
  xdotool_at_canvas(box.left + 30, box.top + 48, {"click", "1"});
  ASSERT_TRUE(loop_until([&] {
    render_now();
    return view->host->page_has_focus(key);
  }));
  const wren::core::edit::Selection& selected = slot->editor->selection();
  EXPECT_EQ(selected.anchor, selected.caret) << "the click selected the table block";
  xdotool({"type", "--delay", "30", "kiwi"});
  ASSERT_TRUE(loop_until([&] { return page_reports(key, "kiwi"); }))
      << wren::to_utf8(slot->editor->markdown());
  screen_until([](const Shot&) { return true; })->save("window_table_first_click");
  // Esc ends the cell's edit and gives the keyboard back to the note; a letter typed there
  // goes into the note's text, never over the table.
  xdotool({"key", "Escape"});
  ASSERT_TRUE(loop_until([&] {
    return wren::to_utf8(slot->editor->markdown()).find("\nkiwi | ") != std::string::npos;
  })) << wren::to_utf8(slot->editor->markdown());
  ASSERT_TRUE(loop_until([&] { return view->editor_has_focus(); }));
  xdotool({"type", "z"});
  ASSERT_TRUE(loop_until([&] {
    return wren::to_utf8(slot->editor->markdown()).find('z') != std::string::npos;
  }));
  const std::string markdown = wren::to_utf8(slot->editor->markdown());
  EXPECT_EQ(table_lines(markdown).size(), 5u) << markdown;
  save_shown();
  const std::string stored = stored_markdown("web-click");
  EXPECT_EQ(table_lines(stored), table_lines(markdown)) << stored;
  EXPECT_NE(stored.find("\nkiwi | "), std::string::npos) << stored;
  focus_canvas(main_id);
}

// The dialog's accessible of `role` named `name`, below `top`; null when none.
AtkObject* accessible_named(AtkObject* top, AtkRole role, const std::string& name) {
  if (!top) return nullptr;
  const char* own = atk_object_get_name(top);
  if (atk_object_get_role(top) == role && own && name == own) return top;
  const int n = atk_object_get_n_accessible_children(top);
  for (int i = 0; i < n; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(top, i);
    AtkObject* found = accessible_named(child, role, name);
    if (child) g_object_unref(child);
    if (found) return found;
  }
  return nullptr;
}

// The first widget of type `type` below `top`.
GtkWidget* widget_of_type(GtkWidget* top, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(top, type)) return top;
  if (!GTK_IS_CONTAINER(top)) return nullptr;
  GtkWidget* found = nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(top));
  for (GList* l = kids; l && !found; l = l->next) found = widget_of_type(GTK_WIDGET(l->data), type);
  g_list_free(kids);
  return found;
}

GtkWidget* button_labelled(GtkWidget* top, const std::string& label) {
  if (GTK_IS_BUTTON(top) && gtk_button_get_label(GTK_BUTTON(top)) &&
      label == gtk_button_get_label(GTK_BUTTON(top)))
    return top;
  if (!GTK_IS_CONTAINER(top)) return nullptr;
  GtkWidget* found = nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(top));
  for (GList* l = kids; l && !found; l = l->next) found = button_labelled(GTK_WIDGET(l->data), label);
  g_list_free(kids);
  return found;
}

TEST_F(ShellWebBlocks, TheChartAndFormulaSheetsHideThePagesAndSaveIntoTheNote) {
  wren::MainView::EditorSlot* slot = show_new_note(
      "web-sheets",
      "```wrenfolio-chart sales type=bar\nMonth,Jan,Feb,Mar\nSales,3,5,4\n```\n\n"
      "```wrenfolio-math m1\nx\n```\n");
  ASSERT_TRUE(slot);
  std::vector<std::string> keys;
  for (const auto& block : slot->editor->blocks())
    if (auto k = wren::core::dialect::embed_key(block)) keys.push_back(*k);
  ASSERT_EQ(keys.size(), 2u);
  ASSERT_TRUE(loop_until([&] {
    render_now();
    return slot->attachments->live_blocks.count(keys[0]) > 0;
  }));

  // The chart of a red note draws red bars in its box.
  auto reddish = [](std::uint32_t c) {
    const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return r > 150 && r > g + 60 && r > b + 60;
  };
  auto red_in_chart = [&](const Shot& shot) {
    const wren::web::Rect r = block_box(keys[0]);
    int n = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, shot.height()); ++y)
      for (int x = std::max(r.left, 0); x < std::min(r.right, shot.width()); ++x)
        n += reddish(shot.px(x, y)) ? 1 : 0;
    return n;
  };
  auto chart = screen_until([&](const Shot& shot) { return red_in_chart(shot) > 2000; });
  chart->save("window_chart_live");
  EXPECT_GT(red_in_chart(*chart), 2000);
  // Once its snapshot is in and nobody works in it, the page goes and the editor draws the
  // snapshot in its place: the same red bars.
  ASSERT_TRUE(loop_until([&] {
    render_now();
    return slot->attachments->web_snapshot(keys[0]) && !slot->attachments->live_blocks.count(keys[0]);
  }));
  chart = screen_until([&](const Shot& shot) { return red_in_chart(shot) > 2000; });
  chart->save("window_chart_snapshot");
  EXPECT_GT(red_in_chart(*chart), 2000);

  auto sheet_up = [] { return loop_until(sheet_mapped); };
  // The chart's menu request opens its sheet; while it shows no page stays over the canvas.
  const auto old_snapshot = slot->attachments->web_snapshot(keys[0]);
  view->table_menu(keys[0], 0, 0);
  ASSERT_TRUE(sheet_up());
  GtkWidget* dialog = wrenwinui::sheet_testing::current_dialog();
  ASSERT_TRUE(loop_until([&] {
    render_now();
    return slot->attachments->live_blocks.empty();
  }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Chart");
  AtkObject* sheet = gtk_widget_get_accessible(dialog);
  EXPECT_TRUE(accessible_named(sheet, ATK_ROLE_PUSH_BUTTON, "Save"));
  auto* choice = GTK_COMBO_BOX(widget_of_type(dialog, GTK_TYPE_COMBO_BOX));
  ASSERT_TRUE(choice);
  EXPECT_EQ(gtk_combo_box_get_active(choice), 0);  // "bar"
  gtk_combo_box_set_active(choice, 4);
  auto* data = GTK_TEXT_VIEW(widget_of_type(dialog, GTK_TYPE_TEXT_VIEW));
  ASSERT_TRUE(data);
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog)), GTK_WIDGET(data));
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(data), "a,5\nb,6\n\n", -1);
  GtkWidget* save = button_labelled(dialog, "Save");
  ASSERT_TRUE(save);
  gtk_button_clicked(GTK_BUTTON(save));
  ASSERT_TRUE(loop_until([] { return !wrenwinui::sheet_showing(); }));
  // The sheet answers on a later turn of the loop.
  ASSERT_TRUE(loop_until([&] {
    return wren::to_utf8(slot->editor->markdown()).find("type=pie") != std::string::npos;
  }));
  save_shown();
  EXPECT_NE(stored_markdown("web-sheets").find("```wrenfolio-chart sales type=pie\na,5\nb,6\n```"),
            std::string::npos)
      << stored_markdown("web-sheets");

  // The formula's sheet: its text without the trailing line feeds.
  view->web_panel(keys[1]);
  ASSERT_TRUE(sheet_up());
  dialog = wrenwinui::sheet_testing::current_dialog();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "MathJax");
  EXPECT_FALSE(widget_of_type(dialog, GTK_TYPE_COMBO_BOX));
  auto* tex = GTK_TEXT_VIEW(widget_of_type(dialog, GTK_TYPE_TEXT_VIEW));
  ASSERT_TRUE(tex);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(tex), "e^{i\\pi} + 1 = 0\n", -1);
  gtk_button_clicked(GTK_BUTTON(button_labelled(dialog, "Save")));
  ASSERT_TRUE(loop_until([&] {
    return wren::to_utf8(slot->editor->markdown()).find("e^{i") != std::string::npos;
  }));
  save_shown();
  EXPECT_NE(stored_markdown("web-sheets").find("```wrenfolio-math m1\ne^{i\\pi} + 1 = 0\n```"),
            std::string::npos)
      << stored_markdown("web-sheets");
  // The sheet is gone; the chart's snapshot of the old data is not shown again (the page draws
  // the new data, and a new snapshot may follow).
  EXPECT_FALSE(winui_ops().modal_ui_open(main_id));
  ASSERT_TRUE(old_snapshot);
  EXPECT_NE(slot->attachments->web_snapshot(keys[0]), old_snapshot);
}

// Bands of rows of `pixbuf` inside the columns [x0, x1) and rows [y0, y1) that hold dark ink:
// one per line of text.
int ink_bands(GdkPixbuf* pixbuf, int x0, int x1, int y0, int y1) {
  const int n = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  x1 = std::min(x1, gdk_pixbuf_get_width(pixbuf));
  y1 = std::min(y1, gdk_pixbuf_get_height(pixbuf));
  int bands = 0;
  bool in_band = false;
  for (int y = std::max(y0, 0); y < y1; ++y) {
    bool ink = false;
    for (int x = std::max(x0, 0); x < x1 && !ink; ++x) {
      const guchar* p = pixels + y * stride + x * n;
      ink = p[0] < 110 && p[1] < 110 && p[2] < 110;
    }
    if (ink && !in_band) ++bands;
    in_band = ink;
  }
  return bands;
}

// A word typed into each of a new table's three rows, then Esc: the block keeps the page's
// height through the table's change of key, on screen, in the stored note and, the table drawn
// as a picture, in the exported PDF, where every row shows.
TEST_F(ShellWebBlocks, ATableTakesItsNewHeightOnScreenInTheNoteAndInThePdf) {
  wren::MainView::EditorSlot* slot = show_new_note("web-rows", "Rows\n");
  ASSERT_TRUE(slot);
  ASSERT_TRUE(caret_at_first_line_end(view));
  slot->editor->select(4, 4);
  wren::run_command(main_id, command_of("table"));
  const std::string key = first_web_key(*slot);
  ASSERT_FALSE(key.empty());
  wait_for_snapshot_only(slot, key);
  const wren::web::Rect box = block_box(key);
  const int first_height = box.bottom - box.top;
  // The rows' first cells, below a header of about 32 pixels, each row about 33 high.
  const char* rows[] = {"one", "two", "three"};
  for (int i = 0; i < 3; ++i) {
    // Leaving a cell ends its edit, which gives the table a new key; the page follows it.
    xdotool_at_canvas(box.left + 30, box.top + 48 + 33 * i, {"click", "1"});
    ASSERT_TRUE(loop_until([&] { return page_caret_in_cell(main_id, ""); })) << rows[i];
    xdotool({"type", "--delay", "30", rows[i]});
    ASSERT_TRUE(loop_until([&] { return page_reports(view->web_focus_key, rows[i]); }))
        << rows[i];
  }
  xdotool({"key", "Escape"});
  ASSERT_TRUE(loop_until([&] {
    const std::string md = wren::to_utf8(slot->editor->markdown());
    return md.find("three") != std::string::npos && md.find("one") != std::string::npos;
  })) << wren::to_utf8(slot->editor->markdown());
  const std::string edited = first_web_key(*slot);
  ASSERT_NE(edited, key);
  // Drawn from the new snapshot, as the note shows it from now on.
  wait_for_snapshot_only(slot, edited);
  const wren::web::Rect grown = block_box(edited);
  const auto height = slot->attachments->web_height(edited);
  ASSERT_TRUE(height);
  EXPECT_EQ(grown.bottom - grown.top, int(*height));
  EXPECT_GE(*height, first_height);
  auto shot = screen_until([&](const Shot& s) {
    return ink_bands(s.pixbuf, grown.left, grown.left + 120, grown.top, grown.bottom) >= 4;
  });
  shot->save("window_table_rows");
  // The header and the three rows.
  EXPECT_EQ(ink_bands(shot->pixbuf, grown.left, grown.left + 120, grown.top, grown.bottom), 4);

  save_shown();
  const wren::core::NotePackage stored = stored_note("web-rows");
  ASSERT_TRUE(stored.meta.heights.count(edited)) << *stored.markdown;
  EXPECT_EQ(stored.meta.heights.at(edited), std::int64_t(*height));

  wren::testing::TempFolder out;
  const fs::path pdf = out.path() / "Rows.pdf";
  bool revealed = false;
  save_as_pdf(pdf);
  wren::export_testing::script_reveal([&](const fs::path&) { revealed = true; });
  view->export_dialog(false);  // once the table is drawn for paper
  ASSERT_TRUE(loop_until([&] { return revealed; },
                         std::chrono::milliseconds(2 * wren::web::Host::kStallMs)));
  wren::export_testing::script_save_dialog(nullptr);
  wren::export_testing::script_reveal(nullptr);
  const fs::path page = out.path() / "page";
  ChildProcess render;
  ASSERT_TRUE(render.start({"/usr/bin/pdftoppm", "-r", "96", "-f", "1", "-l", "1", "-png",
                            "-singlefile", pdf.string(), page.string()}));
  std::string stdout_text, stderr_text;
  render.communicate("", stdout_text, stderr_text);
  render.wait();
  GdkPixbuf* printed = gdk_pixbuf_new_from_file((page.string() + ".png").c_str(), nullptr);
  ASSERT_TRUE(printed) << stderr_text;
  gdk_pixbuf_save(printed, WREN_PNG_FOLDER "/window_table_rows_pdf.png", "png", nullptr, nullptr);
  // The title, then the table's header and its three rows, down the left of the page.
  EXPECT_EQ(ink_bands(printed, 0, gdk_pixbuf_get_width(printed) / 4, 0,
                      gdk_pixbuf_get_height(printed)),
            5);
  g_object_unref(printed);
  focus_canvas(main_id);
}

// The sheet on screen: its dialog, once mapped, with the title `title`.
GtkWidget* sheet_titled(const char* title) {
  GtkWidget* dialog = nullptr;
  const bool up = loop_until([&] {
    dialog = wrenwinui::sheet_testing::current_dialog();
    return dialog && gtk_widget_get_mapped(dialog);
  });
  if (!up) return nullptr;
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), title);
  return dialog;
}

// Sets the sheet's text area to `text` and presses `button`; waits until the sheet is gone.
void answer_sheet(GtkWidget* dialog, const char* text, const std::string& button) {
  auto* area = GTK_TEXT_VIEW(widget_of_type(dialog, GTK_TYPE_TEXT_VIEW));
  ASSERT_TRUE(area);
  if (text) gtk_text_buffer_set_text(gtk_text_view_get_buffer(area), text, -1);
  GtkWidget* pressed = button_labelled(dialog, button);
  ASSERT_TRUE(pressed) << button;
  gtk_button_clicked(GTK_BUTTON(pressed));
  ASSERT_TRUE(loop_until([] { return !wrenwinui::sheet_showing(); }));
}

// Paragraph > Chart and Paragraph > MathJax, then a click on each as drawn from its snapshot
// opens its sheet, whose answer goes into the note; on the live page that follows, a click (the
// chart) and a right click (the formula) open the sheets again.
TEST_F(ShellWebBlocks, AClickOnANewChartOrFormulaOpensItsSheet) {
  wren::MainView::EditorSlot* slot = show_new_note("web-chart-click", "Figures\n");
  ASSERT_TRUE(slot);
  // The formula after the text, then the chart between the two.
  ASSERT_TRUE(caret_at_first_line_end(view));
  slot->editor->select(7, 7);
  wren::run_command(main_id, command_of("mathjax"));
  slot->editor->select(7, 7);
  wren::run_command(main_id, command_of("chart"));
  std::vector<std::string> keys;
  for (const auto& block : slot->editor->blocks())
    if (auto k = wren::core::dialect::embed_key(block)) keys.push_back(*k);
  ASSERT_EQ(keys.size(), 2u) << wren::to_utf8(slot->editor->markdown());

  struct Case {
    const char* title;
    const char* text;
    const char* stored;
    const char* live_button;
  } cases[] = {{"Chart", "Apples,4\nPears,7\n", "\nApples,4\nPears,7\n```", "1"},
               {"MathJax", "a^2 + b^2 = c^2\n", "\na^2 + b^2 = c^2\n```", "3"}};
  for (std::size_t i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.title);
    wait_for_snapshot_only(slot, keys[i]);
    const wren::web::Rect box = block_box(keys[i]);
    xdotool_at_canvas((box.left + box.right) / 2, box.top + 20, {"click", "1"});
    GtkWidget* dialog = sheet_titled(c.title);
    ASSERT_TRUE(dialog);
    answer_sheet(dialog, c.text, "Save");
    ASSERT_TRUE(loop_until([&] {
      return wren::to_utf8(slot->editor->markdown()).find(c.stored) != std::string::npos;
    })) << wren::to_utf8(slot->editor->markdown());
    save_shown();
    EXPECT_NE(stored_markdown("web-chart-click").find(c.stored), std::string::npos)
        << stored_markdown("web-chart-click");

    // The block stays the active one: its page shows, and takes the next press itself.
    ASSERT_TRUE(loop_until([&] {
      render_now();
      return slot->attachments->live_blocks.count(keys[i]) > 0;
    }));
    xdotool_at_canvas((box.left + box.right) / 2, box.top + 20, {"click", c.live_button});
    dialog = sheet_titled(c.title);
    ASSERT_TRUE(dialog);
    answer_sheet(dialog, nullptr, "Cancel");
    EXPECT_EQ(wrenwinui::sheet_testing::queued(), 0u);
  }
  focus_canvas(main_id);
}

TEST_F(ShellWebBlocks, TheSketchWindowsDoneReplacesTheNotesDrawing) {
  wren::MainView::EditorSlot* slot =
      show_new_note("web-sketch", "A drawing\n\n![Sketch](attachments/abc.png)\n");
  ASSERT_TRUE(slot);
  const auto ref = wren::core::dialect::AttachmentRef::image(u"Sketch", u"attachments/abc.png");
  ASSERT_TRUE(wren::sketch_window_open(find_window(main_id)->window, std::nullopt, 0xFFE0312B,
                                       view->finish_drawing(slot->id, ref, 0, 0)));
  GtkWidget* sketch = wren::mainview_testing::sketch_window();
  int sketch_paints = 0;
  g_signal_connect_after(sketch, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) -> gboolean {
    ++*static_cast<int*>(p);
    return FALSE;
  }), &sketch_paints);
  // Laid out and on screen: its first frame has been drawn.
  ASSERT_TRUE(loop_until([&] { return sketch_paints > 0; }));
  // Without a window manager nothing keeps the dialog above its owner.
  xdotool({"windowraise", std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(sketch)))});
  // Modal over the window, transient for it, and named for the accessibility tree.
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(sketch)), find_window(main_id)->window);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(sketch)));
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(sketch)), "Sketch");

  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(sketch), &ox, &oy);
  const int w = gdk_window_get_width(gtk_widget_get_window(sketch));
  const int h = gdk_window_get_height(gtk_widget_get_window(sketch));
  xdotool({"mousemove", std::to_string(ox + w / 4), std::to_string(oy + h / 2), "mousedown", "1"});
  for (int i = 1; i <= 8; ++i)
    xdotool({"mousemove", std::to_string(ox + w / 4 + i * w / 16), std::to_string(oy + h / 2)});
  xdotool({"mouseup", "1"});
  {
    GdkWindow* g = gtk_widget_get_window(sketch);
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(g, 0, 0, w, h);
    gdk_pixbuf_save(pb, WREN_PNG_FOLDER "/window_sketch_drawn.png", "png", nullptr, nullptr);
    g_object_unref(pb);
  }
  // Done, at the top bar's right end.
  xdotool({"mousemove", std::to_string(ox + w - 30), std::to_string(oy + 20), "click", "1"});
  ASSERT_TRUE(loop_until([] { return !wren::mainview_testing::sketch_window(); }));
  ASSERT_TRUE(loop_until([&] { return slot->attachments->is_drawing(u"abc.png"); }));
  save_shown();
  const wren::core::NotePackage saved = stored_note("web-sketch");
  ASSERT_TRUE(saved.files.count("attachments/abc.png"));
  EXPECT_EQ(saved.files.at("attachments/abc.png").substr(1, 3), "PNG");
  EXPECT_EQ(*saved.markdown, "A drawing\n\n![Sketch](attachments/abc.png)\n");
  // The drawing's state beside the picture holds the one stroke in the note's colour.
  const std::string state = slot->attachments->drawing_state(u"abc.png").value_or("");
  EXPECT_NE(state.find("#E0312BFF"), std::string::npos) << state;
}


// A number that a script gives in the page with the window's keyboard focus; NaN without one.
double focused_page_number(int id, const std::string& script) {
  GtkWidget* focus = gtk_window_get_focus(find_window(id)->window);
  if (!focus || !WEBKIT_IS_WEB_VIEW(focus)) return std::nan("");
  auto answer = std::make_shared<std::optional<double>>();
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(focus), script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<std::optional<double>>> out(
            static_cast<std::shared_ptr<std::optional<double>>*>(data));
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        **out = value ? jsc_value_to_double(value) : std::nan("");
        if (value) g_object_unref(value);
      },
      new std::shared_ptr<std::optional<double>>(answer));
  return loop_until([&] { return answer->has_value(); }) ? **answer : std::nan("");
}

// Counts the vertical rules of a ruled table in a picture: a row of pixels that crosses nothing
// but the thin rules (the padding of a table row, an empty row) meets one run of ink per rule;
// the count most rows of pixels give is the table's. The outer rules may fade at the picture's
// edge: n columns show at least n rules.
int vertical_rules(GdkPixbuf* pixbuf) {
  const int n = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  std::map<int, int> rows_with;
  for (int y = 0; y < h; ++y) {
    int runs = 0, run = 0, widest = 0;
    for (int x = 0; x <= w; ++x) {
      const guchar* p = pixels + y * stride + x * n;
      const bool ink = x < w && std::min({p[0], p[1], p[2]}) < 248;
      if (ink) {
        ++run;
      } else if (run) {
        ++runs;
        widest = std::max(widest, run);
        run = 0;
      }
    }
    if (widest <= 4 && runs >= 5) ++rows_with[runs];
  }
  int best = 0, most = 0;
  for (const auto& [runs, rows] : rows_with)
    if (rows > most) best = runs, most = rows;
  return best;
}

// One click at (x, y) of the canvas, into the table page that has the keyboard, as a person
// clicks once: the page then takes the click and holds the caret in the cell that reads `text`.
// The caret may stand in that cell already, so the wait is for the click itself too: the engine
// queues a page's keys apart from its clicks, and keys typed next may otherwise overtake it.
::testing::AssertionResult click_into_cell(double x, double y, const std::string& text) {
  const double armed = focused_page_number(
      main_id,
      "(function () { window.wrenReleases = 0; if (!window.wrenCountsReleases) {"
      " window.wrenCountsReleases = true; document.addEventListener('mouseup',"
      " function () { window.wrenReleases++; }, true); } return 1; })()");
  if (armed != 1) return ::testing::AssertionFailure() << "no page has the keyboard";
  xdotool_at_canvas(x, y, {"click", "1"});
  if (loop_until([&] {
        return focused_page_number(main_id, "window.wrenReleases || 0") >= 1 &&
               page_caret_in_cell(main_id, text);
      }))
    return ::testing::AssertionSuccess();
  GtkWidget* focus = gtk_window_get_focus(find_window(main_id)->window);
  const std::string where = focus ? G_OBJECT_TYPE_NAME(focus) : std::string("nothing");
  const double column = focused_page_number(
      main_id, "(function () { var c = document.activeElement.closest('td, th');"
               " return c ? Array.prototype.indexOf.call(c.parentNode.children, c) : -1; })()");
  return ::testing::AssertionFailure()
         << "no caret in the cell " << text << " after one click; the keyboard is with " << where
         << ", column " << column << ", releases "
         << focused_page_number(main_id, "window.wrenReleases || 0") << ", collapsed "
         << focused_page_number(main_id, "document.getSelection().isCollapsed ? 1 : 0");
}

// A table of 40 columns in a note whose pages were never shown: the PDF holds every column,
// scaled to the text's width; on screen its live page scrolls sideways by the wheel and by the
// keyboard and shows its scroll bar.
TEST_F(ShellWebBlocks, AWideTableComesOutWholeInThePdfAndScrollsSidewaysOnScreen) {
  view->offscreen = true;  // no live page: the export draws the table off screen
  std::string header = "|", rule = "|", row = "|", empty = "|";
  for (int c = 1; c <= 40; ++c) {
    header += " c" + std::to_string(c) + " |";
    rule += " --- |";
    row += " x |";
    empty += "   |";
  }
  wren::MainView::EditorSlot* slot = show_new_note(
      "web-wide", "Wide\n\n" + header + "\n" + rule + "\n" + row + "\n" + empty + "\n");
  ASSERT_TRUE(slot);
  const std::string key = first_web_key(*slot);
  ASSERT_FALSE(key.empty());
  ASSERT_FALSE(slot->attachments->web_height(key));

  wren::testing::TempFolder out;
  const fs::path pdf = out.path() / "Wide.pdf";
  bool revealed = false;
  save_as_pdf(pdf);
  wren::export_testing::script_reveal([&](const fs::path&) { revealed = true; });
  view->export_dialog(false);
  ASSERT_TRUE(loop_until([&] { return revealed; }, 30s));
  wren::export_testing::script_save_dialog(nullptr);
  wren::export_testing::script_reveal(nullptr);
  const fs::path page = out.path() / "page";
  ChildProcess render;
  ASSERT_TRUE(render.start({"/usr/bin/pdftoppm", "-r", "200", "-f", "1", "-l", "1", "-png",
                            "-singlefile", pdf.string(), page.string()}));
  std::string stdout_text, stderr_text;
  render.communicate("", stdout_text, stderr_text);
  render.wait();
  GdkPixbuf* printed = gdk_pixbuf_new_from_file((page.string() + ".png").c_str(), nullptr);
  ASSERT_TRUE(printed) << stderr_text;
  gdk_pixbuf_save(printed, WREN_PNG_FOLDER "/window_wide_table_pdf.png", "png", nullptr, nullptr);
  const int rules = vertical_rules(printed);
  EXPECT_GE(rules, 40);
  EXPECT_LE(rules, 41);
  g_object_unref(printed);

  // On screen, the active table's live page: a wheel turned sideways over it, then Tab from
  // cell to cell, bring its far columns into sight.
  // Its page comes into the block: shown, loaded, its height reported. (A wide table's screen
  // picture holds the whole document, wider than the block: it never stands in for the page.)
  view->offscreen = false;
  ASSERT_TRUE(loop_until([&] {
    render_now();
    const std::vector<std::string> shown =
        view->host ? view->host->shown_page_keys() : std::vector<std::string>();
    return slot->attachments->web_height(key) &&
           std::find(shown.begin(), shown.end(), key) != shown.end();
  }));
  const wren::web::Rect box = block_box(key);
  xdotool_at_canvas(box.left + 30, box.top + 12, {"click", "1"});
  ASSERT_TRUE(loop_until([&] {
    render_now();
    return view->web_focus_key == key && slot->attachments->live_blocks.count(key) > 0;
  }));
  ASSERT_TRUE(click_into_cell(box.left + 20, box.top + 48, "x"));
  const std::string scrolled = "document.documentElement.scrollLeft";
  EXPECT_EQ(focused_page_number(main_id, scrolled), 0);
  // The scroll bar's thumb: grey along the bottom of the block, from its left, once the page has
  // drawn it (the block may grow by the bar's height first).
  const auto thumb = [&](const Shot& shot) {
    const wren::web::Rect now = block_box(key);
    int pixels = 0;
    for (int y = now.bottom - 12; y < now.bottom; ++y)
      for (int x = now.left; x < now.right; ++x) {
        const std::uint32_t c = shot.px(x, y);
        const int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
        if (g > 0x80 && g < 0xD0 && r == g && b == g) ++pixels;
      }
    return pixels;
  };
  auto shot = screen_until([&](const Shot& s) { return thumb(s) > 100; });
  shot->save("window_wide_table_live");
  EXPECT_GT(thumb(*shot), 100) << "no scroll bar under the wide table";

  xdotool_at_canvas(box.left + 200, box.top + 60, {"click", "--repeat", "6", "7"});
  ASSERT_TRUE(loop_until([&] { return focused_page_number(main_id, scrolled) > 50; }))
      << focused_page_number(main_id, scrolled);
  screen_until([&](const Shot&) { return true; })->save("window_wide_table_wheel");
  focused_page_number(main_id, scrolled + " = 0");
  ASSERT_TRUE(click_into_cell(box.left + 20, box.top + 48, "x"));
  xdotool({"key", "--delay", "40", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab",
           "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab"});
  const std::string column =
      "(function () { var c = document.activeElement.closest('td');"
      " return c ? Array.prototype.indexOf.call(c.parentNode.children, c) : -1; })()";
  ASSERT_TRUE(loop_until([&] { return focused_page_number(main_id, column) >= 20; }))
      << focused_page_number(main_id, column);
  EXPECT_GT(focused_page_number(main_id, scrolled), 50);
  screen_until([&](const Shot&) { return true; })->save("window_wide_table_scrolled");
  xdotool({"key", "Escape"});
  focus_canvas(main_id);
}

// Activates the item titled `title` of the next popup menu, a while after it shows (as a person
// would), from inside the menu's own loop.
struct MenuChoice {
  std::string title;
  int ticks = 0;
  bool chosen = false;
  bool finished = false;  // the timer is gone
};

guint choose_from_next_menu(MenuChoice& choice) {
  return g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<MenuChoice*>(data);
        GList* tops = gtk_window_list_toplevels();
        GtkWidget* menu = nullptr;
        for (GList* l = tops; l; l = l->next) {
          GtkWidget* top = GTK_WIDGET(l->data);
          GtkWidget* child = GTK_IS_BIN(top) ? gtk_bin_get_child(GTK_BIN(top)) : nullptr;
          if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) menu = child;
        }
        g_list_free(tops);
        if (!menu || ++c->ticks < 15) return G_SOURCE_CONTINUE;
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* l = items; l; l = l->next) {
          if (!GTK_IS_MENU_ITEM(l->data)) continue;
          GtkWidget* label = widget_of_type(GTK_WIDGET(l->data), GTK_TYPE_LABEL);
          if (label && c->title == gtk_label_get_text(GTK_LABEL(label))) {
            gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), GTK_WIDGET(l->data), TRUE);
            c->chosen = true;
          }
        }
        g_list_free(items);
        if (!c->chosen) gtk_menu_shell_cancel(GTK_MENU_SHELL(menu));
        c->finished = true;
        return G_SOURCE_REMOVE;
      },
      &choice);
}

// Clicks the body cell at `row` (1 the first), first column, of the shown table `key` once: its
// page then holds the caret in the cell that reads `text`.
void edit_cell(const std::string& key, int row, const std::string& text) {
  wren::MainView* view = view_of(main_id);
  const wren::web::Rect box = block_box(key);
  if (view->web_focus_key != key) {
    xdotool_at_canvas(box.left + 30, box.top + 12, {"click", "1"});
    ASSERT_TRUE(loop_until([&] {
      render_now();
      return view->web_focus_key == key &&
             view->shown_slot()->attachments->live_blocks.count(key) > 0;
    }));
  }
  ASSERT_TRUE(click_into_cell(box.left + 30, box.top + 15 + 33 * row, text)) << text;
}

// Typing in a cell, then the table's menu on that cell: the real menu takes the focus from the
// page, which ends the cell's edit while the menu shows; the command still reaches the table
// that holds the edit, and the note keeps both. Then Delete Row on another row.
TEST_F(ShellWebBlocks, ATableCommandAfterTypingInACellKeepsTheEditAndRuns) {
  wren::MainView::EditorSlot* slot = show_new_note(
      "web-command", "Fruit\n\n| Fruit | Count |\n| --- | --- |\n| pear | 2 |\n| plum | 3 |\n");
  ASSERT_TRUE(slot);
  std::string key = first_web_key(*slot);
  wait_for_snapshot_only(slot, key);

  struct Case {
    const char* menu;
    int row;           // the row typed in and right-clicked
    int click_row;
    const char* cell;  // the cell's text before typing
    std::vector<const char*> expected, gone;
    int rows;          // body rows after the command
  } cases[] = {
      {"Insert Row", 1, 1, "pear", {"| pears |", "| plum |"}, {}, 3},
      {"Delete Row", 1, 3, "pears", {"| pearss |"}, {"plum"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menu);
    key = first_web_key(*slot);
    edit_cell(key, c.row, c.cell);
    xdotool({"key", "End"});
    xdotool({"type", "s"});
    const std::string typed = std::string(c.cell) + "s";
    ASSERT_TRUE(loop_until([&] { return page_reports(view->web_focus_key, typed); }));
    MenuChoice choice{c.menu};
    const guint timer = choose_from_next_menu(choice);
    const wren::web::Rect box = block_box(view->web_focus_key);
    xdotool_at_canvas(box.left + 30, box.top + 15 + 33 * c.click_row, {"click", "3"});
    const bool done = loop_until([&] {
      const std::string md = wren::to_utf8(slot->editor->markdown());
      return table_lines(md).size() == std::size_t(2 + c.rows) &&
             md.find(c.expected[0]) != std::string::npos;
    });
    if (!choice.finished) g_source_remove(timer);
    EXPECT_TRUE(choice.chosen);
    ASSERT_TRUE(done) << wren::to_utf8(slot->editor->markdown());
    save_shown();
    const std::string stored = stored_markdown("web-command");
    for (const char* text : c.expected) EXPECT_NE(stored.find(text), std::string::npos) << stored;
    for (const char* text : c.gone) EXPECT_EQ(stored.find(text), std::string::npos) << stored;
    EXPECT_EQ(table_lines(stored).size(), std::size_t(2 + c.rows)) << stored;
  }
  xdotool({"key", "Escape"});
  focus_canvas(main_id);
}

// Insert Row and Insert Column chosen on a cell with the caret in its words: the caret goes to
// the new cell, so the keys typed next fill it and the clicked cell keeps its text, in the note
// and in note.md.
TEST_F(ShellWebBlocks, InsertRowAndColumnPutTheCaretInTheNewCell) {
  wren::MainView::EditorSlot* slot = show_new_note(
      "web-insert", "Pesto\n\n| Item | Qty |\n| --- | --- |\n| Olive oil | 1 |\n");
  ASSERT_TRUE(slot);
  wait_for_snapshot_only(slot, first_web_key(*slot));
  const struct {
    const char* menu;
    const char* typed;
    std::size_t line;    // the table's line that holds the typed text
    const char* starts;  // how that line starts
  } cases[] = {
      {"Insert Row", "Basil", 3, "| Basil |"},
      {"Insert Column", "Fresh", 2, "| Olive oil | Fresh |"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.menu);
    edit_cell(first_web_key(*slot), 1, "Olive oil");
    const std::string before = wren::to_utf8(slot->editor->markdown());
    MenuChoice choice{c.menu};
    const guint timer = choose_from_next_menu(choice);
    const wren::web::Rect box = block_box(view->web_focus_key);
    xdotool_at_canvas(box.left + 30, box.top + 15 + 33, {"click", "3"});
    const bool inserted =
        loop_until([&] { return wren::to_utf8(slot->editor->markdown()) != before; });
    if (!choice.finished) g_source_remove(timer);
    EXPECT_TRUE(choice.chosen);
    ASSERT_TRUE(inserted) << before;
    xdotool({"type", c.typed});
    ASSERT_TRUE(loop_until([&] { return page_reports(view->web_focus_key, c.typed); }));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(loop_until([&] {
      return wren::to_utf8(slot->editor->markdown()).find(c.typed) != std::string::npos;
    })) << wren::to_utf8(slot->editor->markdown());
    save_shown();
    const std::string stored = stored_markdown("web-insert");
    const std::vector<std::string> lines = table_lines(stored);
    ASSERT_GT(lines.size(), c.line) << stored;
    EXPECT_EQ(lines[2].rfind("| Olive oil |", 0), 0u) << stored;
    EXPECT_EQ(lines[c.line].rfind(c.starts, 0), 0u) << stored;
  }
  focus_canvas(main_id);
}

// A visit to a table's page that changes two cells, then Esc: Ctrl+Z in the note puts back the
// table as the visit found it, in one step, and Ctrl+Shift+Z brings the visit's table again.
TEST_F(ShellWebBlocks, LeavingAChangedTablePageMakesOneUndoStepInTheNote) {
  const std::string before = "Pesto\n\n| Item | Qty |\n| --- | --- |\n| Olive oil | 1 |\n";
  wren::MainView::EditorSlot* slot = show_new_note("web-undo", before);
  ASSERT_TRUE(slot);
  wait_for_snapshot_only(slot, first_web_key(*slot));
  edit_cell(first_web_key(*slot), 1, "Olive oil");
  xdotool({"type", "--delay", "20", "X"});
  xdotool({"key", "--delay", "20", "Tab"});
  xdotool({"type", "--delay", "20", "7"});
  ASSERT_TRUE(loop_until([&] { return page_reports(view->web_focus_key, ">7<"); }));
  xdotool({"key", "Escape"});
  ASSERT_TRUE(loop_until([&] {
    const std::string markdown = wren::to_utf8(slot->editor->markdown());
    return view->editor_has_focus() && markdown.find('X') != std::string::npos &&
           markdown.find("| 7 |") != std::string::npos;
  })) << wren::to_utf8(slot->editor->markdown());
  const std::string visited = wren::to_utf8(slot->editor->markdown());
  xdotool({"key", "ctrl+z"});
  EXPECT_TRUE(loop_until([&] { return wren::to_utf8(slot->editor->markdown()) == before; }))
      << wren::to_utf8(slot->editor->markdown());
  xdotool({"key", "ctrl+shift+z"});
  EXPECT_TRUE(loop_until([&] { return wren::to_utf8(slot->editor->markdown()) == visited; }))
      << wren::to_utf8(slot->editor->markdown());
  save_shown();
  EXPECT_EQ(stored_markdown("web-undo"), visited);
  focus_canvas(main_id);
}

// A table that ends the note, and a chart or formula asked for with the caret right after it:
// by the menu item, and by the side button after a visit to one of the table's cells (Esc). The new
// block goes in below the table, which keeps its cells, and the stored note holds both.
TEST_F(ShellWebBlocks, AnInsertionRightAfterATableAtTheNotesEndGoesBelowIt) {
  using wren::core::dialect::BlockKind;
  using wren::core::dialect::EmbedKind;
  struct Case {
    const char* note;
    const char* command;
    int button;  // the side button's index; -1: the menu item
    EmbedKind kind;
  } cases[] = {{"web-after-menu", "chart", -1, EmbedKind::chart},
               {"web-after-button", "mathjax", 12, EmbedKind::math}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    focus_canvas(main_id);
    wren::MainView::EditorSlot* slot =
        show_new_note(c.note, "Groceries\n\n| Item | Qty |\n| --- | --- |\n| Eggs | 12 |\n");
    ASSERT_TRUE(slot);
    // The table, then (below it) the new block.
    const auto placed = [&](const std::vector<wren::core::dialect::Block>& blocks) {
      auto table = std::find_if(blocks.begin(), blocks.end(),
                                [](const auto& b) { return b.kind == BlockKind::table; });
      return table != blocks.end() &&
             std::any_of(table, blocks.end(), [&](const auto& b) {
               return b.kind == BlockKind::embed && b.embed_kind == c.kind;
             });
    };
    ASSERT_TRUE(caret_at_first_line_end(view));
    // The End key in first, or it would move the caret placed below.
    ASSERT_TRUE(loop_until([&] { return slot->editor->selection().caret == 9; }));
    std::size_t table = 0;
    while (slot->editor->blocks()[table].kind != BlockKind::table) ++table;
    const std::int32_t after = slot->editor->block_starts()[table] + 1;
    slot->editor->select(after, after);
    if (c.button < 0) {
      wren::run_command(main_id, command_of(c.command));
    } else {
      const std::string key = first_web_key(*slot);
      wait_for_snapshot_only(slot, key);
      edit_cell(key, 1, "Eggs");
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      xdotool({"key", "Escape"});
      ASSERT_TRUE(loop_until([&] { return view->editor_has_focus(); }));
      const wren::gfx::Rect button = view->style_button_area(c.button);
      const double s = view->scale;
      xdotool_at_canvas((button.left + button.right) / 2 * s, (button.top + button.bottom) / 2 * s,
                        {"click", "1"});
    }
    ASSERT_TRUE(loop_until([&] { return placed(slot->editor->blocks()); }))
        << wren::to_utf8(slot->editor->markdown());
    const std::string markdown = wren::to_utf8(slot->editor->markdown());
    EXPECT_NE(markdown.find("| Eggs | 12 |"), std::string::npos) << markdown;
    save_shown();
    const std::string stored = stored_markdown(c.note);
    EXPECT_TRUE(placed(wren::core::dialect::parse(wren::core::widen(stored)))) << stored;
    EXPECT_NE(stored.find("| Eggs | 12 |"), std::string::npos) << stored;
  }
  focus_canvas(main_id);
}

// Text typed into a cell and at once a click on another note in the list: the note that was
// left keeps the text, on disk.
TEST_F(ShellWebBlocks, TextTypedInACellSurvivesAnImmediateSwitchToAnotherNote) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::string id = "web-leave-" + std::to_string(attempt);
    wren::MainView::EditorSlot* slot =
        show_new_note(id, "Leave\n\n| Fruit | Count |\n| --- | --- |\n| pear | 2 |\n");
    ASSERT_TRUE(slot);
    const std::string key = first_web_key(*slot);
    wait_for_snapshot_only(slot, key);
    edit_cell(key, 1, "pear");
    // A row in sight of another note, not the list's selected one.
    int row = 0;
    const auto selected = view->list.selected_ids();
    while (view->list.items().at(std::size_t(row)).id == id ||
           std::count(selected.begin(), selected.end(), view->list.items()[std::size_t(row)].id))
      ++row;
    ASSERT_LT(row, 5);
    const std::string other_id = view->list.items()[std::size_t(row)].id;
    double ox = 0, oy = 0, s = 1;
    ASSERT_TRUE(canvas_screen_origin(main_id, &ox, &oy, &s));
    // The keys reach the page (the engine places keys that come after the page lost the focus
    // as it likes), and the click follows at once: the cell's edit has not ended.
    xdotool({"key", "--delay", "20", "End", "r", "i", "p", "e"});
    ASSERT_TRUE(loop_until([&] { return page_reports(key, "pearripe"); }));
    xdotool({"mousemove", std::to_string(int(ox + (view->list_left() + 60) * s)),
             std::to_string(int(oy + (52 + 100 * row + 50) * s)), "click", "1"});
    const bool switched = loop_until([&] {
      const wren::MainView::EditorSlot* shown = view->shown_slot();
      return shown && shown->note_id == other_id && pane_at_rest();
    });
    if (!switched) screen_until([](const Shot&) { return true; })->save("window_leave_table");
    ASSERT_TRUE(switched) << other_id << " shown "
                          << (view->shown_slot() ? view->shown_slot()->note_id : "none")
                          << " selected " << view->list.selected_ids().size();
    std::string stored;
    EXPECT_TRUE(loop_until([&] {
      wren::notes::flush_edits();
      stored = stored_markdown(id);
      return stored.find("| pearripe |") != std::string::npos;
    }, 10s)) << stored;
  }
  focus_canvas(main_id);
}

// A cell holding an escaped pipe and one with code holding one, beside a cell that is edited:
// the table keeps its two columns and those cells their text, in the note and on disk.
TEST_F(ShellWebBlocks, AnEscapedPipeStaysInItsCellThroughAnEditOfAnother) {
  const std::string before = "| cmd | what |\n| --- | --- |\n| ls \\| wc | count |\n"
                             "| pwd | where |\n|  `a \\| b` |  C:\\ |\n";
  wren::MainView::EditorSlot* slot = show_new_note("web-pipe", "Pipes\n\n" + before);
  ASSERT_TRUE(slot);
  const std::string key = first_web_key(*slot);
  wait_for_snapshot_only(slot, key);
  edit_cell(key, 2, "pwd");
  xdotool({"key", "End"});
  xdotool({"type", "x"});
  ASSERT_TRUE(loop_until([&] { return page_reports(key, "pwdx"); }));
  screen_until([](const Shot&) { return true; })->save("window_table_escaped_pipe");
  xdotool({"key", "Escape"});
  std::string after = "Pipes\n\n" + before;
  after.replace(after.find("pwd"), 3, "pwdx");
  ASSERT_TRUE(loop_until([&] { return wren::to_utf8(slot->editor->markdown()) == after; }))
      << wren::to_utf8(slot->editor->markdown());
  save_shown();
  EXPECT_EQ(stored_markdown("web-pipe"), after);
  focus_canvas(main_id);
}

// Keeps every table page's messages back while it lives: a busy page, whose reports come late.
struct HeldPageMessages {
  HeldPageMessages() { wren::web::host_testing::hold_messages(true); }
  ~HeldPageMessages() { wren::web::host_testing::hold_messages(false); }
};

// Text typed into a cell, at once a click on another note with a table, then the first note
// again and typing in its text; only then does the page's report of the cell arrive. The note's
// editor takes it beside the typing, the store ends with both, and the other note keeps its own
// table.
TEST_F(ShellWebBlocks, ACellEditReportedLateReachesItsNoteOpenedAgain) {
  // The other note, newest of all: first in the list.
  const std::string other_id = "web-late-other";
  const std::string other = "Other\n\n| Tree | Age |\n| --- | --- |\n| oak | 90 |\n";
  on_store([&](wren::core::NoteStore& store) {
    wren::core::NotePackage p;
    p.meta.id = other_id;
    p.meta.created = p.meta.modified = p.meta.date = 4'000'000'000'000;
    p.markdown = other;
    ASSERT_TRUE(store.save(std::move(p), 0).ok());
  });
  const std::string id = "web-late";
  wren::MainView::EditorSlot* slot =
      show_new_note(id, "Late\n\n| Fruit | Count |\n| --- | --- |\n| pear | 2 |\n");
  ASSERT_TRUE(slot);
  const std::string key = first_web_key(*slot);
  wait_for_snapshot_only(slot, key);
  edit_cell(key, 1, "pear");

  std::optional<HeldPageMessages> held(std::in_place);
  xdotool({"key", "--delay", "20", "End", "r", "i", "p", "e"});
  ASSERT_TRUE(loop_until([&] { return page_caret_in_cell(main_id, "pearripe"); }));
  int row = 0;
  while (row < 5 && view->list.items().at(std::size_t(row)).id != other_id) ++row;
  ASSERT_LT(row, 5);
  double ox = 0, oy = 0, s = 1;
  ASSERT_TRUE(canvas_screen_origin(main_id, &ox, &oy, &s));
  xdotool({"mousemove", std::to_string(int(ox + (view->list_left() + 60) * s)),
           std::to_string(int(oy + (52 + 100 * row + 50) * s)), "click", "1"});
  ASSERT_TRUE(loop_until([&] {
    const wren::MainView::EditorSlot* shown = view->shown_slot();
    return shown && shown->note_id == other_id && pane_at_rest();
  }));

  // The note again, typed in.
  view->notes_selected({id});
  ASSERT_TRUE(loop_until([&] {
    render_now();
    slot = view->shown_slot();
    return slot && slot->note_id == id && pane_at_rest();
  }));
  ASSERT_TRUE(caret_at_first_line_end(view));
  xdotool({"type", "--delay", "20", " now"});
  ASSERT_TRUE(loop_until([&] {
    return wren::to_utf8(slot->editor->markdown()).find("Late now\n") != std::string::npos;
  }));
  // The page's reports arrive; then more typing.
  held.reset();
  ASSERT_TRUE(loop_until([&] {
    return wren::to_utf8(slot->editor->markdown()).find("| pearripe |") != std::string::npos ||
           stored_markdown(id).find("| pearripe |") != std::string::npos;
  }, 10s));
  xdotool({"type", "--delay", "20", " on"});
  ASSERT_TRUE(loop_until([&] {
    return wren::to_utf8(slot->editor->markdown()).find("Late now on\n") != std::string::npos;
  }));
  save_shown();
  const std::string stored = stored_markdown(id);
  EXPECT_NE(stored.find("| pearripe |"), std::string::npos) << stored;
  EXPECT_NE(stored.find("Late now on\n"), std::string::npos) << stored;
  EXPECT_EQ(stored_markdown(other_id), other);
  focus_canvas(main_id);
}

// The cell of the focused page that holds the caret, as (row, column) in the table with the
// header row 0; (-1, -1) when no cell has it.
std::pair<int, int> focused_cell() {
  const double at = focused_page_number(
      main_id,
      "(function () { var c = document.activeElement && document.activeElement.closest('td, th');"
      " if (!c) return -1; var r = c.parentNode, body = r.parentNode.tagName === 'TBODY';"
      " var row = body ? Array.prototype.indexOf.call(r.parentNode.children, r) + 1 : 0;"
      " return row * 100 + Array.prototype.indexOf.call(r.children, c); })()");
  if (std::isnan(at) || at < 0) return {-1, -1};
  return {int(at) / 100, int(at) % 100};
}

// The caret put right after the table `key` and Shift+Left, as a person selects it by keys.
::testing::AssertionResult select_table_by_keys(wren::MainView::EditorSlot& slot,
                                                const std::string& key) {
  std::int32_t index = -1;
  if (!slot.editor->find_web_block(key, &index)) return ::testing::AssertionFailure() << "no table";
  const auto& starts = slot.editor->block_starts();
  const std::int32_t start = starts.at(std::size_t(index));
  const std::int32_t end = starts.at(std::size_t(index) + 1) - 1;
  slot.editor->select(end, end);
  xdotool({"key", "shift+Left"});
  if (loop_until([&] {
        const auto& at = slot.editor->selection();
        return std::min(at.anchor, at.caret) == start && std::max(at.anchor, at.caret) == end;
      }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "selected " << slot.editor->selection().anchor << "-"
                                       << slot.editor->selection().caret << ", the table "
                                       << start << "-" << end;
}

// The table `key`, its page shown, selected by keys and entered with Return: its first cell has
// the keyboard.
::testing::AssertionResult enter_table_by_keys(wren::MainView& view,
                                               wren::MainView::EditorSlot& slot,
                                               const std::string& key) {
  wait_for_snapshot_only(&slot, key);
  view.set_focus(wren::MainView::focus_editor);
  if (auto selected = select_table_by_keys(slot, key); !selected) return selected;
  xdotool({"key", "Return"});
  if (loop_until([&] {
        render_now();
        return view.host->page_has_focus(key) && focused_cell() == std::make_pair(0, 0);
      }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the first cell has not the keyboard: " << focused_cell().first << ","
         << focused_cell().second;
}

// The note's table selected by keys (the caret beside it, Shift+Left) and entered with Return, or
// entered with a click: Tab past the last cell and Shift+Tab before the first keep the caret in
// that cell, and the note on disk holds what the cells say, nothing more.
TEST_F(ShellWebBlocks, TabAndShiftTabAtTheTablesEdgeKeepTheCaretInTheCell) {
  wren::MainView::EditorSlot* slot = show_new_note(
      "web-edge", "Tomato soup\n\n| Item | Qty |\n| --- | --- |\n| salt | 1 |\n\nSimmer\n");
  ASSERT_TRUE(slot);
  std::string key = first_web_key(*slot);
  ASSERT_TRUE(enter_table_by_keys(*view, *slot, key));
  // Four cells: the fifth and sixth Tab stand at the last one, whose text the "9" replaces. (An
  // edit that ends gives the table a new key, which its page follows.)
  xdotool({"key", "--delay", "40", "Tab", "Tab", "Tab", "Tab", "Tab"});
  EXPECT_TRUE(loop_until([&] { return focused_cell() == std::make_pair(1, 1); }))
      << focused_cell().first << "," << focused_cell().second;
  xdotool({"type", "9"});
  ASSERT_TRUE(loop_until([&] { return page_reports(first_web_key(*slot), ">9<"); }))
      << wren::to_utf8(slot->editor->markdown());
  xdotool({"key", "--delay", "40", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab",
           "shift+Tab"});
  EXPECT_TRUE(loop_until([&] { return focused_cell() == std::make_pair(0, 0); }))
      << focused_cell().first << "," << focused_cell().second;
  xdotool({"type", "Name"});
  ASSERT_TRUE(loop_until([&] { return page_reports(first_web_key(*slot), ">Name<"); }))
      << wren::to_utf8(slot->editor->markdown());
  // Up from the top row stays there too.
  xdotool({"key", "Up"});
  xdotool({"type", "!"});
  ASSERT_TRUE(loop_until([&] { return page_reports(first_web_key(*slot), "!"); }))
      << wren::to_utf8(slot->editor->markdown());
  EXPECT_EQ(focused_cell(), std::make_pair(0, 0));
  xdotool({"key", "BackSpace", "Escape"});
  const std::string expected = "Tomato soup\n\n| Name | Qty |\n| --- | --- |\n| salt | 9 |\n\nSimmer\n";
  EXPECT_TRUE(loop_until([&] { return wren::to_utf8(slot->editor->markdown()) == expected; }))
      << wren::to_utf8(slot->editor->markdown());
  ASSERT_TRUE(loop_until([&] { return view->editor_has_focus(); }));

  // By a click on the body's first cell: Tab to the last, twice more, and the "8" replaces it.
  key = first_web_key(*slot);
  wait_for_snapshot_only(slot, key);
  edit_cell(key, 1, "salt");
  xdotool({"key", "--delay", "40", "Tab", "Tab", "Tab"});
  EXPECT_TRUE(loop_until([&] { return focused_cell() == std::make_pair(1, 1); }))
      << focused_cell().first << "," << focused_cell().second;
  xdotool({"type", "8"});
  ASSERT_TRUE(loop_until([&] { return page_reports(first_web_key(*slot), ">8<"); }))
      << wren::to_utf8(slot->editor->markdown());
  xdotool({"key", "Escape"});
  const std::string edited = "Tomato soup\n\n| Name | Qty |\n| --- | --- |\n| salt | 8 |\n\nSimmer\n";
  EXPECT_TRUE(loop_until([&] { return wren::to_utf8(slot->editor->markdown()) == edited; }))
      << wren::to_utf8(slot->editor->markdown());
  save_shown();
  EXPECT_EQ(stored_markdown("web-edge"), edited);
  focus_canvas(main_id);
}

// A busy machine's page, still working on the keys sent to it: its web processes held still
// until `go_on` or the end of the scope.
struct HeldWebProcesses {
  std::vector<pid_t> pids;
  void stop() {
    pids = wren::testing::web_process_ids();
    for (pid_t pid : pids) ::kill(pid, SIGSTOP);
  }
  void go_on() {
    for (pid_t pid : pids) ::kill(pid, SIGCONT);
    pids.clear();
  }
  ~HeldWebProcesses() { go_on(); }
};

// The key releases the toolkit dispatched while it lives (of `keyval`, or of every key): a key is
// dispatched once its release went by.
class KeyReleases {
 public:
  explicit KeyReleases(guint keyval = 0) {
    count_ = 0;
    keyval_ = keyval;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    snooper_ = gtk_key_snooper_install(
        [](GtkWidget*, GdkEventKey* event, gpointer) -> gint {
          if (event->type == GDK_KEY_RELEASE && (!keyval_ || event->keyval == keyval_)) ++count_;
          return FALSE;
        },
        nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  ~KeyReleases() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_key_snooper_remove(snooper_);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  int count() const { return count_; }
  void reset() { count_ = 0; }

 private:
  static inline int count_ = 0;
  static inline guint keyval_ = 0;
  guint snooper_ = 0;
};

// Enters the note's first table by keys and types `text` over its first cell's text, selected by
// a Tab into the next cell and back, until the page reports it.
void type_over_first_cell(wren::MainView& view, wren::MainView::EditorSlot& slot,
                          const std::string& text) {
  ASSERT_TRUE(enter_table_by_keys(view, slot, first_web_key(slot)));
  xdotool({"key", "Tab"});
  ASSERT_TRUE(loop_until([&] { return focused_cell() == std::make_pair(0, 1); }));
  xdotool({"key", "shift+Tab"});
  ASSERT_TRUE(loop_until([&] { return focused_cell() == std::make_pair(0, 0); }));
  xdotool({"type", text});
  ASSERT_TRUE(loop_until([&] { return page_reports(first_web_key(slot), ">" + text + "<"); }))
      << wren::to_utf8(slot.editor->markdown());
}

// Esc typed while the page still works on the keys before it (a busy machine, its process held
// still here): the keyboard stays with the page until those keys are done, so the Backspace
// typed for the cell edits the cell and never reaches the note, where the table is selected.
TEST_F(ShellWebBlocks, EscGivesTheNoteTheKeysOnlyAfterThePageHadTheKeysBeforeIt) {
  wren::MainView::EditorSlot* slot = show_new_note(
      "web-esc-order", "Tomato soup\n\n| Item | Qty |\n| --- | --- |\n| salt | 1 |\n\nSimmer\n");
  ASSERT_TRUE(slot);
  ASSERT_NO_FATAL_FAILURE(type_over_first_cell(*view, *slot, "Name!"));

  const KeyReleases escapes(GDK_KEY_Escape);
  HeldWebProcesses held;
  held.stop();
  ASSERT_FALSE(held.pids.empty());
  xdotool({"key", "BackSpace", "Escape"});
  const bool released = loop_until([&] { return escapes.count() > 0; });
  const bool note_took_keys = view->web_focus_key.empty();
  held.go_on();
  ASSERT_TRUE(released);
  EXPECT_FALSE(note_took_keys) << "Esc gave the note the keys before the page had the Backspace";

  ASSERT_TRUE(loop_until([&] { return view->web_focus_key.empty() && view->editor_has_focus(); }));
  const std::string expected =
      "Tomato soup\n\n| Name | Qty |\n| --- | --- |\n| salt | 1 |\n\nSimmer\n";
  EXPECT_TRUE(loop_until([&] { return wren::to_utf8(slot->editor->markdown()) == expected; }))
      << wren::to_utf8(slot->editor->markdown());
  focus_canvas(main_id);
}

// Ctrl+Z and Ctrl+Y typed while the page still works on the keys before them (its process held
// still here): each undoes or redoes after those keys, so the undo takes back all the typing
// and the redo brings all of it back; acting first, they would split the typing.
TEST_F(ShellWebBlocks, UndoAndRedoInAPageActAfterTheKeysTypedBeforeThem) {
  wren::MainView::EditorSlot* slot = show_new_note(
      "web-undo-order", "Tomato soup\n\n| Item | Qty |\n| --- | --- |\n| salt | 1 |\n\nSimmer\n");
  ASSERT_TRUE(slot);
  ASSERT_NO_FATAL_FAILURE(type_over_first_cell(*view, *slot, "Name!"));

  KeyReleases released;
  HeldWebProcesses held;
  // Each step's keys typed while the process is held still; then what the cell says.
  const struct {
    std::vector<std::string> keys;
    int releases;
    const char* cell;
  } steps[] = {
      {{"xyz", "ctrl+z"}, 4, ">Item<"},  // all the typing undone
      {{"ctrl+y"}, 1, ">Name!xyz<"},     // and all of it back
  };
  for (const auto& step : steps) {
    released.reset();
    held.stop();
    ASSERT_FALSE(held.pids.empty());
    for (const std::string& keys : step.keys)
      xdotool(keys.starts_with("ctrl") ? std::vector<std::string>{"key", keys}
                                       : std::vector<std::string>{"type", keys});
    const bool dispatched = loop_until([&] { return released.count() >= step.releases; });
    held.go_on();
    ASSERT_TRUE(dispatched) << step.keys.back();
    EXPECT_TRUE(loop_until([&] { return page_reports(first_web_key(*slot), step.cell); }))
        << step.keys.back();
  }
  xdotool({"key", "Escape"});
  const std::string expected =
      "Tomato soup\n\n| Name!xyz | Qty |\n| --- | --- |\n| salt | 1 |\n\nSimmer\n";
  EXPECT_TRUE(loop_until([&] { return wren::to_utf8(slot->editor->markdown()) == expected; }))
      << wren::to_utf8(slot->editor->markdown());
  focus_canvas(main_id);
}

// Keys typed in a cell while its page's process is busy (held still here), then the keyboard
// moved to the note without Esc: by a click at the end of the note's first line, or by the
// toolkit (as a menu's command done gives the canvas the focus). The page answers the keys once
// its cell has let the focus go, and those it declines come back through the window, where the
// note has the keys now. Typed for the page, they reach no other editor: the note's text stays
// as it was.
TEST_F(ShellWebBlocks, KeysAPageDeclinesAfterTheKeysMovedToTheNoteNeverActOnTheNote) {
  const std::string text = "Tomato soup\n\n| Item | Qty |\n| --- | --- |\n| salt | 1 |\n\nSimmer\n";
  double ox = 0, oy = 0, s = 1;
  ASSERT_TRUE(canvas_screen_origin(main_id, &ox, &oy, &s));
  const struct {
    const char* what;
    const char* note;
    std::function<void()> move;
  } moves[] = {
      {"a click in the note", "web-declined-click",
       [&] {
         xdotool({"mousemove", std::to_string(int(ox + (view->detail_left() + 300) * s)),
                  std::to_string(int(oy + (view->detail_top() + 30) * s)), "click", "1"});
       }},
      {"the toolkit", "web-declined-toolkit",
       [] { gtk_widget_grab_focus(find_window(main_id)->canvas_host); }},
  };
  for (const auto& move : moves) {
    wren::MainView::EditorSlot* slot = show_new_note(move.note, text);
    ASSERT_TRUE(slot);
    ASSERT_TRUE(enter_table_by_keys(*view, *slot, first_web_key(*slot))) << move.what;

    const KeyReleases releases;
    // Each press of the last key the window sees: once as typed, again if the page declines it.
    static int last_presses;
    last_presses = 0;
    const guint signal = g_signal_lookup("key-press-event", GTK_TYPE_WIDGET);
    const gulong hook = g_signal_add_emission_hook(
        signal, 0,
        [](GSignalInvocationHint*, guint, const GValue* values, gpointer) -> gboolean {
          auto* event = static_cast<GdkEventKey*>(g_value_get_boxed(&values[1]));
          if (GTK_IS_WINDOW(g_value_get_object(&values[0])) && event->keyval == GDK_KEY_z)
            ++last_presses;
          return TRUE;
        },
        nullptr, nullptr);
    HeldWebProcesses held;
    held.stop();
    const bool stopped = !held.pids.empty();
    xdotool({"type", "xyz"});
    const bool typed = loop_until([&] { return releases.count() >= 3; });
    move.move();
    GtkWidget* canvas = find_window(main_id)->canvas_host;
    const bool moved =
        loop_until([&] { return view->editor_has_focus() && gtk_widget_has_focus(canvas); });
    const bool owner_moved = view->keyboard.focused().editor == wren::KeyEditor::note;
    held.go_on();
    // The last key comes back declined, or the cell took it after all.
    const bool answered =
        loop_until([&] { return last_presses >= 2 || page_reports(first_web_key(*slot), "xyz"); });
    g_signal_remove_emission_hook(signal, hook);
    ASSERT_TRUE(stopped) << move.what;
    ASSERT_TRUE(typed) << move.what;
    ASSERT_TRUE(moved) << move.what;
    EXPECT_TRUE(owner_moved) << move.what << ": the keyboard's owner did not hear the move";
    ASSERT_TRUE(answered) << move.what;
    render_now();
    const std::string now = wren::to_utf8(slot->editor->markdown());
    EXPECT_EQ(now.substr(0, now.find('\n')), "Tomato soup") << move.what << "\n" << now;
    EXPECT_NE(now.find("\n\nSimmer\n"), std::string::npos) << move.what << "\n" << now;
    focus_canvas(main_id);
  }
}

// Whatever had the keys before (the panes round F6, Ctrl+A in the notes list, the search field,
// a form opened and closed by keys), under a window manager: the table selected by keys and
// Return with the next keys typed at once gives the page the keyboard and those keys, the note
// none of them, and note.md says what the cells say.
TEST_F(ShellWebBlocks, ReturnOnASelectedTableGivesThePageEveryKeyWhateverHadTheKeysBefore) {
  ChildProcess manager;
  ASSERT_TRUE(manager.start({"/usr/bin/openbox", "--sm-disable"}));
  ASSERT_TRUE(loop_until([] {
    return gdk_x11_screen_supports_net_wm_hint(
        gdk_screen_get_default(), gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
  }));
  xdotool({"windowactivate", "--sync", xid(main_id)});
  const auto keys_then = [](std::vector<std::string> keys, std::function<bool()> state) {
    keys.insert(keys.begin(), {"key", "--delay", "40"});
    return [keys, state] {
      xdotool(keys);
      return loop_until(state);
    };
  };
  const auto editor_focused = [this] { return view->editor_has_focus(); };
  std::string shown_id;
  struct Before {
    const char* what;
    std::vector<std::function<bool()>> steps;  // each presses keys and waits for their effect
  };
  const std::vector<Before> cases = {
      {"F6 round the panes", {keys_then({"F6", "F6", "F6"}, editor_focused)}},
      {"Ctrl+A in the notes list",
       {keys_then({"F6", "F6"}, [this] { return view->focus == wren::MainView::focus_list; }),
        keys_then({"ctrl+a"}, [this] { return view->list.selected_ids().size() > 1; }),
        // The note's row chosen again (as a click on it does), the keys still in the list.
        [this, &shown_id] {
          view->notes_selected({shown_id});
          return loop_until([this, &shown_id] {
            render_now();
            const wren::MainView::EditorSlot* shown = view->shown_slot();
            return shown && shown->note_id == shown_id && pane_at_rest();
          });
        },
        keys_then({"F6"}, editor_focused)}},
      {"the find bar",
       {keys_then({"ctrl+f"}, [this] { return view->focus == wren::MainView::focus_find; }),
        keys_then({"Escape"}, editor_focused)}},
      {"the notes search field",
       {keys_then({"F6", "F6"}, [this] { return view->focus == wren::MainView::focus_list; }),
        keys_then({"ctrl+f"}, [this] { return view->focus == wren::MainView::focus_search; }),
        keys_then({"Escape"}, [this] { return view->focus == wren::MainView::focus_list; }),
        keys_then({"F6"}, editor_focused)}},
      {"the link form opened and closed by keys",
       {keys_then({"ctrl+k"}, sheet_mapped),
        // Keys go on once the window manager has given the window back its focus.
        keys_then({"Escape"}, [] {
          return !wrenwinui::sheet_showing() &&
                 gtk_window_is_active(find_window(main_id)->window);
        })}},
  };
  int number = 0;
  for (const Before& before : cases) {
    SCOPED_TRACE(before.what);
    const std::string id = "web-return-" + std::to_string(++number);
    shown_id = id;
    wren::MainView::EditorSlot* slot =
        show_new_note(id, "Soup\n\n| Item | Qty |\n| --- | --- |\n| salt | 1 |\n\nEnd\n");
    ASSERT_TRUE(slot);
    const std::string key = first_web_key(*slot);
    wait_for_snapshot_only(slot, key);
    view->set_focus(wren::MainView::focus_editor);
    ASSERT_TRUE(loop_until(editor_focused)) << "focus " << view->focus;
    for (const auto& step : before.steps) ASSERT_TRUE(step()) << "focus " << view->focus;
    ASSERT_TRUE(loop_until([&] {
      const wren::MainView::EditorSlot* shown = view->shown_slot();
      return editor_focused() && shown && shown->note_id == id;
    })) << "focus " << view->focus;
    slot = view->shown_slot();
    ASSERT_TRUE(select_table_by_keys(*slot, first_web_key(*slot)));
    xdotool({"key", "--delay", "20", "Return", "X", "Tab", "7"});
    ASSERT_TRUE(loop_until([&] { return page_reports(first_web_key(*slot), ">7<"); }))
        << wren::to_utf8(slot->editor->markdown());
    EXPECT_EQ(focused_cell(), std::make_pair(0, 1));
    xdotool({"key", "Escape"});
    const std::string expected = "Soup\n\n| ItemX | 7 |\n| --- | --- |\n| salt | 1 |\n\nEnd\n";
    EXPECT_TRUE(loop_until([&] { return wren::to_utf8(slot->editor->markdown()) == expected; }))
        << wren::to_utf8(slot->editor->markdown());
    save_shown();
    EXPECT_EQ(stored_markdown(id), expected);
  }
  ::kill(manager.pid(), SIGTERM);
  std::string out, err;
  manager.communicate("", out, err);
  manager.wait();
  focus_canvas(main_id);
}

// A new note `id` whose table's page is still loading (the caller holds the pages' messages): a
// click on its body's first cell and "kiwi" typed at once, every key taken in. `key` is the
// table's. The table must be the note's own: a page kept for the same table in another note is
// loaded already, and takes the click and the keys itself.
void click_a_loading_table_and_type(const std::string& id, const std::string& markdown,
                                    wren::MainView::EditorSlot*& slot, std::string& key) {
  wren::MainView* view = view_of(main_id);
  slot = show_new_note(id, markdown);
  ASSERT_TRUE(slot);
  key = first_web_key(*slot);
  ASSERT_TRUE(loop_until([&] {
    render_now();
    const wren::web::Rect box = block_box(key);
    return box.bottom > box.top && view->host && view->host->find_page(key);
  }));
  ASSERT_FALSE(view->host->find_page(key)->state.ready) << "a page for this table was kept";
  const wren::web::Rect box = block_box(key);
  ASSERT_FALSE(slot->attachments->live_blocks.count(key));
  xdotool_at_canvas(box.left + 20, box.top + 48, {"click", "1"});
  xdotool({"type", "--delay", "20", "kiwi"});
  // Every key the server sent is taken in before the page may report.
  gdk_display_sync(gdk_display_get_default());
  while (gtk_events_pending()) gtk_main_iteration();
  ASSERT_EQ(view->web_focus_key, key);
}

// A click on a table whose page is still loading (its placeholder drawn), beside busy loops, and
// typing at once: the keys wait and, once the page is ready, land in the clicked cell, never in
// the note's text.
TEST_F(ShellWebBlocks, KeysTypedAfterAClickOnALoadingTableReachTheClickedCell) {
  std::vector<std::unique_ptr<ChildProcess>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<ChildProcess>());
    ASSERT_TRUE(busy.back()->start({"/bin/sh", "-c", "while :; do :; done"}));
  }
  const std::string before = "Loading\n\n| Fruit | Count |\n| --- | --- |\n| quince | 5 |\n";
  wren::MainView::EditorSlot* slot = nullptr;
  std::string key;
  {
    HeldPageMessages held;
    ASSERT_NO_FATAL_FAILURE(click_a_loading_table_and_type("web-loading", before, slot, key));
    EXPECT_FALSE(slot->attachments->live_blocks.count(key));
    EXPECT_EQ(wren::to_utf8(slot->editor->markdown()), before);
  }
  ASSERT_TRUE(loop_until([&] {
    render_now();
    return page_reports(first_web_key(*slot), "kiwi");
  })) << wren::to_utf8(slot->editor->markdown());
  EXPECT_EQ(focused_cell().first, 1);
  xdotool({"key", "Escape"});
  ASSERT_TRUE(loop_until([&] {
    const std::string markdown = wren::to_utf8(slot->editor->markdown());
    return markdown.find("kiwi") != std::string::npos;
  }));
  const std::string markdown = wren::to_utf8(slot->editor->markdown());
  EXPECT_EQ(markdown.substr(0, 9), "Loading\n\n") << markdown;
  const auto rows = table_lines(markdown);
  ASSERT_EQ(rows.size(), 3u) << markdown;
  EXPECT_NE(rows[2].find("kiwi"), std::string::npos) << markdown;
  busy.clear();
  focus_canvas(main_id);
}

// A click on a table whose page is still loading, keys typed at once, then the page's web process
// ends: the wait is given up, the keys typed for the page go to the note's caret just after the
// table, in their order, and the note's bar says so; the table itself is as it was.
TEST_F(ShellWebBlocks, KeysHeldForAPageThatFailsGoToTheNoteAndAreTold) {
  const std::string before = "Failing\n\n| Fruit | Count |\n| --- | --- |\n| medlar | 7 |\n";
  wren::MainView::EditorSlot* slot = nullptr;
  std::string key;
  const std::string told =
      "The table could not be opened, so the keys typed for it went into the note.";
  XamlWindow* window = find_window(main_id);
  {
    HeldPageMessages held;
    ASSERT_NO_FATAL_FAILURE(click_a_loading_table_and_type("web-failing", before, slot, key));
    // The pages' processes end, as a crash ends them.
    each_widget(GTK_WIDGET(window->window), [](GtkWidget* w) {
      if (WEBKIT_IS_WEB_VIEW(w)) webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(w));
    });
    ASSERT_TRUE(loop_until([&] {
      return window->bar && gtk_widget_get_visible(window->bar) &&
             gtk_label_get_text(GTK_LABEL(window->bar_label)) == told;
    })) << (window->bar ? gtk_label_get_text(GTK_LABEL(window->bar_label)) : "no bar");
    EXPECT_FALSE(view->web_press.has_value());
    EXPECT_FALSE(view->keyboard.awaited().has_value());
    ASSERT_TRUE(loop_until([&] {
      return wren::to_utf8(slot->editor->markdown()).find("kiwi") != std::string::npos;
    })) << wren::to_utf8(slot->editor->markdown());
  }
  EXPECT_FALSE(wrenwinui::sheet_showing());
  const std::string markdown = wren::to_utf8(slot->editor->markdown());
  EXPECT_EQ(table_lines(markdown), table_lines(before)) << markdown;
  EXPECT_EQ(markdown.find("Failing\n\n"), 0u) << markdown;
  EXPECT_GT(markdown.find("kiwi"), markdown.find("| medlar | 7 |")) << markdown;
  focus_canvas(main_id);
}

// A click on a table's placeholder while its page loads and keys typed at once, then a screen
// reader starts and the program makes every page again: the keys wait on for the page made
// again and land in the clicked cell, never at the note's caret, and nothing says they were lost.
// The pages end at once, or once the page's document has loaded and said so, its word still on
// its way: that word was of the document that went, and the page made again is not ready by it.
TEST_F(ShellWebBlocks, KeysHeldForALoadingPageWaitOnWhenThePagesAreMadeAgain) {
  const std::string before = "Shopping\n\n| Item | Qty |\n| --- | --- |\n| Milk | 1 |\n";
  for (const bool reported : {false, true}) {
    SCOPED_TRACE(reported ? "ended after its page said it loaded" : "ended at once");
    wren::MainView::EditorSlot* slot = nullptr;
    std::string key;
    {
      HeldPageMessages held;
      ASSERT_NO_FATAL_FAILURE(click_a_loading_table_and_type(
          reported ? "web-restarted-loaded" : "web-restarted", before, slot, key));
      if (reported)
        ASSERT_TRUE(loop_until([&] {
          return wren::web::host_testing::holds_report(key, "doc_ready");
        }));
      const std::uint64_t loads = view->host->find_page(key)->loads;
      wren::web::webkit_testing::restart_pages();
      ASSERT_TRUE(loop_until([&] {
        render_now();
        const wren::web::Host::Page* page = view->host->find_page(key);
        return page && page->loads > loads;
      }));
      EXPECT_TRUE(view->web_press.has_value()) << "the keys wait no more";
    }
    const bool reached = loop_until([&] {
      render_now();
      return page_reports(first_web_key(*slot), "kiwi") || wrenwinui::sheet_showing();
    });
    const wren::web::Host::Page* page = view->host->find_page(key);
    ASSERT_TRUE(reached) << wren::to_utf8(slot->editor->markdown()) << "keys held "
        << view->keyboard.held_count() << ", page ready " << (page && page->state.ready)
        << ", page focused " << view->host->page_has_focus(key) << ", click waiting "
        << view->web_press.has_value();
    EXPECT_FALSE(wrenwinui::sheet_showing()) << "the keys were told lost";
    EXPECT_EQ(focused_cell().first, 1);
    if (wrenwinui::sheet_showing()) {
      xdotool({"key", "Return"});
      ASSERT_TRUE(loop_until([] { return !wrenwinui::sheet_showing(); }));
    }
    xdotool({"key", "Escape"});
    EXPECT_TRUE(loop_until([&] {
      const std::vector<std::string> rows = table_lines(wren::to_utf8(slot->editor->markdown()));
      return rows.size() == 3u && rows[2].find("kiwi") != std::string::npos;
    })) << wren::to_utf8(slot->editor->markdown());
    const std::string markdown = wren::to_utf8(slot->editor->markdown());
    EXPECT_EQ(markdown.substr(markdown.size() - 5), " 1 |\n") << "keys went into the note";
    focus_canvas(main_id);
  }
}

// The text of the page that has the window's keyboard; empty when no page has it.
std::string focused_page_text() {
  GtkWidget* focus = gtk_window_get_focus(find_window(main_id)->window);
  if (!focus || !WEBKIT_IS_WEB_VIEW(focus)) return {};
  auto answer = std::make_shared<std::optional<std::string>>();
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(focus), "document.body.innerText", -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<std::optional<std::string>>> out(
            static_cast<std::shared_ptr<std::optional<std::string>>*>(data));
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        char* text = value ? jsc_value_to_string(value) : nullptr;
        **out = text ? text : "";
        g_free(text);
        if (value) g_object_unref(value);
      },
      new std::shared_ptr<std::optional<std::string>>(answer));
  return loop_until([&] { return answer->has_value(); }) ? **answer : std::string();
}

// Typing at the end of a long cell, in a table page far taller than the note's view, keeps the
// page's caret in sight: the note scrolls under the page as the caret goes down, and when the
// window is made lower.
TEST_F(ShellWebBlocks, ATablePagesCaretStaysInSightInALongCell) {
  std::string long_cell;
  for (int i = 0; long_cell.size() < 6000; ++i) long_cell += "word" + std::to_string(i) + " ";
  wren::MainView::EditorSlot* slot = show_new_note(
      "web-long-cell", "Notes\n\n| Item | Qty |\n| --- | --- |\n| " + long_cell + "| 1 |\n\nEnd\n");
  ASSERT_TRUE(slot);
  const std::string key = first_web_key(*slot);
  wren::editor::Editor& ed = *slot->editor;
  // Too tall for one picture, the table shows as its live page, once it has its height.
  ASSERT_TRUE(loop_until([&] {
    render_now();
    return slot->attachments->live_blocks.count(key) &&
           ed.layout().content_height() > ed.view_height() * 2;
  })) << ed.layout().content_height();
  // The page's caret, in the note's view: both ends inside it.
  const auto caret_in_sight = [&] {
    render_now();
    const wren::web::Host::Page* page = view->host->find_page(view->web_focus_key);
    if (!page || !page->caret) return false;
    for (const auto& frame : ed.web_block_frames(0))
      if (frame.key == view->web_focus_key)
        return frame.y + page->caret->top >= 0 &&
               frame.y + page->caret->bottom <= ed.view_height();
    return false;
  };
  const wren::web::Rect box = block_box(key);
  xdotool_at_canvas(box.left + 30 * scale(), box.top + 48 * scale(), {"click", "1"});
  ASSERT_TRUE(loop_until([&] {
    render_now();
    const wren::web::Host::Page* page = view->host->find_page(view->web_focus_key);
    return view->host->page_has_focus(view->web_focus_key) && page->caret;
  }));
  xdotool({"key", "--delay", "20", "Next", "Next", "Next", "End"});
  xdotool({"type", "--delay", "20", "ZZ"});
  ASSERT_TRUE(loop_until([&] { return page_reports(view->web_focus_key, "ZZ"); }));
  EXPECT_TRUE(loop_until(caret_in_sight)) << "scrolled to " << ed.scroll_y();
  EXPECT_GT(ed.scroll_y(), ed.view_height())
      << view->host->find_page(view->web_focus_key)->caret->top << " of "
      << ed.layout().content_height();
  // The window made lower, then back: the page's caret stays in sight at each size.
  GtkWindow* window = find_window(main_id)->window;
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  for (const int h : {height / 2, height}) {
    SCOPED_TRACE(h);
    const double before = ed.view_height();
    gtk_window_resize(window, width, h);
    ASSERT_TRUE(loop_until([&] {
      render_now();
      return ed.view_height() != before;
    }));
    EXPECT_TRUE(loop_until(caret_in_sight)) << "scrolled to " << ed.scroll_y();
  }
  xdotool({"key", "Escape"});
  ASSERT_TRUE(loop_until([&] { return view->editor_has_focus(); }));
  focus_canvas(main_id);
}

// The web process of a table being typed in is killed, as the kernel's out-of-memory killer
// kills it: what was typed before stays in the table, the keys typed after land in the note just
// after the table, the note's bar says the table closed, and a click on the table opens it again
// with what was typed before.
TEST_F(ShellWebBlocks, KeysTypedAfterTheTablesWebProcessIsKilledLandInTheNoteAndAreTold) {
  const std::string id = "web-killed";
  wren::MainView::EditorSlot* slot =
      show_new_note(id, "Shopping\n\n| Item | Qty |\n| --- | --- |\n| Milk | 1 |\n\nEnd\n");
  ASSERT_TRUE(slot);
  std::string key = first_web_key(*slot);
  wait_for_snapshot_only(slot, key);
  wren::web::Rect box = block_box(key);
  xdotool_at_canvas(box.left + 30, box.top + 48, {"click", "1"});
  ASSERT_TRUE(loop_until([&] {
    render_now();
    return view->host->page_has_focus(key);
  }));
  xdotool({"key", "End"});
  xdotool({"type", "--delay", "30", " XYZ"});
  ASSERT_TRUE(loop_until([&] { return page_reports(key, "Milk XYZ"); }));

  ASSERT_FALSE(wren::testing::kill_web_processes().empty());
  // Typed once the engine has told the program (it hears of a death within a fraction of a
  // second), before the program has decided where the keyboard goes.
  ASSERT_TRUE(loop_until([&] {
    const wren::web::Host::Page* page = view->host->find_page(key);
    return page && !page->view->has_view();
  }));
  xdotool({"type", "--delay", "30", "QQQ"});
  const std::string told =
      "The table closed because its page stopped. Typing goes into the note; click the table to "
      "edit it again.";
  XamlWindow* window = find_window(main_id);
  ASSERT_TRUE(loop_until([&] {
    return window->bar && gtk_widget_get_visible(window->bar) &&
           gtk_label_get_text(GTK_LABEL(window->bar_label)) == told;
  })) << (window->bar ? gtk_label_get_text(GTK_LABEL(window->bar_label)) : "no bar");
  xdotool({"type", "--delay", "30", "RRR"});
  ASSERT_TRUE(loop_until([&] {
    return wren::to_utf8(slot->editor->markdown()).find("QQQRRR") != std::string::npos;
  })) << wren::to_utf8(slot->editor->markdown());
  save_shown();
  const std::string stored = stored_markdown(id);
  EXPECT_EQ(table_lines(stored), (std::vector<std::string>{"| Item | Qty |", "| --- | --- |",
                                                           "| Milk XYZ | 1 |"}))
      << stored;
  EXPECT_NE(stored.find("QQQRRR"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("End"), stored.size() - 4) << stored;

  // A click on the table makes its page again, with what was typed before its process died.
  key = first_web_key(*slot);
  ASSERT_TRUE(loop_until([&] {
    render_now();
    box = block_box(key);
    return box.bottom > box.top;
  }));
  xdotool_at_canvas(box.left + 30, box.top + 48, {"click", "1"});
  ASSERT_TRUE(loop_until([&] {
    render_now();
    return view->host->page_has_focus(key) &&
           focused_page_text().find("Milk XYZ") != std::string::npos;
  })) << focused_page_text();
  EXPECT_FALSE(gtk_widget_get_visible(window->bar));
  xdotool({"key", "Escape"});
  ASSERT_TRUE(loop_until([&] { return view->editor_has_focus(); }));
  focus_canvas(main_id);
}

// An export whose pages are slow (their reports held back): after a second the window shows the
// wait and what is drawn so far; a click on its Cancel writes nothing, even once the pages answer,
// and the next export, its pages answering, writes the PDF.
// Raises the sheet `dialog` and clicks the middle of its `button` through the X server.
void click_in_sheet(GtkWidget* dialog, GtkWidget* button) {
  xdotool({"windowraise", std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(dialog)))});
  GtkAllocation box;
  gtk_widget_get_allocation(button, &box);
  int wx = 0, wy = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(button, gtk_widget_get_toplevel(button), box.width / 2,
                                   box.height / 2, &wx, &wy);
  gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(button)), &ox, &oy);
  xdotool({"mousemove", std::to_string(ox + wx), std::to_string(oy + wy), "click", "1"});
}

TEST_F(ShellWebBlocks, ASlowExportShowsItsWaitAndItsCancelWritesNothing) {
  wren::MainView::EditorSlot* slot =
      show_new_note("web-slow", "Slow\n\n| Tree | Age |\n| --- | --- |\n| oak | 90 |\n");
  ASSERT_TRUE(slot);
  wren::testing::TempFolder out;
  const fs::path pdf = out.path() / "Slow.pdf";
  int revealed = 0;
  save_as_pdf(pdf);
  wren::export_testing::script_reveal([&](const fs::path&) { ++revealed; });
  {
    HeldPageMessages held;
    view->export_dialog(false);
    GtkWidget* dialog = sheet_titled("Export");
    ASSERT_TRUE(dialog);
    std::string labels;
    each_widget(dialog, [&](GtkWidget* w) {
      if (GTK_IS_LABEL(w)) labels += std::string(gtk_label_get_text(GTK_LABEL(w))) + "|";
    });
    EXPECT_NE(labels.find("Drawing the note's tables, charts and formulas\u2026|"),
              std::string::npos)
        << labels;
    EXPECT_NE(labels.find("0 of 1 drawn|"), std::string::npos) << labels;
    GtkWidget* cancel = button_labelled(dialog, "Cancel");
    ASSERT_TRUE(cancel);
    ASSERT_TRUE(loop_until([&] { return gtk_widget_get_mapped(cancel); }));
    click_in_sheet(dialog, cancel);
    // The form's answer comes after it closed: the drawing stops then.
    ASSERT_TRUE(loop_until([&] {
      return !wrenwinui::sheet_showing() && !view->web_host()->batch_running();
    }));
  }
  // The held reports have reached their pages: nothing was written or asked.
  render_now();
  EXPECT_FALSE(fs::exists(pdf));
  EXPECT_EQ(revealed, 0);
  EXPECT_FALSE(wrenwinui::sheet_showing());

  view->export_dialog(false);
  ASSERT_TRUE(loop_until([&] { return revealed == 1; },
                         std::chrono::milliseconds(2 * wren::web::Host::kStallMs)));
  EXPECT_TRUE(fs::exists(pdf));
  EXPECT_FALSE(wrenwinui::sheet_showing());

  // Pages that answer while the wait shows: the wait goes by itself and the PDF is written.
  fs::remove(pdf);
  slot->paper.clear();
  {
    HeldPageMessages held;
    view->export_dialog(false);
    ASSERT_TRUE(sheet_titled("Export"));
  }
  ASSERT_TRUE(loop_until([&] { return revealed == 2; },
                         std::chrono::milliseconds(2 * wren::web::Host::kStallMs)));
  EXPECT_TRUE(fs::exists(pdf));
  EXPECT_TRUE(loop_until([] { return !wrenwinui::sheet_showing(); }));
  wren::export_testing::script_save_dialog(nullptr);
  wren::export_testing::script_reveal(nullptr);
  focus_canvas(main_id);
}

// A first PDF of a note with 30 tables, the window pinged as a window manager does every 0.25 s
// from the export's start: the window answers each within 0.5 s while the pictures are drawn,
// the progress form counts them, and its Cancel ends the drawing with nothing written.
TEST_F(ShellWebBlocks, TheWindowAnswersWhileAnExportDrawsThirtyTables) {
  std::string markdown = "Thirty tables\n\n";
  for (int t = 0; t < 30; ++t) {
    markdown += "| Tree " + std::to_string(t) + " | Age | Height |\n| --- | --- | --- |\n";
    for (int r = 0; r < 4; ++r)
      markdown += "| oak " + std::to_string(r) + " | " + std::to_string(90 + r) + " | " +
                  std::to_string(20 + t) + " |\n";
    markdown += "\n";
  }
  wren::MainView::EditorSlot* slot = show_new_note("web-thirty", markdown);
  ASSERT_TRUE(slot);
  wren::testing::TempFolder out;
  const fs::path pdf = out.path() / "Thirty.pdf";
  save_as_pdf(pdf);
  wren::testing::WindowPing ping(
      GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(find_window(main_id)->window))));
  ASSERT_TRUE(ping.started());
  GtkWidget* dialog = nullptr;
  {
    // The pages' reports wait until the form is up: on a quick machine the thirty pictures
    // could all be in before it shows, and the export would end without it.
    HeldPageMessages held;
    view->export_dialog(false);
    dialog = sheet_titled("Export");
  }
  ASSERT_TRUE(dialog);
  // The count as the form shows it.
  auto drawn = [&] {
    int count = -1;
    each_widget(dialog, [&](GtkWidget* w) {
      if (!GTK_IS_LABEL(w)) return;
      const std::string text = gtk_label_get_text(GTK_LABEL(w));
      if (text.find(" of 30 drawn") != std::string::npos) count = std::atoi(text.c_str());
    });
    return count;
  };
  ASSERT_TRUE(loop_until([&] { return drawn() >= 1; }, 60s)) << drawn() << " of 30 drawn";
  {
    // The pages that have not reported yet stay undrawn: the drawing is still under way when
    // Cancel is pressed.
    HeldPageMessages held;
    // The test's own clicks below hold this thread while the tool runs: the pings end here.
    ping.stop();
    GtkWidget* cancel = button_labelled(dialog, "Cancel");
    ASSERT_TRUE(cancel);
    ASSERT_LT(view->web_host()->offscreen_progress().first, 30u);
    click_in_sheet(dialog, cancel);
    ASSERT_TRUE(loop_until([&] {
      return !wrenwinui::sheet_showing() && !view->web_host()->batch_running();
    }));
  }
  RecordProperty("longest_ping_ms", static_cast<int>(ping.longest().count()));
  EXPECT_GE(ping.answered(), 4) << ping.sent() << " pings sent";
#ifndef __SANITIZE_ADDRESS__  // the sanitizer build's own work is several times slower
  EXPECT_LE(ping.longest().count(), 500) << ping.answered() << " of " << ping.sent() << " answered";
#else
  EXPECT_LE(ping.longest().count(), 2000) << ping.answered() << " of " << ping.sent() << " answered";
#endif
  render_now();
  EXPECT_FALSE(fs::exists(pdf));
  wren::export_testing::script_save_dialog(nullptr);
  focus_canvas(main_id);
}

// ---- The lists by keys: last, since they add notes of their own ----

// Dark (text) pixels in a band of the note list, in DIPs below the header.
int ink_in_list(const Shot& shot, const wren::MainView& view, double top, double bottom) {
  int ink = 0;
  for (double y = top; y < bottom; y += 1)
    for (double x = view.list_left() + 24; x < view.list_right() - 24; x += 1)
      if ((shot.at(x, y) & 0xFF) < 0x80) ++ink;
  return ink;
}

// Shows the list filtered by `word` with `rows` rows, the list holding the keys.
void filter_list(wren::MainView* view, const std::u16string& word, std::size_t rows) {
  if (!view->header.search_shown()) view->toggle_list_search();
  view->header.set_search_text(u"", true);
  view->search_caret = 0;
  view->search_insert(word);
  ASSERT_TRUE(loop_until([&] {
    render_now();
    return view->list.items().size() == rows && !view->needs_frames();
  })) << view->list.items().size() << " rows";
  view->set_focus(wren::MainView::focus_list);
  ASSERT_TRUE(render(main_id));
}

// Page Up at the top of a short list and of a list of a few rows: the offset stays at the top
// and every row stays drawn, and the arrows still move among them.
TEST(ShellLists, PageUpAtTheTopKeepsTheRowsDrawn) {
  ASSERT_GT(main_id, 0);
  wren::MainView* view = view_of(main_id);
  on_store([](wren::core::NoteStore& store) {
    const auto save = [&](const std::string& id, const std::string& title) {
      wren::core::NotePackage p;
      p.meta.id = id;
      p.meta.created = p.meta.modified = p.meta.date = 3000;
      p.markdown = "# " + title + "\n\nbody\n";
      EXPECT_TRUE(store.save(std::move(p), 0).ok());
    };
    save("keys-quokka", "Quokka");
    for (int i = 1; i <= 8; ++i)
      save("keys-zebra-" + std::to_string(i), "Zebra " + std::to_string(i));
  });
  wren::notes::notify_changed();
  focus_canvas(main_id);
  const double R = view->list.table().row_height();
  const double header = 52;
  const struct {
    std::u16string word;
    std::size_t rows;
    const char* png;
  } cases[] = {{u"quokka", 1, "list_page_up_one_row"}, {u"zebra", 8, "list_page_up_eight_rows"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(wren::to_utf8(c.word));
    filter_list(view, c.word, c.rows);
    auto before = shoot(main_id);
    ASSERT_GT(ink_in_list(*before, *view, header, header + R), 50);
    for (int press = 0; press < 2; ++press) xdotool({"key", "--clearmodifiers", "Prior"});
    ASSERT_TRUE(loop_until([&] {
      render_now();
      return !view->needs_frames();
    }));
    ASSERT_TRUE(render(main_id));
    auto after = shoot(main_id);
    after->save(c.png);
    EXPECT_EQ(view->list.table().scroll_view().offset(), 0);
    EXPECT_GE(view->list.table().scroll_view().offset_value.presented[0], 0);
    const double pane = view->height_px / view->scale - header;
    const double shown_rows = std::min<double>(static_cast<double>(c.rows), std::floor(pane / R));
    for (int row = 0; row < static_cast<int>(shown_rows); ++row)
      EXPECT_GT(ink_in_list(*after, *view, header + row * R, header + (row + 1) * R), 50)
          << "row " << row;
    EXPECT_EQ(differing_pixels(*before, *after), 0);
  }
  view->header.set_search_text(u"", true);
}

// F6 moves the keys from pane to pane, and the panes show it: the list's selection is drawn in
// the selection colour while the list has the keys and muted once it has not, the sidebar's
// likewise.
TEST(ShellLists, F6ChangesThePixelsOfThePanes) {
  ASSERT_GT(main_id, 0);
  wren::MainView* view = view_of(main_id);
  focus_canvas(main_id);
  filter_list(view, u"zebra", 8);
  ASSERT_TRUE(loop_until([&] {
    render_now();
    return view->shown_slot() && pane_at_rest() && !view->needs_frames();
  }));
  ASSERT_TRUE(render(main_id));
  const auto band = [&](const Shot& a, const Shot& b, double left, double right) {
    int changed = 0;
    for (double y = 0; y < view->height_px / view->scale; y += 1)
      for (double x = left; x < right; x += 1) changed += a.at(x, y) != b.at(x, y);
    return changed;
  };
  auto list_focused = shoot(main_id);
  list_focused->save("focus_list");
  xdotool({"key", "--clearmodifiers", "F6"});
  ASSERT_TRUE(loop_until([&] { return view->editor_has_focus(); }));
  ASSERT_TRUE(render(main_id));
  auto note_focused = shoot(main_id);
  note_focused->save("focus_note");
  EXPECT_GT(band(*list_focused, *note_focused, view->list_left(), view->list_right()), 1000);
  xdotool({"key", "--clearmodifiers", "F6"});
  ASSERT_TRUE(loop_until([&] { return view->accessibility_sidebar_focused(); }));
  ASSERT_TRUE(render(main_id));
  auto sidebar_focused = shoot(main_id);
  sidebar_focused->save("focus_sidebar");
  EXPECT_GT(band(*note_focused, *sidebar_focused, 0, view->sidebar_width()), 300);
  EXPECT_GT(differing_pixels(*list_focused, *sidebar_focused), 1000);
  view->set_focus(wren::MainView::focus_list);
  view->header.set_search_text(u"", true);
}

// What would go to the browser, recorded instead while this lives.
struct RecordedBrowser {
  RecordedBrowser() {
    wren::foundation_testing::set_launcher([this](const wren::ExternalLaunch& launch) {
      uris.push_back(launch.uri);
      return true;
    });
  }
  ~RecordedBrowser() { wren::foundation_testing::set_launcher({}); }
  std::vector<std::string> uris;
};

// Links whose text hides their host, clicked: each asks before anything opens, naming the real
// host first, and Return (the question's default) keeps the link closed; a link whose text
// promises nothing opens at once. A recording stand-in takes what would go to the browser.
TEST(ShellLinks, ALinkWhoseTextHidesItsHostAsksAndReturnKeepsItClosed) {
  ASSERT_GT(main_id, 0);
  RecordedBrowser recorded;
  std::vector<std::string>& browser = recorded.uris;
  struct Case {
    const char* markdown;  // ends in the clicked piece
    const char* host;      // what the question shows first; null: no question
  } cases[] = {
      {"[\u200Bhttps://bank.example](https://evil.test/login)", "evil.test"},
      {"[\uFEFFhttps://bank.example](https://evil.test/login)", "evil.test"},
      {"[\u2060https://bank.example](https://evil.test/login)", "evil.test"},
      {"[\u2066https://bank.example\u2069](https://evil.test/login)", "evil.test"},
      {"[\u04BBttps://bank.example](https://evil.test/login)", "evil.test"},
      {"[bank.example](https://evil.test/login)", "evil.test"},
      {"[https://bank.example](http://bank.example/)", "bank.example"},
      {"[https://bank.example](https://b\u0430nk.example/)", "xn--bnk-6cd.example (b\u0430nk.example)"},
      {"[https://bank.example](https://evil.test/a)[/login](https://evil.test/a)", "evil.test"},
      {"[ｈｔｔｐｓ://ｂａｎｋ.example](https://evil.test/login)", "evil.test"},
      {"[https://bank.example@evil.test/](https://evil.test/login)", "evil.test"},
      {"[https://bank.example](https://%65vil.test/login)", "evil.test"},
      {"[https://bank.example](https://bank.example/)[/login](https://evil.test/login)", "evil.test"},
      {"[https://ape.example](https://\u0430\u0440\u0435.example/)", "xn--80ak6a.example (\u0430\u0440\u0435.example)"},
      {"[Sign in at https://bank.example](https://evil.test/login)", "evil.test"},
      {"[the bank](https://bank.example/)", nullptr},
  };
  std::string markdown = "Links\n";
  for (std::size_t i = 0; i < std::size(cases); ++i)
    markdown += std::string("\n") + cases[i].markdown + " case" + std::to_string(i) + "\n";
  wren::MainView::EditorSlot* slot = show_new_note("hidden-hosts", markdown);
  ASSERT_TRUE(slot);
  wren::MainView* view = view_of(main_id);
  focus_canvas(main_id);
  wren::editor::Editor* ed = slot->editor.get();
  const std::u16string text = ed->plain_text();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.markdown);
    browser.clear();
    const std::size_t end = text.find(wren::to_utf16(" case" + std::to_string(i)));
    ASSERT_NE(end, std::u16string::npos);
    double ox = 0, oy = 0, s = 1, ex = 0, ey = 0;
    ASSERT_TRUE(canvas_screen_origin(main_id, &ox, &oy, &s));
    view->editor_origin(ex, ey);
    // Cases further down than the window is high are scrolled up to be clicked.
    ed->scroll_range_into_view(static_cast<std::int32_t>(end) - 2, static_cast<std::int32_t>(end));
    const wren::editor::Rect r = ed->caret_rect(static_cast<std::int32_t>(end) - 2);
    xdotool({"mousemove", std::to_string(int(ox + (ex + r.x) * s)),
             std::to_string(int(oy + (ey + r.y + r.height / 2) * s)), "click", "1"});
    if (!c.host) {
      ASSERT_TRUE(loop_until([&] { return !browser.empty(); }));
      EXPECT_EQ(browser, std::vector<std::string>{"https://bank.example/"});
      EXPECT_FALSE(wrenwinui::sheet_showing());
      continue;
    }
    GtkWidget* dialog = sheet_titled("Open Link");
    ASSERT_TRUE(dialog);
    std::string shown;
    each_widget(dialog, [&](GtkWidget* w) {
      if (GTK_IS_LABEL(w)) shown += gtk_label_get_text(GTK_LABEL(w));
    });
    EXPECT_NE(shown.find("This link opens a different address from the one its text shows:\n\n"
                         "\u2066" + std::string(c.host) + "\u2069\n"),
              std::string::npos)
        << shown;
    xdotool({"windowfocus", "--sync", std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(dialog)))});
    xdotool({"key", "Return"});
    // The answer is taken before the sheet goes: an accepted link would be handed over by now.
    ASSERT_TRUE(loop_until([] { return !wrenwinui::sheet_showing(); }));
    EXPECT_TRUE(browser.empty()) << browser.front();
  }
}

// The Link form's Open, with a title that reads as another address than the URL: the question
// comes at once, over the form, which is still open under it; Return declines, nothing opens,
// and the form stays for the person to mend the link.
TEST(ShellLinks, TheLinkFormsOpenAsksOverTheOpenForm) {
  ASSERT_GT(main_id, 0);
  RecordedBrowser recorded;
  std::vector<std::string>& browser = recorded.uris;
  wren::MainView::EditorSlot* slot = show_new_note("link-form", "Bank\n\nhttps://bank.example\n");
  ASSERT_TRUE(slot);
  wren::MainView* view = view_of(main_id);
  focus_canvas(main_id);
  view->set_focus(wren::MainView::focus_editor);
  const std::u16string text = slot->editor->plain_text();
  const auto start = static_cast<std::int32_t>(text.find(u"https://"));
  slot->editor->select(start, static_cast<std::int32_t>(text.size()));
  xdotool({"key", "ctrl+k"});
  GtkWidget* form = sheet_titled("Link");
  ASSERT_TRUE(form);
  std::vector<GtkWidget*> entries;
  each_widget(form, [&](GtkWidget* w) {
    if (GTK_IS_ENTRY(w)) entries.push_back(w);
  });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entries[0])), "https://bank.example");
  gtk_entry_set_text(GTK_ENTRY(entries[1]), "https://evil.test/login");

  // What shows while the question waits for its answer, seen as a person sees it; then Return.
  struct Seen {
    GtkWidget* form = nullptr;
    bool asked = false;
    bool over_form = false;
    std::string said;
  } seen;
  seen.form = form;
  const guint watch = g_timeout_add(
      50, +[](gpointer data) -> gboolean {
        auto* seen = static_cast<Seen*>(data);
        GList* windows = gtk_window_list_toplevels();
        GtkWidget* question = nullptr;
        for (GList* l = windows; l; l = l->next) {
          GtkWidget* w = GTK_WIDGET(l->data);
          const char* title = gtk_window_get_title(GTK_WINDOW(w));
          if (w != seen->form && gtk_widget_get_mapped(w) && title &&
              std::string(title) == "Open Link")
            question = w;
        }
        g_list_free(windows);
        if (!question) return G_SOURCE_CONTINUE;
        seen->asked = true;
        seen->over_form = wrenwinui::sheet_testing::current_dialog() == seen->form &&
                          gtk_widget_get_mapped(seen->form) &&
                          gtk_window_get_transient_for(GTK_WINDOW(question)) ==
                              GTK_WINDOW(seen->form);
        each_widget(question, [&](GtkWidget* w) {
          if (GTK_IS_LABEL(w)) seen->said += gtk_label_get_text(GTK_LABEL(w));
        });
        xdotool({"windowfocus", "--sync",
                 std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(question)))});
        xdotool({"key", "Return"});
        return G_SOURCE_REMOVE;
      },
      &seen);
  GtkWidget* open = button_labelled(form, "Open");
  ASSERT_TRUE(open);
  gtk_button_clicked(GTK_BUTTON(open));
  const bool asked = seen.asked;
  if (!asked) g_source_remove(watch);
  EXPECT_TRUE(asked) << "no question while the form was open";
  EXPECT_TRUE(seen.over_form);
  EXPECT_NE(seen.said.find("This link opens a different address from the one its text shows:"),
            std::string::npos)
      << seen.said;
  EXPECT_TRUE(browser.empty());
  EXPECT_TRUE(sheet_mapped()) << "the form closed";
  GtkWidget* cancel = button_labelled(form, "Cancel");
  ASSERT_TRUE(cancel);
  gtk_button_clicked(GTK_BUTTON(cancel));
  ASSERT_TRUE(loop_until([] { return !wrenwinui::sheet_showing(); }));
  EXPECT_TRUE(browser.empty());
}

// A link to a host longer than a line, hovered: its tooltip stays on the screen and wraps, so
// that the end of the host, where the real site is named, can be read.
TEST(ShellLinks, TheTooltipOfALinkWithALongHostShowsTheWholeHostOnTheScreen) {
  ASSERT_GT(main_id, 0);
  const std::string host = "bank.example" + std::string(300, '-') + ".evil.test";
  wren::MainView::EditorSlot* slot =
      show_new_note("long-host", "Tip\n\n[https://bank.example/login](https://" + host + "/" +
                                     std::string(300, 'p') + ") tip\n");
  ASSERT_TRUE(slot);
  wren::MainView* view = view_of(main_id);
  focus_canvas(main_id);
  wren::editor::Editor* ed = slot->editor.get();
  const std::size_t end = ed->plain_text().find(u" tip");
  ASSERT_NE(end, std::u16string::npos);
  double ox = 0, oy = 0, s = 1, ex = 0, ey = 0;
  ASSERT_TRUE(canvas_screen_origin(main_id, &ox, &oy, &s));
  view->editor_origin(ex, ey);
  const wren::editor::Rect r = ed->caret_rect(static_cast<std::int32_t>(end) - 8);
  const int x = int(ox + (ex + r.x) * s), y = int(oy + (ey + r.y + r.height / 2) * s);
  xdotool({"mousemove", std::to_string(x - 6), std::to_string(y)});
  xdotool({"mousemove", std::to_string(x), std::to_string(y)});
  GtkWidget* tip = nullptr;
  ASSERT_TRUE(loop_until([&] {
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
      if (gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
          gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_POPUP &&
          g_strcmp0(G_OBJECT_TYPE_NAME(l->data), "GtkTooltipWindow") == 0)
        tip = GTK_WIDGET(l->data);
    g_list_free(tops);
    return tip != nullptr;
  }));
  std::string shown;
  each_widget(tip, [&](GtkWidget* w) {
    if (GTK_IS_LABEL(w)) shown += gtk_label_get_text(GTK_LABEL(w));
  });
  EXPECT_EQ(shown.find("\u2066" + host + "\u2069\n"), 0u) << shown;
  int tx = 0, ty = 0;
  gtk_window_get_position(GTK_WINDOW(tip), &tx, &ty);
  GdkRectangle screen{};
  gdk_monitor_get_geometry(
      gdk_display_get_monitor_at_window(gdk_display_get_default(), gtk_widget_get_window(tip)), &screen);
  EXPECT_GE(tx, screen.x);
  EXPECT_LE(tx + gtk_widget_get_allocated_width(tip), screen.x + screen.width)
      << gtk_widget_get_allocated_width(tip) << " wide at " << tx;
  xdotool({"mousemove", std::to_string(int(ox + 2)), std::to_string(int(oy + 2))});
  ASSERT_TRUE(loop_until([&] { return !gtk_widget_get_visible(tip); }));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Session);
  return RUN_ALL_TESTS();
}
