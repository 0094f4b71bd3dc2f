// UTF-8 -> UTF-16 -> UTF-8 over 10 MB of mixed-script text, ours beside ICU's substituting
// conversions. Both ask for the length first and convert into a string of that size.
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <random>

#include "foundation/text.hpp"

namespace {

// Both benchmarks convert one shared string there and back, so their rates can be compared
// directly. It is built on the first call and kept for the rest of the run. The fixed seed gives
// the same text in every run, and joining whole words means no multi-byte sequence is cut at the
// end.
const std::string& corpus() {
  static const std::string text = [] {
    const char* words[] = {"notes ",  "Markdown ", "caf\xC3\xA9 ",     "\xD0\xBC\xD0\xB8\xD1\x80 ",
                           "\xE6\x97\xA5\xE6\x9C\xAC ", "\xED\x95\x9C ", "\xF0\x9F\x98\x80 ",
                           "stra\xC3\x9F" "e ", "\xCE\xB1\xCE\xB2 ", "list\n"};
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < 10'000'000) s += words[rng() % std::size(words)];
    return s;
  }();
  return text;
}

void BM_RoundTripOurs(benchmark::State& state) {
  const std::string& in = corpus();
  for (auto _ : state) {
    std::u16string wide = wren::core::widen(in);
    std::string back = wren::core::narrow(wide);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_RoundTripIcu(benchmark::State& state) {
  const std::string& in = corpus();
  for (auto _ : state) {
    // ICU's conversions return at once when the status already holds a failure. Each length query,
    // given no room, leaves a buffer overflow error there, so the status is cleared before the
    // call that fills the string.
    UErrorCode st = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8WithSub(nullptr, 0, &len, in.data(), static_cast<int32_t>(in.size()), 0xFFFD,
                         nullptr, &st);
    std::u16string wide(static_cast<std::size_t>(len), u'\0');
    st = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), len, nullptr, in.data(), static_cast<int32_t>(in.size()),
                         0xFFFD, nullptr, &st);
    st = U_ZERO_ERROR;
    // From here len counts UTF-8 bytes instead of UTF-16 units: the emoji word with its space is 3
    // units but 5 bytes.
    u_strToUTF8WithSub(nullptr, 0, &len, wide.data(), static_cast<int32_t>(wide.size()), 0xFFFD,
                       nullptr, &st);
    std::string back(static_cast<std::size_t>(len), '\0');
    st = U_ZERO_ERROR;
    u_strToUTF8WithSub(back.data(), len, nullptr, wide.data(), static_cast<int32_t>(wide.size()),
                       0xFFFD, nullptr, &st);
    benchmark::DoNotOptimize(back.data());
  }
  // The input is counted once per round trip, not once for each direction.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

BENCHMARK(BM_RoundTripOurs)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_RoundTripIcu)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
