// The reading tools through `wrenfolio --mcp-stdio` on pipes, against the application running
// on the store benchmarks' 10,000 notes (1,000 in a brief run) under a virtual display of its
// own, each beside what it cannot avoid:
// - zt_get_note of a 2 KB note beside zt_ping through the same pipes and application (goal:
//   within 1.25x);
// - zt_list_notes (limit 50, sorted by title) beside zt_ping plus `NoteStore::list` of the same
//   query in this process, on a copy of the notes (goal: within 1.25x).
// Then the tools that write, after the readers, each beside zt_ping and each timed on an idle
// application (the list reload a saved change sets off is awaited outside the timing):
// - zt_create_note without "open", and zt_replace_text on a closed 2 KB note (goal: within 2x;
//   each saves two files atomically plus the index row);
// - zt_replace_text "all" on a 100 KB note the main window shows, the editor's path, whose save
//   runs after the answer (goal: within 1.3x with matches spread over the note; reported also
//   with a match on every line, where the editor lays every paragraph out again).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/store/note_store.hpp"
#include "support/brief.hpp"
#include "support/child_process.hpp"
#include "support/note_corpus.hpp"
#include "support/ratio_reporter.hpp"
#include "support/survey_note.hpp"

namespace {

namespace fs = std::filesystem;
using wren::bench::survey_note_json;
using wren::testing::ChildProcess;

// Calls per benchmark, and the size of the note the main window shows; a brief run makes one
// call and shows 20 KB.
const int kCalls = wren::bench::full_or_brief(40, 1),
          kSlowCalls = wren::bench::full_or_brief(20, 1);
const std::size_t kShownBytes = wren::bench::full_or_brief<std::size_t>(100 * 1024, 20 * 1024);

std::string tool_call(const std::string& name, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + name +
         R"(","arguments":)" + arguments + "}}\n";
}

struct App {
  ChildProcess display, app, server;
  fs::path copy;
  std::unique_ptr<wren::core::NoteStore> store;
  std::string note_id;
  bool ready = false;

