// The process entry without a display, the DPI override as a fresh process reads it, and the
// teardown of one window.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <string>

#include "canvas/canvas_engine.hpp"
#include "shell/base/window_dpi.hpp"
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
