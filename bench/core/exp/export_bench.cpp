// The export writers beside pandoc on the same Markdown.
//
// 1 A 1 MB note from the shared fixed-seed generator: parse + write_plain_text, parse +
//   write_html and parse + write_rtf, beside `pandoc -f markdown -t plain`, `-t html` and
//   `-t rtf` of the same file.
// 2 One paragraph of 200 KB of Markdown with about ten thousand style runs: write_html,
//   flatten and write_rtf of its parsed blocks beside `pandoc -f markdown -t html` and
//   `-t rtf`; and the same paragraph ten times longer, to show that the writers' work grows
//   with the text, not with text times runs.
// 3 The same note and paragraphs as DOCX and ODT packages, zipping included, beside
//   `pandoc -t docx` and `-t odt`. Deflating the XML at level 9 is most of the work.
// pandoc runs once per benchmark, timed on the wall clock: the benchmark thread's CPU clock
// does not see a child process. It reads the files as Markdown without YAML metadata blocks,
// which would take the notes' "---" rules for the start of one and refuse the file. After the
// runs, the ratios are printed. A brief run takes a 32 KB note and a 10 KB paragraph.
//
// As in the dialect benchmark, main() raises glibc's mmap threshold so that the large outputs
// reuse warm heap instead of paying fresh page faults on every run; set
// WREN_BENCH_SYSTEM_MALLOC=1 to measure with glibc's defaults.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "core/dialect/parse.hpp"
#include "core/exp/docx.hpp"
#include "core/exp/flat.hpp"
#include "core/exp/html_page.hpp"
#include "core/exp/odt.hpp"
#include "core/exp/plain_text.hpp"
#include "core/exp/rtf.hpp"
#include "foundation/text.hpp"
#include "support/brief.hpp"
#include "support/mixed_markdown.hpp"
#include "support/ratio_reporter.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wren::core;

const std::size_t kNote = wren::bench::full_or_brief<std::size_t>(1 << 20, 1 << 15);
const std::size_t kParagraph = wren::bench::full_or_brief<std::size_t>(200 * 1000, 10 * 1000),
                  kLongParagraph = 10 * kParagraph;

// One paragraph: four styled and plain pieces in fixed-seed order.
std::string long_paragraph(std::size_t size) {
  std::mt19937 rng(7);
  const char* pieces[] = {"**ab cd**", "_ef gh_", "[ij](https://e.com/k)", "plain words here"};
  std::string s;
  while (s.size() < size) {
    if (!s.empty()) s += ' ';
    s += pieces[rng() % std::size(pieces)];
  }
  return s + "\n";
}

// An input as UTF-8, UTF-16 and parsed, with a file of it for pandoc; made once per size.
struct Input {
  std::string utf8;
  std::u16string utf16;
  std::vector<dialect::Block> blocks;
  fs::path file;
};

fs::path temp_folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "wren-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return folder;
}

const Input& input(const std::string& key, std::string markdown) {
  static std::map<std::string, Input> cache;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  Input in;
  in.utf8 = std::move(markdown);
  in.utf16 = widen(in.utf8);
  in.blocks = dialect::parse(in.utf16);
  in.file = temp_folder() / (key + ".md");
  std::ofstream(in.file, std::ios::binary) << in.utf8;
  return cache.emplace(key, std::move(in)).first->second;
}

const Input& note() { return input("note", wren::bench::mixed_markdown(kNote, 42)); }
const Input& paragraph(std::size_t size) {
  return input("paragraph" + std::to_string(size), long_paragraph(size));
}

void pandoc(benchmark::State& state, const Input& in, const char* to) {
  const std::string command = std::string("pandoc -f markdown-yaml_metadata_block -t ") + to +
                              " '" + in.file.string() + "' > /dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("pandoc failed or is not installed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.utf8.size()));
}

// ---- 1 A mixed note ---------------------------------------------------------------------------

void BM_ParsePlainText(benchmark::State& state) {
  const Input& in = note();
  benchmark::DoNotOptimize(exp::write_plain_text(dialect::parse(in.utf16)).data());  // warm-up
  for (auto _ : state)
    benchmark::DoNotOptimize(exp::write_plain_text(dialect::parse(in.utf16)).data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.utf8.size()));
}

