// The Markdown dialect's parser and serialiser beside two reference Markdown parsers on the
// same bytes, and the parser on inputs built to provoke quadratic work.
//
// 1 Memory: the peak resident-set growth of a child process that only parses 1 M lines of "a"
//   and 1 M empty lines, per line, beside the UTF-16 text's own bytes per line.
// 2 Mixed notes: a 1 MB note and a 10 MB corpus generated from a fixed seed. Ours parses the
//   UTF-16 text (the UTF-8 -> UTF-16 conversion is measured on its own) and writes it back;
//   md4c parses the UTF-8 with callbacks that do nothing; cmark parses the UTF-8 into its tree.
// 3 Hostile inputs at 200 KB and 2 MB: linear work shows about 10x between the two sizes,
//   quadratic about 100x.
// After the runs, the ratios between parsers and between sizes are printed. A brief run takes a
// tenth of the memory and hostile inputs' sizes and a 2 MB corpus.
//
// The allocator: a parse of 2 MB of short lines builds a block vector of well over 100 MB.
// glibc serves allocations above its mmap threshold (at most 32 MB) straight from the kernel
// and returns them on free, so every parse of the large inputs would pay page faults for it
// while the small ones reuse warm heap. To compare the parsers' own work, main() raises the
// threshold so that every size runs on a warm heap; set WREN_BENCH_SYSTEM_MALLOC=1 to measure
// with glibc's defaults instead.
#include <benchmark/benchmark.h>
#include <cmark.h>
#include <md4c.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "foundation/text.hpp"
#include "support/brief.hpp"
#include "support/mixed_markdown.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren::core::dialect;

// ---- Inputs ----------------------------------------------------------------------------------

using wren::bench::mixed_markdown;

// Text of about `size` bytes made by repeating `unit`.
std::string repeated(std::string_view unit, std::size_t size) {
  std::string s;
  s.reserve(size + unit.size());
  while (s.size() < size) s += unit;
  return s;
}

std::string dense_paragraph(std::size_t size) {
  std::mt19937 rng(11);
  const char* units[] = {"**b** ", "_i_ ", "[l](u) ", "w ", "**", "_", "[", "](", ")"};
  std::string s;
  while (s.size() < size) s += units[rng() % std::size(units)];
  return s;
}

enum Hostile { dense, long_word, open_links, open_underlines, open_fences, hostile_count };
const char* const kHostileNames[] = {"dense_paragraph", "long_word", "open_links",
                                     "open_underlines", "open_fences"};

std::string hostile(Hostile kind, std::size_t size) {
  switch (kind) {
    case dense: return dense_paragraph(size);
    case long_word: return repeated("abcdefghij", size);
    case open_links: return repeated("[a](", size);
    case open_underlines: return repeated("<u>", size);
    default: return repeated("```abcdef\n", size);  // 10 bytes: 20,000 lines per 200 KB
  }
}

struct Input {
  std::string utf8;
  std::u16string utf16;
};

const Input& input(const std::string& key, const std::function<std::string()>& make) {
  static std::map<std::string, Input> cache;
  auto it = cache.find(key);
  if (it == cache.end()) {
    Input in;
    in.utf8 = make();
    in.utf16 = wren::core::widen(in.utf8);
    it = cache.emplace(key, std::move(in)).first;
  }
  return it->second;
}

const Input& mixed(std::size_t size) {
  return input("mixed" + std::to_string(size), [&] { return mixed_markdown(size, 42); });
}

// ---- Memory ----------------------------------------------------------------------------------
// Registered first, so that it runs on a heap that no earlier run has left fragmented.

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:"), or -1.
long status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  return -1;
}

// The peak growth of the resident set while a child process parses `text`, in bytes; -1 when
// the child could not report. The child first hands the free heap that earlier runs left warm
// back to the kernel, so the parse cannot hide in it.
long parse_peak_bytes(const std::u16string& text) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    malloc_trim(0);
    const long before = status_kb("VmRSS:");
    const std::vector<Block> blocks = parse(text);
    benchmark::DoNotOptimize(blocks.data());
    const long grown = (status_kb("VmHWM:") - before) * 1024;
    const bool sent = write(fds[1], &grown, sizeof grown) == sizeof grown;
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  long grown = -1;
  if (pid < 0 || read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return grown;
}

const std::size_t kMemoryLines = wren::bench::full_or_brief<std::size_t>(1000 * 1000, 100 * 1000);

void BM_ParseMemory(benchmark::State& state) {
  const bool empty_lines = state.range(0) == 1;
  const std::string line = empty_lines ? "" : "a";
  const Input& in = input("memory" + line, [&] {
    std::string s;
    s.reserve(kMemoryLines * (line.size() + 1));
    for (std::size_t i = 0; i < kMemoryLines; ++i) s += (i ? "\n" : "") + line;
    return s;
  });
  state.SetLabel(empty_lines ? "1 M empty lines" : "1 M lines of a");
  long grown = -1;
  for (auto _ : state) grown = parse_peak_bytes(in.utf16);
  if (grown < 0) state.SkipWithError("the parsing child did not report");
  state.counters["bytes_per_line"] = static_cast<double>(grown) / kMemoryLines;
  state.counters["text_bytes_per_line"] =
      static_cast<double>(in.utf16.size() * sizeof(char16_t)) / kMemoryLines;
}

