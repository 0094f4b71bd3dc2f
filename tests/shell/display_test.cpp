// The built program on a virtual display, copied to a folder of its own: its window maps and
// shows something, a second start meanwhile hands over and leaves, Return ends it with 0; its
// menus open from the keyboard and Ctrl+W closes it.
// GoogleTest before X11, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/main_loop.hpp"
#include "support/program_window.hpp"
#include "support/stored_note.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wren::testing::ChildProcess;
using wren::testing::find_window;
using wren::testing::program_options;
using wren::testing::run_tool;
using wren::testing::WindowSearch;
using wren::testing::TempFolder;

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Whether the window's pixels are not all one colour; saves them as a PNG to look at.
bool shows_something(unsigned long xid, const std::string& png) {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* window = gdk_x11_window_foreign_new_for_display(display, xid);
  if (!window) return false;
  const int width = gdk_window_get_width(window), height = gdk_window_get_height(window);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
  g_object_unref(window);
  if (!pixbuf) return false;
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  bool varied = false;
  for (int y = 0; y < height && !varied; ++y) {
    for (int x = 0; x < width && !varied; ++x) {
      varied = std::memcmp(pixels + y * stride + x * channels, pixels, 3) != 0;
    }
  }
  gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return varied;
}

// The contrast ratio of two sRGB colours (1 to 21), as accessibility guidelines measure it.
double contrast(const guchar* a, const guchar* b) {
  auto luminance = [](const guchar* p) {
    double l = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
      const double c = p[i] / 255.0;
      l += weights[i] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return l;
  };
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The contrast of the title against the title bar, read from the window's pixels (saved as a
// PNG to look at): the bar's commonest colour in a band across the middle of the top rows,
// and the band's pixel that stands out most from it. 0 when the window cannot be read.
double title_contrast(unsigned long xid, const std::string& png) {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* window = gdk_x11_window_foreign_new_for_display(display, xid);
  if (!window) return 0;
  const int width = gdk_window_get_width(window), height = gdk_window_get_height(window);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
  g_object_unref(window);
  if (!pixbuf || width < 400 || height < 40) return 0;
  gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  std::map<std::uint32_t, int> counts;
  auto at = [&](int x, int y) { return pixels + y * stride + x * channels; };
  auto key = [](const guchar* p) { return std::uint32_t(p[0]) << 16 | p[1] << 8 | p[2]; };
  const int x0 = width / 2 - 150, x1 = width / 2 + 150;
  for (int y = 0; y < 36; ++y)
    for (int x = x0; x < x1; ++x) ++counts[key(at(x, y))];
  const std::uint32_t ground_key =
      std::max_element(counts.begin(), counts.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; })->first;
  const guchar ground[3] = {guchar(ground_key >> 16), guchar(ground_key >> 8), guchar(ground_key)};
  double best = 1;
  for (int y = 0; y < 36; ++y)
    for (int x = x0; x < x1; ++x) best = std::max(best, contrast(ground, at(x, y)));
  g_object_unref(pixbuf);
  return best;
}

// A window is mapped before its first frame is drawn: a busy machine may show it blank a while.
bool comes_to_show_something(unsigned long xid, const std::string& png) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (shows_something(xid, png)) return true;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  return false;
}

TEST(OnADisplay, WindowMapsSecondStartHandsOverReturnEnds) {
  // No accessibility bus, here or in the program: nothing reads it, and its client keeps
  // memory to the end.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TempFolder program, data, runtime, work;
  const fs::path copy = program.path() / "wrenfolio";
  fs::copy_file(WREN_PROGRAM, copy);
  fs::copy_file(fs::path(WREN_PROGRAM).parent_path() / "wrenfolio-app",
                program.path() / "wrenfolio-app");
  ChildProcess::Options options = program_options(data.path(), runtime.path());
  options.cwd = work.path().string();
  ChildProcess first;
  ASSERT_TRUE(first.start({copy.string()}, options));

  const WindowSearch window = find_window("Wrenfolio", &first, 60s, data.path());
  ASSERT_FALSE(window.id.empty()) << window.why;
  const std::string& id = window.id;
  const unsigned long xid = std::stoul(id);
  EXPECT_TRUE(comes_to_show_something(xid, WREN_PNG_FOLDER "/wrenfolio_window.png"));

  // The handed-over file opens quietly as a note: no message stands in Return's way.
  wren::testing::write_bytes(work / "a.md", "# A");
  ChildProcess second;
  ASSERT_TRUE(second.start({copy.string(), "a.md"}, options));
  std::string out, err;
  EXPECT_TRUE(second.communicate("", out, err, 60s)) << "the second start did not end within 60 s";
  EXPECT_EQ(exit_code(second.wait()), 0) << err;

  run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", id, "key", "Return"});
  EXPECT_TRUE(first.communicate("", out, err, 60s)) << "the program did not end after Return in its dialog within 60 s";
  EXPECT_EQ(exit_code(first.wait()), 0) << err;
}

