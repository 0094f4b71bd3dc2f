// Translation lookups as the user interface makes them: wtr is the most used entry of all, so
// its cache hit should cost about one hash lookup; tr is a binary search over the table.
// The reference is a std::map lookup of the same keys.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "foundation/localisation.hpp"
#include "foundation/string_table.hpp"

namespace {

void BM_TrEveryKey(benchmark::State& state) {
  wren::set_ui_language("de");
  for (auto _ : state)
    for (const char* key : wren::strings::keys) benchmark::DoNotOptimize(wren::tr(key));
  state.SetItemsProcessed(state.iterations() * wren::strings::key_count);
}
BENCHMARK(BM_TrEveryKey);

void BM_StdMapEveryKey(benchmark::State& state) {
  std::map<std::string, int> table;
  for (std::size_t i = 0; i < wren::strings::key_count; ++i) table[wren::strings::keys[i]] = 0;
  std::vector<std::string> keys(wren::strings::keys,
                                wren::strings::keys + wren::strings::key_count);
  for (auto _ : state)
    for (const std::string& key : keys) benchmark::DoNotOptimize(table.find(key));
  state.SetItemsProcessed(state.iterations() * wren::strings::key_count);
}
BENCHMARK(BM_StdMapEveryKey);

void BM_WtrCachedHit(benchmark::State& state) {
  wren::set_ui_language("de");
  const char16_t* key = u"%d notes";
  wren::wtr(key);
  for (auto _ : state) benchmark::DoNotOptimize(wren::wtr(key));
}
BENCHMARK(BM_WtrCachedHit);

void BM_TrPluralFormat(benchmark::State& state) {
  wren::set_ui_language("ru");
  for (auto _ : state)
    benchmark::DoNotOptimize(
        wren::tr_plural_format("%d file in %s", "%d files in %s", 22, 22, "Documents"));
}
BENCHMARK(BM_TrPluralFormat);

}  // namespace

BENCHMARK_MAIN();