BENCHMARK(BM_ParseMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Mixed notes -----------------------------------------------------------------------------

void BM_Utf8ToUtf16(benchmark::State& state) {
  const Input& in = mixed(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(wren::core::widen(in.utf8).data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.utf8.size()));
}

void BM_OursParse(benchmark::State& state) {
  const Input& in = mixed(static_cast<std::size_t>(state.range(0)));
  benchmark::DoNotOptimize(parse(in.utf16).data());  // untimed: fault the heap in
  for (auto _ : state) benchmark::DoNotOptimize(parse(in.utf16).data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.utf8.size()));
}

void BM_OursSerialise(benchmark::State& state) {
  const Input& in = mixed(static_cast<std::size_t>(state.range(0)));
  const std::vector<Block> blocks = parse(in.utf16);
  if (to_markdown(blocks) != in.utf16) state.SkipWithError("round trip failed");
  for (auto _ : state) benchmark::DoNotOptimize(to_markdown(blocks).data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.utf8.size()));
}

void BM_OursParseAndSerialise(benchmark::State& state) {
  const Input& in = mixed(static_cast<std::size_t>(state.range(0)));
  benchmark::DoNotOptimize(to_markdown(parse(in.utf16)).data());  // untimed warm-up
  for (auto _ : state) benchmark::DoNotOptimize(to_markdown(parse(in.utf16)).data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.utf8.size()));
}

int md4c_noop_block(MD_BLOCKTYPE, void*, void*) { return 0; }
int md4c_noop_span(MD_SPANTYPE, void*, void*) { return 0; }
int md4c_noop_text(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; }

void BM_Md4cParse(benchmark::State& state) {
  const Input& in = mixed(static_cast<std::size_t>(state.range(0)));
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_DIALECT_GITHUB;
  parser.enter_block = md4c_noop_block;
  parser.leave_block = md4c_noop_block;
  parser.enter_span = md4c_noop_span;
  parser.leave_span = md4c_noop_span;
  parser.text = md4c_noop_text;
  md_parse(in.utf8.data(), static_cast<MD_SIZE>(in.utf8.size()), &parser, nullptr);  // warm-up
  for (auto _ : state)
    benchmark::DoNotOptimize(md_parse(in.utf8.data(), static_cast<MD_SIZE>(in.utf8.size()), &parser, nullptr));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.utf8.size()));
}

void BM_CmarkParse(benchmark::State& state) {
  const Input& in = mixed(static_cast<std::size_t>(state.range(0)));
  cmark_node_free(cmark_parse_document(in.utf8.data(), in.utf8.size(), CMARK_OPT_DEFAULT));  // warm-up
  for (auto _ : state) {
    cmark_node* doc = cmark_parse_document(in.utf8.data(), in.utf8.size(), CMARK_OPT_DEFAULT);
    benchmark::DoNotOptimize(doc);
    cmark_node_free(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.utf8.size()));
}

const std::int64_t kNote = 1 << 20, kCorpus = wren::bench::full_or_brief(10 << 20, 2 << 20);

BENCHMARK(BM_Utf8ToUtf16)->Arg(kNote)->Arg(kCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursParse)->Arg(kNote)->Arg(kCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursSerialise)->Arg(kNote)->Arg(kCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursParseAndSerialise)->Arg(kNote)->Arg(kCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md4cParse)->Arg(kNote)->Arg(kCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmarkParse)->Arg(kNote)->Arg(kCorpus)->Unit(benchmark::kMillisecond);

// ---- Hostile inputs ----------------------------------------------------------------------------

const std::int64_t kSmall = wren::bench::full_or_brief(200 * 1000, 20 * 1000),
                   kLarge = wren::bench::full_or_brief(2 * 1000 * 1000, 200 * 1000);

void BM_Hostile(benchmark::State& state) {
  const auto kind = static_cast<Hostile>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  const Input& in = input(std::string(kHostileNames[kind]) + std::to_string(size),
                          [&] { return hostile(kind, size); });
  state.SetLabel(kHostileNames[kind]);
  benchmark::DoNotOptimize(parse(in.utf16).data());  // untimed: fault the heap in
  for (auto _ : state) benchmark::DoNotOptimize(parse(in.utf16).data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.utf8.size()));
}

BENCHMARK(BM_Hostile)
    ->ArgsProduct({{dense, long_word, open_links, open_underlines, open_fences}, {kSmall, kLarge}})
    ->Unit(benchmark::kMillisecond);

// ---- Ratios ------------------------------------------------------------------------------------

void print_ratios(const wren::bench::RatioReporter& r) {
  for (std::int64_t size : {kNote, kCorpus}) {
    const std::string arg = "/" + std::to_string(size);
    std::printf(" %s\n", size == kNote ? "1 MB note" : "10 MB corpus");
    r.ratio("ours parse / cmark parse", "BM_OursParse" + arg, "BM_CmarkParse" + arg);
    r.ratio("ours parse / md4c parse", "BM_OursParse" + arg, "BM_Md4cParse" + arg);
    r.ratio("ours parse+serialise / cmark parse", "BM_OursParseAndSerialise" + arg,
            "BM_CmarkParse" + arg);
    r.ratio("UTF-8 -> UTF-16 / ours parse", "BM_Utf8ToUtf16" + arg, "BM_OursParse" + arg);
  }
  std::printf(" hostile inputs, 2 MB / 200 KB (linear ~10, quadratic ~100)\n");
  for (int k = 0; k < hostile_count; ++k) {
    const std::string base = "BM_Hostile/" + std::to_string(k) + "/";
    r.ratio(kHostileNames[k], base + std::to_string(kLarge), base + std::to_string(kSmall));
  }
}

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  return wren::bench::run_with_ratios(argc, argv, print_ratios);
}
