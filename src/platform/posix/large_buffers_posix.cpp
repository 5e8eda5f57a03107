#include "platform/large_buffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace oak::platform {

void PrepareLargeBuffers() {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  constexpr size_t kMiB = size_t{1} << 20;
  constexpr uintptr_t kHugePage = 2 * kMiB;
  // Below this size a buffer comes from the heap rather than a mapping of its own, and freed
  // memory up to the other stays in the heap for the next buffer.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(64 * kMiB));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(128 * kMiB));
  // The heap grows in steps that huge pages can fill.
  mallopt(M_TOP_PAD, static_cast<int>(32 * kMiB));
  // Grows the heap now, so that its extent is known and can be advised; the memory stays in it.
  void* block = std::malloc(16 * kMiB);
  if (!block) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  std::free(block);
  const uintptr_t to = reinterpret_cast<uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
  // Without huge pages (a system that gives them never) the heap still spares the mappings.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

}  // namespace oak::platform
