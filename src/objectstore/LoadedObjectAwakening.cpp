#include "objectstore/LoadedObjectAwakening.h"

#include <algorithm>
#include <vector>

#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ScriptBindingHooks.h"

namespace orrery {

namespace {

// How far ahead the loops over a group ask for the objects they will touch:
// a whole level's objects no longer sit in the cache when it is integrated.
constexpr uint32_t kPrefetchDistance = 8;

inline void PrefetchObject(const GrowableArray<LoadedObjectEntry>& group, uint32_t index) {
  if (index < group.Size()) __builtin_prefetch(group[index].object);
}

void SortById(GrowableArray<LoadedObjectEntry>& group) {
  // Ids within a group are distinct, so the order is fully defined. A batch
  // read in file order is usually sorted already.
  const auto byId = [](const LoadedObjectEntry& a, const LoadedObjectEntry& b) { return a.instanceId < b.instanceId; };
  if (!std::is_sorted(group.begin(), group.end(), byId)) std::sort(group.begin(), group.end(), byId);
}

void AwakeGroup(GrowableArray<LoadedObjectEntry>& group, int32_t mode) {
  // Each entry is copied before its call and the count read again, so a call
  // that grows the group never leaves a stale reference behind.
  for (uint32_t i = 0; i < group.Size(); ++i) {
    PrefetchObject(group, i + kPrefetchDistance);
    const LoadedObjectEntry entry = group[i];
    AwakeObjectGroup(&entry, 1, mode);
  }
}

}  // namespace

void RegisterQueuedObjects(LoadedObjectQueue& queue) {
  InstanceIdTableLock lock;
  for (int group = 0; group < LoadedObjectQueue::kGroupCount; ++group) {
    const GrowableArray<LoadedObjectEntry>& entries = queue.Group(group);
    for (uint32_t i = 0; i < entries.Size(); ++i) {
      PrefetchObject(entries, i + kPrefetchDistance);
      RegisterObjectWithIdUnlocked(entries[i].object);
    }
  }
}

void AwakeObjectGroup(const LoadedObjectEntry* entries, uint32_t count, int32_t mode) {
  for (uint32_t i = 0; i < count; ++i) {
    const InstanceId id = entries[i].instanceId;
    if (id == 0) continue;
    // By id, not by the stored pointer: the object may be gone.
    if (ObjectBase* object = ResolveHandle(id)) object->AfterLoad(mode);
  }
}

void AwakeAll(LoadedObjectQueue& queue, int32_t mode) {
  for (int group = 0; group < LoadedObjectQueue::kGroupCount; ++group) AwakeGroupSorted(queue, group, mode);
}

void AwakeGroupSorted(LoadedObjectQueue& queue, int group, int32_t mode) {
  if (group < 0 || group >= LoadedObjectQueue::kGroupCount) return;
  GrowableArray<LoadedObjectEntry>& entries = queue.MutableGroup(group);
  SortById(entries);
  AwakeGroup(entries, mode);
}

void AwakeAllInExecutionOrder(LoadedObjectQueue& queue, int32_t mode) {
  for (int group = 0; group < LoadedObjectQueue::kGroupCount - 1; ++group)
    AwakeGroup(queue.MutableGroup(group), mode);
  GrowableArray<LoadedObjectEntry>& behaviours = queue.MutableGroup(LoadedObjectQueue::kGroupCount - 1);
  struct Keyed {
    int32_t order;
    LoadedObjectEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(behaviours.Size());
  for (const LoadedObjectEntry& entry : behaviours) keyed.push_back(Keyed{ScriptBehaviourOrder(entry.instanceId), entry});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.order != b.order) return a.order < b.order;
    return a.entry.instanceId > b.entry.instanceId;
  });
  for (uint32_t i = 0; i < behaviours.Size() && i < keyed.size(); ++i) behaviours[i] = keyed[i].entry;
  AwakeGroup(behaviours, mode);
}

void AwakeQueuedObjects(LoadedObjectQueue& queue) { AwakeAll(queue, kAfterLoadIntegratedMode); }

void ReleaseQueueGroup(LoadedObjectQueue& queue, int group) {
  if (group >= 0 && group < LoadedObjectQueue::kGroupCount) queue.MutableGroup(group).Release();
}

int32_t ScriptBehaviourOrder(InstanceId id) {
  ObjectBase* behaviour = ResolveIfScriptBehaviour(id);
  return behaviour != nullptr ? GetScriptExecutionOrder(behaviour) : 0;
}

ObjectBase* ResolveIfScriptBehaviour(InstanceId id) {
  ObjectBase* object = ResolveHandle(id);
  if (object == nullptr || !IsClassDerivedFrom(object->GetClassId(), LoadedObjectQueue::kScriptBehaviourClassId))
    return nullptr;
  return object;
}

}  // namespace orrery
