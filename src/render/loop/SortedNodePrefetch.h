// The draw loops walk their entries in sorted order, which visits the
// visible records and their nodes out of memory order, a cache miss each.
// Before item i is drawn, the record of an item some places ahead and the
// node of a nearer one (whose record was fetched before) are fetched.
#pragma once

#include <cstdint>

#include "render/RenderNodeData.h"
#include "render/loop/RenderQueueEntry.h"

namespace orrery {

// Always in line: GCC finds a function that only prefetches free of side
// effects and drops the calls to it.
// Near the end of the list the last item is fetched again instead (a
// choice of index, not a branch). `count` is above itemIndex.
[[gnu::always_inline]] inline void PrefetchSortedNodes(const RenderQueueSortItem* items, uint32_t count,
                                                       const RenderQueueEntry* entries, uint32_t itemIndex) {
  constexpr uint32_t kRecordAhead = 8;
  constexpr uint32_t kNodeAhead = 4;
  const uint32_t last = count - 1;
  const uint32_t recordItem = itemIndex + kRecordAhead < count ? itemIndex + kRecordAhead : last;
  const uint32_t nodeItem = itemIndex + kNodeAhead < count ? itemIndex + kNodeAhead : last;
  __builtin_prefetch(entries[static_cast<uint32_t>(items[recordItem].entryIndex)].node);
  const VisibleNodeRecord* record = entries[static_cast<uint32_t>(items[nodeItem].entryIndex)].node;
  if (record != nullptr) __builtin_prefetch(record->node);
}

[[gnu::always_inline]] inline void PrefetchSortedNodes(const RenderQueueSortItemList& items,
                                                       const RenderQueueEntryList& entries, uint32_t itemIndex) {
  PrefetchSortedNodes(items.Data(), items.Size(), entries.Data(), itemIndex);
}

}  // namespace orrery
