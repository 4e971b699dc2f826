/*
 * Sets glibc's malloc options, hands free heap pages back, and asks for huge pages over large
 * blocks; without glibc only the huge-page advice acts.
 */
#include "utilz/memory.h"

#include <sys/mman.h>

#include <cstdint>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace utilz {

void TuneAllocator() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
}

void ReleaseFreePages() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void AdviseHugePages(void* data, size_t size) {
  if (size < kLargeBlock) return;
  constexpr uintptr_t kHuge = 2 << 20;
  const auto start = reinterpret_cast<uintptr_t>(data);
  // With data at 1 MiB and size 8 MiB, begin rounds up to 2 MiB and end rounds down from 9 MiB to
  // 8 MiB, so 6 MiB is advised.
  const uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (start + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace utilz
