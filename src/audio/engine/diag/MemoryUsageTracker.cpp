/*
 * Keeps one counter per type bit and a running total. Add turns a type bit into a counter index,
 * and Sum picks counters back out by mask.
 */
#include "audio/engine/diag/MemoryUsageTracker.h"

namespace orrery {

namespace {

// The bit index of a single-bit type below limit bits, or -1.
int SingleBitIndex(uint32_t type, int limit) {
  // Clearing the lowest set bit leaves 0 for a single bit: 0x80 passes and gives index 7, while
  // 0xC0 leaves 0x80 and is refused.
  if (type == 0 || (type & (type - 1)) != 0) return -1;
  const int index = __builtin_ctz(type);
  return index < limit ? index : -1;
}

}  // namespace

void MemoryUsageTracker::Clear() {
  for (int64_t& counter : first_) counter = 0;
  for (int64_t& counter : second_) counter = 0;
  total_ = 0;
}

int64_t MemoryUsageTracker::Add(bool secondSet, uint32_t type, int64_t amount) {
  const int index = SingleBitIndex(type, secondSet ? kMemorySecondSetBits : kMemoryFirstSetBits);
  if (index < 0) return 0;
  (secondSet ? second_ : first_)[index] += amount;
  total_ += amount;
  return amount;
}

int64_t MemoryUsageTracker::Sum(uint32_t firstMask, uint32_t secondMask) const {
  int64_t sum = 0;
  for (int i = 0; i < kMemoryFirstSetBits; ++i) {
    if ((firstMask >> i & 1u) != 0) sum += first_[i];
  }
  for (int i = 0; i < kMemorySecondSetSumBits; ++i) {
    if ((secondMask >> i & 1u) != 0) sum += second_[i];
  }
  return sum;
}

}  // namespace orrery
