// The command channel's own cost, beside what it cannot avoid:
// - one 1 MB set_markdown request through `run` (notes open, control on, a handler that answers
//   at once with the text), beside parsing the same request and writing the same answer with
//   sorted keys;
// - 200 commands queued at once, each answered from the next turn of the GLib loop, beside a
//   chain of 200 10 ms timeouts each followed by an idle source (20 of each in a brief run).
// WREN_BENCH_SYSTEM_MALLOC=1 keeps glibc's default mmap and trim thresholds.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "foundation/json.hpp"
#include "foundation/settings.hpp"
#include "foundation/theme.hpp"
#include "mcp/channel.hpp"
#include "notes/notes_service.hpp"
#include "notes/store_steps.hpp"
#include "support/brief.hpp"
#include "support/mixed_markdown.hpp"
#include "support/open_notes.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using wrenwin::JsonValue;

const int kQueued = wren::bench::full_or_brief(200, 20);

std::string set_markdown_request() {
  JsonValue request = wren::mcp::json_object();
  wren::mcp::put(request, "cmd", "set_markdown");
  wren::mcp::put(request, "zguid", "0B5C9A62-3E0B-4A5D-9C57-6B1F1E3B2D41");
  wren::mcp::put(request, "markdown", wren::bench::mixed_markdown(1 << 20, 26));
  return request.dump();
}

void answer_with_markdown(const wren::mcp::Args& args, wren::mcp::Reply reply) {
  JsonValue answer = wren::mcp::json_object();
  wren::mcp::put(answer, "zguid", args.require_string("zguid"));
  wren::mcp::put(answer, "markdown", args.require_string("markdown", true));
  wren::mcp::put(answer, "changed", true);
  reply(std::move(answer));
}

void BM_RunSetMarkdown(benchmark::State& state) {
  wren::bench::open_notes();
  wren::mcp::mcp_testing::set_handler("set_markdown", answer_with_markdown);
  const std::string request = set_markdown_request();
  std::string text;
  const auto once = [&] {
    wren::mcp::run(request, [&text](JsonValue answer) { text = answer.dump(true); });
  };
  for (int i = 0; i < 3; ++i) once();  // warms the heap, as the other side's setup does
  for (auto _ : state) {
    once();
    benchmark::DoNotOptimize(text.data());
  }
  wren::mcp::mcp_testing::set_handler("set_markdown", {});
  if (text.find(R"("ok":true)") == std::string::npos)
    state.SkipWithError("the command did not succeed");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(request.size()));
}
BENCHMARK(BM_RunSetMarkdown)->Unit(benchmark::kMillisecond);

void BM_ParseAndWriteSetMarkdown(benchmark::State& state) {
  const std::string request = set_markdown_request();
  JsonValue parsed;
  JsonValue::parse(request, &parsed);
  JsonValue answer = wren::mcp::json_object();
  wren::mcp::put(answer, "zguid", parsed.find("zguid")->text);
  wren::mcp::put(answer, "markdown", parsed.find("markdown")->text);
  wren::mcp::put(answer, "changed", true);
  wren::mcp::put(answer, "ok", true);
  std::string text;
  for (auto _ : state) {
    JsonValue value;
    JsonValue::parse(request, &value);
    benchmark::DoNotOptimize(value.members.data());
    text = answer.dump(true);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(request.size()));
}
BENCHMARK(BM_ParseAndWriteSetMarkdown)->Unit(benchmark::kMillisecond);

// Runs `fn` from an idle source on the default context: the next turn of the loop.
void on_next_turn(std::function<void()> fn) {
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(idle, g_main_context_default());
  g_source_unref(idle);
}

void report_per_command(benchmark::State& state, std::chrono::steady_clock::time_point started) {
  const std::chrono::duration<double, std::milli> spent =
      std::chrono::steady_clock::now() - started;
  state.counters["ms_per_command"] =
      spent.count() / (kQueued * static_cast<double>(state.iterations()));
}

void BM_QueuedCommands(benchmark::State& state) {
  wren::bench::open_notes();
  wren::mcp::mcp_testing::set_handler("search", [](const wren::mcp::Args&, wren::mcp::Reply reply) {
    on_next_turn([reply] { reply(wren::mcp::json_object()); });
  });
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int answered = 0;
    for (int i = 0; i < kQueued; ++i)
      wren::mcp::dispatch_json(R"({"cmd":"search","query":"q"})",
                               [&answered](std::string) { ++answered; });
    while (answered < kQueued) g_main_context_iteration(nullptr, TRUE);
  }
  wren::mcp::mcp_testing::set_handler("search", {});
  report_per_command(state, started);
}
BENCHMARK(BM_QueuedCommands)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: a 10 ms timeout per command, then one idle turn for its answer.
void BM_TimeoutIdleChain(benchmark::State& state) {
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int left = kQueued;
    std::function<void()> next;
    next = [&] {
      GSource* timer = g_timeout_source_new(10);
      g_source_set_callback(
          timer,
          [](gpointer data) -> gboolean {
            auto* step = static_cast<std::function<void()>*>(data);
            on_next_turn(*step);
            return G_SOURCE_REMOVE;
          },
          new std::function<void()>([&] {
            if (--left > 0) next();
          }),
          [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
      g_source_attach(timer, g_main_context_default());
      g_source_unref(timer);
    };
    next();
    while (left > 0) g_main_context_iteration(nullptr, TRUE);
  }
  report_per_command(state, started);
}
BENCHMARK(BM_TimeoutIdleChain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("1 MB set_markdown through run / parse + sorted write", "BM_RunSetMarkdown",
            "BM_ParseAndWriteSetMarkdown", 1.25);
    r.ratio("200 queued commands / 200 timeout + idle turns", "BM_QueuedCommands/real_time",
            "BM_TimeoutIdleChain/real_time", 1.1);
  });
}
