/*
 * Asks glibc to release free heap memory, keeping no padding on top.
 */
#include "foundation/heap.hpp"

namespace wren::core {

void trim_heap() { malloc_trim(0); }

}  // namespace wren::core
