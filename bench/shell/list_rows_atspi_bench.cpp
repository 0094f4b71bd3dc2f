// A screen reader's questions about the note list's rows over the accessibility bus, with the
// program on 10,000 notes (1,000 in a brief run) in a session bus of its own: one row's name
// (the median of 200 questions about the middle row; goal: at most 1 ms), naming every row once
// (goal: at most 5 s), naming every row as a tree walker does, asking the list for each row
// first, and naming every row as a reader does that looks the list up again, by its id among its
// parent's children, before each row. The client clears its cache before asking, so every
// question reaches the program as a reader's first question about a row does; each figure
// includes the bus's round trip, which at this size is most of it. The reference is a plain
// GtkListBox of the same rows, asked the same questions the same way; each figure's counter
// x_plain_list is its ratio to the reference's.
// Then, with the screen reader started after the program, the time from F6 into the list to the
// first row's speech (goal: at most 1 s) and the questions the program answered meanwhile, a
// count that does not depend on the machine.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// What the row probe measured: one row's name in ms, every row's and the walk in s; negative
// when it failed.
struct RowFigures {
  double one_row_ms = -1;
  double every_row_s = -1;
  double walk_s = -1;
  double relookup_s = -1;
};

// The program's figures, the reference's, and the first row's speech in s with the calls before
// it.
struct Figures {
  RowFigures program, reference;
  double speech_s = -1;
  double bus_calls = -1;
};

RowFigures row_figures(const std::string& output) {
  RowFigures f;
  std::sscanf(output.c_str(), "one_row_ms %lf\nevery_row_s %lf\nwalk_s %lf\nrelookup_s %lf",
              &f.one_row_ms, &f.every_row_s, &f.walk_s, &f.relookup_s);
  return f;
}

// Starts `command` (the program on the corpus, or the reference) with the accessibility bridge
// on, in a session bus of its own, and runs `script` against it once with `arguments` after the
// process id: what it printed.
std::string probe_output(const std::vector<std::string>& command, const char* script,
                         std::vector<std::string> arguments) {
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
  if (program.start(command, program_options)) {
    ChildProcess probe;
    arguments.insert(arguments.begin(),
                     {"/usr/bin/python3", script, std::to_string(program.pid())});
    if (probe.start(arguments, options)) {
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
  const std::string rows = std::to_string(wren::bench::kNotes);
  out.program = row_figures(probe_output({WREN_PROGRAM}, WREN_ROW_NAMES_SCRIPT, {rows, "200"}));
  // The reference's rows say what the program's say: a title and a date.
  const std::string names =
      (std::filesystem::temp_directory_path() / "wren-bench-rows.txt").string();
  {
    std::ofstream file(names, std::ios::binary);
    for (const wren::core::NotePackage& note : wren::bench::corpus().packages)
      file << note.meta.title << ", 14/09/2020\n";
  }
  out.reference = row_figures(probe_output({WREN_LIST_REFERENCE, names}, WREN_ROW_NAMES_SCRIPT,
                                           {rows, "200", "reference.list"}));
  std::filesystem::remove(names);
  std::sscanf(probe_output({WREN_PROGRAM}, WREN_LIST_SPEECH_SCRIPT, {rows}).c_str(),
              "speech_s %lf\nbus_calls %lf", &out.speech_s, &out.bus_calls);
  return out;
}

const Figures& figures() {
  static const Figures f = measure();
  return f;
}

// Reports one row figure, in seconds, beside the reference's.
void report(benchmark::State& state, double RowFigures::*figure, double scale) {
  for (auto _ : state) {
    const Figures& f = figures();
    const double ours = f.program.*figure, theirs = f.reference.*figure;
    if (ours < 0) return state.SkipWithError("the probe measured nothing");
    state.SetIterationTime(ours * scale);
    if (theirs > 0) {
      state.counters["plain_list_ms"] = theirs * scale * 1000;
      state.counters["x_plain_list"] = ours / theirs;
    } else {
      std::fprintf(stderr, "the plain list measured nothing\n");
    }
  }
  state.counters["rows"] = wren::bench::kNotes;
}

void BM_OneRowNameOverAtspi(benchmark::State& state) {
  report(state, &RowFigures::one_row_ms, 1e-3);
}
BENCHMARK(BM_OneRowNameOverAtspi)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EveryRowNameOverAtspi(benchmark::State& state) {
  report(state, &RowFigures::every_row_s, 1);
}
BENCHMARK(BM_EveryRowNameOverAtspi)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EveryRowNameByATreeWalk(benchmark::State& state) {
  report(state, &RowFigures::walk_s, 1);
}
BENCHMARK(BM_EveryRowNameByATreeWalk)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EveryRowNameLookingTheListUpAgain(benchmark::State& state) {
  report(state, &RowFigures::relookup_s, 1);
}
BENCHMARK(BM_EveryRowNameLookingTheListUpAgain)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
