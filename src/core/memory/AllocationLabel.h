// Allocation labels: every allocation says what its memory is for, and the
// label picks the allocator that serves it.
#pragma once

#include <cstdint>

namespace orrery {

using AllocationLabel = int32_t;

// 0..76 are persistent labels served by the heaps; 77..154 are temporary
// labels served by the calling thread's stack allocator (or by label 0's heap
// on a thread without one); 155 has no allocator; higher values are custom
// labels looked up in the memory manager's map.
inline constexpr AllocationLabel kFirstTemporaryLabel = 77;
inline constexpr AllocationLabel kLastTemporaryLabel = 154;
inline constexpr AllocationLabel kLabelCount = 155;  // labels with a table entry
inline constexpr AllocationLabel kLabelNoAllocator = 155;

// Labels whose role is fixed by their users.
inline constexpr AllocationLabel kLabelDefault = 0;            // fallback of temporary labels
inline constexpr AllocationLabel kLabelClassInitTable = 1;
inline constexpr AllocationLabel kLabelGlobalNew = 2;          // global operator new
inline constexpr AllocationLabel kLabelStoredObjects = 29;     // objects read from files, managers
inline constexpr AllocationLabel kLabelStackOverflow = 34;     // stack allocator spill to the heap
inline constexpr AllocationLabel kLabelString = 43;            // strings, instance id map
inline constexpr AllocationLabel kLabelLoadedObjectQueue = 44;
inline constexpr AllocationLabel kLabelCallbackList = 47;
// Every block of the navigation runtime and of the navigation components;
// the memory manager routes it to the navigation heap.
inline constexpr AllocationLabel kLabelNavigation = 50;
inline constexpr AllocationLabel kLabelTempReportText = 117;   // texts built for reports

// A general temporary label for short-lived scratch memory.
inline constexpr AllocationLabel kLabelTempScratch = 100;

constexpr bool IsTemporaryLabel(AllocationLabel label) {
  return label >= kFirstTemporaryLabel && label <= kLastTemporaryLabel;
}

// Labels 0..76, each served by one of the heaps.
constexpr bool IsPersistentLabel(AllocationLabel label) { return label >= 0 && label < kFirstTemporaryLabel; }

// Display name of a label, used in the out-of-memory report and statistics.
const char* GetAllocationLabelName(AllocationLabel label);

}  // namespace orrery
