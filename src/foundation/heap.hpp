// The allocator's thresholds for the whole process. Under glibc's defaults the memory of a large
// document is handed back to the system as soon as it is freed and faulted in again by the next
// one, so parsing or writing the same large note twice costs mostly page faults. Bounded
// thresholds keep that much warm while peaks beyond them still go back.
#pragma once

namespace wren::core {

// Blocks of 32 MiB and more come from their own mappings; the heap's top is trimmed once 128 MiB
// are free there. The process entry calls this before anything else allocates; false when the
// allocator refused either setting.
bool set_heap_thresholds();

}  // namespace wren::core
