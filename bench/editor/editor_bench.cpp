// Text layouts and typing in long notes beside the same work done by a bare PangoLayout, in one
// run; the ratios are printed after the runs.
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <map>
#include <string>

#include "core/dialect/inline_parse.hpp"
#include "editor/layout_engine.hpp"
#include "editor/text_layout.hpp"
#include "foundation/text.hpp"
#include "support/brief.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren::editor;
using wren::core::dialect::Block;
using wren::core::dialect::BlockStarts;
using wren::core::dialect::Document;
using wren::core::dialect::InlineText;

// Layout work is timed at three levels: single TextLayouts, one-character edits in a whole note
// through LayoutEngine, and long unbroken runs that are hard to wrap. Each has a bare Pango
// counterpart, made by bare_layout or, for the runs, by a layout without a width. Inputs are built
// before the timed loops, apart from the keystroke text, which grows while the timer is paused.
// TextLayout keeps pieces between calls, so the run benchmarks decide when to forget them. The
// benchmark names with their arguments are the keys by which print_ratios pairs the results.
constexpr double kWidth = 615;  // the content column of a wide view, less the text inset

// The result has exactly n characters, cut inside a word if need be. The seed picks the word to
// start from, and seeds ten apart give equal text.
std::u16string paragraph(std::size_t n, std::size_t seed = 0) {
  static const char16_t* words[] = {u"notes ", u"layout ",   u"a ",  u"quarterly ", u"budget ",
                                    u"the ",   u"markdown ", u"of ", u"wrapping ",  u"editor "};
  std::u16string s;
  for (std::size_t i = seed; s.size() < n; ++i) s += words[(i * 7) % 10];
  s.resize(n);
  return s;
}

// Size and weight stay at ItemFont's defaults, while bare_layout names Inter at 17 pixels itself;
// the two must agree for the ratios to compare equal work.
ItemFont inter_font() {
  ItemFont f;
  f.family = u"Inter";
  return f;
}

