// Typing into a long paragraph as the editor does it: 10,000 characters typed one at a time
// into a 20,000-character paragraph in the middle of a 1 MB note, each through the typing
// rules and recorded into the undo history, beside the bare `replace_text` of the same
// keystroke. Both keep the block start table from the edited block on, as the editor does.
// Argument 0 types into plain prose, 1 into prose with style runs and links. One iteration is
// one keystroke. The counters give the block copies and UTF-16 units the history then holds.
// The typed letters differ from the one after the caret: the edit's text triple is a diff, so
// a letter typed in front of its twin is reported one unit later and starts a new undo step.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/dialect/parse.hpp"
#include "core/edit/edit_record.hpp"
#include "core/edit/history.hpp"
#include "core/edit/typing.hpp"
#include "support/brief.hpp"

namespace {

using namespace wren::core::dialect;
using namespace wren::core::edit;

const int kKeystrokes = wren::bench::full_or_brief(10000, 1000);
constexpr std::u16string_view kPhrase = u"the quick brown fox jumps over the lazy dog ";

// The phrase without the letter that follows the caret.
std::u16string typed_before(char16_t next) {
  std::u16string out;
  for (char16_t u : kPhrase)
    if (u != next) out += u;
  return out;
}

std::u16string prose(std::size_t size, bool markup, unsigned seed) {
  std::mt19937 rng(seed);
  const char16_t* plain[] = {u"note", u"list", u"plan", u"idea", u"today", u"review", u"draft"};
  const char16_t* marked[] = {u"**bold**", u"*it*", u"[link](https://e.org)", u"`code`"};
  std::u16string text;
  while (text.size() < size) {
    if (!text.empty()) text += u' ';
    text += markup && rng() % 4 == 0 ? marked[rng() % std::size(marked)]
                                     : plain[rng() % std::size(plain)];
  }
  return text;
}

// A 1 MB note of 100-character paragraphs with one paragraph of 20,000 characters in the
// middle; returns the document and that paragraph's index.
std::pair<Document, std::int32_t> long_note(bool markup) {
  std::u16string head, tail;
  for (unsigned i = 0; head.size() < 500000; ++i) head += prose(100, false, i) + u"\n\n";
  for (unsigned i = 0; tail.size() < 500000; ++i) tail += prose(100, false, i + 7000) + u"\n\n";
  Document doc{parse(head + prose(20000, markup, 99) + u"\n\n" + tail)};
  std::int32_t target = 0;
  for (std::size_t i = 0; i < doc.blocks.size(); ++i)
    if (doc.blocks[i].text_length() > 10000) target = static_cast<std::int32_t>(i);
  return {std::move(doc), target};
}

void BM_ReplaceText(benchmark::State& state) {
  auto [doc, target] = long_note(state.range(0) != 0);
  BlockStarts starts;
  rebuild_block_starts(starts, doc, 0);
  BlockPosition caret{target, 10000};
  const std::u16string typed =
      typed_before(doc.blocks[static_cast<std::size_t>(target)].text()[10000]);
  std::size_t next = 0;
  for (auto _ : state) {
    EditRecord rec =
        replace_text(doc, caret, caret, std::u16string_view(typed).substr(next, 1), std::nullopt);
    next = (next + 1) % typed.size();
    rebuild_block_starts(starts, doc, rec.first);
    caret = *rec.caret;
    benchmark::DoNotOptimize(rec);
  }
}

void BM_TypedAndRecorded(benchmark::State& state) {
  auto [doc, target] = long_note(state.range(0) != 0);
  BlockStarts starts;
  rebuild_block_starts(starts, doc, 0);
  UndoStack stack;
  std::int32_t caret = flat_offset(starts, {target, 10000});
  const std::u16string typed =
      typed_before(doc.blocks[static_cast<std::size_t>(target)].text()[10000]);
  std::size_t next = 0;
  for (auto _ : state) {
    TypingResult result =
        apply_typed_text(doc, starts, caret, caret, std::u16string_view(typed).substr(next, 1),
                         std::nullopt, false, false);
    next = (next + 1) % typed.size();
    rebuild_block_starts(starts, doc, result.records.front().first);
    const std::int32_t before = caret;
    caret = flat_offset(starts, result.caret);
    record_typing(stack, std::move(result.records.front()), Selection{before, before},
                  Selection{caret, caret});
  }
  double copies = 0, units = 0;
  for (const UndoGroup& group : stack.undo)
    for (const UndoRun& run : group.runs)
      for (const Block& block : run.blocks) {
        copies += 1;
        units += block.text_length();
      }
  state.counters["held_blocks"] = copies;
  state.counters["held_units"] = units;
}

BENCHMARK(BM_ReplaceText)->Arg(0)->Arg(1)->Iterations(kKeystrokes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypedAndRecorded)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kKeystrokes)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
