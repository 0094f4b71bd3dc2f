// The table editor's content and the JSON string encoder beside reference implementations.
//
// 1 A 200 x 20 table: table_from_html of its editor HTML (about 1.1 MB, cells of 13 words with
//   bold, italic, strike and code, made by table_html_for_block) beside libxml2's HTML parser
//   reading the same HTML as UTF-8 into a tree; the UTF-16 -> UTF-8 conversion is measured
//   apart. Also the whole edit road, block -> HTML -> block.
// 2 One cell of 2 MB beside one of 200 KB, for inputs built to provoke quadratic work:
//   linear work shows about 10x between the sizes, quadratic about 100x. A cell of bold words
//   both ways over a sweep of sizes, with its fitted complexity.
// 3 json_string of 1 MB of mixed text beside RapidJSON's Writer (UTF-16 in, ASCII out).
// After the runs, the ratios are printed.
//
// The allocator: as in the dialect benchmark, main() raises glibc's mmap threshold so that
// every size runs on a warm heap; WREN_BENCH_SYSTEM_MALLOC=1 keeps glibc's defaults.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "core/dialect/parse.hpp"
#include "foundation/text.hpp"
#include "support/ratio_reporter.hpp"
#include "web/page_files.hpp"
#include "web/table_content.hpp"

