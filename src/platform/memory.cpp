/*
 * Asks glibc to trim the heap, leaving no spare top.
 */
#include "platform/memory.hpp"

#include <malloc.h>

namespace ostvane::memory {

void releaseFreeMemory() { ::malloc_trim(0); }

}  // namespace ostvane::memory
