/*
 * Sorts loaded objects into groups by class and later calls AfterLoad on them group by group. Add
 * stores the id beside the pointer, because AwakeInOrder looks objects up again through the
 * instance-id table. Waking leaves the entries in place; Release drops them.
 */
#include "core/objects/LoadedObjectQueue.h"

#include <algorithm>
#include <vector>

#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ScriptBindingHooks.h"

namespace orrery {

LoadedObjectQueue::LoadedObjectQueue()
    : groups_{GrowableArray<LoadedObjectEntry>(kLabelLoadedObjectQueue),
              GrowableArray<LoadedObjectEntry>(kLabelLoadedObjectQueue),
              GrowableArray<LoadedObjectEntry>(kLabelLoadedObjectQueue),
              GrowableArray<LoadedObjectEntry>(kLabelLoadedObjectQueue),
              GrowableArray<LoadedObjectEntry>(kLabelLoadedObjectQueue),
              GrowableArray<LoadedObjectEntry>(kLabelLoadedObjectQueue)} {}

int LoadedObjectQueue::GroupOf(int32_t classId) {
  // Exact ids are tested before ancestry, so class 54 gets group 2 even if it also derives from
  // the component class.
  if (classId == kScriptBehaviourClassId) return 5;
  if (classId == kTerrainDataClassId) return 4;
  if (classId == kRigidBodyClassId) return 2;
  if (classId == kEntityClassId || IsClassDerivedFrom(classId, kComponentClassId)) return 3;
  if (IsClassDerivedFrom(classId, kManagerBaseClassId)) return 0;
  return 1;
}

void LoadedObjectQueue::Add(ObjectBase* object) {
  if (object == nullptr) return;
  const int32_t classId = object->GetClassId();
  // The id is captured here; one assigned to the object later does not reach the entry.
  groups_[GroupOf(classId)].PushBack(LoadedObjectEntry{object, object->GetInstanceId(), classId});
}

void LoadedObjectQueue::ReserveEach(uint32_t count) {
  // The count applies to each group: 100 asks for room for 600 entries in total.
  for (auto& group : groups_) group.Reserve(count);
}

uint32_t LoadedObjectQueue::TotalCount() const {
  uint32_t count = 0;
  for (const auto& group : groups_) count += group.Size();
  return count;
}

void LoadedObjectQueue::AwakeInOrder(int32_t mode) {
  for (int index = 0; index < kGroupCount; ++index) {
    GrowableArray<LoadedObjectEntry>& group = groups_[index];
    if (index == 5 && group.Size() > 1) {
      struct Keyed {
        int32_t order;
        LoadedObjectEntry entry;
      };
      std::vector<Keyed> keyed;
      keyed.reserve(group.Size());
      // Orders are read once, before sorting. For example, (order 0, id -4), (0, 10), (-5, -6)
      // wake as -6, 10, -4.
      for (const LoadedObjectEntry& entry : group) keyed.push_back(Keyed{GetScriptExecutionOrder(entry.object), entry});
      std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.order != b.order) return a.order < b.order;
        return a.entry.instanceId > b.entry.instanceId;
      });
      for (uint32_t i = 0; i < group.Size(); ++i) group[i] = keyed[i].entry;
    }
    // Each entry is copied before its call and the count read again, so a
    // call that adds to the group cannot leave a stale reference behind.
    for (uint32_t i = 0; i < group.Size(); ++i) {
      const LoadedObjectEntry entry = group[i];
      // ResolveHandle gives null for id 0, so such an entry relies on its stored pointer, and its
      // object must still be alive.
      ObjectBase* object = entry.instanceId != 0 ? ResolveHandle(entry.instanceId) : entry.object;
      if (object != nullptr) object->AfterLoad(mode);
    }
  }
}

void LoadedObjectQueue::Release() {
  for (int index = kGroupCount - 1; index >= 0; --index) groups_[index].Release();
}

}  // namespace orrery
