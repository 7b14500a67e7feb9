// The map from instance id to live object: the sparsehash dense hash map
// with empty key -1, deleted key -2, Robert Jenkins' 32-bit integer hash,
// triangular probing over a power-of-two bucket count (0x20000 at creation,
// never below 32 after shrinking), grown so that the element count stays
// below half the bucket count, and bucket storage with allocation label 43.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

#include <sparsehash/dense_hash_map>

#include "core/CoreTypes.h"
#include "core/memory/LabeledAllocator.h"

namespace orrery {

class ObjectBase;

inline constexpr InstanceId kInstanceIdMapEmptyKey = -1;
inline constexpr InstanceId kInstanceIdMapDeletedKey = -2;  // so runtime ids start at -4
inline constexpr size_t kInstanceIdMapInitialBuckets = 0x20000;
// A shrink is considered after erasures: the table halves while fewer than
// this share of its buckets hold live entries.
inline constexpr float kInstanceIdMapShrinkFactor = 0.2f;
inline constexpr float kInstanceIdMapGrowFactor = 0.5f;

struct JenkinsIdHash {
  size_t operator()(InstanceId id) const {
    uint32_t a = static_cast<uint32_t>(id);
    a = (a + 0x7ed55d16u) + (a << 12);
    a = (a ^ 0xc761c23cu) ^ (a >> 19);
    a = (a + 0x165667b1u) + (a << 5);
    a = (a + 0xd3a2646cu) ^ (a << 9);
    a = (a + 0xfd7046c5u) + (a << 3);
    a = (a ^ 0xb55a4f09u) ^ (a >> 16);
    return a;
  }
};

// A mapped object pointer. The pointer is atomic so that a thread holding the
// instance-id table lock may clear an entry while the main thread reads the
// table without the lock (see InstanceIdTable.cpp); copies, made only while
// the table is rebuilt, read and write it relaxed.
class MappedObject {
 public:
  constexpr MappedObject(ObjectBase* object = nullptr) : pointer_(object) {}  // NOLINT: built from pointers by the map
  MappedObject(const MappedObject& other) : pointer_(other.pointer_.load(std::memory_order_relaxed)) {}
  MappedObject& operator=(const MappedObject& other) {
    pointer_.store(other.pointer_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }

  ObjectBase* Load() const { return pointer_.load(std::memory_order_acquire); }
  void Store(ObjectBase* object) { pointer_.store(object, std::memory_order_release); }

 private:
  std::atomic<ObjectBase*> pointer_;
};

// Buckets are 16 bytes; a 64-byte aligned array keeps every bucket inside
// one cache line.
using InstanceIdMapAllocator = LabeledAllocator<std::pair<const InstanceId, MappedObject>, 64>;

class InstanceIdMap
    : public google::dense_hash_map<InstanceId, MappedObject, JenkinsIdHash, std::equal_to<InstanceId>,
                                    InstanceIdMapAllocator> {
 public:
  using Base = google::dense_hash_map<InstanceId, MappedObject, JenkinsIdHash, std::equal_to<InstanceId>,
                                     InstanceIdMapAllocator>;

  // The library picks the smallest power of two whose half exceeds the
  // expected count: initialBuckets / 2 - 1 expected entries give
  // initialBuckets buckets (a power of two, at least 32).
  explicit InstanceIdMap(size_t initialBuckets = kInstanceIdMapInitialBuckets)
      : Base(initialBuckets / 2 - 1, JenkinsIdHash(), std::equal_to<InstanceId>(),
             InstanceIdMapAllocator(kLabelString)) {
    set_empty_key(kInstanceIdMapEmptyKey);
    set_deleted_key(kInstanceIdMapDeletedKey);
    set_resizing_parameters(kInstanceIdMapShrinkFactor, kInstanceIdMapGrowFactor);
  }

  // The two keys the table reserves for its own use can never be ids.
  static bool IsUsableKey(InstanceId id) { return id != kInstanceIdMapEmptyKey && id != kInstanceIdMapDeletedKey; }

  // The mapped object; null when the id is absent or its entry was cleared.
  ObjectBase* Find(InstanceId id) const { return IsUsableKey(id) ? FindUsableKey(id) : nullptr; }

  // Find for an id that is not one of the reserved keys.
  ObjectBase* FindUsableKey(InstanceId id) const { return ProbeBuckets(Buckets(), bucket_count() - 1, id); }

  // The bucket array: bucket n is the n-th element (the library's
  // per-bucket iterators give it).
  const value_type* Buckets() const { return &*begin(size_type{0}); }

  // The lookup of a usable id in a bucket array of mask + 1 buckets. This is
  // the probe of every ResolveHandle, so it walks the array itself instead
  // of going through the library's find (which tests each bucket for the
  // empty key, then for the deleted key, then for the id, and builds
  // iterators): the same probe sequence (the hash masked by bucket count - 1,
  // then 1, 2, 3 ... buckets further), but a hit is one compare. A deleted
  // bucket holds -2, which never equals a usable id, so it is passed over; an
  // empty bucket ends the walk. The table keeps its live plus deleted entries
  // below half its buckets, so an empty bucket is always reached; the step
  // bound only guards an array that is not in that shape. Asked for one of
  // the reserved keys it can only stop at an empty or erased bucket, and
  // those hold no object (empty buckets are copies of the empty value, and
  // erasing clears the object, see EraseIfMapsTo), so it gives null for them
  // too.
  static ObjectBase* ProbeBuckets(const value_type* buckets, size_type mask, InstanceId id) {
    size_type index = JenkinsIdHash()(id) & mask;
    InstanceId key = buckets[index].first;
    if (key == id) [[likely]]
      return buckets[index].second.Load();
    for (size_type step = 1; key != kInstanceIdMapEmptyKey && step <= mask; ++step) {
      index = (index + step) & mask;
      key = buckets[index].first;
      if (key == id) return buckets[index].second.Load();
    }
    return nullptr;
  }

  // Enters {id, object}. An entry holding an object stays as it is; a
  // cleared entry takes the object. False when nothing was stored.
  bool Store(InstanceId id, ObjectBase* object) {
    if (!IsUsableKey(id)) return false;
    auto [it, inserted] = insert(value_type(id, MappedObject(object)));
    if (inserted) return true;
    if (it->second.Load() != nullptr) return false;
    it->second.Store(object);
    return true;
  }

  // Clears the entry's object when it is `object`, leaving the entry in
  // place (the table's shape does not change).
  bool ClearIfMapsTo(InstanceId id, const ObjectBase* object) {
    if (!IsUsableKey(id)) return false;
    auto it = find(id);
    if (it == end() || it->second.Load() != object) return false;
    it->second.Store(nullptr);
    return true;
  }

  // Erases the entry when it maps to `object` (the bucket gets the deleted
  // key; a shrink is considered at the next insertion). The erased bucket
  // keeps no object: the library resets it as well, but ResolveHandle's
  // probe depends on it (see ProbeBuckets), so it is cleared here first.
  bool EraseIfMapsTo(InstanceId id, const ObjectBase* object) {
    if (!IsUsableKey(id)) return false;
    auto it = find(id);
    if (it == end() || it->second.Load() != object) return false;
    it->second.Store(nullptr);
    erase(it);
    return true;
  }
};

}  // namespace orrery
