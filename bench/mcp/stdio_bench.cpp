// The console tool server end to end, beside references run in the same process:
// - a tool call through `wrenfolio --mcp-stdio`, the mailbox and the stand-in application, beside
//   the same command dispatched in this process on a GLib loop (goal: within 2x; the slowest
//   call is reported too: a host that misses a change waits for its 3 s wake-up);
// - "ping" through `wrenfolio --mcp-stdio`, beside `cat` echoing the same line through the same
//   kind of pipes (goal: within 1.5x);
// - a whole `wrenfolio --mcp-stdio` on empty input beside /bin/true (goal: within 10x).
#include <benchmark/benchmark.h>
#include <glib.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mcp/channel.hpp"
#include "support/brief.hpp"
#include "support/child_process.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using wren::testing::ChildProcess;

// The stand-in application and a console server talking to it, on a private data folder,
// started on first use and ended at exit.
struct Rig {
  std::string folder;
  ChildProcess host;
  ChildProcess server;
  ChildProcess cat;
  bool ready = false;

  Rig() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wren-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder = pattern;
    ChildProcess::Options options;
    options.env = {{"WREN_DEV_DATA_DIR", folder}};
    std::string line;
    // The server's own start is not part of a call: one ping first.
    ready = host.start({WREN_HOST_FIXTURE}, options) && host.read_line(line) &&
            line.rfind("ready ", 0) == 0 && server.start({WREN_PROGRAM, "--mcp-stdio"}, options) &&
            server.write(R"({"id":0,"method":"ping"})" "\n") && server.read_line(line) && cat.start({"/bin/cat"});
  }
  ~Rig() {
    if (host.pid() > 0) ::kill(host.pid(), SIGTERM);
    host.wait();
    server.close_input();
    server.wait();
    cat.close_input();
    cat.wait();
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

Rig& rig() {
  static Rig value;
  return value;
}

// One request line out, one reply line back; false when the child did not answer.
bool exchange(ChildProcess& child, const std::string& line, std::string& reply) {
  return child.write(line) && child.read_line(reply);
}

void BM_ToolCallThroughMailbox(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ready) {
    state.SkipWithError("the stand-in application or the server did not start");
    return;
  }
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zt_commands","arguments":{}}})" "\n";
  std::string reply;
  double slowest_ms = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!exchange(r.server, call, reply) || reply.find("\"isError\":false") == std::string::npos) {
      state.SkipWithError("the tool call failed");
      return;
    }
    slowest_ms = std::max(slowest_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["slowest_ms"] = slowest_ms;
}
BENCHMARK(BM_ToolCallThroughMailbox)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DispatchInProcess(benchmark::State& state) {
  for (auto _ : state) {
    bool answered = false;
    wren::mcp::dispatch_json(R"({"cmd":"commands"})", [&answered](std::string) { answered = true; });
    while (!answered) g_main_context_iteration(nullptr, TRUE);
  }
}
BENCHMARK(BM_DispatchInProcess)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

const std::string kPing = R"({"jsonrpc":"2.0","id":7,"method":"ping"})" "\n";

void BM_PingThroughStdio(benchmark::State& state) {
  Rig& r = rig();
  std::string reply;
  for (auto _ : state) {
    if (!r.ready || !exchange(r.server, kPing, reply)) {
      state.SkipWithError("no reply");
      return;
    }
  }
}
BENCHMARK(BM_PingThroughStdio)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CatEcho(benchmark::State& state) {
  Rig& r = rig();
  std::string reply;
  for (auto _ : state) {
    if (!r.ready || !exchange(r.cat, kPing, reply)) {
      state.SkipWithError("no echo");
      return;
    }
  }
}
BENCHMARK(BM_CatEcho)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A whole `wrenfolio --mcp-stdio` on empty input, start to exit, as an assistant starts one per
// session, beside /bin/true started the same way (goal: within 10x).
void time_start_to_exit(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    ChildProcess child;
    ChildProcess::Options options;
    options.env = {{"WREN_DEV_DATA_DIR", rig().folder}};
    const auto start = Clock::now();
    if (!child.start(argv, options)) return state.SkipWithError("did not start");
    std::string out, err;
    child.communicate("", out, err);
    child.wait();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

void BM_McpStdioEmptyInput(benchmark::State& state) {
  time_start_to_exit(state, {WREN_PROGRAM, "--mcp-stdio"});
}
BENCHMARK(BM_McpStdioEmptyInput)->Apply(wren::bench::single_runs<10>);

void BM_BinTrue(benchmark::State& state) { time_start_to_exit(state, {"/bin/true"}); }
BENCHMARK(BM_BinTrue)->Apply(wren::bench::single_runs<10>);

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("tool call via mailbox / dispatch in process", "BM_ToolCallThroughMailbox/iterations:50/real_time",
            "BM_DispatchInProcess/iterations:50/real_time", 2.0);
    r.ratio("ping via --mcp-stdio / cat echo", "BM_PingThroughStdio/real_time", "BM_CatEcho/real_time", 1.5);
    const std::string tail = "/iterations:1/repeats:10/manual_time";
    r.ratio("--mcp-stdio start and exit / /bin/true", "BM_McpStdioEmptyInput" + tail,
            "BM_BinTrue" + tail, 10.0);
  });
}
