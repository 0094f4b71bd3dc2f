// Fitting a large photo into the service's per-file limit, which the UI thread waits for,
// beside one full PNG encode of the same pixels with the same settings: the PNG attempt stops
// once it passes the limit, so the fit costs a fraction of the encode it replaces.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "feedback/attachment.hpp"
#include "foundation/image_codec.hpp"
#include "gfx/image.hpp"
#include "support/brief.hpp"

namespace {

// A brief run's photo is a seventh of the size, still over the limit as a PNG.
const int kWidth = wren::bench::full_or_brief(6000, 2200);
const int kHeight = wren::bench::full_or_brief(4000, 1500);

// Smooth shading with sensor-like noise: what a camera photo gives the encoders.
const std::vector<std::uint8_t>& photo_pixels() {
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(kWidth) * kHeight * 4);
    std::minstd_rand rng(7);
    std::size_t i = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x, i += 4) {
        const double base = 128 + 60 * std::sin(x * 0.003) * std::cos(y * 0.004);
        const std::uint32_t r = rng();
        px[i] = static_cast<std::uint8_t>(std::clamp(base + (r & 15) - 8.0, 0.0, 255.0));
        px[i + 1] = static_cast<std::uint8_t>(std::clamp(base + 20 + (r >> 4 & 15) - 8.0, 0.0, 255.0));
        px[i + 2] = static_cast<std::uint8_t>(std::clamp(base + 40 + (r >> 8 & 15) - 8.0, 0.0, 255.0));
        px[i + 3] = 255;
      }
    }
    return px;
  }();
  return pixels;
}

void BM_EncodeToFit(benchmark::State& state) {
  auto bitmap = wren::gfx::Image::from_bgra(photo_pixels().data(), kWidth, kHeight, kWidth * 4,
                                            wren::gfx::AlphaType::opaque);
  std::string out, mime, note;
  for (auto _ : state) {
    if (!wrenfeedback::encode_to_fit(*bitmap, out, mime, note)) state.SkipWithError("no fit");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MB"] = static_cast<double>(out.size()) / 1e6;
  state.SetLabel(mime + " " + note);
}
BENCHMARK(BM_EncodeToFit)->Unit(benchmark::kMillisecond)->Iterations(1);

// The reference: the whole PNG, as an uncapped first attempt would make it.
void BM_FullPngEncode(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    if (!wren::encode_png(photo_pixels(), kWidth, kHeight, out)) state.SkipWithError("encode");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MB"] = static_cast<double>(out.size()) / 1e6;
}
BENCHMARK(BM_FullPngEncode)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
