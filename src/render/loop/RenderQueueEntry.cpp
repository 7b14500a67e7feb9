#include "render/loop/RenderQueueEntry.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/objects/ObjectBase.h"
#include "render/device/DeviceAllocationLabels.h"

namespace orrery {

namespace {

// Room for `count` items, doubled when it must grow (see KeptRoomFor).
template <class T>
void ReserveDoubling(std::vector<T>& items, size_t count) {
  if (count > items.capacity()) items.reserve(std::max(count, items.capacity() * 2));
}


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

// The item orders as four integer keys per item, compared word by word (then
// the entry index): the same order as the comparisons above, at a fraction
// of their cost, since most keys tie in a scene of few materials.
struct PackedItem {
  uint64_t keys[4];
  RenderQueueSortItem item;
};

uint64_t QueueBits(int16_t queue) { return static_cast<uint64_t>(static_cast<uint16_t>(queue ^ INT16_MIN)); }
uint64_t IdBits(const ObjectBase* object) {
  return static_cast<uint32_t>(IdOf(object)) ^ 0x80000000u;
}
// Ascending as signed 32-bit numbers.
uint64_t SignedBits(int32_t value) { return static_cast<uint32_t>(value) ^ 0x80000000u; }
// Ascending as floats (NaN after everything). Minus zero counts as zero:
// the two compare equal, so the keys after them decide.
uint64_t FloatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  if (bits == 0x80000000u) bits = 0;
  return (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u);
}
constexpr uint64_t kLow32 = 0xFFFFFFFFu;

enum class PackedOrder { kForwardOpaque, kForwardTransparent, kVertexLitOpaque, kVertexLitTransparent };

template <PackedOrder kOrder>
void PackItem(const RenderQueueEntry& e, const RenderQueueSortItem& item, PackedItem& out) {
  constexpr bool kForward = kOrder == PackedOrder::kForwardOpaque || kOrder == PackedOrder::kForwardTransparent;
  constexpr bool kTransparent =
      kOrder == PackedOrder::kForwardTransparent || kOrder == PackedOrder::kVertexLitTransparent;
  const uint32_t firstBit = kForward ? kForwardFirstPassBit : kVertexLitFirstPassBit;
  const uint64_t notFirst = (item.flags & firstBit) != 0 ? 0 : 1;
  // Batch keys descend in the forward orders and ascend in the vertex-lit
  // ones; the slot counts only between entries without batch keys.
  const uint64_t batch = kForward ? (kLow32 - SignedBits(e.batchKey)) : SignedBits(e.batchKey);
  const uint64_t slot = e.batchKey == 0 ? e.materialIndex : 0;
  const uint64_t pass = item.flags & kItemPassMask;
  const uint64_t nearFirst = kLow32 - FloatBits(e.sortDistance);
  const uint64_t farFirst = FloatBits(e.sortDistance);
  out.item = item;
  out.keys[0] = (QueueBits(e.queue) << 48) | (kTransparent ? farFirst << 16 : 0) | (notFirst << 15);
  out.keys[1] = (static_cast<uint64_t>(e.lightmapIndex) << 48) | (batch << 16) | slot;
  out.keys[2] = kForward ? (IdBits(e.shader) << 32) | IdBits(e.material) : IdBits(e.material) << 32;
  out.keys[3] = (pass << 56) | (kTransparent ? 0 : nearFirst << 24);
}

// The lowest 24 bits of the last key word are free: lists whose entry
// indices fit there carry the index in them, which makes every key unique
// and the comparison four words long.
constexpr uint32_t kIndexInKeyLimit = 1u << 24;

// The key bytes (word, shift) in which the items differ, least significant
// first, leaving out the entry index in the last word when the items come
// in ascending entry order (a stable sort keeps that order among items
// whose other keys tie). Empty when there are more than kMaxRadixPasses,
// where a comparison sort wins.
constexpr int32_t kMaxRadixPasses = 10;
constexpr uint32_t kMinRadixCount = 64;

struct RadixPass {
  uint8_t word;
  uint8_t shift;
};

int32_t VaryingKeyBytes(const PackedItem* packed, uint32_t count, bool indexOrdered, RadixPass* passes) {
  uint64_t all[4] = {~0ull, ~0ull, ~0ull, ~0ull};
  uint64_t any[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < count; ++i) {
    for (int32_t w = 0; w < 4; ++w) {
      all[w] &= packed[i].keys[w];
      any[w] |= packed[i].keys[w];
    }
  }
  int32_t n = 0;
  for (int32_t w = 3; w >= 0; --w) {
    uint64_t differ = all[w] ^ any[w];
    if (w == 3 && indexOrdered) differ &= ~static_cast<uint64_t>(kIndexInKeyLimit - 1);
    for (int32_t shift = 0; shift < 64; shift += 8) {
      if (((differ >> shift) & 0xFFu) == 0) continue;
      if (n == kMaxRadixPasses) return -1;
      passes[n++] = RadixPass{static_cast<uint8_t>(w), static_cast<uint8_t>(shift)};
    }
  }
  return n;
}

// A stable least-significant-byte-first radix sort of item positions over
// the given key bytes; `order` comes back holding the sorted positions.
void RadixSortPositions(const PackedItem* packed, uint32_t count, const RadixPass* passes, int32_t passCount,
                        std::vector<uint32_t>& order, std::vector<uint32_t>& spare, std::vector<uint8_t>& digits) {
  ReserveDoubling(order, count);
  ReserveDoubling(spare, count);
  ReserveDoubling(digits, count);
  order.resize(count);
  spare.resize(count);
  digits.resize(count);
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  for (int32_t p = 0; p < passCount; ++p) {
    const uint32_t word = passes[p].word;
    const uint32_t shift = passes[p].shift;
    uint32_t starts[256] = {};
    for (uint32_t i = 0; i < count; ++i) {
      const auto digit = static_cast<uint8_t>(packed[i].keys[word] >> shift);
      digits[i] = digit;
      ++starts[digit];
    }
    uint32_t sum = 0;
    for (uint32_t& start : starts) {
      const uint32_t n = start;
      start = sum;
      sum += n;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t position = order[i];
      spare[starts[digits[position]]++] = position;
    }
    order.swap(spare);
  }
}

bool PackedBefore(const PackedItem& a, const PackedItem& b) {
  if (a.keys[0] != b.keys[0]) return a.keys[0] < b.keys[0];
  if (a.keys[1] != b.keys[1]) return a.keys[1] < b.keys[1];
  if (a.keys[2] != b.keys[2]) return a.keys[2] < b.keys[2];
  return a.keys[3] < b.keys[3];
}

// Whether two entries agree in queue, subset, material slot, lightmap and
// batch key (the subset is no key: equal or not, the other keys decide).
inline bool SameStateWords(const RenderQueueEntry& a, const RenderQueueEntry& b) {
  static_assert(offsetof(RenderQueueEntry, subsetIndex) == offsetof(RenderQueueEntry, queue) + 2 &&
                    offsetof(RenderQueueEntry, materialIndex) == offsetof(RenderQueueEntry, queue) + 4 &&
                    offsetof(RenderQueueEntry, lightmapIndex) == offsetof(RenderQueueEntry, queue) + 6 &&
                    offsetof(RenderQueueEntry, batchKey) == offsetof(RenderQueueEntry, queue) + 8,
                "the queue, subset, slot, lightmap and batch key lie in twelve bytes in a row");
  uint64_t wordA = 0;
  uint64_t wordB = 0;
  std::memcpy(&wordA, reinterpret_cast<const char*>(&a) + offsetof(RenderQueueEntry, queue), sizeof(wordA));
  std::memcpy(&wordB, reinterpret_cast<const char*>(&b) + offsetof(RenderQueueEntry, queue), sizeof(wordB));
  return wordA == wordB && a.batchKey == b.batchKey;
}

// The keys of one item as the kept-order check compares them, in the
// order and the encodings of PackItem: read from its entry once, so that
// each item of the chain is read once and compared with the one before.
template <PackedOrder kOrder>
struct ItemKeys {
  static constexpr bool kForward = kOrder == PackedOrder::kForwardOpaque || kOrder == PackedOrder::kForwardTransparent;
  static constexpr bool kTransparent =
      kOrder == PackedOrder::kForwardTransparent || kOrder == PackedOrder::kVertexLitTransparent;
  static constexpr uint32_t kFirstBit = kForward ? kForwardFirstPassBit : kVertexLitFirstPassBit;

