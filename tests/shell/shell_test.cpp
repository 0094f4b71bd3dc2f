// The process entry without a display, the DPI override as a fresh process reads it, and the
// teardown of one window.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <gdk/gdkkeysyms.h>

#include <atomic>
#include <cmath>
#include <map>
#include <string>

#include "canvas/canvas_engine.hpp"
#include "shell/base/window_dpi.hpp"
#include "shell/process_entry.hpp"
#include "shell/base/virtual_key.hpp"
#include "shell/window_create.hpp"
#include "shell/window_input.hpp"
#include "shell/window_registry.hpp"
#include "shell/window_render.hpp"
#include "support/child_process.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_folder.hpp"

namespace {

using wren::testing::ChildProcess;
using wren::testing::FakeShellOps;
using wren::testing::ScopedShell;

// A code of -1 means no exit status was obtained: the child did not start, or it did not exit by
// itself.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs one child to its end: feeds `input`, collects both output streams, then takes the exit
// status. The streams are drained before the wait, since a child blocked on a full pipe would not
// exit.
Outcome run(const std::vector<std::string>& argv, const std::string& input,
        std::vector<std::pair<std::string, std::string>> env) {
  ChildProcess child;
  ChildProcess::Options options;
  options.env = std::move(env);
  Outcome r;
  // A failed start comes back as code -1 with empty texts, so the caller's expectations fail
  // instead of waiting for a process that does not exist.
  if (!child.start(argv, options)) return r;
  child.communicate(input, r.out, r.err);
  const int status = child.wait();
  // Exit statuses run from 0 to 255, so -1 for a child ended by a signal cannot be mistaken for
  // one.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(ProcessEntry, ConsoleModesAndTheMissingDisplayNeedNoDisplay) {
  wren::testing::TempFolder data;
  // The unset display is an empty one here: the child's environment can only be replaced.
  const std::vector<std::pair<std::string, std::string>> env{
      {"WREN_DEV_DATA_DIR", data.path().string()}, {"XDG_RUNTIME_DIR", data.path().string()},
      {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}, {"WREN_DEV_SEPARATE_INSTANCE", "1"}};
  // One request line goes in, and the expected output is exactly one reply line; anything else
  // printed to stdout would fail the comparison.
  const Outcome ping = run({WREN_PROGRAM, "--mcp-stdio"},
                       "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n", env);
  EXPECT_EQ(ping.code, 0);
  EXPECT_EQ(ping.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");

  // The option without its argument ends with 2, distinct from the 1 of a missing display below.
  EXPECT_EQ(run({WREN_PROGRAM, "--run-script"}, "", env).code, 2);

  // With no console option the program goes on to the toolkit. The message quotes the value of
  // DISPLAY, which is empty here, hence nothing between "=" and ")".
  const Outcome plain = run({WREN_PROGRAM}, "", env);
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(plain.err,
            "The graphical environment is required and could not be started (DISPLAY=).\n");
}

TEST(ProcessEntry, UnsetDisplayIsNamed) {
  // Only a child started without DISPLAY at all shows the other wording.
  wren::testing::TempFolder data;
  // The unset comes first and the assignments before `exec` pass to the program's environment. As
  // `exec` replaces the shell, the exit code and stderr seen by the test are the program's own.
  const std::string script = "unset DISPLAY WAYLAND_DISPLAY; WREN_DEV_DATA_DIR='" +
                             data.path().string() + "' WREN_DEV_SEPARATE_INSTANCE=1 exec '" +
                             WREN_PROGRAM + "'";
  const Outcome plain = run({"/bin/sh", "-c", script}, "", {});
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(plain.err,
            "The graphical environment is required and could not be started (DISPLAY is not "
            "set).\n");
}

TEST(WindowDpi, OverrideAsAFreshProcessReadsIt) {
  struct Case {
    const char* value;
    const char* printed;  // "<dpi> <998 DIPs> <-1 DIP>" without a window
  };
  // The scale is DPI / 96, with halves rounded away from zero: 144 gives 998 * 1.5 = 1497 and -1.5
  // becomes -2. Values are held between 48 and 960, so 20 gives 998 * 0.5 = 499 and 5000 gives 998
  // * 10 = 9980. Zero, no digits and the sixteen-digit text fall back to 96, whereas "100001x"
  // still counts by its leading digits.
  const Case cases[] = {
      {"144", "144 1497 -2"},          {"0", "96 998 -1"},
      {"abc", "96 998 -1"},            {"", "96 998 -1"},
      {"1234567890123456", "96 998 -1"}, {"20", "48 499 -1"},
      {"5000", "960 9980 -10"},        {"99999999", "960 9980 -10"},
      {"100001x", "960 9980 -10"},     {"96", "96 998 -1"},
  };
  for (const Case& c : cases) {
    // Each value gets its own child, so nothing remembered from an earlier value can answer for
    // it.
    const Outcome r = run({WREN_DPI_PROBE}, "", {{"WREN_FORCE_DPI", c.value}});
    EXPECT_EQ(r.out, std::string(c.printed) + "\n") << "WREN_FORCE_DPI=" << c.value;
  }
}

TEST(WindowPlacement, MainViewTakesMostOfTheWorkAreaNoteWindowsCascade) {
  struct Case {
    GdkRectangle area;
    bool note;
    // For a note window, its place in the cascade: the offset is 22 pixels times n modulo 6, in
    // both directions.
    int n;
    GdkRectangle expected;
  };
  // The main view takes 75 % of the width and 85 % of the height, centred: 1920 x 1040 gives 1440
  // x 884 at (1920 - 1440) / 2 = 240 and (1040 - 884) / 2 = 78. At 1280 wide, 960 is raised to the
  // minimum 1088. Note windows are 1100 x 700, centred and then shifted: n = 5 adds 110, from 410,
  // 190 to 520, 300. In the last row the size is first cut to the area, so the centred corner is
  // 0, 0 and the shift of 22 carries the window past the area's edge.
  const Case cases[] = {
      {{0, 0, 1920, 1040}, false, 0, {240, 78, 1440, 884}},
      {{0, 0, 1280, 680}, false, 0, {96, 0, 1088, 680}},  // 578 raised to 700, cut to 680
      {{0, 0, 1280, 1024}, false, 0, {96, 77, 1088, 870}},
      {{100, 50, 800, 600}, false, 0, {100, 50, 800, 600}},  // minimum cut to a small screen
      {{0, 0, 1920, 1080}, true, 0, {410, 190, 1100, 700}},
      {{0, 0, 1920, 1080}, true, 5, {520, 300, 1100, 700}},
      {{0, 0, 1920, 1080}, true, 6, {410, 190, 1100, 700}},  // the seventh starts over
      {{0, 0, 1000, 600}, true, 1, {22, 22, 1000, 600}},
  };
  for (const Case& c : cases) {
    const GdkRectangle r = wrenshell::window_placement(c.area, c.note, c.n);
    EXPECT_EQ(r.x, c.expected.x) << c.area.width << " " << c.note << " " << c.n;
    EXPECT_EQ(r.y, c.expected.y) << c.area.width << " " << c.note << " " << c.n;
    EXPECT_EQ(r.width, c.expected.width) << c.area.width << " " << c.note << " " << c.n;
    EXPECT_EQ(r.height, c.expected.height) << c.area.width << " " << c.note << " " << c.n;
  }
}

TEST(CanvasSize, DipsTimesScaleInWholePixelsHalvesUp) {
  struct Case {
    double w, h, scale;
    bool ok;
    int width, height;
    float used;
  };
  // 801 * 1.5 = 1201.5 and 601 * 1.5 = 901.5 both round up. A zero width makes the call answer
  // false, yet both sizes and the scale are still written: 0, 600 * 2 = 1200 and 2.
  const Case cases[] = {
      {801, 601, 1.5, true, 1202, 902, 1.5f},
      {800, 600, 0, true, 800, 600, 1.0f},  // no scale counts as 1
      {800, 600, std::nan(""), true, 800, 600, 1.0f},
      {0, 600, 2, false, 0, 1200, 2.0f},
      {1088, 870, 2, true, 2176, 1740, 2.0f},
  };
  for (const Case& c : cases) {
    // Start values that no row expects, so an output left unwritten shows up as a mismatch.
    int width = -1, height = -1;
    float used = 0;
    EXPECT_EQ(wrenshell::canvas_pixels(c.w, c.h, c.scale, &width, &height, &used), c.ok);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    // Exact comparison works because 1, 1.5 and 2 have exact float representations.
    EXPECT_EQ(used, c.used);
  }
}

TEST(ClickCount, SeriesByTimeAndDistanceWhateverTheButton) {
  // One state serves the whole table, so the rows depend on their order: each press is judged
  // against the one before it. The fourth comes 600 ms after the first, beyond the limit, and
  // still counts 4 because it is 200 ms after the third.
  wrenshell::PressState state;
  // Time, x, y: the count each press gets (limit 500 ms, 4 pixels).
  const struct {
    double time, x, y;
    int clicks;
  } presses[] = {
      {1000, 10, 10, 1},  // the first press ever
      {1200, 12, 13, 2},  {1400, 10, 10, 3}, {1600, 11, 10, 4},  // no upper bound
      {2500, 11, 10, 1},  // too late
      {2600, 16, 10, 1},  // too far across
      {2700, 16, 15, 1},  // too far down
      {2800, 16, 15, 2},
      {2700, 16, 15, 1},  // time going back starts over
  };
  // No button is passed to the count, which is why a change of button cannot break a series.
  for (const auto& p : presses) {
    EXPECT_EQ(wrenshell::count_click(state, p.time, p.x, p.y, 500, 4), p.clicks)
        << p.time << " " << p.x << "," << p.y;
  }
}

// A keyboard: each hardware key's symbols without Shift, one per layout group.
using Layout = std::map<unsigned, std::vector<unsigned>>;

// Resolves a key against a test layout in place of the real keymap. A hardware code that the
// layout lacks yields no symbols, leaving the pressed symbol alone to decide.
std::int32_t key_on(const Layout& layout, unsigned keyval, unsigned keycode) {
  return wren::shell_internal::virtual_key_of(keyval, keycode, [&](unsigned code) {
    auto it = layout.find(code);
    return it == layout.end() ? std::vector<unsigned>() : it->second;
  });
}

TEST(VirtualKey, PlaceOnTheKeyboardForCharactersSymbolsForTheRest) {
  // Hardware codes of X: 10 is "1", 20 "-", 39 "S", 47 ";", 51 "\", 24 "Q", 52 "Z"/"Y".
  const Layout us = {{10, {GDK_KEY_1}}, {20, {GDK_KEY_minus}}, {39, {GDK_KEY_s}},
                     {47, {GDK_KEY_semicolon}}, {51, {GDK_KEY_backslash}}, {52, {GDK_KEY_z}}};
  // The Latin symbols sit in the second group, so a lookup that stopped at the first would find no
  // code for the letter keys.
  const Layout russian = {{39, {GDK_KEY_Cyrillic_yeru, GDK_KEY_s}},
                          {47, {GDK_KEY_Cyrillic_zhe, GDK_KEY_semicolon}},
                          {10, {GDK_KEY_1, GDK_KEY_1}}};
  const Layout german = {{52, {GDK_KEY_y}}, {20, {GDK_KEY_ssharp}}, {10, {GDK_KEY_1}}};
  EXPECT_EQ(key_on(us, GDK_KEY_s, 39), 'S');
  EXPECT_EQ(key_on(us, GDK_KEY_S, 39), 'S');
  // The key's unshifted symbol decides, not the "!" that was typed.
  EXPECT_EQ(key_on(us, GDK_KEY_exclam, 10), '1');  // Shift+1 stays 1
  EXPECT_EQ(key_on(us, GDK_KEY_underscore, 20), wren::vk::minus);
  EXPECT_EQ(key_on(us, GDK_KEY_colon, 47), wren::vk::semicolon);
  EXPECT_EQ(key_on(us, GDK_KEY_bar, 51), wren::vk::backslash);
  // Ctrl+S under a Cyrillic layout: the key's Latin symbol from the second group.
  EXPECT_EQ(key_on(russian, GDK_KEY_Cyrillic_yeru, 39), 'S');
  EXPECT_EQ(key_on(russian, GDK_KEY_Cyrillic_zhe, 47), wren::vk::semicolon);
  EXPECT_EQ(key_on(russian, GDK_KEY_exclam, 10), '1');
  // German: the key right of T gives Z, its place's symbol being y there.
  EXPECT_EQ(key_on(german, GDK_KEY_y, 52), 'Y');
  EXPECT_EQ(key_on(german, GDK_KEY_ssharp, 20), 0);  // no Latin symbol, no code
  // Named keys by their symbol, the keypad as NumLock made it.
  const struct {
    unsigned keyval;
    std::int32_t code;
  } named[] = {
      {GDK_KEY_F1, wren::vk::f1},          {GDK_KEY_F24, wren::vk::f24},
      {GDK_KEY_KP_Enter, wren::vk::enter}, {GDK_KEY_ISO_Left_Tab, wren::vk::tab},
      {GDK_KEY_Menu, wren::vk::apps},      {GDK_KEY_KP_Home, wren::vk::home},
      {GDK_KEY_KP_7, 103},                 {GDK_KEY_KP_Add, wren::vk::add},
      {GDK_KEY_Shift_R, 16},               {GDK_KEY_Control_L, 17},
      {GDK_KEY_Alt_L, 18},                 {GDK_KEY_Caps_Lock, 20},
      {GDK_KEY_Super_L, 91},               {GDK_KEY_Super_R, 92},
      {GDK_KEY_Num_Lock, 144},             {GDK_KEY_Scroll_Lock, 145},
      {GDK_KEY_Delete, wren::vk::del},     {GDK_KEY_Page_Down, wren::vk::page_down},
      {GDK_KEY_BackSpace, wren::vk::back}, {GDK_KEY_Escape, wren::vk::escape},
  };
  // Code 200 is in no layout, so these results come from the symbol alone.
  for (const auto& k : named) EXPECT_EQ(key_on(us, k.keyval, 200), k.code) << k.keyval;
  // A dead key produces no character by itself and has no virtual key: 0.
  EXPECT_EQ(key_on(us, GDK_KEY_dead_acute, 200), 0);
}

TEST(WindowRegistry, DestroyReleasesStopsForgetsAndTellsTheCoreOnce) {
  FakeShellOps fake;
  // Declared after `fake`, so it is destroyed first and the fake outlives its installation.
  ScopedShell installed(&fake);
  using namespace wrenshell;
  // The flag is process-wide and selects the path `destroy_window` takes; the first half needs the
  // ordinary one.
  shell_testing::clear_shutting_down();
  // Builds a window holding what teardown must deal with: a canvas that counts its release, a pump
  // and a live timer. The counter is written through a pointer, so it must outlive the canvas.
  auto make = [](int id, int* releases) {
    auto window = std::make_unique<XamlWindow>();
    window->id = id;
    window->canvas = wrenwin::make_cpu_canvas({}, "test");
    window->canvas->set_release_callback([releases] { ++*releases; });
    window->vsync_pump = std::make_unique<wrenwin::VsyncPump>([] {});
    // The callback keeps the source alive, so its absence later proves a removal and not a timer
    // that ran out.
    window->tick_timer = g_timeout_add(10000, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    return window;
  };
  int releases = 0;
  window_registry()[1] = make(1, &releases);
  // Copied beforehand, as the window is gone after the destroy.
  const guint timer = window_registry()[1]->tick_timer;
  destroy_window(1);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(find_window(1), nullptr);
  EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timer), nullptr);
  EXPECT_EQ(fake.count("quit"), 1);  // the core was told, and no window is left
  // A repeated destroy of an unknown id must change nothing: neither count moves.
  destroy_window(1);
  EXPECT_EQ(fake.count("quit"), 1);
  EXPECT_EQ(releases, 1);

  int late_releases = 0;
  window_registry()[2] = make(2, &late_releases);
  // This pointer stays usable after the destroy because, during shutdown, the window moves to the
  // retired list instead of being freed.
  XamlWindow* kept = find_window(2);
  // From here the other path applies: the canvas is still released and the id forgotten, but the
  // object itself is kept.
  set_shutting_down();
  destroy_window(2);
  EXPECT_EQ(late_releases, 1);
  EXPECT_EQ(find_window(2), nullptr);
  // Fatal on a mismatch, since the next line indexes the first element.
  ASSERT_EQ(retired_windows().size(), 1u);
  EXPECT_EQ(retired_windows()[0].get(), kept);
  EXPECT_TRUE(kept->closing);
  EXPECT_EQ(kept->canvas, nullptr);
  // The retired window still carries its timer's id. The source belongs to the default main
  // context and would otherwise go on after the test.
  g_source_remove(kept->tick_timer);
}

}  // namespace

