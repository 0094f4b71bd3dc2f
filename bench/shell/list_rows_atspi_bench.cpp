// A screen reader's questions about the note list's rows over the accessibility bus, with the
// program on 10,000 notes (1,000 in a brief run) in a session bus of its own: one row's name
// (the median of 200 questions about the middle row; goal: at most 1 ms) and naming every row
// once (goal: at most 5 s). The client clears its cache before asking, so every question reaches
// the program as a reader's first question about a row does; each figure includes the bus's
// round trip, which at this size is most of it. Then, with the screen reader started after the
// program, the time from F6 into the list to the first row's speech (goal: at most 1 s) and the
// questions the program answered meanwhile, a count that does not depend on the machine.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/store/note_store.hpp"
#include "support/brief.hpp"
#include "support/child_process.hpp"
#include "support/child_status.hpp"
#include "support/note_corpus.hpp"

namespace {

using wren::testing::ChildProcess;

std::string temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wren-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// What the probes measured: one row's name in ms, every row's in s, the first row's speech in s
// and the calls before it; negative when a probe failed.
struct Figures {
  double one_row_ms = -1;
  double every_row_s = -1;
  double speech_s = -1;
  double bus_calls = -1;
};

// Starts the program on the corpus with the accessibility bridge on, in a session bus of its
// own, and runs `script` against it once: what it printed.
std::string probe_output(const char* script) {
  const wren::bench::Corpus& notes = wren::bench::corpus();
  std::string output;
  const std::string runtime = temp_folder();
  ChildProcess bus;
  std::string address;
  if (runtime.empty() ||
      !bus.start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}) ||
      !bus.read_line(address))
    return output;
  ChildProcess::Options options;
  options.env = {{"WREN_DEV_DATA_DIR", notes.data().string()},
                 {"XDG_RUNTIME_DIR", runtime},
                 {"WREN_DEV_SEPARATE_INSTANCE", "1"},
                 {"WREN_NO_SPLASH", "1"},
                 {"DBUS_SESSION_BUS_ADDRESS", address},
                 {"GSETTINGS_BACKEND", "memory"},
                 {"NO_AT_BRIDGE", "0"}};
  // The program counts the questions it answers; the probe reads the count.
  const std::string replies = runtime + "/replies";
  options.env.emplace_back("WREN_BUS_REPLIES", replies);
  ChildProcess::Options program_options = options;
  program_options.env.emplace_back("LD_PRELOAD", WREN_BUS_REPLY_COUNTER);
  ChildProcess program;
  if (program.start({WREN_PROGRAM}, program_options)) {
    ChildProcess probe;
    const std::string rows = std::to_string(wren::bench::kNotes);
    if (probe.start({"/usr/bin/python3", script, std::to_string(program.pid()), rows, "200"},
                    options)) {
      std::string e;
      probe.communicate("", output, e);
      if (probe.wait() != 0) std::fprintf(stderr, "%s%s", output.c_str(), e.c_str());
    }
    wren::bench::end_child(program);
  }
  ::kill(bus.pid(), SIGTERM);
  bus.wait();
  std::error_code ec;
  std::filesystem::remove_all(runtime, ec);
  return output;
}

Figures measure() {
  Figures out;
  {
    // The index as an earlier start left it, so the list fills at once.
    wren::core::NoteStore::Options options;
    options.data_folder = wren::bench::corpus().data();
    auto store = wren::core::NoteStore::open(std::move(options));
    if (!store.ok() || !store.value()->reconcile().ok()) return out;
  }
  std::sscanf(probe_output(WREN_ROW_NAMES_SCRIPT).c_str(), "one_row_ms %lf\nevery_row_s %lf",
              &out.one_row_ms, &out.every_row_s);
  std::sscanf(probe_output(WREN_LIST_SPEECH_SCRIPT).c_str(), "speech_s %lf\nbus_calls %lf",
              &out.speech_s, &out.bus_calls);
  return out;
}

const Figures& figures() {
  static const Figures f = measure();
  return f;
}

void BM_OneRowNameOverAtspi(benchmark::State& state) {
  for (auto _ : state) {
    const double ms = figures().one_row_ms;
    if (ms < 0) return state.SkipWithError("the probe measured nothing");
    state.SetIterationTime(ms / 1000);
  }
  state.counters["rows"] = wren::bench::kNotes;
}
BENCHMARK(BM_OneRowNameOverAtspi)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EveryRowNameOverAtspi(benchmark::State& state) {
  for (auto _ : state) {
    const double s = figures().every_row_s;
    if (s < 0) return state.SkipWithError("the probe measured nothing");
    state.SetIterationTime(s);
  }
  state.counters["rows"] = wren::bench::kNotes;
}
BENCHMARK(BM_EveryRowNameOverAtspi)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FirstRowSpokenAfterTheKey(benchmark::State& state) {
  for (auto _ : state) {
    const Figures& f = figures();
    if (f.speech_s < 0) return state.SkipWithError("the screen reader spoke no row");
    state.SetIterationTime(f.speech_s);
    state.counters["bus_calls"] = f.bus_calls;
  }
  state.counters["rows"] = wren::bench::kNotes;
}
BENCHMARK(BM_FirstRowSpokenAfterTheKey)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