  const RenderQueueEntry* entry;
  int32_t entryIndex;
  uint32_t flags;
  float distance;

  ItemKeys(const RenderQueueEntry* entries, RenderQueueSortItem item)
      : entry(&entries[item.entryIndex]),
        entryIndex(item.entryIndex),
        flags(item.flags),
        distance(entries[item.entryIndex].sortDistance) {}

  // -1 when this distance comes first in ascending FloatBits order, 1 when
  // `next`'s does, 0 when they tie: compared as floats unless one is NaN
  // (minus zero equals zero in both).
  int DistanceOrder(const ItemKeys& next) const {
    if (distance == next.distance) return 0;
    if (distance < next.distance) return -1;
    if (distance > next.distance) return 1;
    const uint64_t a = FloatBits(distance);
    const uint64_t b = FloatBits(next.distance);
    return a == b ? 0 : (a < b ? -1 : 1);
  }

  // Whether this item comes strictly before `next` (entry index last).
  bool Before(const ItemKeys& next) const {
    const RenderQueueEntry& a = *entry;
    const RenderQueueEntry& b = *next.entry;
    // Neighbours in a sorted list mostly share every key but the distance
    // and the entry index (one material, pass and state): then those two
    // decide, as they do below once all the others tied.
    if (flags == next.flags && a.material == b.material && SameStateWords(a, b) &&
        (!kForward || a.shader == b.shader)) {
      if (const int order = DistanceOrder(next)) return kTransparent ? order < 0 : order > 0;
      return entryIndex < next.entryIndex;
    }
    if (a.queue != b.queue) return a.queue < b.queue;
    if constexpr (kTransparent) {
      if (const int order = DistanceOrder(next)) return order < 0;  // far to near
    }
    const uint32_t firstA = flags & kFirstBit;
    const uint32_t firstB = next.flags & kFirstBit;
    if (firstA != firstB) return firstA != 0;
    if (a.lightmapIndex != b.lightmapIndex) return a.lightmapIndex < b.lightmapIndex;
    if (a.batchKey != b.batchKey) return kForward ? a.batchKey > b.batchKey : a.batchKey < b.batchKey;
    if (a.batchKey == 0 && a.materialIndex != b.materialIndex) return a.materialIndex < b.materialIndex;
    // Equal pointers stand for equal ids.
    if constexpr (kForward) {
      if (a.shader != b.shader) {
        const uint64_t idA = IdBits(a.shader);
        const uint64_t idB = IdBits(b.shader);
        if (idA != idB) return idA < idB;
      }
    }
    if (a.material != b.material) {
      const uint64_t idA = IdBits(a.material);
      const uint64_t idB = IdBits(b.material);
      if (idA != idB) return idA < idB;
    }
    const uint32_t passA = flags & kItemPassMask;
    const uint32_t passB = next.flags & kItemPassMask;
    if (passA != passB) return passA < passB;
    if constexpr (!kTransparent) {
      if (const int order = DistanceOrder(next)) return order > 0;  // near to far
    }
    return entryIndex < next.entryIndex;
  }
};

// Whether the items are strictly ascending in the packed order, every
// entry index below the key limit (so that every key is unique and the
// order the only one).
template <PackedOrder kOrder>
bool ItemsAscend(const RenderQueueEntry* entries, const RenderQueueSortItem* items, uint32_t count) {
  ItemKeys<kOrder> previous(entries, items[0]);
  uint32_t indexUnion = static_cast<uint32_t>(previous.entryIndex);
  for (uint32_t i = 1; i < count; ++i) {
    const ItemKeys<kOrder> next(entries, items[i]);
    indexUnion |= static_cast<uint32_t>(next.entryIndex);
    if (!previous.Before(next)) return false;
    previous = next;
  }
  return indexUnion < kIndexInKeyLimit;
}

}  // namespace

