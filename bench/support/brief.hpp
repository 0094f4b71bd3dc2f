// The test command runs every benchmark once to keep it working, with WREN_BENCH_BRIEF set;
// there a benchmark whose input takes seconds to make or to run at full size takes a smaller
// one through the same code. Figures are read from full-size runs only.
#pragma once

#include <cstdlib>

namespace wren::bench {

inline bool brief() {
  static const bool set = std::getenv("WREN_BENCH_BRIEF") != nullptr;
  return set;
}

// `full`, or `small` in a brief run.
template <typename T>
T full_or_brief(T full, T small) {
  return brief() ? small : full;
}

}  // namespace wren::bench