  App() {
    const wren::bench::Corpus& corpus = wren::bench::corpus();
    note_id = corpus.packages[7].meta.id;
    // The application locks its data folder's index: the in-process reference reads a copy.
    copy = corpus.root / "copy";
    std::error_code ec;
    fs::copy(corpus.data(), copy, fs::copy_options::recursive, ec);
    wren::core::NoteStore::Options options;
    options.data_folder = copy;
    auto opened = wren::core::NoteStore::open(std::move(options));
    if (!opened.ok() || !opened.value()->reconcile().ok()) return;
    store = std::move(opened).value();

    std::string number;
    if (!display.start(
            {"/bin/sh", "-c",
             "exec Xvfb -displayfd 1 -screen 0 1920x1200x24 -nolisten tcp 2>/dev/null"}) ||
        !display.read_line(number))
      return;
    // The writing tools need external control.
    if (!fs::exists(corpus.data() / "settings.json"))
      std::ofstream(corpus.data() / "settings.json") << R"({"WrenfolioAllowExternalControl":true})";
    ChildProcess::Options env;
    env.env = {{"DISPLAY", ":" + number},
               {"WREN_DEV_DATA_DIR", corpus.data().string()},
               {"HOME", corpus.root.string()},
               {"NO_AT_BRIDGE", "1"}};
    if (!app.start({"/bin/sh", "-c", "exec \"$0\" >/dev/null 2>&1", WREN_PROGRAM}, env)) return;
    // The application's presence record, then its notes open.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    const fs::path mailbox = corpus.data() / "MCPBridge";
    auto present = [&] {
      std::error_code e;
      for (const auto& entry : fs::directory_iterator(mailbox, e))
        if (entry.path().extension() == ".alive") return true;
      return false;
    };
    while (!present()) {
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string line;
    if (!server.start({WREN_PROGRAM, "--mcp-stdio"}, env) ||
        !server.write(R"({"id":0,"method":"ping"})"
                      "\n") ||
        !server.read_line(line))
      return;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!server.write(tool_call("zt_ping", "{}")) || !server.read_line(line)) return;
      if (line.find(R"(\"data_loaded\":true)") != std::string::npos) {
        ready = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~App() {
    server.close_input();
    server.wait();
    if (app.pid() > 0) ::kill(app.pid(), SIGTERM);
    app.wait();
    if (display.pid() > 0) ::kill(display.pid(), SIGTERM);
    display.wait();
  }
};

App& application() {
  static App app;
  return app;
}

// Runs `request` once per iteration; fails the benchmark unless every answer says "ok".
void call_tool(benchmark::State& state, const std::string& request,
               const std::function<void()>& also = nullptr) {
  App& a = application();
  if (!a.ready) {
    state.SkipWithError("the application did not start");
    return;
  }
  std::string reply;
  for (auto _ : state) {
    if (!a.server.write(request) || !a.server.read_line(reply) ||
        reply.find(R"(\"ok\":true)") == std::string::npos) {
      state.SkipWithError(("the call failed: " + reply.substr(0, 300)).c_str());
      return;
    }
    if (also) also();
  }
}

void BM_ZtPing(benchmark::State& state) { call_tool(state, tool_call("zt_ping", "{}")); }
BENCHMARK(BM_ZtPing)->Iterations(kCalls)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ZtGetNote(benchmark::State& state) {
  call_tool(state, tool_call("zt_get_note", R"({"zguid":")" + application().note_id + "\"}"));
}
BENCHMARK(BM_ZtGetNote)->Iterations(kCalls)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ZtListNotes(benchmark::State& state) {
  call_tool(state, tool_call("zt_list_notes", R"({"limit":50,"sort":"title"})"));
}
BENCHMARK(BM_ZtListNotes)->Iterations(kSlowCalls)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ZtPingPlusList(benchmark::State& state) {
  call_tool(state, tool_call("zt_ping", "{}"), [] {
    wren::core::NoteListQuery query;
    auto rows = application().store->list(query);
    benchmark::DoNotOptimize(rows);
  });
}
BENCHMARK(BM_ZtPingPlusList)->Iterations(kSlowCalls)->UseRealTime()->Unit(benchmark::kMillisecond);

// One call, outside the timing; the answer line.
std::string ask(const std::string& name, const std::string& arguments) {
  std::string reply;
  App& a = application();
  if (!a.ready || !a.server.write(tool_call(name, arguments)) || !a.server.read_line(reply))
    return {};
  return reply;
}

// The note id in an answer line (its text is JSON inside a JSON string).
std::string zguid_of(const std::string& reply) {
  const std::string key = R"(\"zguid\":\")";
  const std::size_t at = reply.find(key);
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size();
  return reply.substr(from, reply.find('\\', from) - from);
}

// Outside the timing: waits until the application has done what the last write set off (each
// saved change reloads the note list of 10,000 notes on the store's worker), so that every call
// is measured as one call to an idle application, like ping. A store read queues behind it.
void await_idle(benchmark::State& state) {
  state.PauseTiming();
  ask("zt_get_note", R"({"zguid":")" + application().note_id + "\"}");
  state.ResumeTiming();
}

// Alternates the two words, so that every call changes the note.
void replace_back_and_forth(benchmark::State& state, const std::string& id, bool all) {
  if (id.empty()) {
    state.SkipWithError("the note was not made");
    return;
  }
  const std::string flags = all ? R"(,"all":true)" : "";
  const std::string there =
      tool_call("zt_replace_text",
                R"({"zguid":")" + id + R"(","find":"kestrel","replace":"falcon")" + flags + "}");
  const std::string back =
      tool_call("zt_replace_text",
                R"({"zguid":")" + id + R"(","find":"falcon","replace":"kestrel")" + flags + "}");
  App& a = application();
  std::string reply;
  bool forth = true;
  for (auto _ : state) {
    if (!a.server.write(forth ? there : back) || !a.server.read_line(reply) ||
        reply.find(R"(\"changed\":true)") == std::string::npos) {
      state.SkipWithError(("the call failed: " + reply.substr(0, 300)).c_str());
      return;
    }
    forth = !forth;
    await_idle(state);
  }
}

