// render_window of a 1440 × 900 main view at scale 2 through the channel, beside what it cannot
// avoid: the 50 ms delay before the picture, drawing the view at 2880 × 1800 and encoding the
// PNG. The view lives in a GTK window that is never shown; run under a virtual display.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "gfx/canvas.hpp"
#include "gfx/image.hpp"
#include "mainview/main_view.hpp"
#include "mcp/channel.hpp"
#include "support/fake_shell.hpp"
#include "support/open_notes.hpp"
#include "support/ratio_reporter.hpp"

namespace {

constexpr int kWidth = 1440, kHeight = 900;
constexpr double kScale = 2;

// The main window: a view registered as the core registers it, in a hidden GTK window.
struct MainWindow {
  MainWindow() {
    wren::bench::open_notes();
    toplevel = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    shell.handles[1] = toplevel;
    wren::app_internal::set_shell(&shell);
    view.set_size(kWidth, kHeight, 1);
    wren::CoreHooks hooks;
    hooks.window_view = [this](int id) { return id == 1 ? &view : nullptr; };
    hooks.window_ids = [] { return std::vector<int>{1}; };
    hooks.main_window = [] { return 1; };
    wren::app_internal::set_core_hooks(&hooks);
  }
  wren::testing::FakeShellOps shell;
  GtkWindow* toplevel = nullptr;
  wren::MainView view{1};
  std::string path = (std::filesystem::temp_directory_path() / "wren-render-bench.png").string();
};

MainWindow& main_window() {
  static MainWindow* window = new MainWindow;  // lives for the run, as the application's does
  return *window;
}

void BM_RenderWindow(benchmark::State& state) {
  MainWindow& w = main_window();
  const std::string request = R"({"cmd":"render_window","scale":2,"path":")" + w.path + R"("})";
  std::string answer;
  for (auto _ : state) {
    std::optional<std::string> got;
    wren::mcp::dispatch_json(request, [&](std::string a) { got = std::move(a); });
    while (!got) g_main_context_iteration(nullptr, TRUE);
    answer = *got;
  }
  if (answer.find(R"("ok":true)") == std::string::npos) state.SkipWithError(answer.c_str());
}
BENCHMARK(BM_RenderWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the 50 ms delay, the view drawn at the picture's size, the PNG encoded.
void BM_DelayDrawEncode(benchmark::State& state) {
  MainWindow& w = main_window();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bool fired = false;
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &fired);
    while (!fired) g_main_context_iteration(nullptr, TRUE);
    auto surface = wren::gfx::Surface::make(static_cast<int>(kWidth * kScale),
                                            static_cast<int>(kHeight * kScale));
    w.view.set_size(static_cast<int>(kWidth * kScale), static_cast<int>(kHeight * kScale), kScale);
    w.view.draw(&surface->canvas());
    w.view.set_size(kWidth, kHeight, 1);
    bytes = wren::gfx::encode_png(surface->pixmap()).size();
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DelayDrawEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("NO_AT_BRIDGE", "1", 1);
  gtk_init(&argc, &argv);
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("render_window / (50 ms delay + draw + encode)", "BM_RenderWindow/real_time",
            "BM_DelayDrawEncode/real_time", 1.15);
  });
}
