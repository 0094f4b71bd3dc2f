// The animator's frame step with 64 animating properties (scalars and colours, half of them
// started inside a transaction), beside evaluating the same 64 curves directly; and a frame
// step with nothing to do, which must not allocate. Ratios are printed after the runs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "anim/animator.hpp"
#include "anim/curve.hpp"
#include "support/ratio_reporter.hpp"

namespace {
// Counts calls of the replaced operator new across the whole process and is never reset, so a user
// of it must subtract an earlier reading. Direct malloc calls do not show up here.
std::atomic<std::int64_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like running out of memory, so a request for 0
  // bytes asks for 1.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace wren::anim;

constexpr int kProperties = 64;
constexpr Nanos kMs = 1'000'000;
constexpr double kLong = 1000;  // seconds: nothing finishes during a run

// The order of the members matters: the animator's clock lambda reads `clock` through `this`, and
// the properties, declared last, are destroyed while the animator they were built on still exists.
struct Scene {
  Nanos clock = 0;
  Animator animator{[this] { return clock; }};
  std::vector<std::unique_ptr<Property>> properties;

  Scene() {
    // The 1 after the duration pairs with curve(1), which BM_Curves64 uses for the first 32
    // properties.
    animator.begin_transaction(TransactionOptions{kLong, 1, false, {}});
    for (int i = 0; i < kProperties / 2; ++i) add(i);
    animator.commit_transaction();
    for (int i = kProperties / 2; i < kProperties; ++i) add(i);
  }

  void add(int i) {
    const bool in_transaction = i < kProperties / 2;
    // Even numbers become scalars and odd ones colours, so each half holds 16 of both, and a step
    // covers 32 * 1 + 32 * 4 = 160 numbers.
    if (i % 2 == 0) {
      auto s = std::make_unique<Scalar>(animator, "s" + std::to_string(i), 0);
      if (in_transaction)
        s->set(100 + i);
      else
        s->animate("k", 0, 100.0 + i, kLong, i % 8);
      properties.push_back(std::move(s));
    } else {
      auto c = std::make_unique<Color>(animator, "c" + std::to_string(i), 0, 0, 0, 0);
      if (in_transaction)
        c->set(1, 0.5, 0.25, 1);
      else
        c->animate("k", Values{0, 0, 0, 0}, Values{1, 0.5, 0.25, 1}, kLong, i % 8);
      properties.push_back(std::move(c));
    }
  }
};

void BM_FrameStep64(benchmark::State& state) {
  Scene scene;
  Nanos t = 0;
  for (auto _ : state) {
    // Time wraps at 500 s, half of kLong, so progress stays below 0.5 however many iterations run.
    // `scene.clock` stays 0; only the `t` passed in moves.
    t = (t + kMs) % (500'000 * kMs);
    scene.animator.run_frame_callbacks(t);
    benchmark::DoNotOptimize(scene.animator.take_dirty());
  }
}
BENCHMARK(BM_FrameStep64);

// The same 64 curves and interpolations, called directly.
void BM_Curves64(benchmark::State& state) {
  std::vector<double> values(kProperties * 4);
  Nanos t = 0;
  const double duration = kLong * 1e9;
  for (auto _ : state) {
    t = (t + kMs) % (500'000 * kMs);
    // Both sides are in nanoseconds: t at 250 s over 1000 s gives 0.25.
    const double progress = static_cast<double>(t) / duration;
    for (int i = 0; i < kProperties; ++i) {
      const double e = curve(i < kProperties / 2 ? 1 : i % 8).ease(progress);
      const int n = i % 2 == 0 ? 1 : 4;
      for (int k = 0; k < n; ++k) values[i * 4 + k] = 0 + (1 - 0) * e;
    }
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Curves64);

void BM_IdleFrameStep(benchmark::State& state) {
  Nanos clock = 0;
  Animator animator([&] { return clock; });
  Scalar resting(animator, "resting", 1);
  // Read after the animator and the scalar exist, so their own set-up is not counted.
  const std::int64_t before = allocations.load();
  for (auto _ : state) {
    animator.run_timers();
    animator.run_frame_callbacks(clock += kMs);
    animator.run_timers();
    benchmark::DoNotOptimize(animator.take_dirty());
  }
  // Taken before the counter is stored, because adding an entry to `state.counters` can itself
  // allocate.
  const std::int64_t allocated = allocations.load() - before;
  state.counters["allocations"] = static_cast<double>(allocated);
  if (allocated != 0) state.SkipWithError("an idle frame step allocated");
}
BENCHMARK(BM_IdleFrameStep);

}  // namespace

int main(int argc, char** argv) {
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("frame step, 64 properties / the 64 curves directly", "BM_FrameStep64", "BM_Curves64",
            3);
  });
}
