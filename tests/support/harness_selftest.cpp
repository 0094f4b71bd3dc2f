// Cases that misbehave on purpose, for the check of the test harness itself
// (harness_check.py): one hangs, one crashes. Outside that check they skip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

bool asked(const char* what) {
  const char* mode = std::getenv("WREN_HARNESS_SELFTEST");
  return mode != nullptr && std::string(mode) == what;
}

TEST(Harness, Passes) { SUCCEED(); }

TEST(Harness, Hangs) {
  if (!asked("hang")) GTEST_SKIP() << "only for the harness check";
  for (;;) ::pause();
}

TEST(Harness, Crashes) {
  if (!asked("crash")) GTEST_SKIP() << "only for the harness check";
  std::abort();
}

}  // namespace