struct RenderQueueSortMemoryAccess {
  static GrowableArray<RenderQueueSortItem>& Given(RenderQueueSortMemory& memory) { return memory.given_; }
  static GrowableArray<RenderQueueSortItem>& Sorted(RenderQueueSortMemory& memory) { return memory.sorted_; }
};

namespace {

// Keeps the items as given and as sorted for the next sort of the list.
// Room for `count` items, doubled when it must grow: a list grows by a few
// items in many frames while objects come into view, and steady frames take
// nothing from the heap.
uint32_t KeptRoomFor(uint32_t count, uint32_t capacity) {
  if (count <= capacity) return count;
  const uint64_t doubled = std::max<uint64_t>(uint64_t{capacity} * 2, 16);
  return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(doubled, count), UINT32_MAX / 2));
}

void KeepSort(RenderQueueSortMemory* memory, const RenderQueueSortItem* given, const RenderQueueSortItem* sorted,
              uint32_t count) {
  if (memory == nullptr) return;
  GrowableArray<RenderQueueSortItem>& keptGiven = RenderQueueSortMemoryAccess::Given(*memory);
  GrowableArray<RenderQueueSortItem>& keptSorted = RenderQueueSortMemoryAccess::Sorted(*memory);
  if (!keptGiven.Reserve(KeptRoomFor(count, keptGiven.Capacity())) ||
      !keptSorted.Reserve(KeptRoomFor(count, keptSorted.Capacity()))) {
    memory->Forget();
    return;
  }
  // An empty list may come with no items at all, and kept lists that never
  // held one have no storage: copying nothing from or to a null pointer is
  // still undefined.
  if (count != 0) {
    std::memcpy(keptGiven.Data(), given, static_cast<size_t>(count) * sizeof(RenderQueueSortItem));
    std::memcpy(keptSorted.Data(), sorted, static_cast<size_t>(count) * sizeof(RenderQueueSortItem));
  }
  keptGiven.Resize(count);
  keptSorted.Resize(count);
}

