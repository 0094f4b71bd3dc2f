// The web engine's processes under this test, as `ps` finds them, and their end as the kernel's
// out-of-memory killer ends them.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace wren::testing {

// The web processes this test started, as `ps` would find them: descendants named
// WebKitWebProcess.
inline std::vector<pid_t> web_process_ids() {
  namespace fs = std::filesystem;
  std::map<pid_t, std::pair<pid_t, std::string>> all;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (state == "Z") continue;
    all[std::stoi(name)] = {parent, line.substr(open + 1, close - open - 1)};
  }
  std::vector<pid_t> found;
  for (const auto& [pid, entry] : all) {
    if (entry.second.rfind("WebKitWebProces", 0) != 0) continue;
    for (pid_t up = entry.first; up > 1;) {
      if (up == ::getpid()) {
        found.push_back(pid);
        break;
      }
      auto it = all.find(up);
      up = it == all.end() ? 0 : it->second.first;
    }
  }
  return found;
}

// Kills every web process of this test, as the kernel's OOM killer would: the pids killed.
inline std::vector<pid_t> kill_web_processes() {
  std::vector<pid_t> pids = web_process_ids();
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  return pids;
}

}  // namespace wren::testing
