// Find over 10 MB of generated prose, each beside its reference in the same run: plain search
// beside `std::u16string_view::find`, ignoring case beside ICU's literal case-insensitive
// search, whole word beside a bare ICU find loop over the same pattern.
#include <benchmark/benchmark.h>
#include <unicode/uregex.h>

#include <random>
#include <string>

#include "core/edit/find.hpp"

namespace {

using namespace wren::core;

// Built once, on the first call, and shared by reference from then on; the fixed seed gives each
// run the same text. The size counts UTF-16 units, so ten million of them take about 20 MB.
const std::u16string& ten_megabytes() {
  static const std::u16string text = [] {
    std::mt19937 rng(7);
    // "planned" contains "plan", so the whole-word search has candidates it must reject.
    const char16_t* words[] = {u"note",   u"Markdown", u"list", u"plan",    u"idea", u"today",
                               u"review", u"draft",    u"café", u"planned", u"the",  u"Notes."};
    std::u16string out;
    while (out.size() < 10u * 1000 * 1000) {
      out += words[rng() % std::size(words)];
      out += rng() % 12 == 0 ? u'\n' : u' ';
    }
    return out;
  }();
  return text;
}

constexpr std::u16string_view kQuery = u"review";

void BM_FindPlain(benchmark::State& state) {
  const std::u16string& text = ten_megabytes();
  for (auto _ : state) benchmark::DoNotOptimize(find_matches(text, kQuery, {true, false, false}));
}

void BM_StringViewFind(benchmark::State& state) {
  const std::u16string_view text = ten_megabytes();
  for (auto _ : state) {
    std::vector<TextMatch> out;
    // Resuming at the end of the last match keeps matches from overlapping: a hit at 0 gives [0,
    // 6) and the search goes on at 6. An empty query would never advance.
    for (auto at = text.find(kQuery); at != text.npos; at = text.find(kQuery, at + kQuery.size()))
      out.emplace_back(static_cast<std::int32_t>(at),
                       static_cast<std::int32_t>(at + kQuery.size()));
    benchmark::DoNotOptimize(out);
  }
}

// All matches of `pattern` through a bare ICU find loop.
std::vector<TextMatch> icu_find_all(std::u16string_view pattern, std::uint32_t flags) {
  const std::u16string& text = ten_megabytes();
  UErrorCode status = U_ZERO_ERROR;
  // The pattern is compiled on each call, so the timed iterations include that cost.
  URegularExpression* re =
      uregex_open(reinterpret_cast<const UChar*>(pattern.data()),
                  static_cast<std::int32_t>(pattern.size()), flags, nullptr, &status);
  // ICU keeps a pointer to the text instead of copying it, so the text must outlive `re`; the
  // static string does.
  uregex_setText(re, reinterpret_cast<const UChar*>(text.data()),
                 static_cast<std::int32_t>(text.size()), &status);
  std::vector<TextMatch> out;
  // A failed `status` from the calls above makes this return false, which leaves the result empty.
  while (uregex_findNext(re, &status))
    out.emplace_back(uregex_start(re, 0, &status), uregex_end(re, 0, &status));
  uregex_close(re);
  return out;
}

void BM_FindIgnoringCase(benchmark::State& state) {
  const std::u16string& text = ten_megabytes();
  // The text holds only "review", so the mixed-case query matches nothing unless case is ignored.
  for (auto _ : state)
    benchmark::DoNotOptimize(find_matches(text, u"ReView", {false, false, false}));
}

void BM_IcuLiteralIgnoringCase(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(icu_find_all(u"ReView", UREGEX_LITERAL | UREGEX_CASE_INSENSITIVE));
}

void BM_FindWholeWord(benchmark::State& state) {
  const std::u16string& text = ten_megabytes();
  for (auto _ : state) benchmark::DoNotOptimize(find_matches(text, u"plan", {true, true, false}));
}

void BM_IcuWholeWordLoop(benchmark::State& state) {
  // The second `\b` rejects "planned", where "n" follows "plan"; flags of 0 keep the match
  // case-sensitive, as in BM_FindWholeWord.
  for (auto _ : state) benchmark::DoNotOptimize(icu_find_all(u"\\b(?:plan)\\b", 0));
}

// Each search is registered just before its reference, so the two report next to each other.
BENCHMARK(BM_FindPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringViewFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindIgnoringCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuLiteralIgnoringCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindWholeWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuWholeWordLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
