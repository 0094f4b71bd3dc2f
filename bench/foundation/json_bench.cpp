// Parsing and writing a 10 MB sketch drawing state, ours beside RapidJSON's DOM in the same
// binary. The state holds many strokes of [x, y, pressure, time] points, written the way
// sketches write them: floats with "%.9g", times as integers.
//
// Our value record carries every payload field (96 bytes a value against RapidJSON's 16), so
// a parse touches about six times the memory. The program runs with the allocator thresholds
// the application sets at start-up (which keep a burst of work's memory until the program is
// idle); WREN_BENCH_SYSTEM_MALLOC=1 keeps glibc's defaults, under which every parse faults its
// memory in afresh.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "foundation/heap.hpp"
#include "foundation/json.hpp"
#include "support/ratio_reporter.hpp"

namespace {

const std::string& drawing_state() {
  static const std::string text = [] {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> coordinate(0.0f, 1200.0f);
    std::uniform_real_distribution<float> pressure(0.0f, 1.0f);
    std::string s = R"({"version":1,"width":1200,"height":800,"background":null,"strokes":[)";
    long long time = 1700000000000;
    char number[32];
    auto add_float = [&](float f) {
      std::snprintf(number, sizeof number, "%.9g", static_cast<double>(f));
      s += number;
    };
    for (int stroke = 0; s.size() < 10'000'000; ++stroke) {
      if (stroke) s += ',';
      s += R"({"tool":"pen","color":"#1F2937FF","width":3,"minWidth":1.5,"maxWidth":4.5,)"
           R"("minAlpha":1,"maxAlpha":1,"stylus":true,"points":[)";
      for (int i = 0; i < 200; ++i) {
        if (i) s += ',';
        s += '[';
        add_float(coordinate(rng));
        s += ',';
        add_float(coordinate(rng));
        s += ',';
        add_float(pressure(rng));
        s += ',';
        s += std::to_string(time += 8);
        s += ']';
      }
      s += "]}";
    }
    s += "]}";
    return s;
  }();
  return text;
}

// Each parse also frees the previous document's memory; freeing is timed separately below.
void BM_ParseOurs(benchmark::State& state) {
  const std::string& text = drawing_state();
  for (auto _ : state) {
    auto value = std::make_unique<wrenwin::JsonValue>();
    if (!wrenwin::JsonValue::parse(text, value.get())) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value->items.data());
    state.PauseTiming();
    value.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseRapidJson(benchmark::State& state) {
  const std::string& text = drawing_state();
  for (auto _ : state) {
    auto document = std::make_unique<rapidjson::Document>();
    document->Parse(text.data(), text.size());
    if (document->HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(document.get());
    state.PauseTiming();
    document.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseAndFreeOurs(benchmark::State& state) {
  const std::string& text = drawing_state();
  for (auto _ : state) {
    wrenwin::JsonValue value;
    if (!wrenwin::JsonValue::parse(text, &value)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value.items.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseAndFreeRapidJson(benchmark::State& state) {
  const std::string& text = drawing_state();
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(&document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DumpOurs(benchmark::State& state) {
  wrenwin::JsonValue value;
  wrenwin::JsonValue::parse(drawing_state(), &value);
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = value.dump();
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_DumpRapidJson(benchmark::State& state) {
  rapidjson::Document document;
  document.Parse(drawing_state().data(), drawing_state().size());
  std::size_t size = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    size = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(BM_ParseOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRapidJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndFreeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndFreeRapidJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpRapidJson)->Unit(benchmark::kMillisecond);

void print_ratios(const wren::bench::RatioReporter& r) {
  std::printf(" %s allocator thresholds\n",
              std::getenv("WREN_BENCH_SYSTEM_MALLOC") ? "glibc's default" : "the application's");
  r.ratio("parse, ours against RapidJSON (goal 3x)", "BM_ParseOurs", "BM_ParseRapidJson", 3);
  r.ratio("parse and free, ours against RapidJSON", "BM_ParseAndFreeOurs",
          "BM_ParseAndFreeRapidJson");
  r.ratio("dump, ours against RapidJSON (goal 1.5x)", "BM_DumpOurs", "BM_DumpRapidJson", 1.5);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("WREN_BENCH_SYSTEM_MALLOC")) wren::core::set_heap_thresholds();
  // One untimed parse of each first: the process's first touch of that much heap costs page
  // faults that the application pays once, and a run of one iteration (the brief run, or a
  // full run whose first iteration passes the minimum time) would report them alone.
  {
    wrenwin::JsonValue value;
    wrenwin::JsonValue::parse(drawing_state(), &value);
    rapidjson::Document document;
    document.Parse(drawing_state().data(), drawing_state().size());
  }
  return wren::bench::run_with_ratios(argc, argv, print_ratios);
}
