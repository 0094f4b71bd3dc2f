// Autoformat of one keystroke at the end of a 100 KB paragraph, beside md4c parsing the same
// paragraph as Markdown with callbacks that do nothing; the same keystroke in paragraphs built
// to provoke quadratic work, their ratios to the prose case printed at the end. And label
// renaming over 1,000 mixed notes beside parsing and writing the same notes back.
#include <benchmark/benchmark.h>
#include <md4c.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "core/edit/autoformat.hpp"
#include "core/edit/tags.hpp"
#include "foundation/heap.hpp"
#include "foundation/text.hpp"
#include "support/mixed_markdown.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren::core::dialect;
using namespace wren::core::edit;

constexpr std::size_t kParagraph = 100 * 1024;

// Prose with every inline style, on one line: its markup parses into runs.
std::string prose_markdown() {
  std::mt19937 rng(5);
  const char* words[] = {"note", "plan", "idea", "review", "today", "draft", "caf\xC3\xA9"};
  std::string s;
  while (s.size() < kParagraph) {
    const std::string w = words[rng() % std::size(words)];
    switch (rng() % 10) {
      case 0: s += "**" + w + "** "; break;
      case 1: s += "*" + w + "* "; break;
      case 2: s += "[" + w + "](https://example.com/" + w + ") "; break;
      case 3: s += "`" + w + "` "; break;
      case 4: s += "#" + w + " "; break;
      default: s += w + " ";
    }
  }
  s += "x";
  return s;
}

std::u16string repeated(std::u16string_view unit) {
  std::u16string s;
  while (s.size() < kParagraph) s += unit;
  return s;
}

Block typed_paragraph(std::u16string text) {
  return Block::paragraph(reparse_inline(InlineText(std::move(text))));
}

void keystroke(benchmark::State& state, const std::vector<Block>& blocks) {
  const BlockPosition caret{0, blocks[0].text_length()};
  for (auto _ : state) benchmark::DoNotOptimize(autoformat(blocks, caret, u'x'));
}

void BM_AutoformatProse(benchmark::State& state) {
  static const std::vector<Block> blocks = parse(wren::to_utf16(prose_markdown()));
  keystroke(state, blocks);
}

int noop_block(MD_BLOCKTYPE, void*, void*) { return 0; }
int noop_span(MD_SPANTYPE, void*, void*) { return 0; }
int noop_text(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; }

void BM_Md4cProse(benchmark::State& state) {
  static const std::string text = prose_markdown();
  MD_PARSER parser{};
  parser.flags = MD_DIALECT_GITHUB;
  parser.enter_block = noop_block;
  parser.leave_block = noop_block;
  parser.enter_span = noop_span;
  parser.leave_span = noop_span;
  parser.text = noop_text;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, nullptr));
}

// Paragraphs built to provoke work beyond linear, each within a few times the prose case
// when every rule reads the paragraph a bounded number of times.
struct Hostile {
  const char* name;
  std::u16string text;
};

const std::vector<Hostile>& hostile() {
  static const std::vector<Hostile> all = [] {
    std::u16string address = u"![a](http://x/";
    address += repeated(u"a");
    std::u16string url = u"see https://example.com/";
    url += repeated(u"a");
    return std::vector<Hostile>{
        {"one long word", repeated(u"abc123")},
        {"\"[a](\" repeated", repeated(u"[a](")},
        {"an image with a long address and no \")\"", std::move(address)},
        {"\"*#t*\" repeated", repeated(u"*#t*")},
        {"\"![a](\" repeated", repeated(u"![a](")},
        {"\"~~a~~ \" repeated", repeated(u"~~a~~ ")},
        {"\"`x` \" repeated", repeated(u"`x` ")},
        {"\"~~#x~~ \" repeated", repeated(u"~~#x~~ ")},
        {"\"[note](p \" repeated", repeated(u"[note](p ")},
        {"\"![p](q\" repeated", repeated(u"![p](q")},
        {"unmatched \"** \"", repeated(u"** ")},
        {"a run of \"`\"", repeated(u"`")},
        {"a long web address", std::move(url)},
        {"a run of \"#\"", repeated(u"#")},
    };
  }();
  return all;
}

void BM_AutoformatHostile(benchmark::State& state) {
  static std::vector<std::vector<Block>> inputs;
  if (inputs.empty())
    for (const Hostile& h : hostile()) inputs.push_back({typed_paragraph(h.text)});
  keystroke(state, inputs[static_cast<std::size_t>(state.range(0))]);
}

const std::vector<std::u16string>& notes() {
  static const std::vector<std::u16string> all = [] {
    std::vector<std::u16string> out;
    for (unsigned seed = 0; seed < 1000; ++seed)
      out.push_back(wren::to_utf16(wren::bench::mixed_markdown(2048, seed)));
    return out;
  }();
  return all;
}

void BM_RenameTag(benchmark::State& state) {
  for (auto _ : state)
    for (const std::u16string& note : notes())
      benchmark::DoNotOptimize(wren::core::rename_tag_in_note(note, u"idea", u"thought"));
}

void BM_ParseAndWrite(benchmark::State& state) {
  for (auto _ : state)
    for (const std::u16string& note : notes()) benchmark::DoNotOptimize(to_markdown(parse(note)));
}

}  // namespace

BENCHMARK(BM_AutoformatProse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Md4cProse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AutoformatHostile)->DenseRange(0, 13)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenameTag)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndWrite)->Unit(benchmark::kMillisecond);
namespace {

void print_ratios(const wren::bench::RatioReporter& r) {
  std::printf(" one keystroke at the end of a 100 KB paragraph, against the prose paragraph\n");
  for (std::size_t i = 0; i < hostile().size(); ++i) {
    const std::string label = std::string(hostile()[i].name) + " (goal 4x)";
    r.ratio(label.c_str(), "BM_AutoformatHostile/" + std::to_string(i), "BM_AutoformatProse", 4);
  }
}

}  // namespace

// With the allocator thresholds the application runs with.
int main(int argc, char** argv) {
  wren::core::set_heap_thresholds();
  return wren::bench::run_with_ratios(argc, argv, print_ratios);
}