namespace {

// Every step of the entry as a stand-in that writes its name into `trace`.
wrenshell::EntrySteps traced(std::vector<std::string>& trace, int console_code, bool handed,
                             bool toolkit, int first_window) {
  wrenshell::EntrySteps s;
  // Holds `trace` by reference, and the steps below copy this lambda, so the trace must outlive
  // the returned steps.
  auto note = [&trace](std::string name) { trace.push_back(std::move(name)); };
  s.install_crash_handlers = [=] { note("crash handlers"); };
  // A code of 0 or more means a console mode ran and the entry should end with it; a negative one
  // lets the start go on.
  s.console_modes = [=](int, char**, int* code) {
    note("console modes");
    *code = console_code;
    return console_code >= 0;
  };
  s.hand_off = [=](int, char**) {
    note("hand-off");
    return handed;
  };
  s.init_toolkit = [=](int*, char***) {
    note("toolkit");
    return toolkit;
  };
  // Runs `launch` in place, so the launch steps land between "loop starts" and "loop ends".
  s.run_loop = [=](const std::function<void()>& launch) {
    note("loop starts");
    launch();
    note("loop ends");
  };
  s.app_init = [=] { note("app_init"); };
  s.theme_init = [=] { note("theme_init"); };
  s.services_init = [=] { note("services_init"); };
  s.install_key_hook = [=] { note("key hook"); };
  s.remove_key_hook = [=] { note("key hook off"); };
  s.create_first_window = [=] {
    note("create_window");
    return first_window;
  };
  s.report_window_failure = [=] { note("window failure"); };
  s.quit = [=] { note("quit"); };
  s.close_sheets = [=] { note("close sheets"); };
  // A failed first window (0) leaves no ids, so no destroy step may appear in that trace.
  s.window_ids = [=] {
    note("window ids");
    return first_window ? std::vector<int>{1, 2} : std::vector<int>{};
  };
  s.destroy_window = [=](int id) { note("destroy " + std::to_string(id)); };
  s.services_shutdown = [=] { note("services_shutdown"); };
  s.app_shutdown = [=] { note("app_shutdown"); };
  s.theme_shutdown = [=] { note("theme_shutdown"); };
  s.set_exit_code = [=](int code) { note("exit code " + std::to_string(code)); };
  return s;
}

TEST(ProcessEntry, StepsRunInOrderOnEveryPath) {
  char name[] = "wrenfolio";
  char* argv[] = {name, nullptr};
  using Trace = std::vector<std::string>;
  struct Case {
    const char* path;
    // -1 where the command line asks for no console mode.
    int console_code;
    bool handed;
    bool toolkit;
    int first_window;
    int exit_code;
    Trace trace;
  };
  // Shared by the two paths that reach the loop; what follows differs with the result of
  // `create_window`.
  const Trace launch{"loop starts", "app_init", "theme_init", "services_init", "key hook",
                      "create_window"};
  // Services, app and theme go down in this order, after the windows. A failed first window passes
  // through it too and still ends with 0.
  const Trace stop{"services_shutdown", "app_shutdown", "theme_shutdown", "exit code 0"};
  auto join = [](std::initializer_list<Trace> parts) {
    Trace out;
    for (const Trace& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The three early ends stop at different depths. A console mode sets its exit code before the
  // hand-off is asked; a hand-over returns 0 and a missing display 1, both without an exit code
  // step or any shutdown, because nothing was initialised.
  const Case cases[] = {
      {"console mode", 3, false, true, 1, 3, {"crash handlers", "console modes", "exit code 3"}},
      {"handed over", -1, true, true, 1, 0, {"crash handlers", "console modes", "hand-off"}},
      {"no display", -1, false, false, 1, 1,
       {"crash handlers", "console modes", "hand-off", "toolkit"}},
      {"two windows at the end", -1, false, true, 1, 0,
       join({{"crash handlers", "console modes", "hand-off", "toolkit"}, launch,
             {"loop ends", "key hook off", "close sheets", "window ids", "destroy 1", "destroy 2"}, stop})},
      {"no first window", -1, false, true, 0, 0,
       join({{"crash handlers", "console modes", "hand-off", "toolkit"}, launch,
             {"window failure", "quit", "loop ends", "key hook off", "close sheets", "window ids"}, stop})},
  };
  for (const Case& c : cases) {
    Trace trace;
    EXPECT_EQ(wrenshell::run_entry(1, argv,
                                   traced(trace, c.console_code, c.handed, c.toolkit,
                                          c.first_window)),
              c.exit_code)
        << c.path;
    // Compares the whole sequence, so an extra, missing or swapped step fails as well.
    EXPECT_EQ(trace, c.trace) << c.path;
  }
}

}  // namespace
