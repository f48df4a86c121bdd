#include "platform/os/heap.h"

#include <malloc.h>

namespace platform::os {

void tune_heap() {
  constexpr int mebibyte = 1 << 20;
  // A thread's heap otherwise grows by a system call for nearly every page.
  mallopt(M_TOP_PAD, 4 * mebibyte);
  // A freed array is kept for the next one, which then meets no page fault.
  mallopt(M_MMAP_THRESHOLD, 32 * mebibyte);
  mallopt(M_TRIM_THRESHOLD, 64 * mebibyte);
}

void release_free_heap() { malloc_trim(0); }

}  // namespace platform::os
