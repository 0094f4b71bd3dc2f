// Keystrokes through the editor object in notes of 10 KB, 1 MB and 10 MB, beside the bare cost
// of laying the growing paragraph out once per key with Pango; the ratios are printed after the
// runs. One iteration types 200 characters into the middle of the middle paragraph; undoing
// them between iterations is not timed.
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <memory>
#include <string>

#include "editor/editor.hpp"
#include "editor/text_layout.hpp"
#include "foundation/text.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren::editor;

constexpr int kKeys = 200;
constexpr double kViewWidth = 1000;
constexpr double kViewHeight = 800;

std::u16string line(std::size_t n, std::size_t seed) {
  static const char16_t* words[] = {u"notes ", u"layout ",   u"a ",  u"quarterly ", u"budget ",
                                    u"the ",   u"markdown ", u"of ", u"wrapping ",  u"editor "};
  std::u16string s;
  for (std::size_t i = seed; s.size() < n; ++i) s += words[(i * 7) % 10];
  s.resize(n);
  return s;
}

// What is typed: letters and spaces, so no Markdown shortcut fires.
char16_t key(int i) { return u"the quick brown fox jumps over a lazy dog "[i % 42]; }

// A note of `lines` paragraphs of 100 characters, one per line.
std::u16string note(std::size_t lines) {
  std::u16string text;
  text.reserve(lines * 101);
  for (std::size_t i = 0; i < lines; ++i) {
    if (i) text += u'\n';
    text += line(100, i);
  }
  return text;
}

struct Typist {
  wren::anim::Nanos clock = 0;
  wren::anim::Animator animator{[this] { return clock; }};
  Editor editor{&animator};
  std::int32_t caret = 0;

  explicit Typist(std::size_t lines) {
    editor.set_view_size(kViewWidth, kViewHeight);
    editor.set_markdown(note(lines), false);
    const auto mid = static_cast<std::size_t>(lines / 2);
    caret = editor.block_starts()[mid] + 50;
  }

  void type() {
    editor.set_selection(caret, caret, true);
    std::u16string unit(1, u' ');
    for (int i = 0; i < kKeys; ++i) {
      unit[0] = key(i);
      editor.insert_text(unit);
    }
  }
};

void keystrokes(benchmark::State& state, std::size_t lines) {
  Typist typist(lines);
  for (auto _ : state) {
    typist.type();
    state.PauseTiming();
    typist.editor.undo();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
  state.counters["us_per_key"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kKeys),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_Keystrokes10KB(benchmark::State& state) { keystrokes(state, 100); }
void BM_Keystrokes1MB(benchmark::State& state) { keystrokes(state, 10'000); }
void BM_Keystrokes10MB(benchmark::State& state) { keystrokes(state, 100'000); }
BENCHMARK(BM_Keystrokes10KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Keystrokes1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Keystrokes10MB)->Unit(benchmark::kMicrosecond);

// The bare reference: the same 200 characters put into a plain UTF-8 copy of the paragraph,
// each followed by a new PangoLayout of it at the editor's font and width.
void BM_BareLayoutPerKey(benchmark::State& state) {
  Typist typist(1);  // for the font and the column width the editor uses
  LayoutEngine& layout = typist.editor.layout();
  const LayoutItem& item = layout.items().front();
  const double width = layout.width() - item.indent;
  const ItemFont font = layout.item_font(item);
  const std::string family = wren::to_utf8(resolve_family(font.family));
  const std::string variations = "wght=" + std::to_string(font.weight);
  const std::string start = wren::to_utf8(line(100, 0));
  PangoContext* context = font_context().context();
  for (auto _ : state) {
    std::string text = start;
    for (int i = 0; i < kKeys; ++i) {
      text.insert(text.begin() + 50 + i, static_cast<char>(key(i)));
      PangoLayout* pl = pango_layout_new(context);
      PangoFontDescription* d = pango_font_description_new();
      pango_font_description_set_family(d, family.c_str());
      pango_font_description_set_absolute_size(d, font.size * PANGO_SCALE);
      pango_font_description_set_weight(d, static_cast<PangoWeight>(font.weight));
      pango_font_description_set_variations(d, variations.c_str());
      pango_layout_set_font_description(pl, d);
      pango_font_description_free(d);
      pango_layout_set_width(pl, static_cast<int>(width * PANGO_SCALE));
      pango_layout_set_wrap(pl, PANGO_WRAP_WORD_CHAR);
      pango_layout_set_text(pl, text.data(), static_cast<int>(text.size()));
      benchmark::DoNotOptimize(pango_layout_get_lines_readonly(pl));
      int n = 0;
      benchmark::DoNotOptimize(pango_layout_get_log_attrs_readonly(pl, &n));
      g_object_unref(pl);
    }
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_BareLayoutPerKey)->Unit(benchmark::kMicrosecond);

void print_ratios(const wren::bench::RatioReporter& r) {
  std::printf(" keystrokes, 200 per iteration\n");
  r.ratio("(a) 10 KB note against the bare layout (goal 2x)", "BM_Keystrokes10KB",
          "BM_BareLayoutPerKey", 2);
  r.ratio("(b) 1 MB note against (a) (goal 2x)", "BM_Keystrokes1MB", "BM_Keystrokes10KB", 2);
  r.ratio("(b) 1 MB note against the bare layout", "BM_Keystrokes1MB", "BM_BareLayoutPerKey");
  r.ratio("(c) 10 MB note against (a) (goal 1.5x)", "BM_Keystrokes10MB", "BM_Keystrokes10KB", 1.5);
}

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  return wren::bench::run_with_ratios(argc, argv, print_ratios);
}