template <PackedOrder kOrder>
void SortItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count,
               RenderQueueSortMemory* memory) {
  const size_t bytes = static_cast<size_t>(count) * sizeof(RenderQueueSortItem);
  if (memory != nullptr && count != 0) {
    const GrowableArray<RenderQueueSortItem>& keptGiven = RenderQueueSortMemoryAccess::Given(*memory);
    const GrowableArray<RenderQueueSortItem>& keptSorted = RenderQueueSortMemoryAccess::Sorted(*memory);
    if (keptGiven.Size() == count && keptSorted.Size() == count &&
        std::memcmp(keptGiven.Data(), items, bytes) == 0 && ItemsAscend<kOrder>(entries, keptSorted.Data(), count)) {
      std::memcpy(items, keptSorted.Data(), bytes);
      return;
    }
    memory->Forget();
  }
  static thread_local std::vector<PackedItem> packed;
  ReserveDoubling(packed, count);
  packed.resize(count);
  PackedItem* const out = packed.data();
  // Every index is below the limit exactly when their union is (the limit
  // is a power of two; negative indices have the top bit).
  uint32_t indexUnion = 0;
  bool indexOrdered = true;
  int32_t previousIndex = INT32_MIN;
  for (uint32_t i = 0; i < count; ++i) {
    const RenderQueueSortItem item = items[i];
    PackItem<kOrder>(entries[item.entryIndex], item, out[i]);
    const auto index = static_cast<uint32_t>(item.entryIndex);
    indexUnion |= index;
    indexOrdered = indexOrdered && previousIndex <= item.entryIndex;
    previousIndex = item.entryIndex;
    out[i].keys[3] |= index & (kIndexInKeyLimit - 1);
  }
  const bool indicesInKeys = indexUnion < kIndexInKeyLimit;
  auto wordsBefore = [](const PackedItem& a, const PackedItem& b) { return PackedBefore(a, b); };
  if (indicesInKeys && count >= kMinRadixCount) {
    // Items whose keys differ in a few bytes only (few materials, one
    // queue): those bytes are sorted as plain digits. Every key is unique
    // (the entry index is in it), so the order is the comparison sort's.
    RadixPass passes[kMaxRadixPasses];
    const int32_t passCount = VaryingKeyBytes(packed.data(), count, indexOrdered, passes);
    if (passCount >= 0) {
      static thread_local std::vector<uint32_t> order;
      static thread_local std::vector<uint32_t> spare;
      static thread_local std::vector<uint8_t> digits;
      RadixSortPositions(packed.data(), count, passes, passCount, order, spare, digits);
      for (uint32_t i = 0; i < count; ++i) items[i] = packed[order[i]].item;
      if (memory != nullptr) {
        // The packed items still hold the items as given.
        static thread_local std::vector<RenderQueueSortItem> given;
        ReserveDoubling(given, count);
        given.resize(count);
        for (uint32_t i = 0; i < count; ++i) given[i] = packed[i].item;
        KeepSort(memory, given.data(), items, count);
      }
      return;
    }
  }
  if (indicesInKeys) {
    std::sort(packed.begin(), packed.end(), wordsBefore);
  } else {
    // Entry indices beyond 24 bits (and negative ones) break ties whole.
    std::sort(packed.begin(), packed.end(), [&](const PackedItem& a, const PackedItem& b) {
      if (a.keys[0] != b.keys[0] || a.keys[1] != b.keys[1] || a.keys[2] != b.keys[2] ||
          (a.keys[3] >> 24) != (b.keys[3] >> 24)) {
        return wordsBefore(a, b);
      }
      return a.item.entryIndex < b.item.entryIndex;
    });
  }
  // Only an order of unique keys is kept: the kept check relies on it.
  if (memory != nullptr && indicesInKeys) {
    static thread_local std::vector<RenderQueueSortItem> given;
    ReserveDoubling(given, count);
    given.assign(items, items + count);
    for (uint32_t i = 0; i < count; ++i) items[i] = packed[i].item;
    KeepSort(memory, given.data(), items, count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) items[i] = packed[i].item;
}

}  // namespace