TEST(OnADisplay, AnEndSignalEndsItWithZero) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  TempFolder data, runtime;
  ChildProcess::Options options = program_options(data.path(), runtime.path());
  ChildProcess first;
  ASSERT_TRUE(first.start({WREN_PROGRAM}, options));
  const WindowSearch window = find_window("Wrenfolio", &first, 60s, data.path());
  ASSERT_FALSE(window.id.empty()) << window.why;
  ::kill(first.pid(), SIGTERM);  // as logging out does
  std::string out, err;
  EXPECT_TRUE(first.communicate("", out, err, 60s)) << "the program did not end after SIGTERM within 60 s";
  EXPECT_EQ(exit_code(first.wait()), 0) << err;
}

// The whole program: Alt+V opens the View menu (a popup window maps), Escape closes it, and
// Ctrl+W closes the window, which ends the program with 0.
TEST(OnADisplay, AltVOpensTheViewMenuAndCtrlWEndsTheProgram) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TempFolder data, runtime;
  ChildProcess::Options options = program_options(data.path(), runtime.path());
  ChildProcess first;
  ASSERT_TRUE(first.start({WREN_PROGRAM}, options));
  const WindowSearch window = find_window("Wrenfolio", &first, 60s, data.path());
  ASSERT_FALSE(window.id.empty()) << window.why;
  const std::string& id = window.id;
  // The popups mapped on the screen: override-redirect windows that are viewable.
  auto popups = [] {
    int count = 0;
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(x, children[i], &a) && a.override_redirect &&
            a.map_state == IsViewable && a.width > 40 && a.height > 40) {
          ++count;
        }
      }
      XFree(children);
    }
    return count;
  };
  run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", id});
  const int before = popups();
  run_tool({"/usr/bin/xdotool", "key", "alt+v"});
  EXPECT_TRUE(wren::testing::loop_until([&] { return popups() > before; }));
  run_tool({"/usr/bin/xdotool", "key", "Escape"});
  EXPECT_TRUE(wren::testing::loop_until([&] { return popups() == before; }));

  run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", id, "key", "ctrl+w"});
  int status = -1;
  const bool ended = first.wait_for(20s, status);
  if (!ended) ::kill(first.pid(), SIGTERM);
  EXPECT_TRUE(ended);
  std::string out, err;
  first.communicate("", out, err);
  if (!ended) status = first.wait();
  EXPECT_EQ(exit_code(status), 0) << err;
}

// The whole program: a second start while another window has the focus hands over, ends with
// 0 and gives the focus back to the program's window; an end signal then ends it with 0 and
// its instance socket is gone.
TEST(OnADisplay, SecondStartFocusesTheWindowAndAnEndSignalCleansUp) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TempFolder data, runtime;
  ChildProcess::Options options;
  options.env = {{"WREN_DEV_DATA_DIR", data.path().string()},
                 {"XDG_RUNTIME_DIR", runtime.path().string()},
                 {"WREN_DEV_SEPARATE_INSTANCE", ""},
                 {"NO_AT_BRIDGE", "1"}};
  ChildProcess first;
  ASSERT_TRUE(first.start({WREN_PROGRAM}, options));
  const WindowSearch window = find_window("Wrenfolio", &first, 60s, data.path());
  ASSERT_FALSE(window.id.empty()) << window.why;
  const std::string& id = window.id;
  EXPECT_TRUE(comes_to_show_something(std::stoul(id), WREN_PNG_FOLDER "/wrenfolio_program.png"));
  // The first note shows no page: the web engine is not even mapped. Nothing draws with GL:
  // no GL driver is loaded either.
  {
    std::ifstream maps("/proc/" + std::to_string(first.pid()) + "/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)),
                           std::istreambuf_iterator<char>());
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("_dri.so"), std::string::npos);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer build maps the engine's libraries at start
    EXPECT_EQ(text.find("libwebkit2gtk"), std::string::npos);