// A bare PangoLayout of the same text, font and width: made, text set, lines and log
// attributes read.
void bare_layout(const std::string& utf8) {
  PangoLayout* layout = pango_layout_new(font_context().context());
  PangoFontDescription* d = pango_font_description_from_string("Inter");
  pango_font_description_set_absolute_size(d, 17 * PANGO_SCALE);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  pango_layout_set_width(layout, static_cast<int>(kWidth * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
  // Pango lays out lazily: without asking for the lines, the loop would time little more than
  // setting properties.
  benchmark::DoNotOptimize(pango_layout_get_lines_readonly(layout));
  int n = 0;
  benchmark::DoNotOptimize(pango_layout_get_log_attrs_readonly(layout, &n));
  g_object_unref(layout);
}

void BM_TextLayoutCreate(benchmark::State& state) {
  LayoutItem item;
  item.text = paragraph(static_cast<std::size_t>(state.range(0)));
  const Theme theme;
  for (auto _ : state)
    benchmark::DoNotOptimize(TextLayout::create(item, kWidth, inter_font(), theme));
}
BENCHMARK(BM_TextLayoutCreate)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_BarePangoLayout(benchmark::State& state) {
  // Converted once, so the bare figure does not include the change from UTF-16 to UTF-8.
  const std::string utf8 = wren::to_utf8(paragraph(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) bare_layout(utf8);
}
BENCHMARK(BM_BarePangoLayout)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A note of `bytes` of 100-character paragraphs, laid out in a 1,000-pixel view.
struct Note {
  Document doc;
  BlockStarts starts;
  LayoutEngine engine;
  // Index of the paragraph that type() edits.
  std::int32_t mid = 0;

  explicit Note(std::size_t bytes) {
    // 101 is a paragraph and its line break: 100,000 bytes give 990 paragraphs and mid = 495. At
    // least one is made, so mid is a valid index even for a tiny size.
    const std::size_t n = std::max<std::size_t>(1, bytes / 101);
    doc.blocks.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      doc.blocks.push_back(Block::paragraph(InlineText(paragraph(100, i))));
    // The starts are filled before the engine's first update, which is given them.
    wren::core::dialect::rebuild_block_starts(starts, doc, 0);
    engine.set_width(800);
    engine.update(doc.blocks, &starts);
    mid = static_cast<std::int32_t>(n / 2);
  }

  // Types (or takes back) one character in the middle paragraph and lays out the view.
  void type(bool add, bool hinted) {
    // The text is edited in place, behind the engine's back, so an update must follow before any
    // position is asked for. Calls have to alternate between adding and taking back, which keeps
    // the paragraph at 100 or 101 characters.
    auto& text = doc.blocks[static_cast<std::size_t>(mid)].inline_text.text;
    if (add)
      text.insert(50, 1, u'x');
    else
      text.erase(50, 1);
    // The hint names the one block that changed; without it the engine gets the same blocks and no
    // word of where the edit was.
    if (hinted)
      engine.update(doc.blocks, &starts, UpdateHint{mid, 1, 1});
    else
      engine.update(doc.blocks, &starts);
    // Read after the update, so it reflects the edit. The window reaches 500 above the paragraph's
    // top and 500 below: a top at 30,000 lays out the items from 29,500 to 30,500.
    const double top = engine.item_top(mid) - 500;
    engine.ensure_laid_out(engine.item_at_y(top), engine.item_at_y(top + 1000));
  }
};

// The note is built outside the timing and returns to its first text after every second iteration,
// so its size does not drift with the iteration count.
void typing(benchmark::State& state, bool hinted) {
  Note note(static_cast<std::size_t>(state.range(0)));
  bool add = true;
  for (auto _ : state) {
    note.type(add, hinted);
    add = !add;
  }
}
void BM_TypeHinted(benchmark::State& state) { typing(state, true); }
void BM_TypeFullUpdate(benchmark::State& state) { typing(state, false); }
BENCHMARK(BM_TypeHinted)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypeFullUpdate)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMicrosecond);

void BM_BareParagraph(benchmark::State& state) {
  // 101 characters, the length of the edited paragraph just after a letter is typed.
  const std::string utf8 = wren::to_utf8(paragraph(101));
  for (auto _ : state) bare_layout(utf8);
}
BENCHMARK(BM_BareParagraph)->Unit(benchmark::kMicrosecond);

// One paragraph of a single delimiter repeated (`*` around one letter), as the editor gets it:
// parsed, then laid out in the view's width. Bare Pango shapes the same text on one line: a
// wrapped bare PangoLayout of such a run is itself quadratic.
// The fourth kind: random letters without a space, which wrap by character and repeat nothing.
const char kDelimiters[] = {'[', '(', '*', '?'};

// which is an index into kDelimiters and must be 0 to 3; size must be at least 1 for the '*' case,
// which writes to the middle.
std::u16string run_text(std::int64_t which, std::int64_t size) {
  const char16_t c = static_cast<char16_t>(kDelimiters[which]);
  std::u16string text(static_cast<std::size_t>(size), c);
  if (c == u'*') text[text.size() / 2] = u'a';
  // Here '?' only marks the fourth kind: every character is replaced.
  if (c == u'?') {
    std::uint32_t x = 12345;
    // A fixed seed gives the same letters in every run, and the unsigned product wraps modulo 2^32
    // by definition. The first step gives x = 3,554,416,254, whose remainder by 26 is 12, so the
    // text begins with 'm'.
    for (char16_t& u : text) u = static_cast<char16_t>(u'a' + (x = x * 1103515245 + 12345) % 26);
  }
  return text;
}

InlineText delimiter_run(std::int64_t which, std::int64_t size) {
  return wren::core::dialect::parse_inline(run_text(which, size), true);
}

void BM_DelimiterRunLayout(benchmark::State& state) {
  const InlineText parsed = delimiter_run(state.range(0), state.range(1));
  LayoutItem item;
  // Text and runs are taken from the same parse, so that the runs fit the text they style.
  item.text = parsed.text;
  item.runs = parsed.runs;
  const Theme theme;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TextLayout::create(item, kWidth, inter_font(), theme));
    state.PauseTiming();
    TextLayout::forget_pieces();  // each time a paragraph first shown
    state.ResumeTiming();
  }
}

// A letter typed into the middle of such a paragraph, one more each time: the paragraph laid
// out again as the editor does after a keystroke.
void BM_DelimiterRunKeystroke(benchmark::State& state) {
  std::u16string text = run_text(state.range(0), state.range(1));
  const Theme theme;
  const InlineText first = wren::core::dialect::parse_inline(text, true);
  LayoutItem item;
  item.text = first.text;
  item.runs = first.runs;
  // An untimed first layout, so the timed ones start with the pieces of the paragraph as it was
  // before the keystroke.
  benchmark::DoNotOptimize(TextLayout::create(item, kWidth, inter_font(), theme));
  std::size_t typed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The place is a third of the way in and moves on with the typing: for 10,000 characters it is
    // 3,333, then 3,334, then 3,336. It cannot pass the end, since the text grows by one each time
    // as well.
    text.insert(text.begin() + static_cast<std::ptrdiff_t>(text.size() / 3 + typed),
                static_cast<char16_t>(u'a' + typed % 26));
    ++typed;
    // Parsing happens while the timer is paused, so the figure is for the layout alone.
    const InlineText parsed = wren::core::dialect::parse_inline(text, true);
    item.text = parsed.text;
    item.runs = parsed.runs;
    state.ResumeTiming();
    benchmark::DoNotOptimize(TextLayout::create(item, kWidth, inter_font(), theme));
  }
  // Leaves no pieces behind for a benchmark that runs later.
  TextLayout::forget_pieces();
}

