#include "core/memory/ProcessHeapSettings.h"

#include <cstddef>  // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orrery {

namespace {

// Free memory at the top of a heap is given back only above this.
constexpr int kTrimThresholdBytes = 256 << 20;
// Blocks below this come from the heap rather than from their own mapping,
// which is unmapped again on every free. glibc's largest allowed value on a
// 64-bit system.
constexpr int kOwnMappingThresholdBytes = 32 << 20;

}  // namespace

bool KeepHeapMemoryBetweenFrames() {
#if defined(__GLIBC__)
  // Setting either value also stops glibc from moving them by itself.
  const bool trim = mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes) == 1;
  const bool mapping = mallopt(M_MMAP_THRESHOLD, kOwnMappingThresholdBytes) == 1;
  return trim && mapping;
#else
  return false;
#endif
}

}  // namespace orrery