#endif
  }

  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(other), "Other");
  gtk_widget_show(other);
  auto focused = [] { return run_tool({"/usr/bin/xdotool", "getwindowfocus", "getwindowname"}); };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (focused() != "Other" && std::chrono::steady_clock::now() < deadline) {
    gtk_window_present(GTK_WINDOW(other));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  ASSERT_EQ(focused(), "Other");

  ChildProcess second;
  ASSERT_TRUE(second.start({WREN_PROGRAM}, options));
  std::string out, err;
  EXPECT_TRUE(second.communicate("", out, err, 60s)) << "the second start did not end within 60 s";
  EXPECT_EQ(exit_code(second.wait()), 0) << err;
  while (focused() != "Wrenfolio" && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  EXPECT_EQ(focused(), "Wrenfolio");
  gtk_widget_destroy(other);

  ::kill(first.pid(), SIGTERM);
  EXPECT_TRUE(first.communicate("", out, err, 60s)) << "the program did not end after SIGTERM within 60 s";
  EXPECT_EQ(exit_code(first.wait()), 0) << err;
  bool socket_left = false;
  for (const auto& entry : fs::recursive_directory_iterator(runtime.path())) {
    if (entry.path().filename() == "hub.sock") socket_left = true;
  }
  EXPECT_FALSE(socket_left);
}

// The title of the real window, managed by a window manager, stands out from its bar under a
// dark and a light toolkit theme whatever the program's own appearance.
TEST(OnADisplay, TheTitleIsReadableUnderEveryThemeAndAppearance) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ChildProcess manager;
  ASSERT_TRUE(manager.start({"/usr/bin/openbox", "--sm-disable"}));
  const auto managed = std::chrono::steady_clock::now() + 20s;
  while (!gdk_x11_screen_supports_net_wm_hint(
             gdk_screen_get_default(), gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN")) &&
         std::chrono::steady_clock::now() < managed) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  const struct {
    const char* toolkit_theme;
    const char* appearance;
    const char* png;
  } cases[] = {
      {"Adwaita:dark", "light", "/title_dark_theme_light.png"},
      {"Adwaita:dark", "dark", "/title_dark_theme_dark.png"},
      {"Adwaita", "light", "/title_light_theme_light.png"},
      {"Adwaita", "dark", "/title_light_theme_dark.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.toolkit_theme) + " " + c.appearance);
    TempFolder data, runtime;
    wren::testing::write_bytes(data.path() / "settings.json",
                               std::string("{\"wren_theme\":\"") + c.appearance + "\"}");
    ChildProcess::Options options = program_options(data.path(), runtime.path());
    options.env.push_back({"GTK_THEME", c.toolkit_theme});
    ChildProcess program;
    ASSERT_TRUE(program.start({WREN_PROGRAM}, options));
    const WindowSearch window = find_window("Wrenfolio", &program, 60s, data.path());
    ASSERT_FALSE(window.id.empty()) << window.why;
    const std::string& id = window.id;
    const std::string png = WREN_PNG_FOLDER + std::string(c.png);
    ASSERT_TRUE(comes_to_show_something(std::stoul(id), png));
    EXPECT_GE(title_contrast(std::stoul(id), png), 4.5) << c.toolkit_theme << " " << c.appearance;
    ::kill(program.pid(), SIGTERM);
    std::string out, err;
    EXPECT_TRUE(program.communicate("", out, err, 60s)) << "the program did not end after SIGTERM within 60 s";
    EXPECT_EQ(exit_code(program.wait()), 0) << err;
  }
  ::kill(manager.pid(), SIGTERM);
  std::string out, err;
  manager.communicate("", out, err);
  manager.wait();
}

// Notes whose table the page holds in another form than the note (pipes escaped in cells, an
// HTML table with a link, which the page drops), opened at start and left untouched: ending
// the program, by closing its window or as logging out does, leaves note.md byte for byte.
TEST(OnADisplay, ATableOnlyLookedAtLeavesItsNoteAsItWas) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const struct {
    std::string markdown;
    bool by_signal;
  } cases[] = {
      {"Pipes\n\n| cmd | what |\n| --- | --- |\n| ls \\| wc | count |\n|  `a \\| b`  |  C:\\ |\n",
       false},
      {"Kept\n\n```wrenfolio-table t1\n<table  class=\"editor_table\"><thead><tr><th><div "
       "class=\"editor_table_header\" contenteditable=\"true\">Site</div></th></tr></thead>"
       "<tbody><tr><td height=\"1px\" width=\"1px\"><div contenteditable=\"true\" "
       "class=\"editor_table_cell\"><a href=\"https://example.org/\">example</a></div></td>"
       "</tr></tbody></table>\n```\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markdown);
    TempFolder data, runtime;
    ASSERT_TRUE(wren::testing::store_one_note(data.path(), "table", c.markdown));
    const fs::path folder = data.path() / "notes" / "table";
    ASSERT_EQ(wren::testing::read_bytes(folder / "note.md"), c.markdown);
    ChildProcess::Options options = program_options(data.path(), runtime.path());
    ChildProcess program;
    ASSERT_TRUE(program.start({WREN_PROGRAM}, options));
    const WindowSearch window = find_window("Wrenfolio", &program, 60s, data.path());
    ASSERT_FALSE(window.id.empty()) << window.why;
    const std::string& id = window.id;
    // The table's page has loaded and reported its table: the note keeps the height it gave.
    const bool reported = wren::testing::loop_until(
        [&] {
          return wren::testing::read_bytes(folder / "note.json").find("\"heights\"") !=
                 std::string::npos;
        },
        60s);
    comes_to_show_something(std::stoul(id), WREN_PNG_FOLDER "/table_only_looked_at.png");
    if (c.by_signal) {
      ::kill(program.pid(), SIGTERM);
    } else {
      run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", id, "key", "ctrl+w"});
    }
    int status = -1;
    const bool ended = program.wait_for(20s, status);
    if (!ended) ::kill(program.pid(), SIGKILL);
    std::string out, err;
    program.communicate("", out, err);
    if (!ended) status = program.wait();
    EXPECT_TRUE(reported) << err
                          << wren::testing::read_bytes(data.path() / "logs" / "wrenfolio.log");
    EXPECT_TRUE(ended);
    EXPECT_EQ(exit_code(status), 0) << err;
    EXPECT_EQ(wren::testing::read_bytes(folder / "note.md"), c.markdown);
  }
}

}  // namespace
