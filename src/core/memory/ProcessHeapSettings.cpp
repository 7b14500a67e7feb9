#include "core/memory/ProcessHeapSettings.h"

#include <cstddef>  // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orrery {

namespace {

// Free memory at the top of a heap is given back only above this: well
// above what a steady frame frees at once (the driver's vertex streams of a
// batched frame, a few megabytes; at 8 MB such frames still faulted in
// fresh pages now and then, at 32 MB and more they did not), so steady
// frames make no brk calls, yet a heap that shrinks by more than 64 MB
// gives it back. Peak memory of the sample and the benchmark scenes was
// the same at 256 MB (within 2 %).
constexpr int kTrimThresholdBytes = 64 << 20;
// Blocks below this come from the heap rather than from their own mapping,
// which is unmapped again on every free (and faulted in anew when taken
// again). glibc's largest allowed value on a 64-bit system.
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
