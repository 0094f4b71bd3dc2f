#include "foundation/heap.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <vector>

namespace {

// A threshold beyond what glibc accepts would be refused, leaving the defaults in force.
TEST(Heap, ThresholdsAreAccepted) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator ignores the settings";
#else
  EXPECT_TRUE(wren::core::set_heap_thresholds());
#endif
}

// Memory freed below a block that stays (what a parse leaves behind a document it keeps) is no
// heap top to trim by threshold; trim_heap hands it back all the same.
TEST(Heap, TrimReturnsFreedMemoryBelowLiveBlocks) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#else
  const auto resident_bytes = [] {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
  };
  ASSERT_TRUE(wren::core::set_heap_thresholds());
  constexpr std::size_t kBlocks = 200'000, kSize = 400;  // 80 MB
  std::vector<std::unique_ptr<char[]>> blocks(kBlocks);
  for (auto& b : blocks) {
    b.reset(new char[kSize]);
    std::fill_n(b.get(), kSize, 'x');
  }
  auto kept = std::make_unique<char[]>(kSize);  // above them all, so the top is not free
  std::fill_n(kept.get(), kSize, 'k');
  const long full = resident_bytes();
  blocks.clear();
  wren::core::trim_heap();
  EXPECT_LT(resident_bytes(), full - 60'000'000) << "resident before the trim " << full;
#endif
}

}  // namespace
