// The built program on a virtual display, copied to a folder of its own: its window maps and
// shows something, a second start meanwhile hands over and leaves, Return ends it with 0; its
// menus open from the keyboard and Ctrl+W closes it.
// GoogleTest before X11, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/foreign_window.hpp"
#include "support/main_loop.hpp"
#include "support/program_window.hpp"
#include "support/stored_note.hpp"
#include "support/temp_folder.hpp"
#include "support/window_ping.hpp"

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
  GdkPixbuf* pixbuf = wren::testing::foreign_window_pixels(xid);
  if (!pixbuf) return false;
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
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
  GdkPixbuf* pixbuf = wren::testing::foreign_window_pixels(xid);
  if (!pixbuf) return 0;
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  if (width < 400 || height < 40) return g_object_unref(pixbuf), 0;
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

// The popups mapped on the screen: override-redirect windows that are viewable.
int popups() {
  const auto windows = wren::testing::screen_windows();
  return static_cast<int>(std::count_if(windows.begin(), windows.end(), [](const auto& a) {
    return a.override_redirect && a.map_state == IsViewable && a.width > 40 && a.height > 40;
  }));
}

// Waits up to `limit` for the program to end, killing it past that; gives its wait status and
// standard error, and whether it ended by itself.
bool reap(ChildProcess& program, std::chrono::seconds limit, int& status, std::string& err) {
  const bool ended = program.wait_for(limit, status);
  if (!ended) ::kill(program.pid(), SIGKILL);
  std::string out;
  program.communicate("", out, err);
  if (!ended) status = program.wait();
  return ended;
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
    std::string err;
    const bool ended = reap(program, 20s, status, err);
    EXPECT_TRUE(reported) << err
                          << wren::testing::read_bytes(data.path() / "logs" / "wrenfolio.log");
    EXPECT_TRUE(ended);
    EXPECT_EQ(exit_code(status), 0) << err;
    EXPECT_EQ(wren::testing::read_bytes(folder / "note.md"), c.markdown);
  }
}

// Focuses the window `id` and clicks at (x, y) in it; negative coordinates count from its
// right and bottom edges.
void click_in(const std::string& id, int x, int y) {
  int width = 0, height = 0;
  if (!wren::testing::foreign_window_size(std::stoul(id), width, height)) return;
  if (x < 0) x += width;
  if (y < 0) y += height;
  run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", id});
  run_tool({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y),
            "click", "1"});
}

// Ends the program with SIGTERM, as logging out does; its exit code, -1 when it did not end.
int end_program(ChildProcess& program, std::string& err) {
  ::kill(program.pid(), SIGTERM);
  int status = -1;
  return reap(program, 60s, status, err) ? exit_code(status) : -1;
}