void BM_ZtCreateNote(benchmark::State& state) {
  call_tool(state,
            tool_call("zt_create_note", R"({"title":"Bench note","markdown":"A line of text."})"),
            [&state] { await_idle(state); });
}
BENCHMARK(BM_ZtCreateNote)->Iterations(kCalls)->UseRealTime()->Unit(benchmark::kMillisecond);

// What create_note cannot avoid: the round trip of ping and one save of a new note into an
// index of 10,000 notes (here in this process, on the copy).
void BM_ZtPingPlusSave(benchmark::State& state) {
  call_tool(state, tool_call("zt_ping", "{}"), [] {
    wren::core::NotePackage package;
    package.meta.id = wren::core::new_note_id();
    package.meta.created = package.meta.modified = package.meta.date = 1'700'000'000'000;
    package.markdown = "# Bench note\n\nA line of text.";
    auto saved = application().store->save(std::move(package), 0);
    benchmark::DoNotOptimize(saved);
  });
}
BENCHMARK(BM_ZtPingPlusSave)->Iterations(kCalls)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ZtReplaceTextClosed2K(benchmark::State& state) {
  static const std::string id = zguid_of(
      ask("zt_create_note", R"({"title":"Closed","markdown":")" + survey_note_json(2048) + "\"}"));
  replace_back_and_forth(state, id, false);
}
BENCHMARK(BM_ZtReplaceTextClosed2K)
    ->Iterations(kCalls)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A 100 KB note with "kestrel" on one line in `every`, shown in the main window.
std::string shown_note(int every) {
  const std::string made =
      zguid_of(ask("zt_create_note", R"({"title":"Open","open":true,"markdown":")" +
                                         survey_note_json(kShownBytes, every) + "\"}"));
  // On 10,000 notes the list may take longer than the tool's wait: ask until it is shown.
  for (int attempt = 0; attempt < 10 && !made.empty(); ++attempt)
    if (ask("zt_open_note", R"({"zguid":")" + made + "\"}").find(R"(\"shown\":true)") !=
        std::string::npos)
      return made;
  return {};
}

// Seven matches spread over the note.
void BM_ZtReplaceAllOpen100K(benchmark::State& state) {
  replace_back_and_forth(state, shown_note(200), true);
}
BENCHMARK(BM_ZtReplaceAllOpen100K)
    ->Iterations(kSlowCalls)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A match on every line: the editor lays out every paragraph again.
void BM_ZtReplaceAllOpen100KEveryLine(benchmark::State& state) {
  replace_back_and_forth(state, shown_note(1), true);
}
BENCHMARK(BM_ZtReplaceAllOpen100KEveryLine)
    ->Iterations(kSlowCalls)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("zt_get_note / zt_ping", "BM_ZtGetNote/iterations:40/real_time",
            "BM_ZtPing/iterations:40/real_time", 1.25);
    r.ratio("zt_list_notes / (zt_ping + NoteStore::list)", "BM_ZtListNotes/iterations:20/real_time",
            "BM_ZtPingPlusList/iterations:20/real_time", 1.25);
    r.ratio("zt_create_note / zt_ping", "BM_ZtCreateNote/iterations:40/real_time",
            "BM_ZtPing/iterations:40/real_time", 2.0);
    r.ratio("zt_create_note / (zt_ping + NoteStore::save)",
            "BM_ZtCreateNote/iterations:40/real_time", "BM_ZtPingPlusSave/iterations:40/real_time");
    r.ratio("zt_replace_text, closed 2 KB note / zt_ping",
            "BM_ZtReplaceTextClosed2K/iterations:40/real_time", "BM_ZtPing/iterations:40/real_time",
            2.0);
    r.ratio("zt_replace_text all, open 100 KB note / zt_ping",
            "BM_ZtReplaceAllOpen100K/iterations:20/real_time", "BM_ZtPing/iterations:40/real_time",
            1.3);
    r.ratio("zt_replace_text all, open 100 KB note, a match a line / zt_ping",
            "BM_ZtReplaceAllOpen100KEveryLine/iterations:20/real_time",
            "BM_ZtPing/iterations:40/real_time");
  });
}
