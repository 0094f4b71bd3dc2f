// Timing a piece of work beside its reference in alternation, round by round, so that the
// machine's load and clock speed fall on both alike; the figures are then the medians.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace wren::bench {

template <class Work>
double timed_ms(const Work& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// 0 for no values.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

}  // namespace wren::bench
