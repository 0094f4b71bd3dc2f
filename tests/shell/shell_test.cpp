// The process entry without a display, the DPI override as a fresh process reads it, and the
// teardown of one window.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <string>

#include "canvas/canvas_engine.hpp"
#include "shell/base/window_dpi.hpp"
#include "shell/process_entry.hpp"
#include "shell/window_registry.hpp"
#include "support/child_process.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_folder.hpp"

namespace {

using wren::testing::ChildProcess;
using wren::testing::FakeShellOps;
using wren::testing::ScopedShell;

struct Outcome {
  int code = -1;
  std::string out, err;
};

Outcome run(const std::vector<std::string>& argv, const std::string& input,
        std::vector<std::pair<std::string, std::string>> env) {
  ChildProcess child;
  ChildProcess::Options options;
  options.env = std::move(env);
  Outcome r;
  if (!child.start(argv, options)) return r;
  child.communicate(input, r.out, r.err);
  const int status = child.wait();
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(ProcessEntry, ConsoleModesAndTheMissingDisplayNeedNoDisplay) {
  wren::testing::TempFolder data;
  // The unset display is an empty one here: the child's environment can only be replaced.
  const std::vector<std::pair<std::string, std::string>> env{
      {"WREN_DEV_DATA_DIR", data.path().string()}, {"XDG_RUNTIME_DIR", data.path().string()},
      {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}, {"WREN_DEV_SEPARATE_INSTANCE", "1"}};
  const Outcome ping = run({WREN_PROGRAM, "--mcp-stdio"},
                       "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n", env);
  EXPECT_EQ(ping.code, 0);
  EXPECT_EQ(ping.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");

  EXPECT_EQ(run({WREN_PROGRAM, "--run-script"}, "", env).code, 2);

  const Outcome plain = run({WREN_PROGRAM}, "", env);
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(plain.err,
            "The graphical environment is required and could not be started (DISPLAY=).\n");
}

TEST(ProcessEntry, UnsetDisplayIsNamed) {
  // Only a child started without DISPLAY at all shows the other wording.
  wren::testing::TempFolder data;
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
  const Case cases[] = {
      {"144", "144 1497 -2"},          {"0", "96 998 -1"},
      {"abc", "96 998 -1"},            {"", "96 998 -1"},
      {"1234567890123456", "96 998 -1"}, {"20", "48 499 -1"},
      {"5000", "960 9980 -10"},        {"99999999", "960 9980 -10"},
      {"100001x", "960 9980 -10"},     {"96", "96 998 -1"},
  };
  for (const Case& c : cases) {
    const Outcome r = run({WREN_DPI_PROBE}, "", {{"WREN_FORCE_DPI", c.value}});
    EXPECT_EQ(r.out, std::string(c.printed) + "\n") << "WREN_FORCE_DPI=" << c.value;
  }
}

TEST(WindowRegistry, DestroyReleasesStopsForgetsAndTellsTheCoreOnce) {
  FakeShellOps fake;
  ScopedShell installed(&fake);
  using namespace wrenshell;
  auto make = [](int id, int* releases) {
    auto window = std::make_unique<XamlWindow>();
    window->id = id;
    window->canvas = wrenwin::make_cpu_canvas({}, "test");
    window->canvas->set_release_callback([releases] { ++*releases; });
    window->vsync_pump = std::make_unique<wrenwin::VsyncPump>([] {});
    window->tick_timer = g_timeout_add(10000, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    return window;
  };
  int releases = 0;
  window_registry()[1] = make(1, &releases);
  const guint timer = window_registry()[1]->tick_timer;
  destroy_window(1);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(find_window(1), nullptr);
  EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timer), nullptr);
  EXPECT_EQ(fake.count("quit"), 1);  // the core was told, and no window is left
  destroy_window(1);
  EXPECT_EQ(fake.count("quit"), 1);
  EXPECT_EQ(releases, 1);

  int late_releases = 0;
  window_registry()[2] = make(2, &late_releases);
  XamlWindow* kept = find_window(2);
  set_shutting_down();
  destroy_window(2);
  EXPECT_EQ(late_releases, 1);
  EXPECT_EQ(find_window(2), nullptr);
  ASSERT_EQ(retired_windows().size(), 1u);
  EXPECT_EQ(retired_windows()[0].get(), kept);
  EXPECT_TRUE(kept->closing);
  EXPECT_EQ(kept->canvas, nullptr);
  g_source_remove(kept->tick_timer);
}

}  // namespace

namespace {

// Every step of the entry as a stand-in that writes its name into `trace`.
wrenshell::EntrySteps traced(std::vector<std::string>& trace, int console_code, bool handed,
                             bool toolkit, int first_window) {
  wrenshell::EntrySteps s;
  auto note = [&trace](std::string name) { trace.push_back(std::move(name)); };
  s.install_crash_handlers = [=] { note("crash handlers"); };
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
  s.run_loop = [=](const std::function<void()>& launch) {
    note("loop starts");
    launch();
    note("loop ends");
  };
  s.app_init = [=] { note("app_init"); };
  s.theme_init = [=] { note("theme_init"); };
  s.services_init = [=] { note("services_init"); };
  s.create_first_window = [=] {
    note("create_window");
    return first_window;
  };
  s.report_window_failure = [=] { note("window failure"); };
  s.quit = [=] { note("quit"); };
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
    int console_code;
    bool handed;
    bool toolkit;
    int first_window;
    int exit_code;
    Trace trace;
  };
  const Trace launch{"loop starts", "app_init", "theme_init", "services_init", "create_window"};
  const Trace stop{"services_shutdown", "app_shutdown", "theme_shutdown", "exit code 0"};
  auto join = [](std::initializer_list<Trace> parts) {
    Trace out;
    for (const Trace& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Case cases[] = {
      {"console mode", 3, false, true, 1, 3, {"crash handlers", "console modes", "exit code 3"}},
      {"handed over", -1, true, true, 1, 0, {"crash handlers", "console modes", "hand-off"}},
      {"no display", -1, false, false, 1, 1,
       {"crash handlers", "console modes", "hand-off", "toolkit"}},
      {"two windows at the end", -1, false, true, 1, 0,
       join({{"crash handlers", "console modes", "hand-off", "toolkit"}, launch,
             {"loop ends", "window ids", "destroy 1", "destroy 2"}, stop})},
      {"no first window", -1, false, true, 0, 0,
       join({{"crash handlers", "console modes", "hand-off", "toolkit"}, launch,
             {"window failure", "quit", "loop ends", "window ids"}, stop})},
  };
  for (const Case& c : cases) {
    Trace trace;
    EXPECT_EQ(wrenshell::run_entry(1, argv,
                                   traced(trace, c.console_code, c.handed, c.toolkit,
                                          c.first_window)),
              c.exit_code)
        << c.path;
    EXPECT_EQ(trace, c.trace) << c.path;
  }
}

}  // namespace
