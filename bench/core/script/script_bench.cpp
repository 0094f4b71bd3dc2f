// Scripted text replacement with "all", beside the same replacements applied with the edit
// primitive at positions found once, from the last (each primitive call sums the lengths of the
// blocks before its range). Also, for the record, a start table rebuilt from block 0 before
// every match. Notes of 1,000 and 10,000 paragraphs of about 100 units, one match in each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/dialect/parse.hpp"
#include "core/edit/commands.hpp"
#include "core/edit/edit_record.hpp"
#include "core/script/edits.hpp"
#include "foundation/text.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using wren::core::dialect::BlockPosition;
using wren::core::dialect::Document;

// Both strings are 6 units long, so a replacement leaves the length of its paragraph unchanged.
constexpr std::u16string_view kFind = u"needle";
constexpr std::u16string_view kReplace = u"thread";

// Parses the note for a given size once and hands the same document to each benchmark that asks
// for it, which keeps parsing out of their timed loops. References into a std::map stay valid when
// another size is added later.
const Document& note(std::int64_t paragraphs) {
  static std::map<std::int64_t, Document> notes;
  auto [it, fresh] = notes.try_emplace(paragraphs);
  if (fresh) {
    std::u16string markdown;
    for (std::int64_t i = 0; i < paragraphs; ++i) {
      // The newline goes between paragraphs and not after the last one, so the text does not end
      // in an empty line.
      if (i) markdown += u'\n';
      markdown += u"Line " + wren::to_utf16(std::to_string(i)) +
                  u" of the plan has a **needle** in it, and then some filler words to pad it.";
    }
    it->second = Document{wren::core::dialect::parse(markdown)};
  }
  return it->second;
}

// Returns the offsets in ascending order, which lets callers walk them backwards to edit from the
// end. Searching on from at + 1 finds the same matches as skipping the whole word, because
// "needle" cannot overlap itself.
std::vector<std::int32_t> match_offsets(const Document& document) {
  const std::u16string text = wren::core::dialect::editable_text(document);
  std::vector<std::int32_t> offsets;
  for (auto at = text.find(kFind); at != std::u16string::npos; at = text.find(kFind, at + 1))
    offsets.push_back(static_cast<std::int32_t>(at));
  return offsets;
}

// The cached note is const, so each iteration replaces in the same original text.
void BM_ScriptReplaceAll(benchmark::State& state) {
  const Document& document = note(state.range(0));
  for (auto _ : state) {
    auto change = wren::core::script::replace_text(document, kFind, kReplace, true, true);
    benchmark::DoNotOptimize(change.count);
  }
}

void BM_PrimitiveAtFoundPositions(benchmark::State& state) {
  const Document& document = note(state.range(0));
  const std::vector<std::int32_t> offsets = match_offsets(document);
  const auto length = static_cast<std::int32_t>(kFind.size());
  const wren::core::dialect::BlockStarts starts = wren::core::edit::block_starts(document.blocks);
  // Each range runs from the start of a match to the position just past it, 6 units on. Both ends
  // are located in the unedited note before timing starts, so the loop below measures no
  // searching.
  std::vector<std::pair<BlockPosition, BlockPosition>> ranges;
  for (const std::int32_t offset : offsets)
    ranges.emplace_back(wren::core::dialect::locate_offset(starts, offset),
                        wren::core::dialect::locate_offset(starts, offset + length));
  for (auto _ : state) {
    // The edits change the document, so each iteration needs its own copy; the copy is made inside
    // the timed loop and counts towards the result.
    Document copy = document;
    // Going from the last match to the first means an edit never shifts a position still to be
    // used.
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
      wren::core::edit::replace_text(copy, it->first, it->second, kReplace,
                                     std::set<std::int32_t>{});
    benchmark::DoNotOptimize(copy.blocks.data());
  }
}

void BM_StartTableRebuiltPerMatch(benchmark::State& state) {
  const Document& document = note(state.range(0));
  const std::vector<std::int32_t> offsets = match_offsets(document);
  const auto length = static_cast<std::int32_t>(kFind.size());
  for (auto _ : state) {
    Document copy = document;
    wren::core::dialect::BlockStarts starts;
    for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) {
      // Runs once per match, so 10,000 paragraphs mean 10,000 rebuilds in each iteration. Ten
      // times the paragraphs brings both ten times the rebuilds and a longer table for each, so
      // the cost grows faster than the note.
      wren::core::dialect::rebuild_block_starts(starts, copy, 0);
      wren::core::edit::replace_text(copy, wren::core::dialect::locate_offset(starts, *it),
                                     wren::core::dialect::locate_offset(starts, *it + length),
                                     kReplace, std::set<std::int32_t>{});
    }
    benchmark::DoNotOptimize(copy.blocks.data());
  }
}

// Each Arg becomes a suffix of the benchmark's name, as in BM_ScriptReplaceAll/1000. The ratio
// calls in main spell out these names, so a changed size or function name has to be changed there
// too.
BENCHMARK(BM_ScriptReplaceAll)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrimitiveAtFoundPositions)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartTableRebuiltPerMatch)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before the run, since it reads the benchmark flags from the command line and removes
  // them from argv.
  benchmark::Initialize(&argc, argv);
  wren::bench::RatioReporter reporter;
  // The run goes through this reporter, and the ratios below are asked of the same object, so they
  // have to come after it.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The goal is only printed; the exit code is 0 whatever the ratios turn out to be.
  std::printf("\nRatios against the primitive at positions found once (goal 1.5x):\n");
  reporter.ratio("replace all, 1,000 paragraphs", "BM_ScriptReplaceAll/1000",
                 "BM_PrimitiveAtFoundPositions/1000");
  reporter.ratio("replace all, 10,000 paragraphs", "BM_ScriptReplaceAll/10000",
                 "BM_PrimitiveAtFoundPositions/10000");
  reporter.ratio("start table rebuilt per match, 1,000 paragraphs",
                 "BM_StartTableRebuiltPerMatch/1000", "BM_PrimitiveAtFoundPositions/1000");
  reporter.ratio("start table rebuilt per match, 10,000 paragraphs",
                 "BM_StartTableRebuiltPerMatch/10000", "BM_PrimitiveAtFoundPositions/10000");
  benchmark::Shutdown();
  return 0;
}