namespace {

using namespace wren::web;
using wren::core::dialect::Block;

// ---- Inputs ----------------------------------------------------------------------------------

std::u16string styled_table_markdown(int rows, int columns, unsigned seed) {
  std::mt19937 rng(seed);
  const char16_t* words[] = {u"note",  u"table", u"caf\u00E9", u"cell", u"\u65E5\u672C",
                             u"plan",  u"idea",  u"a<b",       u"x&y",  u"review"};
  auto cell = [&] {
    std::u16string s;
    for (int w = 0; w < 13; ++w) {
      if (w) s += u' ';
      const std::u16string word = words[rng() % std::size(words)];
      switch (rng() % 8) {
        case 0: s += u"**" + word + u"**"; break;
        case 1: s += u"*" + word + u"*"; break;
        case 2: s += u"~~" + word + u"~~"; break;
        case 3: s += u"`" + word + u"`"; break;
        default: s += word;
      }
    }
    return s;
  };
  auto line = [&](bool header) {
    std::u16string s;
    for (int c = 0; c < columns; ++c) s += (c ? u" | " : u"") + (header ? u"H" + cell().substr(0, 6) : cell());
    return s;
  };
  std::u16string md = line(true) + u"\n---";
  for (int c = 1; c < columns; ++c) md += u" | ---";
  for (int r = 0; r < rows; ++r) md += u"\n" + line(false);
  return md;
}

struct TableInput {
  Block block;
  std::u16string html;
  std::string utf8;
};

const TableInput& big_table() {
  static const TableInput in = [] {
    TableInput t;
    t.block = wren::core::dialect::parse(styled_table_markdown(200, 20, 7))[0];
    t.html = *table_html_for_block(t.block);
    t.utf8 = wren::core::narrow(t.html);
    return t;
  }();
  return in;
}

enum Hostile { entities, bold_words, code_divs, unclosed_divs, nameless, bold_cell, hostile_count };
const char* const kHostileNames[] = {"entities", "<b>w</b>", "code divs", "unclosed divs",
                                     "< <! <>", "<b>one bold cell</b>"};

std::u16string repeated(std::u16string_view unit, std::size_t size) {
  std::u16string s;
  s.reserve(size + unit.size());
  while (s.size() < size) s += unit;
  return s;
}

// A two-column table whose first body cell holds about `size` units of the hostile content.
std::u16string hostile_table(Hostile kind, std::size_t size) {
  std::u16string content;
  switch (kind) {
    case entities: content = repeated(u"a&lt;&amp;&nbsp;&quot;\u00A0&#39;&gt;&amp;lt;", size); break;
    case bold_words: content = repeated(u"<b>w</b> ", size); break;
    case code_divs:
      content = repeated(u"<div style=\"background-color:lightgray\" >c</div>", size);
      break;
    case unclosed_divs: content = repeated(u"<div>", size); break;
    case bold_cell: content = u"<b>" + repeated(u"bold words ", size) + u"</b>"; break;
    default: content = repeated(u"< <! <>", size);
  }
  return table_editor_html({u"h1", u"h2"}, {{content, u"x"}});
}

const std::u16string& hostile_input(Hostile kind, std::size_t size) {
  static std::map<std::pair<int, std::size_t>, std::u16string> cache;
  auto& slot = cache[{kind, size}];
  if (slot.empty()) slot = hostile_table(kind, size);
  return slot;
}

// Mixed text: ASCII words, quotes and backslashes, control characters, accented letters, CJK
// and emoji (surrogate pairs).
const std::u16string& mixed_text() {
  static const std::u16string text = [] {
    std::mt19937 rng(5);
    const char16_t* pieces[] = {u"plain words ", u"\"quoted\" ", u"back\\slash ", u"tab\t",
                                u"line\n",       u"caf\u00E9 ", u"\u65E5\u672C\u8A9E ",
                                u"\U0001F600 ",  u"\x01\x1F ",  u"{json: [1, 2]} "};
    std::u16string s;
    while (s.size() < (1u << 20)) s += pieces[rng() % std::size(pieces)];
    return s;
  }();
  return text;
}

// ---- 1 The big table ---------------------------------------------------------------------------

void BM_TableFromHtml(benchmark::State& state) {
  const TableInput& in = big_table();
  if (table_from_html(in.html, &in.block, u"n").kind != wren::core::dialect::BlockKind::table)
    state.SkipWithError("the table did not read back as Markdown");  // and warms the heap
  for (auto _ : state) benchmark::DoNotOptimize(table_from_html(in.html, &in.block, u"n"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.utf8.size()));
  state.SetLabel(std::to_string(in.utf8.size() / 1000) + " KB");
}

void BM_BlockToHtmlToBlock(benchmark::State& state) {
  const TableInput& in = big_table();
  benchmark::DoNotOptimize(table_from_html(*table_html_for_block(in.block), &in.block, u"n"));
  for (auto _ : state)
    benchmark::DoNotOptimize(table_from_html(*table_html_for_block(in.block), &in.block, u"n"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.utf8.size()));
}

void BM_Utf16ToUtf8(benchmark::State& state) {
  const TableInput& in = big_table();
  for (auto _ : state) benchmark::DoNotOptimize(wren::core::narrow(in.html).data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.utf8.size()));
}

void BM_LibxmlHtmlRead(benchmark::State& state) {
  const TableInput& in = big_table();
  constexpr int kOptions = HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  auto read = [&] {
    htmlDocPtr doc = htmlReadMemory(in.utf8.data(), static_cast<int>(in.utf8.size()), nullptr,
                                    "UTF-8", kOptions);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  };
  read();  // untimed: fault the heap in
  for (auto _ : state) read();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.utf8.size()));
}

BENCHMARK(BM_TableFromHtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockToHtmlToBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf16ToUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibxmlHtmlRead)->Unit(benchmark::kMillisecond);

// ---- 2 Hostile cells ---------------------------------------------------------------------------

constexpr std::int64_t kSmall = 200 * 1000, kLarge = 2 * 1000 * 1000;

void BM_HostileCell(benchmark::State& state) {
  const auto kind = static_cast<Hostile>(state.range(0));
  const std::u16string& html = hostile_input(kind, static_cast<std::size_t>(state.range(1)));
  state.SetLabel(kHostileNames[kind]);
  for (int warm = 0; warm < 2; ++warm)  // untimed: fault the heap in
    benchmark::DoNotOptimize(table_from_html(html, nullptr, u"n"));
  for (auto _ : state) benchmark::DoNotOptimize(table_from_html(html, nullptr, u"n"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size() * 2));
}