// Another program puts a table of 4,000 rows whose cells each span 1,000 columns on the
// clipboard as HTML alone; Ctrl+V pastes it into the note's text, or into a cell of a table's
// page. The window answers every ping (sent each 0.25 s as a window manager does) within a
// second throughout. The note gets the rows' text without the cells they would spread to, and
// the paste into the text says so in a message; the cell takes the text on one line once Tab
// ends its edit.
TEST(OnADisplay, AColspanPasteFromAnotherProgramKeepsTheWindowAnswering) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  std::string html = "<html><head><meta charset=\"utf-8\"></head><body><table>";
  for (int r = 0; r < 4000; ++r) html += "<tr><td colspan=\"1000\">r" + std::to_string(r) + "</td></tr>";
  html += "</table></body></html>";
  TempFolder work;
  wren::testing::write_bytes(work / "table.html", html);
  struct Case {
    const char* name;
    const char* markdown;
    int x, y;  // the click that puts the caret where the paste goes
    bool cell;
  } cases[] = {
      {"text", "Paste here\n", 800, 450, false},
      // The click lands in the header's first cell, below the title.
      {"cell", "Paste here\n\n| head one | head two |\n| --- | --- |\n| cell one | cell two |\n", 700,
       170, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder data, runtime;
    ASSERT_TRUE(wren::testing::store_one_note(data.path(), "paste", c.markdown));
    const fs::path note = data.path() / "notes" / "paste" / "note.md";
    ChildProcess program;
    ASSERT_TRUE(program.start({WREN_PROGRAM}, program_options(data.path(), runtime.path())));
    const WindowSearch window = find_window("Wrenfolio", &program, 60s, data.path());
    ASSERT_FALSE(window.id.empty()) << window.why;
    const unsigned long xid = std::stoul(window.id);
    const std::string png = WREN_PNG_FOLDER "/colspan_paste_" + std::string(c.name);
    ASSERT_TRUE(comes_to_show_something(xid, png + "_before.png"));

    // Another program owns the clipboard, offering HTML only.
    ChildProcess owner;
    ASSERT_TRUE(owner.start({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-t", "text/html",
                             "-i", (work / "table.html").string()}));
    struct EndOwner {
      ChildProcess& owner;
      ~EndOwner() {
        ::kill(owner.pid(), SIGTERM);
        owner.wait();
      }
    } end_owner{owner};
    ASSERT_TRUE(wren::testing::loop_until([] {
      return run_tool({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"})
                 .find("text/html") != std::string::npos;
    }));

    // The click comes once the window answers pings, and the table's page has loaded and
    // reported its height, as a person sees it ready.
    {
      wren::testing::WindowPing ready(static_cast<std::uint32_t>(xid));
      ASSERT_TRUE(wren::testing::loop_until([&] { return ready.answered() >= 4; }, 60s));
    }
    ASSERT_TRUE(!c.cell || wren::testing::loop_until(
                               [&] {
                                 return wren::testing::read_bytes(note.parent_path() / "note.json")
                                            .find("\"heights\"") != std::string::npos;
                               },
                               60s));
    click_in(window.id, c.x, c.y);
    wren::testing::WindowPing ping(static_cast<std::uint32_t>(xid));
    ASSERT_TRUE(ping.started());
    run_tool({"/usr/bin/xdotool", "key", "ctrl+v"});
    // A cell's edit reaches the note when it ends.
    if (c.cell) run_tool({"/usr/bin/xdotool", "key", "Tab"});
    const bool saved = wren::testing::loop_until(
        [&] { return wren::testing::read_bytes(note).find("r3999") != std::string::npos; }, 120s);
    const WindowSearch told = c.cell ? WindowSearch{} : find_window("Paste", &program, 30s, data.path());
    ping.stop();
    comes_to_show_something(xid, png + "_after.png");
    const std::string markdown = wren::testing::read_bytes(note);
    EXPECT_TRUE(saved) << markdown.substr(0, 400);
    EXPECT_TRUE(c.cell || !told.id.empty()) << told.why;
    EXPECT_NE(markdown.find(c.cell ? "| headr0 r1 r2 " : "r0"), std::string::npos) << markdown.substr(0, 400);
    // The rows' text: a few bytes a row, not a thousand cells.
    EXPECT_LT(markdown.size(), 200'000u);
    RecordProperty(std::string("longest_ping_ms_") + c.name, static_cast<int>(ping.longest().count()));
    EXPECT_GE(ping.answered(), 2) << ping.sent() << " pings sent";
#ifndef __SANITIZE_ADDRESS__  // the sanitizer build's own work is several times slower
    EXPECT_LE(ping.longest().count(), 1000) << ping.answered() << " of " << ping.sent() << " answered";
#else
    EXPECT_LE(ping.longest().count(), 2000) << ping.answered() << " of " << ping.sent() << " answered";
#endif

    std::string err;
    EXPECT_EQ(end_program(program, err), 0) << err;
  }
}

// A copy of the built program's folder, as installed: the program, its engine module and the
// files its pages load, without the build's own files.
void copy_program_folder(const fs::path& from, const fs::path& to) {
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (it->is_directory() && name == "CMakeFiles") {
      it.disable_recursion_pending();
      continue;
    }
    const std::string ext = path.extension().string();
    if (!it->is_regular_file() || ext == ".a" || ext == ".cmake" || ext == ".cpp") continue;
    const fs::path target = to / fs::relative(path, from);
    fs::create_directories(target.parent_path());
    fs::copy_file(path, target);
  }
}

// A copy of the program folder whose table page script was made writable by all, or replaced
// by other bytes (owned by the user or by another user): the table's page never starts and
// the program says why with the engine module's own message; the untouched copy starts it.
TEST(OnADisplay, ATamperedPageFileKeepsThePagesFromStartingWithTheModulesMessage) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const std::string not_loaded =
      "Tables, charts and formulas could not load the web view. Reinstall Wrenfolio.";
  const std::string open_to_others =
      "Tables, charts and formulas need a web view library that only you or the system can "
      "change. Reinstall Wrenfolio.";
  const std::string script = "document.body.innerHTML = '<p>not in the note</p>';\n";
  const struct {
    const char* tamper;
    std::string told;  // empty: the page starts
  } cases[] = {
      {"none", ""},
      {"writable by all", open_to_others},
      {"replaced by another user's file", open_to_others},
      {"replaced", not_loaded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tamper);
    TempFolder program_folder, data, runtime;
    copy_program_folder(fs::path(WREN_PROGRAM).parent_path(), program_folder.path());
    const fs::path page_script = program_folder.path() / "web" / "table_page.js";
    ASSERT_TRUE(fs::exists(page_script));
    const std::string tamper = c.tamper;
    if (tamper == "writable by all") {
      fs::permissions(page_script, fs::perms::others_write, fs::perm_options::add);
    } else if (tamper != "none") {
      fs::remove(page_script);
      wren::testing::write_bytes(page_script, script);
      if (tamper == "replaced by another user's file") {
        ASSERT_EQ(::chown(page_script.c_str(), 65534, 65534), 0);
      }
    }
    const std::string markdown = "Trees\n\n| Tree | Age |\n| --- | --- |\n| oak | 90 |\n";
    ASSERT_TRUE(wren::testing::store_one_note(data.path(), "table", markdown));
    const fs::path folder = data.path() / "notes" / "table";
    ChildProcess program;
    ASSERT_TRUE(program.start({(program_folder.path() / "wrenfolio").string()},
                              program_options(data.path(), runtime.path())));
    const WindowSearch window = find_window("Wrenfolio", &program, 60s, data.path());
    ASSERT_FALSE(window.id.empty()) << window.why;
    auto log = [&] { return wren::testing::read_bytes(data.path() / "logs" / "wrenfolio.log"); };
    auto reported = [&] {
      return wren::testing::read_bytes(folder / "note.json").find("\"heights\"") != std::string::npos;
    };
    if (c.told.empty()) {
      EXPECT_TRUE(wren::testing::loop_until(reported, 60s)) << log();
    } else {
      EXPECT_TRUE(wren::testing::loop_until(
          [&] { return log().find("webview: " + c.told) != std::string::npos; }, 60s))
          << log();
      EXPECT_FALSE(reported());
    }
    comes_to_show_something(std::stoul(window.id), WREN_PNG_FOLDER "/tampered_page_file_" +
                                                       std::to_string(&c - cases) + ".png");
    std::string err;
    EXPECT_EQ(end_program(program, err), 0) << err;
    EXPECT_EQ(wren::testing::read_bytes(folder / "note.md"), markdown);
  }
}

// Whether the writable memory of process `pid` holds `needle` as UTF-8 or as UTF-16.
bool memory_holds(pid_t pid, const std::string& needle) {
  std::string wide;
  for (char ch : needle) wide += std::string{ch, '\0'};
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::ifstream mem("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
  std::string line, chunk;
  while (std::getline(maps, line)) {
    unsigned long from = 0, to = 0;
    char perms[5] = {};
    // Past 1 GiB: a sanitizer's shadow, reserved rather than used.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[1] != 'w' ||
        to - from > (1ul << 30))
      continue;
    chunk.resize(to - from);
    mem.clear();
    mem.seekg(static_cast<std::streamoff>(from));
    if (!mem.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) continue;
    if (chunk.find(needle) != std::string::npos || chunk.find(wide) != std::string::npos) return true;
  }
  return false;
}

// Whether a file holds `needle` as UTF-8 or as UTF-16.
bool file_holds(const fs::path& path, const std::string& needle) {
  std::string wide;
  for (char ch : needle) wide += std::string{ch, '\0'};
  // Read in pieces that overlap by a needle: a web process's core is over a gigabyte.
  std::ifstream in(path, std::ios::binary);
  std::string piece(16 << 20, '\0');
  std::size_t kept = 0;
  while (in) {
    in.read(piece.data() + kept, static_cast<std::streamsize>(piece.size() - kept));
    const std::string_view seen(piece.data(), kept + static_cast<std::size_t>(in.gcount()));
    if (seen.find(needle) != std::string_view::npos || seen.find(wide) != std::string_view::npos)
      return true;
    kept = std::min(seen.size(), wide.size());
    std::memmove(piece.data(), seen.data() + seen.size() - kept, kept);
  }
  return false;
}

// Where the locked note's placeholder shows in window `xid`: the middle of what is drawn in the
// note's pane (the white pane right of the list), centred there as the placeholder is. False,
// with what the window showed in `seen`, while the pane is not there or holds nothing centred.
bool placeholder_at(unsigned long xid, int& x, int& y, std::string& seen) {
  GdkPixbuf* pixbuf = wren::testing::foreign_window_pixels(xid);
  if (!pixbuf) return (seen = "no window to read"), false;
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  gdk_pixbuf_save(pixbuf, WREN_PNG_FOLDER "/locked_placeholder.png", "png", nullptr, nullptr);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  auto white = [&](int px, int py) {
    if (px < 0 || py < 0 || px >= width || py >= height) return false;
    const guchar* p = pixels + py * stride + px * channels;
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
  };
  // The pane's edges, walked out from a point low in it, away from the placeholder and the
  // button in its corner.
  const int sx = width * 9 / 10, sy = height * 8 / 10;
  bool found = false;
  if (!white(sx, sy)) {
    seen = "no white pane at (" + std::to_string(sx) + ", " + std::to_string(sy) + ")";
  } else {
    int left = sx, right = sx, top = sy, bottom = sy;
    while (white(left - 1, sy)) --left;
    while (white(right + 1, sy)) ++right;
    while (white(left + 8, top - 1)) --top;
    while (white(left + 8, bottom + 1)) ++bottom;
    int x0 = right, x1 = left, y0 = bottom, y1 = top;
    for (int py = top; py <= top + (bottom - top) * 3 / 4; ++py)
      for (int px = left; px <= right; ++px)
        if (!white(px, py)) {
          x0 = std::min(x0, px), x1 = std::max(x1, px);
          y0 = std::min(y0, py), y1 = std::max(y1, py);
        }
    seen = "the pane (" + std::to_string(left) + ", " + std::to_string(top) + ")-(" +
           std::to_string(right) + ", " + std::to_string(bottom) + ")";
    if (x0 > x1) {
      seen += " blank";
    } else {
      x = (x0 + x1) / 2, y = (y0 + y1) / 2;
      seen += " drawn over (" + std::to_string(x0) + ", " + std::to_string(y0) + ")-(" +
              std::to_string(x1) + ", " + std::to_string(y1) + ")";
      found = std::abs(x - (left + right) / 2) <= 4;
    }
  }
  g_object_unref(pixbuf);
  return found;
}

// Opens the locked note the program shows with `password`, as a person does: a click on its
// placeholder once it shows and holds still, the password typed in the prompt. Returns once
// its words are in the program's memory; without `enter`, once the typed password is, unsent.
void unlock_shown_note(ChildProcess& program, const std::string& id, const fs::path& data,
                       const std::string& words, const std::string& password = "pw",
                       bool enter = true) {
  int x = -1, y = -1;
  bool shown = false;
  std::string seen;
  // Two looks in a row find it at one place: it has come and no slide moves it.
  const bool still = wren::testing::loop_until(
      [&] {
        int now_x = -1, now_y = -1;
        const bool now = placeholder_at(std::stoul(id), now_x, now_y, seen);
        const bool same = now && shown && now_x == x && now_y == y;
        shown = now, x = now_x, y = now_y;
        return same;
      },
      60s);
  ASSERT_TRUE(still) << "the locked note's placeholder never showed still: " << seen;
  click_in(id, x, y);
  const WindowSearch prompt = find_window("Locked Note", &program, 30s, data);
  ASSERT_FALSE(prompt.id.empty()) << prompt.why;
  run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", prompt.id, "type", password});
  if (!enter) {
    ASSERT_TRUE(wren::testing::loop_until([&] { return memory_holds(program.pid(), password); }, 60s))
        << "the typed password never came into the program's memory";
    return;
  }
  run_tool({"/usr/bin/xdotool", "key", "Return"});
  ASSERT_TRUE(wren::testing::loop_until([&] { return memory_holds(program.pid(), words); }, 60s))
      << "the note's words never came into the program's memory";
}

// Core files allowed without limit while it lives, as the crash tests need; the limit from
// before comes back after.
struct UnlimitedCores {
  rlimit kept{};
  bool set = false;
  UnlimitedCores() {
    if (::getrlimit(RLIMIT_CORE, &kept) != 0) return;
    rlimit unlimited = kept;
    unlimited.rlim_cur = unlimited.rlim_max = RLIM_INFINITY;
    set = ::setrlimit(RLIMIT_CORE, &unlimited) == 0;
  }
  ~UnlimitedCores() {
    if (set) ::setrlimit(RLIMIT_CORE, &kept);
  }
};

// The sanitizer build's runtime takes the core allowance from the program, and so from its
// pages, unless told not to.
void allow_cores([[maybe_unused]] ChildProcess::Options& options) {
#ifdef __SANITIZE_ADDRESS__
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env.push_back({"ASAN_OPTIONS", std::string(asan ? asan : "") + ":disable_coredump=0"});
#endif
}

// Soft and hard core limits of `pid`, as the kernel reports them ("Max core file size  <soft>
// <hard> bytes"); empty when it is gone.
std::pair<std::string, std::string> core_limits(pid_t pid) {
  const std::string limits = wren::testing::read_bytes("/proc/" + std::to_string(pid) + "/limits");
  const std::size_t line = limits.find("Max core file size");
  if (line == std::string::npos) return {};
  std::istringstream fields(limits.substr(line + 18));
  std::pair<std::string, std::string> found;
  fields >> found.first >> found.second;
  return found;
}

// The web processes below `program` (through the sandbox's own processes).
std::vector<pid_t> web_processes_of(pid_t program) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = wren::testing::read_bytes(entry.path() / "stat");
    if (stat.find("(WebKitWebProces") == std::string::npos) continue;
    pid_t up = static_cast<pid_t>(std::stol(name));
    bool ours = false;
    for (int depth = 0; depth < 4 && up > 1 && !ours; ++depth) {
      const std::string s = wren::testing::read_bytes("/proc/" + std::to_string(up) + "/stat");
      const std::size_t end = s.rfind(')');
      if (end == std::string::npos) break;
      up = static_cast<pid_t>(std::atol(s.c_str() + end + 4));
      ours = up == program;
    }
    if (ours) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// With core files allowed without limit, a SIGSEGV while a protected note is open and unlocked
// (its words in the program's memory) leaves no core holding them, nor does one while its
// password is typed in the sheet and not yet sent, and the crash report is still written. The
// same words in a plain note do go into the core: the core is looked for where it would be.
TEST(OnADisplay, ACrashWithAProtectedNoteOpenLeavesNoCoreHoldingItsWords) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const UnlimitedCores cores;
  ASSERT_TRUE(cores.set);
  const std::string words = "quartz marmalade vortex";
  const std::string password = "quince harbour lantern";
  enum class Pass { plain, unlocked, password_typed };
  for (const Pass pass : {Pass::plain, Pass::unlocked, Pass::password_typed}) {
    const bool protect = pass != Pass::plain;
    SCOPED_TRACE(pass == Pass::plain ? "plain" : pass == Pass::unlocked ? "unlocked" : "password typed");
    // What the core must not hold: the note's words, or the password while it is typed.
    const std::string secret = pass == Pass::password_typed ? password : words;
    TempFolder data, runtime, work, crashes;
    // A table too: its page's process is started, and with it the program's own allowance
    // lowered for the processes it starts; its crash still takes the allowance back.
    const std::string markdown = "Secret\n\n" + words + "\n\n| A | B |\n| --- | --- |\n| 1 | 2 |\n";
    ASSERT_TRUE(wren::testing::store_one_note(data.path(), "secret", markdown,
                                              protect ? u"quince harbour lantern" : nullptr));
    ChildProcess::Options options = program_options(data.path(), runtime.path());
    options.cwd = work.path().string();
    options.env.push_back({"WREN_CRASH_DIR", crashes.path().string()});
    allow_cores(options);
    ChildProcess program;
    ASSERT_TRUE(program.start({WREN_PROGRAM}, options));
    const WindowSearch window = find_window("Wrenfolio", &program, 60s, data.path());
    ASSERT_FALSE(window.id.empty()) << window.why;
    const unsigned long xid = std::stoul(window.id);
    ASSERT_TRUE(comes_to_show_something(xid, WREN_PNG_FOLDER "/crash_note_shown.png"));
    if (protect) {
      unlock_shown_note(program, window.id, data.path(), words, password, pass == Pass::unlocked);
    } else {
      ASSERT_TRUE(wren::testing::loop_until([&] { return memory_holds(program.pid(), words); }, 60s));
      ASSERT_TRUE(wren::testing::loop_until([&] { return !web_processes_of(program.pid()).empty(); }, 60s))
          << "the table's page never started";
    }
    if (HasFatalFailure()) return;
    ::kill(program.pid(), SIGSEGV);
    int status = -1;
    std::string err;
    ASSERT_TRUE(reap(program, 120s, status, err)) << err;
    bool core = false, core_with_words = false;
    for (const auto& entry : fs::recursive_directory_iterator(work.path())) {
      if (entry.path().filename().string().rfind("core", 0) != 0) continue;
      core = true;
      core_with_words = core_with_words || file_holds(entry.path(), secret);
    }
    const std::string report = wren::testing::read_bytes(crashes / "wrenfolio-pending-crash.txt");
    EXPECT_NE(report.find("SIGSEGV"), std::string::npos) << report << err;
    if (protect) {
      EXPECT_FALSE(core_with_words);
    } else {
      EXPECT_TRUE(core) << "no core where the system writes it: " << err;
      EXPECT_TRUE(core_with_words);
    }
  }
}

