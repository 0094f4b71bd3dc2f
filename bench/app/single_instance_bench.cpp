// The single-instance hand-off, side by side with a bare GApplication on a private bus:
// - one hand-off from this process (connect, frame, answer, and the running copy's job reported
//   by a pipe) beside GApplication's open to its primary (goal: within 1.0x: one socket round
//   trip against three through the bus daemon);
// - a whole second start of `wrenfolio` (exec to the running copy's receipt) beside
//   `wrenfolio --run-script` without a file, the same exec and loading ending at once (goal:
//   within 1.2x, so nothing costly runs before the hand-off). A bare GApplication second start
//   is reported beside them (goal: within 2x; it loads GIO alone).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/brief.hpp"
#include "support/child_process.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using wren::testing::ChildProcess;

std::string temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wren-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// A running copy (the hub host), a private bus with a GApplication primary, private folders.
struct Rig {
  std::string runtime, data;
  ChildProcess host, bus, primary;
  ChildProcess::Options options;
  bool ready = false;

  Rig() {
    runtime = temp_folder();
    data = temp_folder();
    options.env = {{"XDG_RUNTIME_DIR", runtime}, {"WREN_DEV_DATA_DIR", data},
                   {"WREN_DEV_SEPARATE_INSTANCE", ""}, {"DESKTOP_STARTUP_ID", ""},
                   {"XDG_ACTIVATION_TOKEN", ""}};
    std::string line, address;
    if (!host.start({WREN_HUB_HOST}, options) || !host.read_line(line) || line != "ready") return;
    if (!bus.start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}) ||
        !bus.read_line(address)) {
      return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    options.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", address);
    ready = primary.start({WREN_GAPP_PROBE, "primary"}, options) && primary.read_line(line) &&
            line == "ready";
  }
  ~Rig() {
    for (ChildProcess* child : {&host, &primary, &bus}) {
      if (child->pid() > 0) ::kill(child->pid(), SIGTERM);
      child->wait();
    }
    std::error_code ec;
    std::filesystem::remove_all(runtime, ec);
    std::filesystem::remove_all(data, ec);
  }
};

Rig& rig() {
  static Rig value;
  return value;
}

// Reads the host's report of one hand-off up to its "end".
bool host_received(ChildProcess& host) {
  std::string line;
  while (host.read_line(line)) {
    if (line == "end") return true;
  }
  return false;
}

std::string frame(const std::string& argument) {
  std::string out;
  auto put = [&](std::uint32_t v) {
    const std::uint32_t net = htonl(v);
    out.append(reinterpret_cast<const char*>(&net), 4);
  };
  put(0x57464E31);
  put(static_cast<std::uint32_t>(argument.size() + 1));
  out += argument;
  out += '\0';
  put(0);
  return out;
}

void BM_HandOffFrame(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ready) return state.SkipWithError("the rig did not start");
  const std::string path = r.runtime + "/wrenfolio/hub.sock";
  const std::string bytes = frame(r.data + "/a.md");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  for (auto _ : state) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    char answer = 0;
    const bool ok =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()) &&
        ::recv(fd, &answer, 1, 0) == 1 && answer == 1;
    ::close(fd);
    if (!ok || !host_received(r.host)) return state.SkipWithError("the hand-off failed");
  }
}
BENCHMARK(BM_HandOffFrame)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GApplicationOpen(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ready) return state.SkipWithError("the rig did not start");
  GFile* file = g_file_new_for_path((r.data + "/a.md").c_str());
  for (auto _ : state) {
    GApplication* app = g_application_new("com.example.HandOffReference", G_APPLICATION_HANDLES_OPEN);
    const bool ok = g_application_register(app, nullptr, nullptr) && g_application_get_is_remote(app);
    if (ok) g_application_open(app, &file, 1, "");
    g_object_unref(app);
    if (!ok || !host_received(r.primary)) return state.SkipWithError("the open failed");
  }
  g_object_unref(file);
}
BENCHMARK(BM_GApplicationOpen)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Runs `argv` and times it from exec to `done` (after which the child is reaped untimed).
template <class Done>
void time_start(benchmark::State& state, const std::vector<std::string>& argv, Done done) {
  Rig& r = rig();
  if (!r.ready) return state.SkipWithError("the rig did not start");
  for (auto _ : state) {
    ChildProcess child;
    ChildProcess::Options options = r.options;
    options.cwd = r.data;
    const auto start = Clock::now();
    if (!child.start(argv, options) || !done(child)) return state.SkipWithError("no result");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    child.close_input();
    child.wait();
  }
}

void BM_SecondStart(benchmark::State& state) {
  time_start(state, {WREN_PROGRAM, "a.md"}, [](ChildProcess&) { return host_received(rig().host); });
}
BENCHMARK(BM_SecondStart)->Apply(wren::bench::single_runs<20>);

void BM_RunScriptWithoutFile(benchmark::State& state) {
  time_start(state, {WREN_PROGRAM, "--run-script"}, [](ChildProcess& child) {
    std::string out, err;
    child.communicate("", out, err);
    const int status = child.wait();
    return WIFEXITED(status) && WEXITSTATUS(status) == 2;
  });
}
BENCHMARK(BM_RunScriptWithoutFile)->Apply(wren::bench::single_runs<20>);

void BM_GApplicationSecondStart(benchmark::State& state) {
  time_start(state, {WREN_GAPP_PROBE, "second", "a.md"},
             [](ChildProcess&) { return host_received(rig().primary); });
}
BENCHMARK(BM_GApplicationSecondStart)->Apply(wren::bench::single_runs<20>);

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("hand-off frame / GApplication open", "BM_HandOffFrame/real_time",
            "BM_GApplicationOpen/real_time", 1.0);
    const std::string tail = "/iterations:1/repeats:20/manual_time";
    r.ratio("second start / --run-script without a file", "BM_SecondStart" + tail,
            "BM_RunScriptWithoutFile" + tail, 1.2);
    r.ratio("GApplication second start / --run-script without a file",
            "BM_GApplicationSecondStart" + tail, "BM_RunScriptWithoutFile" + tail);
    r.ratio("second start / GApplication second start", "BM_SecondStart" + tail,
            "BM_GApplicationSecondStart" + tail, 2.0);
  });
}
