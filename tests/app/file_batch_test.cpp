// Many files handed in at once: when the person is asked first, and how the import's slices
// are taken, come back and stop at Cancel.
#include "app/file_batch.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/seed.hpp"

namespace {

using wren::FileBatch;

// "/f/0.md", "/f/1.md", ...: each name once, so that a slice out of order shows.
std::u16string file_name(std::size_t i) {
  std::u16string name = u"/f/";
  for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
  return name + u".md";
}

std::vector<std::u16string> files(std::size_t count) {
  std::vector<std::u16string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(file_name(i));
  return out;
}

TEST(FileBatch, OnlyMoreThanAHundredFilesAreAskedAbout) {
  const std::pair<std::size_t, bool> cases[] = {
      {0, false}, {1, false}, {100, false}, {101, true}, {10'000, true}};
  for (const auto& [count, asks] : cases)
    EXPECT_EQ(wren::asks_before_importing(count), asks) << count << " files";
}

// Drawn imports, each with slices that come back whole or cut short by a Cancel pressed at a
// drawn moment: the slices taken are the files in order, one out at a time, none larger than
// asked and none empty; nothing is taken after Cancel; the count landed is what came back, and
// the batch is finished exactly when no slice is out and none will be.
TEST(FileBatch, SlicesAreTheFilesInOrderAndCancelTakesNoMore) {
  const unsigned seed = wren::testing::test_seed(12201);
  std::mt19937 random(seed);
  for (int round = 0; round < 2000; ++round) {
    const std::size_t total = std::uniform_int_distribution<std::size_t>(0, 300)(random);
    const std::size_t per_slice = std::uniform_int_distribution<std::size_t>(0, 40)(random);
    // -1: never cancelled; else the slice taken before which Cancel is pressed, or while which
    // (the worker then stops at a drawn file of it).
    const int cancel_at = std::uniform_int_distribution<int>(-1, 12)(random);
    const bool while_out = random() % 2 == 0;
    SCOPED_TRACE(::testing::Message() << "WREN_TEST_SEED=" << seed << " round " << round << ": "
                                      << total << " files, " << per_slice << " a slice, cancel "
                                      << cancel_at << (while_out ? " while out" : " between"));
    const std::vector<std::u16string> all = files(total);
    FileBatch batch(all, per_slice);
    ASSERT_EQ(batch.total(), total);
    std::size_t taken = 0, landed = 0;
    bool cancelled = false;
    for (int slice_no = 0;; ++slice_no) {
      if (slice_no == cancel_at && !while_out) {
        batch.cancel();
        cancelled = true;
      }
      ASSERT_EQ(batch.finished(), cancelled || taken == total);
      const std::span<const std::u16string> slice = batch.take_slice();
      if (slice.empty()) {
        ASSERT_TRUE(cancelled || taken == total);
        break;
      }
      ASSERT_FALSE(cancelled);
      ASSERT_LE(slice.size(), std::max<std::size_t>(per_slice, 1));
      for (std::size_t i = 0; i < slice.size(); ++i) ASSERT_EQ(slice[i], all[taken + i]);
      taken += slice.size();
      // One slice out at a time: the next waits for this one to come back.
      ASSERT_TRUE(batch.take_slice().empty());
      ASSERT_FALSE(batch.finished());
      std::size_t back = slice.size();
      if (slice_no == cancel_at && while_out) {
        batch.cancel();
        cancelled = true;
        back = std::uniform_int_distribution<std::size_t>(0, slice.size())(random);
        ASSERT_FALSE(batch.finished()) << "finished while its slice is still out";
      }
      batch.slice_back(back);
      landed += back;
      ASSERT_EQ(batch.landed(), landed);
    }
    EXPECT_TRUE(batch.finished());
    EXPECT_EQ(batch.cancelled(), cancelled);
    EXPECT_EQ(batch.landed(), landed);
    if (!cancelled) EXPECT_EQ(landed, total);
    EXPECT_TRUE(batch.take_slice().empty());
  }
}

}  // namespace