// A web process may come to hold a protected note's words at any time after it starts, so
// with core files allowed without limit, every web process of the program has none from its
// start, whatever its page shows: a plain note's table, or a protected one's, unlocked and
// locked again. The program itself keeps the allowance it was given for its own crash. (A
// page's core is over a gigabyte, so the limits are read instead of crashing one.)
TEST(OnADisplay, NoPageMayDumpACoreWhateverItShows) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const UnlimitedCores cores;
  ASSERT_TRUE(cores.set);
  const std::string words = "quartz marmalade vortex";
  for (const bool protect : {false, true}) {
    SCOPED_TRACE(protect ? "protected" : "plain");
    TempFolder data, runtime, work;
    const std::string markdown = "Secret\n\n| Word | Kind |\n| --- | --- |\n| " + words + " | x |\n";
    ASSERT_TRUE(wren::testing::store_one_note(data.path(), "secret", markdown, protect ? u"pw" : nullptr));
    ChildProcess::Options options = program_options(data.path(), runtime.path());
    options.cwd = work.path().string();
    allow_cores(options);
    ChildProcess program;
    ASSERT_TRUE(program.start({WREN_PROGRAM}, options));
    const WindowSearch window = find_window("Wrenfolio", &program, 60s, data.path());
    ASSERT_FALSE(window.id.empty()) << window.why;
    // Pictures of the window: as it first shows (the note still locked in the protected case),
    // and once the page holds the words (the table shown).
    const auto picture = [protect](const char* when) {
      return std::string(WREN_PNG_FOLDER) + "/core_allowance_" +
             (protect ? "protected_" : "plain_") + when + ".png";
    };
    ASSERT_TRUE(comes_to_show_something(std::stoul(window.id), picture("window")));
    if (protect) unlock_shown_note(program, window.id, data.path(), words);
    if (HasFatalFailure()) return;
    pid_t page = 0;
    const bool shown = wren::testing::loop_until(
        [&] {
          for (const pid_t pid : web_processes_of(program.pid()))
            if (memory_holds(pid, words)) return (page = pid), true;
          return false;
        },
        60s);
    if (!shown) {
      ::kill(program.pid(), SIGKILL);
      FAIL() << "no web process of the program came to hold the table's words";
    }
    shows_something(std::stoul(window.id), picture("page"));
    const std::vector<pid_t> pages = web_processes_of(program.pid());
    std::string seen;
    for (const pid_t pid : pages) {
      const auto [soft, hard] = core_limits(pid);
      seen += std::to_string(pid) + (pid == page ? " (the table's)" : "") + ": " + soft + " " + hard + "\n";
      EXPECT_TRUE(soft.empty() || soft == "0") << seen;
    }
    EXPECT_EQ(core_limits(page).second, "0") << "the page could take its allowance back\n" << seen;
    // The control: the allowance reached the program, which can take it back for its own crash.
    EXPECT_EQ(core_limits(program.pid()).second, "unlimited");
    std::string err;
    end_program(program, err);
  }
}