void BM_ParseHtml(benchmark::State& state) {
  const Input& in = note();
  exp::HtmlOptions options;
  options.title = u"Note";
  options.color = exp::Rgb{0.2, 0.5, 0.9};
  benchmark::DoNotOptimize(exp::write_html(dialect::parse(in.utf16), options).data());  // warm-up
  for (auto _ : state)
    benchmark::DoNotOptimize(exp::write_html(dialect::parse(in.utf16), options).data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.utf8.size()));
}

void BM_ParseRtf(benchmark::State& state) {
  const Input& in = note();
  benchmark::DoNotOptimize(exp::write_rtf(dialect::parse(in.utf16)).data());  // warm-up
  for (auto _ : state) benchmark::DoNotOptimize(exp::write_rtf(dialect::parse(in.utf16)).data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.utf8.size()));
}

void BM_PandocPlain(benchmark::State& state) { pandoc(state, note(), "plain"); }
void BM_PandocHtml(benchmark::State& state) { pandoc(state, note(), "html"); }
void BM_PandocRtf(benchmark::State& state) { pandoc(state, note(), "rtf"); }

BENCHMARK(BM_ParsePlainText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseHtml)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PandocPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PandocHtml)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ParseRtf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PandocRtf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- 2 One paragraph with many runs -----------------------------------------------------------

void BM_ParagraphHtml(benchmark::State& state) {
  const Input& in = paragraph(static_cast<std::size_t>(state.range(0)));
  benchmark::DoNotOptimize(exp::write_html(in.blocks, {}).data());  // untimed warm-up
  for (auto _ : state) benchmark::DoNotOptimize(exp::write_html(in.blocks, {}).data());
  state.counters["runs"] = static_cast<double>(in.blocks.front().inline_text.runs.size());
  state.counters["text_units"] = static_cast<double>(in.blocks.front().inline_text.text.size());
}

void BM_ParagraphFlatten(benchmark::State& state) {
  const Input& in = paragraph(static_cast<std::size_t>(state.range(0)));
  exp::Source source;
  source.blocks = in.blocks;
  benchmark::DoNotOptimize(exp::flatten(source).data());  // untimed warm-up
  for (auto _ : state) benchmark::DoNotOptimize(exp::flatten(source).data());
}

void BM_ParagraphRtf(benchmark::State& state) {
  const Input& in = paragraph(static_cast<std::size_t>(state.range(0)));
  benchmark::DoNotOptimize(exp::write_rtf(in.blocks).data());  // untimed warm-up
  for (auto _ : state) benchmark::DoNotOptimize(exp::write_rtf(in.blocks).data());
}

void BM_ParagraphPandocHtml(benchmark::State& state) {
  pandoc(state, paragraph(kParagraph), "html");
}

void BM_ParagraphPandocRtf(benchmark::State& state) {
  pandoc(state, paragraph(kParagraph), "rtf");
}

BENCHMARK(BM_ParagraphHtml)
    ->Arg(kParagraph)
    ->Arg(kLongParagraph)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ParagraphFlatten)
    ->Arg(kParagraph)
    ->Arg(kLongParagraph)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ParagraphPandocHtml)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ParagraphRtf)
    ->Arg(kParagraph)
    ->Arg(kLongParagraph)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ParagraphPandocRtf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- 3 Word-processor documents: parse or flatten, XML and zip ------------------------------

using Writer = std::string (*)(const exp::Source&);

void parse_and_write(benchmark::State& state, Writer write) {
  const Input& in = note();
  exp::Source source;
  source.title = u"Note";
  source.color = exp::Rgb{0.2, 0.5, 0.9};
  benchmark::DoNotOptimize(write(source).data());  // warm-up
  for (auto _ : state) {
    source.blocks = dialect::parse(in.utf16);
    benchmark::DoNotOptimize(write(source).data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.utf8.size()));
}

void write_paragraph(benchmark::State& state, Writer write) {
  exp::Source source;
  source.blocks = paragraph(static_cast<std::size_t>(state.range(0))).blocks;
  benchmark::DoNotOptimize(write(source).data());  // untimed warm-up
  for (auto _ : state) benchmark::DoNotOptimize(write(source).data());
}

