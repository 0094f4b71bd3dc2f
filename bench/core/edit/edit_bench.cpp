// Typing into a long note: 10,000 characters typed one at a time through `replace_text` into
// a paragraph in the middle of notes of 100 KB, 1 MB and 10 MB (paragraphs of about 100
// characters, with some inline markup and tags). One iteration is one keystroke, so the
// reported time is the time per keystroke; the paragraph grows to about 10,100 characters over
// the run. The goal is under 50 us per keystroke at 1 MB: per keystroke only the walk that
// sums the lengths of the blocks before the edited one grows with the note.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/dialect/parse.hpp"
#include "core/edit/edit_record.hpp"
#include "support/brief.hpp"

namespace {

using namespace wren::core::dialect;
using namespace wren::core::edit;

const int kKeystrokes = wren::bench::full_or_brief(10000, 1000);
// Brief runs type into notes a tenth the size.
const int kShrink = wren::bench::full_or_brief(1, 10);

// Markdown of about `size` units: paragraphs of about 100 characters separated by blank lines.
std::u16string note_of(std::size_t size) {
  std::mt19937 rng(20261213);
  const char16_t* words[] = {u"note",
                             u"markdown",
                             u"list",
                             u"plan",
                             u"idea",
                             u"today",
                             u"review",
                             u"draft",
                             u"**bold**",
                             u"#tag",
                             u"[link](https://e.org)"};
  std::u16string text;
  while (text.size() < size) {
    std::u16string para;
    while (para.size() < 100) {
      if (!para.empty()) para += u' ';
      para += words[rng() % std::size(words)];
    }
    text += para;
    text += u"\n\n";
  }
  return text;
}

void BM_TypeIntoMiddleParagraph(benchmark::State& state) {
  Document doc{parse(note_of(static_cast<std::size_t>(state.range(0))))};
  const auto middle = static_cast<std::int32_t>(doc.blocks.size() / 2) & ~1;  // a paragraph
  BlockPosition caret{middle, 50};
  const std::u16string_view typed = u"the quick brown fox jumps over the lazy dog ";
  std::size_t next = 0;
  for (auto _ : state) {
    EditRecord rec = replace_text(doc, caret, caret, typed.substr(next, 1), std::nullopt);
    next = (next + 1) % typed.size();
    caret = *rec.caret;
    benchmark::DoNotOptimize(rec);
  }
  state.counters["blocks"] = static_cast<double>(doc.blocks.size());
  state.counters["paragraph"] =
      static_cast<double>(doc.blocks[static_cast<std::size_t>(middle)].text_length());
}

BENCHMARK(BM_TypeIntoMiddleParagraph)
    ->Arg(100 * 1000 / kShrink)
    ->Arg(1000 * 1000 / kShrink)
    ->Arg(10 * 1000 * 1000 / kShrink)
    ->Iterations(kKeystrokes)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
