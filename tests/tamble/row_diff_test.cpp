/*
 * Checks diff_rows(), which turns two lists of ids into inserted rows, removed rows and moves.
 * Fixed cases pin down ties and repeated ids, random lists are compared with a slow but simple
 * reference, and one long list covers a size the reference could not handle. Inserted rows and the
 * second number of a move count in the new list, removed rows and the first number in the old one.
 * The ids are string views, so the strings behind them must stay put while a diff is made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tamble/note_list.hpp"

namespace {

using namespace wren::tamble;
using Ids = std::vector<std::string_view>;
using Moves = std::vector<std::pair<std::int32_t, std::int32_t>>;

// The diff as a table of (common old + 1) × (common new + 1) counts and a walk through it:
// what diff_rows must agree with for lists without repeated ids.
RowDiff table_diff(const Ids& old_ids, const Ids& new_ids) {
  const std::unordered_set<std::string_view> in_old(old_ids.begin(), old_ids.end());
  const std::unordered_set<std::string_view> in_new(new_ids.begin(), new_ids.end());
  // Positions in the full lists, because moves are given in those and not in positions among the
  // common ids.
  std::unordered_map<std::string_view, std::int32_t> old_index, new_index;
  RowDiff diff;
  Ids common_old, common_new;
  for (std::size_t j = 0; j < new_ids.size(); ++j) {
    new_index.try_emplace(new_ids[j], static_cast<std::int32_t>(j));
    if (!in_old.contains(new_ids[j]))
      diff.inserted.push_back(static_cast<std::int32_t>(j));
    else
      common_new.push_back(new_ids[j]);
  }
  for (std::size_t i = 0; i < old_ids.size(); ++i) {
    old_index.try_emplace(old_ids[i], static_cast<std::int32_t>(i));
    if (!in_new.contains(old_ids[i]))
      diff.removed.push_back(static_cast<std::int32_t>(i));
    else
      common_old.push_back(old_ids[i]);
  }
  const std::size_t n = common_old.size(), m = common_new.size();
  // L[i][j] is the length of the longest common subsequence of common_old from i on and common_new
  // from j on. The extra row and column stay 0 and end the recurrence. Filling runs backwards, as
  // each cell reads its neighbours at i + 1 and j + 1.
  std::vector<std::vector<std::int32_t>> L(n + 1, std::vector<std::int32_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      L[i][j] = common_old[i] == common_new[j] ? L[i + 1][j + 1] + 1
                                               : std::max(L[i + 1][j], L[i][j + 1]);
  std::unordered_set<std::string_view> kept;
  // Walks one longest subsequence; its ids stay and the other common ids move. For ant, bee to
  // bee, ant both neighbours of the first cell are 1, so the tie skips ant in the old list, bee is
  // kept, and ant moves from 0 to 1.
  for (std::size_t i = 0, j = 0; i < n && j < m;) {
    if (common_old[i] == common_new[j]) {
      kept.insert(common_old[i]);
      ++i, ++j;
    } else if (L[i + 1][j] < L[i][j + 1]) {
      ++j;
    } else {
      ++i;
    }
  }
  // Going through common_new puts the moves in order of their new rows, and expect_same() compares
  // that order too.
  for (std::string_view id : common_new)
    if (!kept.contains(id)) diff.moves.emplace_back(old_index[id], new_index[id]);
  return diff;
}

void expect_same(const RowDiff& a, const RowDiff& b) {
  EXPECT_EQ(a.inserted, b.inserted);
  EXPECT_EQ(a.removed, b.removed);
  EXPECT_EQ(a.moves, b.moves);
}

TEST(DiffRows, KnownCases) {
  struct Case {
    Ids old_ids, new_ids;
    std::vector<std::int32_t> inserted, removed;
    Moves moves;
  } cases[] = {
      {{"ant", "bee", "cat", "dog", "elk"}, {"ant", "cat", "dog", "bee", "elk"}, {}, {},
       {{1, 3}}},
      {{"ant", "bee", "cat", "dog", "elk"}, {"ant", "dog", "elk", "bee", "cat"}, {}, {},
       {{1, 3}, {2, 4}}},
      {{"ant", "bee"}, {"bee", "ant"}, {}, {}, {{0, 1}}},  // a tie keeps the later old row
      {{}, {"ant", "bee"}, {0, 1}, {}, {}},
      {{"ant", "bee"}, {}, {}, {0, 1}, {}},
      {{}, {}, {}, {}, {}},
      {{"ant", "bee", "cat"}, {"cow", "cat", "ant"}, {0}, {1}, {{0, 2}}},
      // a repeated id pairs its copies in order
      {{"ant", "bee", "ant"}, {"ant", "ant", "bee"}, {}, {}, {{1, 2}}},
  };
  for (const Case& c : cases) {
    const RowDiff d = diff_rows(c.old_ids, c.new_ids);
    EXPECT_EQ(d.inserted, c.inserted);
    EXPECT_EQ(d.removed, c.removed);
    EXPECT_EQ(d.moves, c.moves);
  }
}

TEST(DiffRows, AgreesWithTheTableOnRandomLists) {
  std::mt19937 random(20261213);
  std::vector<std::string> universe;
  for (int i = 0; i < 800; ++i) universe.push_back("note-" + std::to_string(i));
  for (int trial = 0; trial < 400; ++trial) {
    // Shuffling changes the strings in place, so the views of a trial are made after it and are
    // not used past the next one.
    std::shuffle(universe.begin(), universe.end(), random);
    const std::size_t size = random() % 300;
    Ids old_ids(universe.begin(), universe.begin() + static_cast<std::ptrdiff_t>(size));
    Ids new_ids = old_ids;
    const int removals = static_cast<int>(random() % 6);
    for (int r = 0; r < removals && !new_ids.empty(); ++r)
      new_ids.erase(new_ids.begin() + static_cast<std::ptrdiff_t>(random() % new_ids.size()));
    // Every seventh trial makes as many moves as there are rows, which leaves little of the old
    // order; the others make at most 7.
    const int moves = trial % 7 == 0 ? static_cast<int>(size) : static_cast<int>(random() % 8);
    for (int k = 0; k < moves && new_ids.size() > 1; ++k) {
      const auto from = random() % new_ids.size();
      const std::string_view id = new_ids[from];
      new_ids.erase(new_ids.begin() + static_cast<std::ptrdiff_t>(from));
      new_ids.insert(new_ids.begin() + static_cast<std::ptrdiff_t>(random() % (new_ids.size() + 1)),
                     id);
    }
    // New ids come from the end of the universe, indexes 799 down to 795 at most, while old ids
    // use indexes up to 298. So no id repeats, as table_diff() requires.
    const int inserts = static_cast<int>(random() % 6);
    for (int k = 0; k < inserts; ++k)
      new_ids.insert(new_ids.begin() + static_cast<std::ptrdiff_t>(random() % (new_ids.size() + 1)),
                     universe[universe.size() - 1 - static_cast<std::size_t>(k)]);
    SCOPED_TRACE(trial);
    expect_same(diff_rows(old_ids, new_ids), table_diff(old_ids, new_ids));
  }
}

// The table would need 10 GB here.
TEST(DiffRows, FiftyThousandIdsWithOneMovedGiveThatMove) {
  std::vector<std::string> ids;
  for (int i = 0; i < 50'000; ++i) ids.push_back("id" + std::to_string(i));
  // Made once ids is complete, since a growing vector would move the strings the views point to.
  const Ids old_ids(ids.begin(), ids.end());
  Ids new_ids = old_ids;
  new_ids.erase(new_ids.begin() + 45'000);
  new_ids.insert(new_ids.begin(), old_ids[45'000]);
  const RowDiff d = diff_rows(old_ids, new_ids);
  EXPECT_TRUE(d.inserted.empty());
  EXPECT_TRUE(d.removed.empty());
  // The 45,000 rows above the old place each shift down by one, but they keep their order and so
  // are not moves.
  EXPECT_EQ(d.moves, (Moves{{45'000, 0}}));
}

}  // namespace
