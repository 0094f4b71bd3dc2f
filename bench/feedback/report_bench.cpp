// Serialising a feedback report with ten 5 MiB attachments, which the UI thread waits for,
// beside the least any serialiser must do: base64 of the same bytes plus one copy of the text.
// Each run also reports the peak of heap bytes in use while it works ("peak_MiB"), counted by
// the allocation functions of this program.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "feedback/report.hpp"
#include "foundation/base64.hpp"

namespace {

std::atomic<std::size_t> g_in_use{0};
std::atomic<std::size_t> g_peak{0};

void note_allocation(std::size_t size) {
  std::size_t now = g_in_use.fetch_add(size) + size;
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

// The peak in MiB above what was in use when the measured work started.
struct PeakCounter {
  std::size_t base = g_in_use.load();
  PeakCounter() { g_peak.store(base); }
  double mib() const { return static_cast<double>(g_peak.load() - base) / (1024.0 * 1024.0); }
};

const wrenfeedback::Report& big_report() {
  static const wrenfeedback::Report report = [] {
    std::vector<wrenfeedback::Attachment> attachments;
    for (int i = 0; i < 10; ++i) {
      wrenfeedback::Attachment a{"shot" + std::to_string(i) + ".png", "image/png",
                                 std::string(5 * 1024 * 1024, '\0')};
      for (std::size_t j = 0; j < a.data.size(); ++j)
        a.data[j] = static_cast<char>((j * 2654435761u + static_cast<unsigned>(i)) >> 13);
      attachments.push_back(std::move(a));
    }
    return wrenfeedback::make_feedback_report("a message", attachments, "palette", "");
  }();
  return report;
}

void BM_ReportJson(benchmark::State& state) {
  const wrenfeedback::Report& report = big_report();
  double peak = 0;
  for (auto _ : state) {
    PeakCounter counter;
    std::string json = wrenfeedback::report_json(report);
    benchmark::DoNotOptimize(json.data());
    peak = counter.mib();
  }
  state.counters["peak_MiB"] = peak;
  state.SetBytesProcessed(state.iterations() * 10 * 5 * 1024 * 1024);
}
BENCHMARK(BM_ReportJson)->Unit(benchmark::kMillisecond);

void BM_Base64PlusOneCopy(benchmark::State& state) {
  const wrenfeedback::Report& report = big_report();
  double peak = 0;
  for (auto _ : state) {
    PeakCounter counter;
    std::vector<std::string> encoded;
    std::size_t total = 0;
    for (const wrenfeedback::Attachment& a : report.images) {
      encoded.push_back(wren::base64_encode(a.data));
      total += encoded.back().size();
    }
    std::string copy;
    copy.reserve(total);
    for (const std::string& e : encoded) copy += e;
    benchmark::DoNotOptimize(copy.data());
    peak = counter.mib();
  }
  state.counters["peak_MiB"] = peak;
  state.SetBytesProcessed(state.iterations() * 10 * 5 * 1024 * 1024);
}
BENCHMARK(BM_Base64PlusOneCopy)->Unit(benchmark::kMillisecond);

}  // namespace

// Counting allocation functions: every other form of operator new and delete ends here. The
// block handed out sits 16 bytes into a malloc'd one, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* p = std::malloc(size + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = size;
  note_allocation(size);
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - 16;
  g_in_use.fetch_sub(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
BENCHMARK_MAIN();
