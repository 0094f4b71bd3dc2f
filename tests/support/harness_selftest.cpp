// Cases that misbehave on purpose, for the check of the test harness itself
// (harness_check.py): one hangs, one crashes, one lacks what it needs, and a shared set-up
// misses its deadline. Outside that check they skip and the set-up succeeds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

bool asked(const char* what) {
  const char* mode = std::getenv("WREN_HARNESS_SELFTEST");
  return mode != nullptr && std::string(mode) == what;
}

// Waits for a window that never comes when asked to, as a display test's set-up may.
class SlowSetUp : public ::testing::Environment {
  void SetUp() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    bool shown = !asked("setup");
    while (!shown && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(shown) << "the window was not shown within 200 ms";
  }
};
const auto* const slow_set_up = ::testing::AddGlobalTestEnvironment(new SlowSetUp);

TEST(Harness, Passes) { SUCCEED(); }

TEST(Harness, Hangs) {
  if (!asked("hang")) GTEST_SKIP() << "only for the harness check";
  for (;;) ::pause();
}

TEST(Harness, Crashes) {
  if (!asked("crash")) GTEST_SKIP() << "only for the harness check";
  std::abort();
}

TEST(Harness, LacksAFacility) { GTEST_SKIP() << "no such facility on this machine"; }

}  // namespace
