// The allocator's settings for the whole process. Under glibc's defaults the memory of a large
// document is handed back to the system as soon as it is freed and faulted in again by the next
// one, so parsing or writing the same large note twice costs mostly page faults. Bounded
// thresholds keep that much warm while a burst of work goes on; once it is over (a long store
// job done, a big note opened and drawn) trim_heap gives the freed memory back, so what stays
// resident is what the program holds.
#pragma once

#include <malloc.h>

namespace wren::core {

// Blocks of 32 MiB and more come from their own mappings; the heap's top is trimmed once 128 MiB
// are free there. The process entry calls this before anything else allocates; false when the
// allocator refused either setting. Inline, so that every benchmark runs under these settings
// whatever it links.
inline bool set_heap_thresholds() {
  // 32 MiB is the largest mapping threshold glibc accepts (its own ceiling for the sliding
  // threshold on 64-bit systems); fixing it also stops the threshold sliding upwards.
  constexpr int kMapAtLeast = 32 << 20;
  constexpr int kTrimBeyond = 128 << 20;
  const bool mapped = mallopt(M_MMAP_THRESHOLD, kMapAtLeast) == 1;
  const bool trimmed = mallopt(M_TRIM_THRESHOLD, kTrimBeyond) == 1;
  return mapped && trimmed;
}

// Returns the free memory of every heap to the system, wherever it lies in them.
void trim_heap();

}  // namespace wren::core
