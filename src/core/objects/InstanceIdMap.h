// The map from instance id to live object: the sparsehash dense hash map
// with empty key -1, deleted key -2, Robert Jenkins' 32-bit integer hash,
// triangular probing over a power-of-two bucket count (0x20000 at creation,
// never below 32 after shrinking), grown so that the element count stays
// below half the bucket count, and bucket storage with allocation label 43.
#pragma once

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

using InstanceIdMapAllocator = LabeledAllocator<std::pair<const InstanceId, ObjectBase*>>;

class InstanceIdMap
    : public google::dense_hash_map<InstanceId, ObjectBase*, JenkinsIdHash, std::equal_to<InstanceId>,
                                    InstanceIdMapAllocator> {
 public:
  using Base = google::dense_hash_map<InstanceId, ObjectBase*, JenkinsIdHash, std::equal_to<InstanceId>,
                                     InstanceIdMapAllocator>;

  InstanceIdMap()
      // The library picks the smallest power of two whose half exceeds the
      // expected count: 0x10000 - 1 expected entries give 0x20000 buckets.
      : Base(kInstanceIdMapInitialBuckets / 2 - 1, JenkinsIdHash(), std::equal_to<InstanceId>(),
             InstanceIdMapAllocator(kLabelString)) {
    set_empty_key(kInstanceIdMapEmptyKey);
    set_deleted_key(kInstanceIdMapDeletedKey);
    set_resizing_parameters(kInstanceIdMapShrinkFactor, kInstanceIdMapGrowFactor);
  }

  // The two keys the table reserves for its own use can never be ids.
  static bool IsUsableKey(InstanceId id) { return id != kInstanceIdMapEmptyKey && id != kInstanceIdMapDeletedKey; }

  // The mapped object, or null.
  ObjectBase* Find(InstanceId id) const {
    if (!IsUsableKey(id)) return nullptr;
    auto it = find(id);
    return it != end() ? it->second : nullptr;
  }
};

}  // namespace orrery
