/*
 * Keeps a process-wide set of address and kind pairs, so that a handle can be tested without
 * reading the memory it points to. The public functions take the table's lock and then work on it,
 * while Find and Grow rely on the caller holding that lock. Slots come from the engine pool at the
 * first add and go back when the last entry is removed.
 */
#include "audio/engine/AudioLiveObjects.h"

#include <cstring>

#include "audio/engine/AudioEngineGlobals.h"

namespace orrery {
namespace {

// Open addressing with linear probing; removal leaves a marker so later
// probes still pass the slot.
struct Slot {
  uintptr_t address;  // 0: empty, 1: removed
  uint32_t kind;
};
constexpr uintptr_t kEmpty = 0;
constexpr uintptr_t kRemoved = 1;
constexpr uint32_t kLiveTableMemoryType = 0x1000;

struct Table {
  Slot* slots = nullptr;
  uint32_t capacity = 0;  // a power of two
  uint32_t used = 0;      // live entries plus removal markers
  uint32_t live = 0;
  AudioLock lock;
};

Table& GetTable() {
  static Table table;
  return table;
}

uint32_t Hash(uintptr_t address, uint32_t mask) {
  // Aligned addresses end in zero bits, and an odd multiplier keeps those zeros, so the index is
  // taken from bit 32 upwards. With 16-byte alignment and 64 slots, the lowest bits would reach
  // just 4 slots.
  uint64_t h = static_cast<uint64_t>(address) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(h >> 32) & mask;
}

Slot* Find(Table& t, uintptr_t address, uint32_t kind) {
  if (t.capacity == 0) return nullptr;
  uint32_t mask = t.capacity - 1;
  // The mask wraps the probe, so after slot 63 of 64 comes slot 0. The count n ends the search
  // after one full round.
  for (uint32_t i = Hash(address, mask), n = 0; n < t.capacity; i = (i + 1) & mask, ++n) {
    Slot& s = t.slots[i];
    if (s.address == kEmpty) return nullptr;
    if (s.address == address && s.kind == kind) return &s;
  }
  return nullptr;
}

bool Grow(Table& t) {
  uint32_t capacity = t.capacity == 0 ? 64 : t.capacity * 2;
  // With 64 slots and 32 used, 10 live entries give 40 < 64 and the size stays, while 16 give 64
  // and the table doubles to 128.
  if (t.live * 4 < t.capacity) capacity = t.capacity;  // mostly markers: rebuild at the same size
  auto* slots = static_cast<Slot*>(
      GetEnginePool().Alloc(sizeof(Slot) * capacity, __FILE__, __LINE__, kLiveTableMemoryType, true));
  // The old table has not been touched yet, so a failed allocation leaves its entries usable.
  if (slots == nullptr) return false;
  uint32_t mask = capacity - 1;
  for (uint32_t i = 0; i < t.capacity; ++i) {
    const Slot& s = t.slots[i];
    if (s.address == kEmpty || s.address == kRemoved) continue;
    uint32_t j = Hash(s.address, mask);
    while (slots[j].address != kEmpty) j = (j + 1) & mask;
    slots[j] = s;
  }
  if (t.slots != nullptr) GetEnginePool().Free(t.slots, __FILE__, __LINE__);
  t.slots = slots;
  t.capacity = capacity;
  t.used = t.live;
  return true;
}

}  // namespace

bool LiveObjectAdd(AudioObjectKind kind, const void* object) {
  uintptr_t address = reinterpret_cast<uintptr_t>(object);
  if (address <= kRemoved) return false;
  Table& t = GetTable();
  AudioLockScope scope(&t.lock);
  // Adding a pair twice succeeds without a second entry, so a single remove undoes both.
  if (Find(t, address, static_cast<uint32_t>(kind)) != nullptr) return true;
  // Keeps at least half the slots empty, markers included, so that probes end soon: with 64 slots
  // the 32nd use fits (64 > 64 is false) and the 33rd calls Grow. Capacity 0 also leads there.
  if ((t.used + 1) * 2 > t.capacity && !Grow(t)) return false;
  uint32_t mask = t.capacity - 1;
  uint32_t i = Hash(address, mask);
  while (t.slots[i].address != kEmpty && t.slots[i].address != kRemoved) i = (i + 1) & mask;
  // A reused marker is already counted in used, so just a truly empty slot raises it.
  if (t.slots[i].address == kEmpty) ++t.used;
  t.slots[i] = Slot{address, static_cast<uint32_t>(kind)};
  ++t.live;
  return true;
}

void LiveObjectRemove(AudioObjectKind kind, const void* object) {
  Table& t = GetTable();
  AudioLockScope scope(&t.lock);
  Slot* s = Find(t, reinterpret_cast<uintptr_t>(object), static_cast<uint32_t>(kind));
  if (s == nullptr) return;
  s->address = kRemoved;
  // No object kind is 0, so a lookup for address 1 cannot match a marker.
  s->kind = 0;
  --t.live;
  if (t.live == 0) {
    // Nothing lives: the table goes back to the pool until the next object.
    GetEnginePool().Free(t.slots, __FILE__, __LINE__);
    t.slots = nullptr;
    t.capacity = 0;
    t.used = 0;
  }
}

bool LiveObjectIs(AudioObjectKind kind, const void* object) {
  uintptr_t address = reinterpret_cast<uintptr_t>(object);
  if (address <= kRemoved) return false;
  Table& t = GetTable();
  AudioLockScope scope(&t.lock);
  // The answer holds for the moment of the lookup, as the lock is dropped on return; the caller
  // must keep the object from being released while using it.
  return Find(t, address, static_cast<uint32_t>(kind)) != nullptr;
}

uint32_t LiveObjectCount() {
  Table& t = GetTable();
  AudioLockScope scope(&t.lock);
  return t.live;
}

}  // namespace orrery
