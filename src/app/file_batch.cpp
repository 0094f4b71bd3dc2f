/*
 * Cuts a list of paths into consecutive slices, one out at a time, and counts what came back.
 */
#include "app/file_batch.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace wren {

bool asks_before_importing(std::size_t files) { return files > kAskAboveFiles; }

// A slice size of 0 would never advance, so at least 1 is used.
FileBatch::FileBatch(std::vector<std::u16string> files, std::size_t per_slice)
    : files_(std::move(files)), per_slice_(std::max<std::size_t>(per_slice, 1)) {}

std::span<const std::u16string> FileBatch::take_slice() {
  if (cancelled_ || out_ != 0 || taken_ == files_.size()) return {};
  // 60 files at 25 a slice give 25, 25, then 10.
  out_ = std::min(per_slice_, files_.size() - taken_);
  const std::span<const std::u16string> slice(files_.data() + taken_, out_);
  taken_ += out_;
  return slice;
}

void FileBatch::slice_back(std::size_t stored) {
  assert(stored <= out_);
  landed_ += std::min(stored, out_);
  out_ = 0;
}

}  // namespace wren
