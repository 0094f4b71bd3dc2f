// What the benchmarks that start the program read of it from outside, and how they end it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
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

// The processes below this one, each with its name (the first 15 bytes of it).
inline std::map<int, std::string> descendants() {
  std::map<int, int> parent;
  std::map<int, std::string> name;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string line;
      std::getline(stat, line);
      const auto open = line.find('('), close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      name[pid] = line.substr(open + 1, close - open - 1);
      int ppid = 0;
      std::sscanf(line.c_str() + close + 2, "%*c %d", &ppid);
      parent[pid] = ppid;
    }
    closedir(d);
  }
  std::map<int, std::string> below;
  for (const auto& [pid, n] : name)
    for (int p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == getpid()) {
        below[pid] = n;
        break;
      }
  return below;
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

// Whether a window of `pid` is on screen within `limit`. Some programs cannot say when they have
// drawn, so all are seen the same way: xdotool's search of the X server, which ends at the first.
inline bool window_shown(pid_t pid, std::chrono::seconds limit) {
  wren::testing::ChildProcess search;
  std::string id;
  return search.start({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--pid",
                       std::to_string(pid)}) &&
         search.read_line(id, limit);
}

}  // namespace wren::bench