void BM_ParseDocx(benchmark::State& state) { parse_and_write(state, exp::write_docx); }
void BM_ParseOdt(benchmark::State& state) { parse_and_write(state, exp::write_odt); }
void BM_PandocDocx(benchmark::State& state) { pandoc(state, note(), "docx"); }
void BM_PandocOdt(benchmark::State& state) { pandoc(state, note(), "odt"); }
void BM_ParagraphDocx(benchmark::State& state) { write_paragraph(state, exp::write_docx); }
void BM_ParagraphOdt(benchmark::State& state) { write_paragraph(state, exp::write_odt); }
void BM_ParagraphPandocDocx(benchmark::State& state) {
  pandoc(state, paragraph(kParagraph), "docx");
}
void BM_ParagraphPandocOdt(benchmark::State& state) { pandoc(state, paragraph(kParagraph), "odt"); }

BENCHMARK(BM_ParseDocx)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseOdt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PandocDocx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PandocOdt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ParagraphDocx)
    ->Arg(kParagraph)
    ->Arg(kLongParagraph)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ParagraphOdt)
    ->Arg(kParagraph)
    ->Arg(kLongParagraph)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ParagraphPandocDocx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ParagraphPandocOdt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- Ratios -----------------------------------------------------------------------------------

void print_ratios(const wren::bench::RatioReporter& r) {
  const std::string small = "/" + std::to_string(kParagraph),
                    large = "/" + std::to_string(kLongParagraph);
  r.ratio("1 MB note: parse + write_plain_text / pandoc -t plain", "BM_ParsePlainText/real_time",
          "BM_PandocPlain/iterations:1/real_time");
  r.ratio("1 MB note: parse + write_html / pandoc -t html", "BM_ParseHtml/real_time",
          "BM_PandocHtml/iterations:1/real_time");
  r.ratio("200 KB paragraph: write_html / pandoc -t html", "BM_ParagraphHtml" + small + "/real_time",
          "BM_ParagraphPandocHtml/iterations:1/real_time");
  r.ratio("200 KB paragraph: flatten / pandoc -t html",
          "BM_ParagraphFlatten" + small + "/real_time",
          "BM_ParagraphPandocHtml/iterations:1/real_time");
  r.ratio("1 MB note: parse + write_rtf / pandoc -t rtf", "BM_ParseRtf/real_time",
          "BM_PandocRtf/iterations:1/real_time", 0.05);
  r.ratio("200 KB paragraph: write_rtf / pandoc -t rtf", "BM_ParagraphRtf" + small + "/real_time",
          "BM_ParagraphPandocRtf/iterations:1/real_time", 0.1);
  r.ratio("paragraph 10x longer: write_html (linear ~10)",
          "BM_ParagraphHtml" + large + "/real_time", "BM_ParagraphHtml" + small + "/real_time");
  r.ratio("paragraph 10x longer: flatten (linear ~10)",
          "BM_ParagraphFlatten" + large + "/real_time",
          "BM_ParagraphFlatten" + small + "/real_time");
  r.ratio("paragraph 10x longer: write_rtf (linear ~10)", "BM_ParagraphRtf" + large + "/real_time",
          "BM_ParagraphRtf" + small + "/real_time", 20);
  for (const char* format : {"Docx", "Odt"}) {
    const std::string f = format, lower = f == "Docx" ? "docx" : "odt";
    r.ratio(("1 MB note: parse + write_" + lower + " / pandoc -t " + lower).c_str(),
            "BM_Parse" + f + "/real_time", "BM_Pandoc" + f + "/iterations:1/real_time", 0.1);
    r.ratio(("200 KB paragraph: write_" + lower + " / pandoc -t " + lower).c_str(),
            "BM_Paragraph" + f + small + "/real_time",
            "BM_ParagraphPandoc" + f + "/iterations:1/real_time", 0.1);
    r.ratio(("paragraph 10x longer: write_" + lower + " (linear ~10)").c_str(),
            "BM_Paragraph" + f + large + "/real_time", "BM_Paragraph" + f + small + "/real_time",
            20);
  }
}

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  const int code = wren::bench::run_with_ratios(argc, argv, print_ratios);
  std::error_code ec;
  fs::remove_all(temp_folder(), ec);
  return code;
}
