// The diff of the note list. The kept rows are a longest common subsequence of the two id
// lists; since the store never repeats an id, that is a longest increasing run of old
// positions read in new order, found by patience sorting instead of a table of
// (n + 1) × (m + 1) counts. Among the longest runs the one taking the earliest new rows is
// kept, which is the run the table's walk keeps.
#include <algorithm>
#include <unordered_map>

#include "tamble/note_list.hpp"

namespace wren::tamble {
namespace {

// For each new row, the old row holding the same id (the k-th copy pairs with the k-th), or −1.
std::vector<std::int32_t> pair_rows(std::span<const std::string_view> old_ids,
                                    std::span<const std::string_view> new_ids) {
  std::unordered_map<std::string_view, std::int32_t> next_copy;  // id → its next unpaired old row
  next_copy.reserve(old_ids.size());
  std::vector<std::int32_t> later_copy(old_ids.size(), -1);
  for (std::size_t i = old_ids.size(); i-- > 0;) {
    auto [it, fresh] = next_copy.try_emplace(old_ids[i], static_cast<std::int32_t>(i));
    if (!fresh) {
      later_copy[i] = it->second;
      it->second = static_cast<std::int32_t>(i);
    }
  }
  std::vector<std::int32_t> old_of_new(new_ids.size(), -1);
  for (std::size_t j = 0; j < new_ids.size(); ++j) {
    const auto it = next_copy.find(new_ids[j]);
    if (it == next_copy.end() || it->second < 0) continue;
    old_of_new[j] = it->second;
    it->second = later_copy[it->second];
  }
  return old_of_new;
}

}  // namespace

RowDiff diff_rows(std::span<const std::string_view> old_ids,
                  std::span<const std::string_view> new_ids) {
  std::vector<std::int32_t> old_of_new;
  return diff_rows(old_ids, new_ids, old_of_new);
}

RowDiff diff_rows(std::span<const std::string_view> old_ids,
                  std::span<const std::string_view> new_ids,
                  std::vector<std::int32_t>& old_of_new) {
  old_of_new = pair_rows(old_ids, new_ids);
  RowDiff diff;
  std::vector<bool> paired(old_ids.size(), false);
  std::vector<std::int32_t> common;  // old rows of the paired new rows, in new order
  for (std::size_t j = 0; j < new_ids.size(); ++j) {
    if (old_of_new[j] < 0) {
      diff.inserted.push_back(static_cast<std::int32_t>(j));
    } else {
      paired[old_of_new[j]] = true;
      common.push_back(old_of_new[j]);
    }
  }
  for (std::size_t i = 0; i < old_ids.size(); ++i)
    if (!paired[i]) diff.removed.push_back(static_cast<std::int32_t>(i));

  // run[i]: the longest increasing run starting at common[i]. From the end, best_start[L − 1]
  // is the largest value that starts a run of length L, so best_start decreases with L.
  const std::size_t k = common.size();
  std::vector<std::int32_t> run(k);
  std::vector<std::int32_t> best_start;
  for (std::size_t i = k; i-- > 0;) {
    const std::int32_t x = common[i];
    const auto at = std::partition_point(best_start.begin(), best_start.end(),
                                         [x](std::int32_t v) { return v > x; });
    run[i] = static_cast<std::int32_t>(at - best_start.begin()) + 1;
    if (at == best_start.end())
      best_start.push_back(x);
    else
      *at = x;
  }
  // Take each entry that continues the run and still leaves a run of the needed length.
  std::int32_t needed = static_cast<std::int32_t>(best_start.size());
  std::int32_t last = -1;
  std::size_t c = 0;
  for (std::size_t j = 0; j < new_ids.size(); ++j) {
    const std::int32_t old = old_of_new[j];
    if (old < 0) continue;
    if (needed > 0 && old > last && run[c] == needed) {
      last = old;
      --needed;
    } else {
      diff.moves.emplace_back(old, static_cast<std::int32_t>(j));
    }
    ++c;
  }
  return diff;
}

RowPlan plan_rows(std::shared_ptr<const std::vector<NoteItem>> base, std::vector<NoteItem> items) {
  RowPlan plan;
  if (!base) base = std::make_shared<const std::vector<NoteItem>>();
  std::vector<std::string_view> old_ids, new_ids;
  old_ids.reserve(base->size());
  new_ids.reserve(items.size());
  for (const NoteItem& item : *base) old_ids.push_back(item.id);
  for (const NoteItem& item : items) new_ids.push_back(item.id);
  plan.diff = diff_rows(old_ids, new_ids, plan.old_of_new);
  for (std::size_t j = 0; j < items.size(); ++j) {
    const std::int32_t old = plan.old_of_new[j];
    if (old >= 0 && !((*base)[static_cast<std::size_t>(old)] == items[j]))
      plan.changed.push_back(static_cast<std::int32_t>(j));
  }
  plan.base = std::move(base);
  plan.items = std::move(items);
  return plan;
}

void RowPlan::restate(std::int32_t row) {
  const std::int32_t old = old_of_new[static_cast<std::size_t>(row)];
  const bool differs =
      old >= 0 && !((*base)[static_cast<std::size_t>(old)] == items[static_cast<std::size_t>(row)]);
  const auto at = std::lower_bound(changed.begin(), changed.end(), row);
  const bool listed = at != changed.end() && *at == row;
  if (differs && !listed) changed.insert(at, row);
  if (!differs && listed) changed.erase(at);
}

}  // namespace wren::tamble
