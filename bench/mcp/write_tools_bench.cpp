// The writing commands inside the application, from `dispatch_json` to the answer (the
// channel's pump included), beside ping the same way: create_note without "open",
// replace_text on a closed 2 KB note, and replace_text "all" on a 100 KB note that the main view
// shows (the editor's path). The figures the console server adds are in read_tools_bench.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "mainview/main_view.hpp"
#include "mcp/channel.hpp"
#include "support/brief.hpp"
#include "support/fake_shell.hpp"
#include "support/open_notes.hpp"
#include "support/ratio_reporter.hpp"
#include "support/survey_note.hpp"

namespace {

using wren::bench::survey_note_json;

// Calls per benchmark, and the size of the note the main window shows; a brief run makes one
// call and shows 20 KB.
const int kCalls = wren::bench::full_or_brief(40, 1),
          kSlowCalls = wren::bench::full_or_brief(20, 1);
const std::size_t kShownBytes = wren::bench::full_or_brief<std::size_t>(100 * 1024, 20 * 1024);

std::string run(const std::string& request) {
  std::optional<std::string> got;
  wren::mcp::dispatch_json(request, [&](std::string a) { got = std::move(a); });
  while (!got) g_main_context_iteration(nullptr, TRUE);
  return *got;
}

std::string zguid_of(const std::string& answer) {
  const std::string key = R"("zguid":")";
  const std::size_t at = answer.find(key);
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size();
  return answer.substr(from, answer.find('"', from) - from);
}

// The main window's view, registered as the core registers it, showing a 100 KB note.
struct MainWindow {
  MainWindow() {
    wren::bench::open_notes();
    wren::app_internal::set_shell(&shell);
    view.set_size(1440, 900, 1);
    wren::CoreHooks hooks;
    hooks.window_view = [this](int id) { return id == 1 ? &view : nullptr; };
    hooks.window_ids = [] { return std::vector<int>{1}; };
    hooks.main_window = [] { return 1; };
    hooks.active_window = [] { return 1; };
    wren::app_internal::set_core_hooks(&hooks);
    // The shared set-up skips the reconcile, which is what makes the sidebar's own labels.
    bool labelled = false;
    wren::notes::with_store([&](wren::core::NoteStore* store) {
      if (store) (void)store->ensure_system_labels();
      wren::notes::post_to_ui([&] { labelled = true; });
    });
    while (!labelled) g_main_context_iteration(nullptr, TRUE);
    view.refresh(wren::MainView::RefreshMode::reload);
    closed = zguid_of(run(R"({"cmd":"create_note","title":"Closed","markdown":")" +
                          survey_note_json(2048) + "\"}"));
  }
  wren::testing::FakeShellOps shell;
  wren::MainView view{1};
  std::string closed;
};

MainWindow& main_window() {
  static MainWindow* window = new MainWindow;  // lives for the run, as the application's does
  return *window;
}

void BM_Ping(benchmark::State& state) {
  main_window();
  for (auto _ : state) benchmark::DoNotOptimize(run(R"({"cmd":"ping"})"));
}
BENCHMARK(BM_Ping)->Iterations(kCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CreateNote(benchmark::State& state) {
  main_window();
  for (auto _ : state) {
    if (run(R"({"cmd":"create_note","title":"Bench","markdown":"A line."})").find(R"("ok":true)") ==
        std::string::npos) {
      state.SkipWithError("create_note failed");
      return;
    }
  }
}
BENCHMARK(BM_CreateNote)->Iterations(kCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

void replace_back_and_forth(benchmark::State& state, const std::string& id, const char* flags) {
  const std::string there = R"({"cmd":"replace_text","zguid":")" + id +
                            R"(","find":"kestrel","replace":"falcon")" + flags + "}";
  const std::string back = R"({"cmd":"replace_text","zguid":")" + id +
                           R"(","find":"falcon","replace":"kestrel")" + flags + "}";
  bool forth = true;
  std::string answer;
  for (auto _ : state) {
    answer = run(forth ? there : back);
    if (answer.find(R"("changed":true)") == std::string::npos) {
      state.SkipWithError(answer.substr(0, 300).c_str());
      return;
    }
    forth = !forth;
  }
}

void BM_ReplaceTextClosed2K(benchmark::State& state) {
  replace_back_and_forth(state, main_window().closed, "");
}
BENCHMARK(BM_ReplaceTextClosed2K)->Iterations(kCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 100 KB note with "kestrel" on one line in `every`, shown in the main view.
std::string shown_note(int every) {
  const std::string made =
      zguid_of(run(R"({"cmd":"create_note","title":"Open","open":true,"markdown":")" +
                   survey_note_json(kShownBytes, every) + "\"}"));
  for (int attempt = 0; attempt < 10 && !made.empty(); ++attempt)
    if (run(R"({"cmd":"open_note","zguid":")" + made + "\"}").find(R"("shown":true)") !=
        std::string::npos)
      return made;
  return {};
}

void replace_shown(benchmark::State& state, int every) {
  main_window();
  const std::string id = shown_note(every);
  if (id.empty()) {
    state.SkipWithError("the main view does not show the note");
    return;
  }
  replace_back_and_forth(state, id, R"(,"all":true)");
}

void BM_ReplaceAllOpen100K(benchmark::State& state) { replace_shown(state, 200); }
BENCHMARK(BM_ReplaceAllOpen100K)
    ->Iterations(kSlowCalls)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReplaceAllOpen100KEveryLine(benchmark::State& state) { replace_shown(state, 1); }
BENCHMARK(BM_ReplaceAllOpen100KEveryLine)
    ->Iterations(kSlowCalls)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int code =
      wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
        r.ratio("create_note / ping, in process", "BM_CreateNote/iterations:40/real_time",
                "BM_Ping/iterations:40/real_time");
        r.ratio("replace_text, closed 2 KB note / ping, in process",
                "BM_ReplaceTextClosed2K/iterations:40/real_time",
                "BM_Ping/iterations:40/real_time");
        r.ratio("replace_text all, open 100 KB note / ping, in process",
                "BM_ReplaceAllOpen100K/iterations:20/real_time", "BM_Ping/iterations:40/real_time");
        r.ratio("replace_text all, open 100 KB note, a match a line / ping, in process",
                "BM_ReplaceAllOpen100KEveryLine/iterations:20/real_time",
                "BM_Ping/iterations:40/real_time");
      });
  // The view's last saves are still queued: the store must close before exit takes apart what
  // they use.
  wren::notes::stop();
  return code;
}
