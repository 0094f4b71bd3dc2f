#include "foundation/heap.hpp"

#include <malloc.h>

namespace wren::core {

bool set_heap_thresholds() {
  // 32 MiB is the largest mapping threshold glibc accepts (its own ceiling for the sliding
  // threshold on 64-bit systems); fixing it also stops the threshold sliding upwards.
  constexpr int kMapAtLeast = 32 << 20;
  constexpr int kTrimBeyond = 128 << 20;
  const bool mapped = mallopt(M_MMAP_THRESHOLD, kMapAtLeast) == 1;
  const bool trimmed = mallopt(M_TRIM_THRESHOLD, kTrimBeyond) == 1;
  return mapped && trimmed;
}

}  // namespace wren::core
