// What a camera draws, one record per visible node and material slot, and
// the orders the render paths sort them in. The forward and vertex-lit paths
// sort two-word items (an entry index and a flag word per drawable pass),
// not the entries themselves; the deferred path sorts its opaque entries in
// place. Every order is given key by key: the first key that differs
// decides, so that transparent objects draw far to near, queue numbers are
// honoured, and entries that can share state end up neighbours.
#pragma once

#include <cstdint>

#include "core/memory/GrowableArray.h"

namespace orrery {

class ObjectBase;
struct VisibleNodeRecord;

// Entries above this queue number go to the transparent list.
inline constexpr int32_t kLastOpaqueQueue = 2500;
inline constexpr int32_t kOpaqueQueueRangeStart = 0;
inline constexpr int32_t kOpaqueQueueRangeEnd = 2501;
inline constexpr int32_t kTransparentQueueRangeStart = 2501;
inline constexpr int32_t kTransparentQueueRangeEnd = 5000;

struct RenderQueueEntry {
  ObjectBase* material = nullptr;
  int16_t queue = 0;
  uint16_t subsetIndex = 0;
  uint16_t materialIndex = 0;
  uint16_t lightmapIndex = 0;
  int32_t batchKey = 0;
  // Larger is nearer to the camera in both sorting modes.
  float sortDistance = 0.0f;
  float viewDepth = 0.0f;
  const VisibleNodeRecord* node = nullptr;
  ObjectBase* shader = nullptr;
};

struct RenderQueueSortItem {
  int32_t entryIndex = 0;
  uint32_t flags = 0;
};
static_assert(sizeof(RenderQueueSortItem) == 8, "sort items are two words");

// PassLightMode: the byte every shader pass carries in bits 16-23 of its
// tag word.
inline constexpr int32_t kLightModeUnlit = 0;
inline constexpr int32_t kLightModeVertex = 1;
inline constexpr int32_t kLightModeVertexLightmap = 2;
inline constexpr int32_t kLightModeVertexLightmapThreeUnit = 3;
inline constexpr int32_t kLightModePixelBase = 4;
inline constexpr int32_t kLightModePixelAdditional = 5;
inline constexpr int32_t kLightModeDeferredBase = 6;
inline constexpr int32_t kLightModeDeferredFinal = 7;

// Flag words of the sort items.
inline constexpr uint32_t kItemPassMask = 0xFFu;
inline constexpr uint32_t kItemLightModeShift = 8;
inline constexpr uint32_t kForwardFirstPassBit = 1u << 24;
inline constexpr uint32_t kForwardSeveralPassesBit = 1u << 25;
inline constexpr uint32_t kVertexLitFirstPassBit = 1u << 16;
inline constexpr uint32_t kVertexLitSeveralPassesBit = 1u << 17;

inline uint32_t MakeForwardItemFlags(int32_t pass, int32_t lightMode, bool first, bool several) {
  return (static_cast<uint32_t>(pass) & kItemPassMask) |
         ((static_cast<uint32_t>(lightMode) & 0xFFu) << kItemLightModeShift) | (first ? kForwardFirstPassBit : 0u) |
         (several ? kForwardSeveralPassesBit : 0u);
}
inline int32_t ItemPassIndex(uint32_t flags) { return static_cast<int32_t>(flags & kItemPassMask); }
inline int32_t ItemLightMode(uint32_t flags) { return static_cast<int32_t>((flags >> kItemLightModeShift) & 0xFFu); }

using RenderQueueEntryList = GrowableArray<RenderQueueEntry>;
using RenderQueueSortItemList = GrowableArray<RenderQueueSortItem>;

// A list's last sort, kept by the list's owner from frame to frame: the
// items as the sort was given them and as it gave them back. A frame that
// sees the same objects as the one before mostly gives the same items in
// the same order: when the items are those of the last sort, the sort
// first checks whether its result still sorts the new keys (one pass over
// them, each key compared with the one before) and uses it when it does.
// Keys are unique, so an order that sorts them is the only one, and the
// result is what sorting would give.
class RenderQueueSortMemory {
 public:
  RenderQueueSortMemory();
  // Drops the kept sort (the next sort sorts).
  void Forget() {
    given_.Clear();
    sorted_.Clear();
  }
  uint32_t Size() const { return sorted_.Size(); }

 private:
  friend struct RenderQueueSortMemoryAccess;
  GrowableArray<RenderQueueSortItem> given_;
  GrowableArray<RenderQueueSortItem> sorted_;
};

// The orders of the render paths. The item sorts read the entries through
// the item's index (the list must not grow meanwhile); their last key is
// the item index, so the order is total.
void SortForwardOpaqueItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count);
void SortForwardTransparentItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count);
void SortVertexLitOpaqueItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count);
void SortVertexLitTransparentItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count);
// The same orders with the order of the list's last sort kept in `memory`.
void SortForwardOpaqueItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count,
                            RenderQueueSortMemory& memory);
void SortForwardTransparentItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count,
                                 RenderQueueSortMemory& memory);
void SortVertexLitOpaqueItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count,
                              RenderQueueSortMemory& memory);
void SortVertexLitTransparentItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count,
                                   RenderQueueSortMemory& memory);
// Entries equal in queue, lightmap, batch key, material and distance keep
// no defined order.
void SortDeferredEntries(RenderQueueEntry* entries, uint32_t count);
// Indices into `entries`, near to far.
void SortShadowReceivers(const RenderQueueEntry* entries, int32_t* indices, uint32_t count);

// The comparisons behind the sorts (true: a comes before b).
bool ForwardOpaqueBefore(const RenderQueueEntry* entries, const RenderQueueSortItem& a, const RenderQueueSortItem& b);
bool ForwardTransparentBefore(const RenderQueueEntry* entries, const RenderQueueSortItem& a,
                              const RenderQueueSortItem& b);
bool VertexLitOpaqueBefore(const RenderQueueEntry* entries, const RenderQueueSortItem& a,
                           const RenderQueueSortItem& b);
bool VertexLitTransparentBefore(const RenderQueueEntry* entries, const RenderQueueSortItem& a,
                                const RenderQueueSortItem& b);
bool DeferredEntryBefore(const RenderQueueEntry& a, const RenderQueueEntry& b);

}  // namespace orrery
