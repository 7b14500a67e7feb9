#include "objectstore/LoadedObjectAwakening.h"

#include <algorithm>
#include <vector>

#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdMap.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ScriptBindingHooks.h"
#include "core/transform/LoadedObjectRepair.h"

namespace orrery {

namespace {

// How far ahead the loops over a group ask for the objects they will touch:
// a whole level's objects no longer sit in the cache when it is integrated.
constexpr uint32_t kPrefetchDistance = 8;

// The prefetch helpers are forced inline: GCC takes a separate function that
// only prefetches for one without effects and drops the calls to it.
[[gnu::always_inline]] inline void PrefetchObject(const GrowableArray<LoadedObjectEntry>& group, uint32_t index) {
  if (index < group.Size()) __builtin_prefetch(group[index].object);
}

// The ids of a level are spread over the whole instance-id map by its hash,
// so every registration and every lookup by id misses the cache. Asking for
// the bucket where the lookup of an entry further on starts lets those
// misses overlap with the work on the entries before it. Only a hint:
// nothing of the map is read through the address.
[[gnu::always_inline]] inline void PrefetchMapBucket(const InstanceIdMap& map, InstanceId id, bool forWrite) {
  const size_t bucket = map.hash_funct()(id) & (map.bucket_count() - 1);
  if (forWrite) {
    __builtin_prefetch(map.begin(bucket).pos, 1);
  } else {
    __builtin_prefetch(map.begin(bucket).pos);
  }
}

// The map when the calling thread may read its shape without the lock: the
// thread whose lookups ResolveHandle makes without the lock, which is the
// only one that reshapes it. Null on any other thread (no hint then).
inline const InstanceIdMap* MapReadableWithoutLock() {
  if (instance_id_detail::CurrentThreadPointer() !=
      instance_id_detail::gMainMapOwner.load(std::memory_order_relaxed))
    return nullptr;
  return instance_id_detail::gMainMap.load(std::memory_order_relaxed);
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
    // Read again for every entry: an AfterLoad may create objects and so
    // resize the map.
    if (i + kPrefetchDistance < group.Size())
      if (const InstanceIdMap* map = MapReadableWithoutLock())
        PrefetchMapBucket(*map, group[i + kPrefetchDistance].instanceId, false);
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
      // With the lock held the map's shape cannot change under us on any
      // thread; it is read again for every entry, as a registration may
      // resize it.
      if (i + kPrefetchDistance < entries.Size())
        if (const InstanceIdMap* map = instance_id_detail::gMainMap.load(std::memory_order_relaxed))
          PrefetchMapBucket(*map, entries[i + kPrefetchDistance].instanceId, true);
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

void RepairQueuedObjects(LoadedObjectQueue& queue) {
  std::vector<ObjectBase*> objects;
  objects.reserve(queue.TotalCount());
  for (int group = 0; group < LoadedObjectQueue::kGroupCount; ++group)
    for (const LoadedObjectEntry& entry : queue.Group(group))
      if (entry.object != nullptr) objects.push_back(entry.object);
  RepairLoadedObjects(objects.data(), objects.size());
}

void AwakeQueuedObjects(LoadedObjectQueue& queue) {
  RepairQueuedObjects(queue);
  AwakeAll(queue, kAfterLoadIntegratedMode);
}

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
