// launch_self on a probe program: a session of its own, /dev/null on 0-2, nothing else
// inherited, default signal handling, the environment passed on.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "mcp/bridge_client.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace std::chrono_literals;

TEST(LaunchSelf, StartsADetachedProgramThatInheritsNoDescriptor) {
  wren::testing::TempFolder folder;
  const std::string report = (folder / "report").string();
  ::setenv("WREN_PROBE_REPORT", report.c_str(), 1);
  ::setenv("WREN_PROBE_MARKER", "passed on", 1);
  int held[2];
  ASSERT_EQ(::pipe(held), 0);  // no CLOEXEC: only closefrom keeps it from the child
  struct sigaction before {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);

  wren::mcp::mcp_testing::set_launch_program(WREN_SPAWN_PROBE);
  wren::mcp::launch_self();
  wren::mcp::mcp_testing::set_launch_program("");

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ::sigaction(SIGPIPE, &before, nullptr);
  ::close(held[0]);
  ::close(held[1]);
  ::unsetenv("WREN_PROBE_REPORT");
  ::unsetenv("WREN_PROBE_MARKER");
  EXPECT_EQ(wren::testing::read_bytes(report),
            std::string("argc=1\nargv0=") + WREN_SPAWN_PROBE +
                "\nsession_leader=yes\nnull_0_2=yes\nother_fds=\nsigpipe_default=yes\nmarker=passed on\n");
}

}  // namespace
