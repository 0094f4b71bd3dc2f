// What the benchmarks that start the program read of it from outside, and how they end it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support/child_process.hpp"

namespace wren::bench {

// A field of the process's status in kB ("VmRSS:", "VmHWM:"), or -1.
inline long status_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  return -1;
}

// Asks `child` to end, as a session's end would, and kills it when it has not within 10 s.
inline void end_child(wren::testing::ChildProcess& child) {
  ::kill(child.pid(), SIGTERM);
  int status = 0;
  if (!child.wait_for(std::chrono::seconds(10), status)) {
    ::kill(child.pid(), SIGKILL);
    child.wait();
  }
}

}  // namespace wren::bench
