#include "render/loop/RenderQueueEntry.h"

#include <algorithm>

#include "core/objects/ObjectBase.h"

namespace orrery {

namespace {

// -1: a first, 1: b first, 0: this key does not decide.
template <class T>
int Ascending(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int32_t IdOf(const ObjectBase* object) { return object != nullptr ? static_cast<int32_t>(object->GetInstanceId()) : 0; }

int ByObjectId(const ObjectBase* a, const ObjectBase* b) { return a == b ? 0 : Ascending(IdOf(a), IdOf(b)); }

int FirstPassFirst(uint32_t a, uint32_t b, uint32_t bit) {
  const bool inA = (a & bit) != 0;
  const bool inB = (b & bit) != 0;
  return inA == inB ? 0 : (inA ? -1 : 1);
}

int PassIndex(uint32_t a, uint32_t b) {
  return Ascending(static_cast<uint8_t>(a & kItemPassMask), static_cast<uint8_t>(b & kItemPassMask));
}

// The keys of the forward order from the first-pass flag to the pass index.
int ForwardMiddleKeys(const RenderQueueEntry& a, const RenderQueueEntry& b, uint32_t flagsA, uint32_t flagsB) {
  if (int c = FirstPassFirst(flagsA, flagsB, kForwardFirstPassBit)) return c;
  if (int c = Ascending(a.lightmapIndex, b.lightmapIndex)) return c;
  if (int c = Ascending(b.batchKey, a.batchKey)) return c;  // descending
  if (a.batchKey == 0 && b.batchKey == 0) {
    if (int c = Ascending(a.materialIndex, b.materialIndex)) return c;
  }
  if (int c = ByObjectId(a.shader, b.shader)) return c;
  if (int c = ByObjectId(a.material, b.material)) return c;
  return PassIndex(flagsA, flagsB);
}

// The keys of the vertex-lit order from the first-pass flag to the pass
// index: batch keys ascending and no shader key.
int VertexLitMiddleKeys(const RenderQueueEntry& a, const RenderQueueEntry& b, uint32_t flagsA, uint32_t flagsB) {
  if (int c = FirstPassFirst(flagsA, flagsB, kVertexLitFirstPassBit)) return c;
  if (int c = Ascending(a.lightmapIndex, b.lightmapIndex)) return c;
  if (int c = Ascending(a.batchKey, b.batchKey)) return c;
  if (a.batchKey == 0 && b.batchKey == 0) {
    if (int c = Ascending(a.materialIndex, b.materialIndex)) return c;
  }
  if (int c = ByObjectId(a.material, b.material)) return c;
  return PassIndex(flagsA, flagsB);
}

using MiddleKeys = int (*)(const RenderQueueEntry&, const RenderQueueEntry&, uint32_t, uint32_t);

template <MiddleKeys kMiddle, bool kTransparent>
bool ItemBefore(const RenderQueueEntry* entries, const RenderQueueSortItem& x, const RenderQueueSortItem& y) {
  const RenderQueueEntry& a = entries[x.entryIndex];
  const RenderQueueEntry& b = entries[y.entryIndex];
  if (int c = Ascending(a.queue, b.queue)) return c < 0;
  if constexpr (kTransparent) {
    if (int c = Ascending(a.sortDistance, b.sortDistance)) return c < 0;  // far to near
  }
  if (int c = kMiddle(a, b, x.flags, y.flags)) return c < 0;
  if constexpr (!kTransparent) {
    if (int c = Ascending(b.sortDistance, a.sortDistance)) return c < 0;  // near to far
  }
  return x.entryIndex < y.entryIndex;
}

template <bool (*kBefore)(const RenderQueueEntry*, const RenderQueueSortItem&, const RenderQueueSortItem&)>
void SortItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count) {
  std::sort(items, items + count,
            [entries](const RenderQueueSortItem& a, const RenderQueueSortItem& b) { return kBefore(entries, a, b); });
}

}  // namespace

bool ForwardOpaqueBefore(const RenderQueueEntry* entries, const RenderQueueSortItem& a, const RenderQueueSortItem& b) {
  return ItemBefore<&ForwardMiddleKeys, false>(entries, a, b);
}

bool ForwardTransparentBefore(const RenderQueueEntry* entries, const RenderQueueSortItem& a,
                              const RenderQueueSortItem& b) {
  return ItemBefore<&ForwardMiddleKeys, true>(entries, a, b);
}

bool VertexLitOpaqueBefore(const RenderQueueEntry* entries, const RenderQueueSortItem& a,
                           const RenderQueueSortItem& b) {
  return ItemBefore<&VertexLitMiddleKeys, false>(entries, a, b);
}

bool VertexLitTransparentBefore(const RenderQueueEntry* entries, const RenderQueueSortItem& a,
                                const RenderQueueSortItem& b) {
  return ItemBefore<&VertexLitMiddleKeys, true>(entries, a, b);
}

bool DeferredEntryBefore(const RenderQueueEntry& a, const RenderQueueEntry& b) {
  if (int c = Ascending(a.queue, b.queue)) return c < 0;
  if (int c = Ascending(a.lightmapIndex, b.lightmapIndex)) return c < 0;
  if (int c = Ascending(b.batchKey, a.batchKey)) return c < 0;
  if (int c = ByObjectId(a.material, b.material)) return c < 0;
  return b.sortDistance < a.sortDistance;
}

void SortForwardOpaqueItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count) {
  SortItems<&ForwardOpaqueBefore>(entries, items, count);
}

void SortForwardTransparentItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count) {
  SortItems<&ForwardTransparentBefore>(entries, items, count);
}

void SortVertexLitOpaqueItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count) {
  SortItems<&VertexLitOpaqueBefore>(entries, items, count);
}

void SortVertexLitTransparentItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count) {
  SortItems<&VertexLitTransparentBefore>(entries, items, count);
}

void SortDeferredEntries(RenderQueueEntry* entries, uint32_t count) {
  std::sort(entries, entries + count, &DeferredEntryBefore);
}

void SortShadowReceivers(const RenderQueueEntry* entries, int32_t* indices, uint32_t count) {
  std::sort(indices, indices + count,
            [entries](int32_t a, int32_t b) { return entries[b].sortDistance < entries[a].sortDistance; });
}

}  // namespace orrery
