// The stand-in application (tests/mcp/host_fixture.cpp) as a child process on a data folder
// of the test's own; ready once its presence record exists, ended with SIGTERM.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/child_process.hpp"

namespace wren::testing {

class HostProcess {
 public:
  explicit HostProcess(const std::filesystem::path& data_folder) {
    ChildProcess::Options options;
    options.env = {{"WREN_DEV_DATA_DIR", data_folder.string()}};
    if (!child_.start({WREN_HOST_FIXTURE}, options)) {
      ADD_FAILURE() << "cannot start " << WREN_HOST_FIXTURE;
      return;
    }
    std::string line;
    ready_ = child_.read_line(line) && line.rfind("ready ", 0) == 0;
    EXPECT_TRUE(ready_) << "the host fixture did not come up: " << line;
  }

  bool ready() const { return ready_; }
  pid_t pid() const { return child_.pid(); }

  // SIGTERM; the raw wait status.
  int stop() {
    if (child_.pid() > 0) ::kill(child_.pid(), SIGTERM);
    return child_.wait();
  }
  // SIGTERM; false when the host has not ended within `limit`, else its raw wait status.
  bool stop_within(std::chrono::milliseconds limit, int& status) {
    if (child_.pid() > 0) ::kill(child_.pid(), SIGTERM);
    return child_.wait_for(limit, status);
  }

 private:
  ChildProcess child_;
  bool ready_ = false;
};

}  // namespace wren::testing