RenderQueueSortMemory::RenderQueueSortMemory() : given_(kLabelRenderArrays), sorted_(kLabelRenderArrays) {}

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
  SortItems<PackedOrder::kForwardOpaque>(entries, items, count, nullptr);
}

void SortForwardOpaqueItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count,
                       RenderQueueSortMemory& memory) {
  SortItems<PackedOrder::kForwardOpaque>(entries, items, count, &memory);
}

void SortForwardTransparentItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count) {
  SortItems<PackedOrder::kForwardTransparent>(entries, items, count, nullptr);
}

void SortForwardTransparentItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count,
                            RenderQueueSortMemory& memory) {
  SortItems<PackedOrder::kForwardTransparent>(entries, items, count, &memory);
}

void SortVertexLitOpaqueItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count) {
  SortItems<PackedOrder::kVertexLitOpaque>(entries, items, count, nullptr);
}

void SortVertexLitOpaqueItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count,
                         RenderQueueSortMemory& memory) {
  SortItems<PackedOrder::kVertexLitOpaque>(entries, items, count, &memory);
}

void SortVertexLitTransparentItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count) {
  SortItems<PackedOrder::kVertexLitTransparent>(entries, items, count, nullptr);
}

void SortVertexLitTransparentItems(const RenderQueueEntry* entries, RenderQueueSortItem* items, uint32_t count,
                              RenderQueueSortMemory& memory) {
  SortItems<PackedOrder::kVertexLitTransparent>(entries, items, count, &memory);
}

void SortDeferredEntries(RenderQueueEntry* entries, uint32_t count) {
  std::sort(entries, entries + count, &DeferredEntryBefore);
}

void SortShadowReceivers(const RenderQueueEntry* entries, int32_t* indices, uint32_t count) {
  std::sort(indices, indices + count,
            [entries](int32_t a, int32_t b) { return entries[b].sortDistance < entries[a].sortDistance; });
}

}  // namespace orrery
