// HTML import over a 1 MB article page: our whole conversion from the UTF-8 bytes (the
// UTF-8 to UTF-16 conversion, reading and writing Markdown) beside a conforming HTML5 parser
// that only parses the same bytes into its tree and frees it.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include "core/html/reader.hpp"
#include "core/html/writer.hpp"
#include "foundation/text.hpp"
#include "realistic_page.hpp"

namespace {

const std::string& page() {
  static const std::string bytes = wren::bench::realistic_page(1'000'000);
  return bytes;
}

void BM_ToMarkdown(benchmark::State& state) {
  const std::string& in = page();
  for (auto _ : state) {
    std::u16string html = wren::core::widen(in);
    wren::core::html::Imported result = wren::core::html::to_markdown(html);
    benchmark::DoNotOptimize(result.markdown.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_ReadOnly(benchmark::State& state) {
  const std::string& in = page();
  for (auto _ : state) {
    std::u16string html = wren::core::widen(in);
    auto root = wren::core::html::parse(html);
    benchmark::DoNotOptimize(root.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_GumboParse(benchmark::State& state) {
  const std::string& in = page();
  for (auto _ : state) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, in.data(), in.size());
    benchmark::DoNotOptimize(output->root);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

BENCHMARK(BM_ToMarkdown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GumboParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
