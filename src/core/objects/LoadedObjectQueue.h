// Loaded or newly activated objects, sorted into six groups that are woken
// with AfterLoad in group order: 0 managers, 1 other objects, 2 rigid
// bodies, 3 entities and components, 4 terrain data, 5 script behaviours.
#pragma once

#include <cstdint>

#include "core/CoreTypes.h"
#include "core/memory/GrowableArray.h"

namespace orrery {

class ObjectBase;

struct LoadedObjectEntry {
  ObjectBase* object;
  InstanceId instanceId;
  int32_t classId;
};

class LoadedObjectQueue {
 public:
  static constexpr int kGroupCount = 6;
  static constexpr int32_t kRigidBodyClassId = 54;
  static constexpr int32_t kScriptBehaviourClassId = 114;
  static constexpr int32_t kTerrainDataClassId = 156;

  // Six empty groups with allocation label 44.
  LoadedObjectQueue();
  LoadedObjectQueue(const LoadedObjectQueue&) = delete;
  LoadedObjectQueue& operator=(const LoadedObjectQueue&) = delete;

  // The group of a class: 5 script behaviours, 4 terrain data, 2 rigid
  // bodies, 3 entities and components, 0 managers, 1 everything else.
  static int GroupOf(int32_t classId);

  // Appends {object, its id, its class id} to its group (the capacity
  // doubles when full). Null is ignored.
  void Add(ObjectBase* object);
  void ReserveEach(uint32_t count);
  // Calls AfterLoad(mode) on every entry, group 0 to 5; groups 0-4 in
  // insertion order, group 5 first sorted (stable) by the execution order of
  // each object's script, ascending, then by instance id, descending. Each
  // object is found again by its id (loaded from its file on a miss), so an
  // object destroyed by an earlier wake is skipped.
  void AwakeInOrder(int32_t mode);
  // Frees the groups' storage, group 5 down to group 0; storage a group does
  // not own is left alone. The groups are empty afterwards.
  void Release();

  const GrowableArray<LoadedObjectEntry>& Group(int index) const { return groups_[index]; }
  // For the object store's integration, which sorts, reserves and releases
  // single groups.
  GrowableArray<LoadedObjectEntry>& MutableGroup(int index) { return groups_[index]; }
  uint32_t TotalCount() const;

 private:
  GrowableArray<LoadedObjectEntry> groups_[kGroupCount];
};

}  // namespace orrery