void BM_DelimiterRunBare(benchmark::State& state) {
  // The parsed text is used rather than the raw run, so both sides shape the same characters even
  // where parsing consumes delimiters.
  const std::string utf8 = wren::to_utf8(delimiter_run(state.range(0), state.range(1)).text);
  for (auto _ : state) {
    PangoLayout* layout = pango_layout_new(font_context().context());
    PangoFontDescription* d = pango_font_description_from_string("Inter");
    pango_font_description_set_absolute_size(d, 17 * PANGO_SCALE);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    benchmark::DoNotOptimize(pango_layout_get_lines_readonly(layout));
    int n = 0;
    benchmark::DoNotOptimize(pango_layout_get_log_attrs_readonly(layout, &n));
    g_object_unref(layout);
  }
}

// Registers each kind with each size, giving names such as BM_DelimiterRunLayout/2/10000. A brief
// run leaves out the 100,000 size, though print_ratios asks for both.
void delimiter_sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t which = 0; which < 4; ++which) {
    b->Args({which, 10'000});
    if (!wren::bench::brief()) b->Args({which, 100'000});
  }
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_DelimiterRunLayout)->Apply(delimiter_sizes);
BENCHMARK(BM_DelimiterRunBare)->Apply(delimiter_sizes);
BENCHMARK(BM_DelimiterRunKeystroke)->Apply(delimiter_sizes);

void print_ratios(const wren::bench::RatioReporter& r) {
  std::printf(" against a bare PangoLayout\n");
  r.ratio("create, 100 characters (goal 1.5x)", "BM_TextLayoutCreate/100", "BM_BarePangoLayout/100",
          1.5);
  r.ratio("create, 1,000 characters (goal 1.5x)", "BM_TextLayoutCreate/1000",
          "BM_BarePangoLayout/1000", 1.5);
  // The whole cost of a keystroke in the note is set against laying out a single paragraph of its
  // length.
  r.ratio("typing, 100 KB, hinted (goal 2x)", "BM_TypeHinted/100000", "BM_BareParagraph", 2);
  r.ratio("typing, 1 MB, hinted (goal 2x)", "BM_TypeHinted/1000000", "BM_BareParagraph", 2);
  r.ratio("typing, 10 MB, hinted", "BM_TypeHinted/10000000", "BM_BareParagraph");
  r.ratio("typing, 100 KB, full update", "BM_TypeFullUpdate/100000", "BM_BareParagraph");
  r.ratio("typing, 1 MB, full update", "BM_TypeFullUpdate/1000000", "BM_BareParagraph");
  r.ratio("typing, 10 MB, full update", "BM_TypeFullUpdate/10000000", "BM_BareParagraph");
  std::printf(" a run of one delimiter, against bare Pango shaping it\n");
  for (int which = 0; which < 4; ++which)
    for (const char* size : {"10000", "100000"}) {
      // Rebuilds the suffix that the two arguments give a name: which = 2 and size 10000 make
      // "/2/10000", in the order delimiter_sizes passes them.
      const std::string args = "/" + std::to_string(which) + "/" + size;
      // The fourth kind has no delimiter to show; the others read like "10000 x '*'".
      const std::string what = which == 3 ? std::string(" random letters")
                                          : std::string(" x '") + kDelimiters[which] + "'";
      const std::string label = std::string("layout, ") + size + what + " (goal 3x)";
      r.ratio(label.c_str(), "BM_DelimiterRunLayout" + args, "BM_DelimiterRunBare" + args, 3);
      const std::string typed = std::string("a keystroke in ") + size + what;
      r.ratio(typed.c_str(), "BM_DelimiterRunKeystroke" + args, "BM_DelimiterRunBare" + args);
    }
}

}  // namespace

int main(int argc, char** argv) { return wren::bench::run_with_ratios(argc, argv, print_ratios); }
