#include "foundation/heap.hpp"

#include <gtest/gtest.h>

namespace {

// A threshold beyond what glibc accepts would be refused, leaving the defaults in force.
TEST(Heap, ThresholdsAreAccepted) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator ignores the settings";
#else
  EXPECT_TRUE(wren::core::set_heap_thresholds());
#endif
}

}  // namespace
