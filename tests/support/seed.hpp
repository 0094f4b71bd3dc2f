// The seed of a test that draws its cases at random: a fixed one, so that a run and its rerun
// draw the same, unless WREN_TEST_SEED gives another (a number, or "random" for a fresh one in
// a soak run). Printed and recorded in the report, so that a failure can be drawn again.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace wren::testing {

inline unsigned test_seed(unsigned fixed) {
  unsigned seed = fixed;
  if (const char* given = std::getenv("WREN_TEST_SEED"); given != nullptr && *given != '\0') {
    seed = std::string(given) == "random" ? static_cast<unsigned>(std::random_device{}())
                                          : static_cast<unsigned>(std::strtoul(given, nullptr, 10));
  }
  std::printf("WREN_TEST_SEED=%u\n", seed);
  std::fflush(stdout);
  ::testing::Test::RecordProperty("WREN_TEST_SEED", std::to_string(seed));
  return seed;
}

}  // namespace wren::testing
