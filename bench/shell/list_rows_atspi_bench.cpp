// A screen reader's questions about the note list's rows over the accessibility bus, with the
// program on 10,000 notes (1,000 in a brief run) in a session bus of its own: one row's name
// (the median of 200 questions about the middle row; goal: at most 1 ms) and naming every row
// once (goal: at most 5 s). The client clears its cache before asking, so every question reaches
// the program as a reader's first question about a row does; each figure includes the bus's
// round trip, which at this size is most of it.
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

// What the probe measured: one row's name in ms, every row's in s; negative when it failed.
struct Figures {
  double one_row_ms = -1;
  double every_row_s = -1;
};

// Starts the program on the corpus with the accessibility bridge on, in a session bus of its
// own, and runs the probe against it once.
Figures measure() {
  Figures out;
  const wren::bench::Corpus& notes = wren::bench::corpus();
  {
    // The index as an earlier start left it, so the list fills at once.
    wren::core::NoteStore::Options options;
    options.data_folder = notes.data();
    auto store = wren::core::NoteStore::open(std::move(options));
    if (!store.ok() || !store.value()->reconcile().ok()) return out;
  }
  const std::string runtime = temp_folder();
  ChildProcess bus;
  std::string address;
  if (runtime.empty() ||
      !bus.start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}) ||
      !bus.read_line(address))
    return out;
  ChildProcess::Options options;
  options.env = {{"WREN_DEV_DATA_DIR", notes.data().string()},
                 {"XDG_RUNTIME_DIR", runtime},
                 {"WREN_DEV_SEPARATE_INSTANCE", "1"},
                 {"WREN_NO_SPLASH", "1"},
                 {"DBUS_SESSION_BUS_ADDRESS", address},
                 {"GSETTINGS_BACKEND", "memory"},
                 {"NO_AT_BRIDGE", "0"}};
  ChildProcess program;
  if (program.start({WREN_PROGRAM}, options)) {
    ChildProcess probe;
    const std::string rows = std::to_string(wren::bench::kNotes);
    if (probe.start({"/usr/bin/python3", WREN_ROW_NAMES_SCRIPT, std::to_string(program.pid()),
                     rows, "200"},
                    options)) {
      std::string o, e;
      probe.communicate("", o, e);
      probe.wait();
      std::sscanf(o.c_str(), "one_row_ms %lf\nevery_row_s %lf", &out.one_row_ms,
                  &out.every_row_s);
      if (out.every_row_s < 0) std::fprintf(stderr, "%s%s", o.c_str(), e.c_str());
    }
    wren::bench::end_child(program);
  }
  ::kill(bus.pid(), SIGTERM);
  bus.wait();
  std::error_code ec;
  std::filesystem::remove_all(runtime, ec);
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

}  // namespace

BENCHMARK_MAIN();
