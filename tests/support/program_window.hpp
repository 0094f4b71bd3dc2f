// Finding the built program's window on a test display, as a person would see it: the visible
// top-level window of that name. A wait that runs out says what it saw instead (the program's
// end and its last words, the windows that were showing, the program's log), so a failing
// case names its cause rather than only its deadline.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace wren::testing {

// Runs a command line tool to its end: its standard output without the last line feeds.
inline std::string run_tool(const std::vector<std::string>& argv) {
  ChildProcess tool;
  std::string out, err;
  if (!tool.start(argv)) return out;
  tool.communicate("", out, err, std::chrono::seconds(60));
  tool.wait();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// How a display test starts the program: its own data and runtime folders, an instance of its
// own (no other start hands over to it), no splash, no accessibility bus.
inline ChildProcess::Options program_options(const std::filesystem::path& data,
                                             const std::filesystem::path& runtime) {
  ChildProcess::Options options;
  options.env = {{"WREN_DEV_DATA_DIR", data.string()},
                 {"XDG_RUNTIME_DIR", runtime.string()},
                 {"WREN_DEV_SEPARATE_INSTANCE", ""},
                 {"WREN_NO_SPLASH", "1"},
                 {"NO_AT_BRIDGE", "1"}};
  return options;
}

struct WindowSearch {
  std::string id;   // the window's X id in decimal; empty when none came
  std::string why;  // when none came: what was seen instead
};

// The visible window named exactly `name`, owned by `program` when given, waited for until
// `limit`. The program's standard error is read meanwhile; `data` (its data folder, when known)
// gives the tail of its log to a failure.
inline WindowSearch find_window(const std::string& name, ChildProcess* program = nullptr,
                                std::chrono::milliseconds limit = std::chrono::seconds(60),
                                const std::filesystem::path& data = {}) {
  std::vector<std::string> search{"/usr/bin/xdotool", "search", "--onlyvisible"};
  // --all: both conditions; xdotool's default takes either.
  if (program) search.insert(search.end(), {"--all", "--pid", std::to_string(program->pid())});
  search.insert(search.end(), {"--name", "^" + name + "$"});
  const auto deadline = std::chrono::steady_clock::now() + limit;
  WindowSearch found;
  for (;;) {
    const std::string ids = run_tool(search);
    if (!ids.empty()) {
      found.id = ids.substr(0, ids.find('\n'));
      return found;
    }
    int status = 0;
    if (program && program->wait_for(std::chrono::milliseconds(0), status)) {
      found.why = "the program ended before its window \"" + name + "\" showed, " +
                  (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                     : "signal " + std::to_string(WTERMSIG(status)));
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      found.why = "no visible window \"" + name + "\" within " +
                  std::to_string(limit.count()) + " ms; showing: [" +
                  run_tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", ".",
                            "getwindowname", "%@"}) +
                  "]";
      break;
    }
    if (program)
      program->read_error(std::chrono::milliseconds(100));
    else
      ::poll(nullptr, 0, 100);
  }
  if (program) {
    program->read_error(std::chrono::milliseconds(0));
    found.why += "\nits standard error:\n" + program->error_so_far();
  }
  std::ifstream log(data / "logs" / "wrenfolio.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  if (!data.empty())
    found.why += "\nits log's end:\n" + text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
  return found;
}

}  // namespace wren::testing