// Share ▸ Markdown of an unlocked protected note puts its plain copy in the runtime folder,
// which keeps files in memory; Cancel in the share dialog and then the end of the program
// leave no copy there (nor in the data folder).
TEST(OnADisplay, ASharedProtectedNoteLeavesNoPlainCopyAfterCancelAndExit) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const std::string words = "quartz marmalade vortex";
  TempFolder data, runtime{"/dev/shm"};  // in memory, as a session's is
  ASSERT_TRUE(
      wren::testing::store_one_note(data.path(), "secret", "Secret\n\n" + words + "\n", u"pw"));
  ChildProcess program;
  ASSERT_TRUE(program.start({WREN_PROGRAM}, program_options(data.path(), runtime.path())));
  const WindowSearch window = find_window("Wrenfolio", &program, 60s, data.path());
  ASSERT_FALSE(window.id.empty()) << window.why;
  ASSERT_TRUE(comes_to_show_something(std::stoul(window.id), WREN_PNG_FOLDER "/share_locked.png"));
  unlock_shown_note(program, window.id, data.path(), words);
  if (HasFatalFailure()) return;
  // Files under `folder` that hold the note's words.
  auto copies = [&](const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file() && file_holds(entry.path(), words)) found.push_back(entry.path().string());
    return found;
  };
  // The Share button at the foot of the note's tools, then Markdown, the first choice.
  const int before = popups();
  click_in(window.id, -35, 586);
  ASSERT_TRUE(wren::testing::loop_until([&] { return popups() > before; }));
  run_tool({"/usr/bin/xdotool", "key", "Down", "Return"});
  const WindowSearch dialog = find_window("Secret", &program, 30s, data.path());
  ASSERT_FALSE(dialog.id.empty()) << dialog.why;
  EXPECT_EQ(copies(runtime.path()).size(), 1u);
  run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", dialog.id, "key", "Escape"});
  run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", window.id, "key", "ctrl+w"});
  int status = -1;
  const bool ended = program.wait_for(60s, status);
  std::string out, err;
  if (ended) program.communicate("", out, err);
  EXPECT_TRUE(ended);
  EXPECT_EQ(ended ? exit_code(status) : end_program(program, err), 0) << err;
  EXPECT_EQ(copies(runtime.path()), std::vector<std::string>{});
  std::vector<std::string> in_data = copies(data.path());
  EXPECT_EQ(in_data, std::vector<std::string>{});
}

}  // namespace
