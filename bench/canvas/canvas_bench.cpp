// A frame of the Direct3D 12 canvas on the simulated device beside the same frame on the
// software canvas, and a frame request to the pump while one is pending beside a bare mutex
// and atomic exchange, in one run so the ratios can be read off.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "canvas/canvas_engine.hpp"
#include "canvas/d3d12_canvas.hpp"
#include "canvas/sim_device.hpp"
#include "canvas/vsync_pump.hpp"
#include "gfx/canvas.hpp"
#include "gfx/font.hpp"

namespace {

using namespace wren::gfx;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr char kLine[] = "Quarterly planning notes: roadmap, budget and the team";

void paint_frame(Canvas* c, const Font& font) {
  c->clear(0xFFF7F7F5);
  for (int i = 0; i < 200; ++i)
    c->draw_rect(Rect::xywh(10.0f + (i % 20) * 95.0f, 10.0f + (i / 20) * 105.0f, 80, 90),
                 Paint(0xFFE4E8F0));
  for (int i = 0; i < 40; ++i)
    c->draw_simple_text(kLine, 30.0f + (i % 3) * 620.0f, 30.0f + i * 26.0f, font,
                        Paint(0xFF202020));
}

void plain_fill(Canvas* c) { c->clear(0xFF2060C0); }

Font line_font() { return Font(FontManager::shared().default_typeface(400, false), 15); }

std::unique_ptr<wrenwin::CanvasD3D12> software_canvas() {
  return wrenwin::make_cpu_canvas(
      [](void* px, int, int, std::size_t) { benchmark::DoNotOptimize(px); }, "benchmark");
}

void BM_SoftwareCanvasFrame(benchmark::State& state) {
  Font font = line_font();
  auto canvas = software_canvas();
  for (auto _ : state)
    canvas->draw_frame(kWidth, kHeight, [&](Canvas* c) { paint_frame(c, font); });
}
BENCHMARK(BM_SoftwareCanvasFrame)->Unit(benchmark::kMillisecond);

void BM_SimulatedGpuCanvasFrame(benchmark::State& state) {
  Font font = line_font();
  wrenwin::gpu::SimDevice sim;
  sim.install();
  auto canvas = wrenwin::ensure_d3d12_canvas(kWidth, kHeight, sim.attach(), nullptr, nullptr);
  if (!canvas) return state.SkipWithError("no simulated canvas");
  for (auto _ : state) {
    if (!canvas->draw_frame(kWidth, kHeight, [&](Canvas* c) { paint_frame(c, font); }))
      return state.SkipWithError("frame failed");
  }
}
BENCHMARK(BM_SimulatedGpuCanvasFrame)->Unit(benchmark::kMillisecond);

void BM_SoftwareCanvasPlainFill(benchmark::State& state) {
  auto canvas = software_canvas();
  for (auto _ : state) canvas->draw_frame(kWidth, kHeight, plain_fill);
}
BENCHMARK(BM_SoftwareCanvasPlainFill)->Unit(benchmark::kMillisecond);

void BM_SimulatedGpuCanvasPlainFill(benchmark::State& state) {
  wrenwin::gpu::SimDevice sim;
  sim.install();
  auto canvas = wrenwin::ensure_d3d12_canvas(kWidth, kHeight, sim.attach(), nullptr, nullptr);
  if (!canvas) return state.SkipWithError("no simulated canvas");
  for (auto _ : state) canvas->draw_frame(kWidth, kHeight, plain_fill);
}
BENCHMARK(BM_SimulatedGpuCanvasPlainFill)->Unit(benchmark::kMillisecond);

// A waitable that is never signalled keeps the pump in its 17 ms wait, so nearly every
// request finds a frame pending.
void BM_RequestFramePending(benchmark::State& state) {
  auto waitable = wrenwin::Waitable::make_semaphore(0);
  wrenwin::VsyncPump pump([] {});
  pump.request_frame(waitable);
  for (auto _ : state) pump.request_frame(waitable);
}
BENCHMARK(BM_RequestFramePending);

void BM_BareMutexAndExchange(benchmark::State& state) {
  std::mutex mutex;
  std::atomic<bool> pending{true};
  void* source = nullptr;
  int object = 0;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (source != &object) source = &object;
    }
    benchmark::DoNotOptimize(pending.exchange(true));
  }
}
BENCHMARK(BM_BareMutexAndExchange);

}  // namespace

int main(int argc, char** argv) {
  // The canvases log; keep their lines out of the user's own log.
  char folder[] = "/tmp/wren-canvas-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("WREN_DEV_DATA_DIR", folder, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