BENCHMARK(BM_HostileCell)
    ->ArgsProduct({{entities, bold_words, code_divs, unclosed_divs, nameless, bold_cell},
                   {kSmall, kLarge}})
    ->Unit(benchmark::kMillisecond);

// One cell of bold words, both ways (page HTML -> Markdown block -> page HTML), over a sweep of
// sizes: each word is an inline run, so this is where the runs' record size shows. Complexity
// is fitted over the sweep; linear work keeps the 2 MB / 200 KB ratio near 10.
void BM_BoldWordsCellRoundTrip(benchmark::State& state) {
  const std::u16string& html = hostile_input(bold_words, static_cast<std::size_t>(state.range(0)));
  auto round_trip = [&] {
    const Block block = table_from_html(html, nullptr, u"n");
    benchmark::DoNotOptimize(table_html_for_block(block));
  };
  for (int warm = 0; warm < 2; ++warm) round_trip();  // untimed: fault the heap in
  for (auto _ : state) round_trip();
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size() * 2));
}

BENCHMARK(BM_BoldWordsCellRoundTrip)
    ->Arg(kSmall)->Arg(kLarge / 5)->Arg(kLarge / 5 * 2)->Arg(kLarge / 5 * 3)->Arg(kLarge / 5 * 4)
    ->Arg(kLarge)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// ---- 3 JSON strings ----------------------------------------------------------------------------

void BM_JsonString(benchmark::State& state) {
  const std::u16string& text = mixed_text();
  for (auto _ : state) benchmark::DoNotOptimize(json_string(text).data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
}

void BM_RapidjsonWriter(benchmark::State& state) {
  const std::u16string& text = mixed_text();
  for (auto _ : state) {
    rapidjson::GenericStringBuffer<rapidjson::ASCII<>> buffer;
    rapidjson::Writer<rapidjson::GenericStringBuffer<rapidjson::ASCII<>>, rapidjson::UTF16<>,
                      rapidjson::ASCII<>>
        writer(buffer);
    writer.String(reinterpret_cast<const rapidjson::UTF16<>::Ch*>(text.data()),
                  static_cast<rapidjson::SizeType>(text.size()));
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
}

BENCHMARK(BM_JsonString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidjsonWriter)->Unit(benchmark::kMillisecond);

// ---- Ratios ------------------------------------------------------------------------------------

void print_ratios(const wren::bench::RatioReporter& r) {
  std::printf(" 200 x 20 table\n");
  r.ratio("table_from_html / libxml2 htmlReadMemory", "BM_TableFromHtml", "BM_LibxmlHtmlRead");
  r.ratio("block -> HTML -> block / libxml2 htmlReadMemory", "BM_BlockToHtmlToBlock",
          "BM_LibxmlHtmlRead");
  r.ratio("UTF-16 -> UTF-8 / libxml2 htmlReadMemory", "BM_Utf16ToUtf8", "BM_LibxmlHtmlRead");
  std::printf(" one cell, 2 MB / 200 KB (linear ~10, quadratic ~100)\n");
  for (int k = 0; k < hostile_count; ++k) {
    const std::string base = "BM_HostileCell/" + std::to_string(k) + "/";
    r.ratio(kHostileNames[k], base + std::to_string(kLarge), base + std::to_string(kSmall));
  }
  r.ratio("<b>w</b> both ways", "BM_BoldWordsCellRoundTrip/" + std::to_string(kLarge),
          "BM_BoldWordsCellRoundTrip/" + std::to_string(kSmall));
  std::printf(" 1 MB of mixed text\n");
  r.ratio("json_string / RapidJSON Writer", "BM_JsonString", "BM_RapidjsonWriter");
}

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  const int code = wren::bench::run_with_ratios(argc, argv, print_ratios);
  xmlCleanupParser();
  return code;
}
