#include "core/objects/InstanceIdTable.h"

#include <algorithm>
#include <atomic>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdMap.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ObjectStoreHooks.h"
#include "core/threads/PlatformMutex.h"
#include "core/threads/ThreadIds.h"
#include "objectstore/archive/FileReferenceHooks.h"

namespace orrery {

namespace {

// The starting value of the runtime counter. -2 is the map's deleted key,
// so the first runtime id is -4.
constexpr InstanceId kRuntimeIdCounterStart = kInstanceIdMapDeletedKey;

InstanceIdMap* gMap = nullptr;  // guarded by the instance-id table lock
InstanceId gRuntimeIdCounter = kRuntimeIdCounterStart;  // guarded by the lock
std::atomic<bool> gDestroyImmediateForbidden{false};
std::atomic<ObjectDestroyedHook> gDestroyedHook{nullptr};

PlatformMutex& TableLock() {
  static PlatformMutex* lock = new PlatformMutex();
  return *lock;
}

// The map, created on first use when an object is registered before the
// tables were initialised. The caller holds the lock.
InstanceIdMap& MapLocked() {
  if (gMap == nullptr) gMap = new InstanceIdMap();
  return *gMap;
}

const ObjectStoreHooks* StoreHooks() { return GetObjectStoreHooks(); }

void ForgetInStore(InstanceId id, int32_t mode) {
  const ObjectStoreHooks* hooks = StoreHooks();
  if (hooks != nullptr && hooks->forgetInstanceId != nullptr) hooks->forgetInstanceId(id, mode);
}

template <class Visit>
void ForEachMappedObject(Visit visit) {
  if (gMap == nullptr) return;
  for (const auto& [id, object] : *gMap)
    if (object != nullptr) visit(id, object);
}

}  // namespace

void CreateInstanceIdMap() {
  PlatformMutexLock lock(TableLock());
  MapLocked();
}

void DestroyInstanceIdMap() {
  PlatformMutexLock lock(TableLock());
  delete gMap;
  gMap = nullptr;
}

bool HasInstanceIdMap() {
  PlatformMutexLock lock(TableLock());
  return gMap != nullptr;
}

size_t GetInstanceIdMapSize() {
  PlatformMutexLock lock(TableLock());
  return gMap != nullptr ? gMap->size() : 0;
}

size_t GetInstanceIdMapBucketCount() {
  PlatformMutexLock lock(TableLock());
  return gMap != nullptr ? gMap->bucket_count() : 0;
}

void LockInstanceIdTable() { TableLock().Lock(); }
void UnlockInstanceIdTable() { TableLock().Unlock(); }
PlatformMutex& GetInstanceIdTableLock() { return TableLock(); }

ObjectBase* AssignRuntimeInstanceIdUnlocked(ObjectBase* object) {
  if (object == nullptr) return nullptr;
  gRuntimeIdCounter -= 2;
  object->SetInstanceId(gRuntimeIdCounter);
  MapLocked().insert({gRuntimeIdCounter, object});
  return object;
}

ObjectBase* AssignRuntimeInstanceId(ObjectBase* object) {
  PlatformMutexLock lock(TableLock());
  return AssignRuntimeInstanceIdUnlocked(object);
}

void RegisterObjectWithIdUnlocked(ObjectBase* object) {
  if (object == nullptr || object->GetInstanceId() == 0) return;
  if (!InstanceIdMap::IsUsableKey(object->GetInstanceId())) {
    ReportError("An object cannot be registered under an id the instance-id map reserves", 0, __FILE__, __LINE__,
                kReportError);
    return;
  }
  MapLocked().insert({object->GetInstanceId(), object});
}

void RegisterObjectWithId(ObjectBase* object) {
  PlatformMutexLock lock(TableLock());
  RegisterObjectWithIdUnlocked(object);
}

InstanceId ClampRuntimeIdCounter() {
  PlatformMutexLock lock(TableLock());
  if (gRuntimeIdCounter > kRuntimeIdFloor) gRuntimeIdCounter = kRuntimeIdFloor;
  return kRuntimeIdFloor;
}

InstanceId GetRuntimeIdCounter() {
  PlatformMutexLock lock(TableLock());
  return gRuntimeIdCounter;
}

ObjectBase* ResolveHandle(const InstanceId* id) {
  const InstanceId value = *id;
  if (value == 0) return nullptr;
  ObjectBase* object = nullptr;
  {
    // Only the lookup is locked: the object store takes its own locks when
    // it loads, and must never be entered with this one held.
    PlatformMutexLock lock(TableLock());
    if (gMap != nullptr) object = gMap->Find(value);
  }
  if (object != nullptr) return object;
  return LoadObjectByInstanceId(value);
}

ObjectBase* LoadObjectByInstanceId(InstanceId id) {
  if (id <= 0) return nullptr;
  const ObjectStoreHooks* hooks = StoreHooks();
  if (hooks == nullptr || hooks->loadObject == nullptr) return nullptr;
  return hooks->loadObject(id);
}

ObjectBase* FindObjectByIdLocked(InstanceId id) {
  PlatformMutexLock lock(TableLock());
  return gMap != nullptr ? gMap->Find(id) : nullptr;
}

ObjectBase* ResolveHandleAnyThread(InstanceId id) {
  if (IsMainThread()) return ResolveHandle(&id);
  if (id == 0) return nullptr;
  if (ObjectBase* object = FindObjectByIdLocked(id)) return object;
  if (id < 0) return nullptr;
  const ObjectStoreHooks* hooks = StoreHooks();
  if (hooks == nullptr || hooks->loadObjectOrPending == nullptr) return nullptr;
  return hooks->loadObjectOrPending(id);
}

bool IsInstanceIdAvailable(InstanceId id) {
  if (id == 0) return false;
  if (FindObjectByIdLocked(id) != nullptr) return true;
  const ObjectStoreHooks* hooks = StoreHooks();
  if (hooks == nullptr || hooks->isObjectAvailable == nullptr) return false;
  return hooks->isObjectAvailable(id);
}

InstanceId ResolveFileReferenceToInstanceId(int32_t fileIndex, int32_t localId) {
  return TranslateFileReferenceForRead(fileIndex, localId);
}

void GetFileReferenceOfInstanceId(InstanceId id, int32_t& fileIndex, int32_t& localId) {
  const FileReference reference = TranslateInstanceIdForWrite(id);
  fileIndex = reference.fileIndex;
  localId = reference.localId;
}

void ZeroLiveInstanceIds(InstanceId* ids, size_t count) {
  if (ids == nullptr) return;
  PlatformMutexLock lock(TableLock());
  if (gMap == nullptr) return;
  for (size_t i = 0; i < count; ++i)
    if (ids[i] != 0 && gMap->Find(ids[i]) != nullptr) ids[i] = 0;
}

int32_t FindObjectIdsOfClass(int32_t classId, std::vector<InstanceId>* ids, bool sorted) {
  int32_t count = 0;
  {
    PlatformMutexLock lock(TableLock());
    ForEachMappedObject([&](InstanceId id, ObjectBase* object) {
      if (!IsClassDerivedFrom(object->GetClassId(), classId)) return;
      ++count;
      if (ids != nullptr) ids->push_back(id);
    });
  }
  if (sorted && ids != nullptr && count > 0) std::stable_sort(ids->begin(), ids->end());
  return count;
}

int32_t FindObjectsOfClass(int32_t classId, std::vector<ObjectBase*>* objects, bool sorted) {
  int32_t count = 0;
  PlatformMutexLock lock(TableLock());
  ForEachMappedObject([&](InstanceId, ObjectBase* object) {
    if (!IsClassDerivedFrom(object->GetClassId(), classId)) return;
    ++count;
    if (objects != nullptr) objects->push_back(object);
  });
  if (sorted && objects != nullptr && count > 0) {
    std::stable_sort(objects->begin(), objects->end(), [](const ObjectBase* a, const ObjectBase* b) {
      return a->GetInstanceId() < b->GetInstanceId();
    });
  }
  return count;
}

void DestroyObjectUnlocked(ObjectBase* object) {
  if (object == nullptr) return;
  const AllocationLabel label = object->GetLabel();
  // The block starts at the most derived object.
  void* block = dynamic_cast<void*>(object);
  object->~ObjectBase();
  LabeledFree(block, label);
}

void DestroyObjectLocked(ObjectBase* object) {
  if (object == nullptr) return;
  PlatformMutexLock lock(TableLock());
  DestroyObjectUnlocked(object);
}

void DestroyObjectAndFree(ObjectBase* object) {
  if (object == nullptr) return;
  if (object->IsPersistent()) ForgetInStore(object->GetInstanceId(), 1);
  PlatformMutexLock lock(TableLock());
  DestroyObjectUnlocked(object);
}

void DestroyObjectById(InstanceId id) {
  ForgetInStore(id, 0);
  PlatformMutexLock lock(TableLock());
  ObjectBase* object = gMap != nullptr ? gMap->Find(id) : nullptr;
  DestroyObjectUnlocked(object);
}

void SetDestroyImmediateForbidden(bool forbidden) {
  gDestroyImmediateForbidden.store(forbidden, std::memory_order_relaxed);
}
bool IsDestroyImmediateForbidden() { return gDestroyImmediateForbidden.load(std::memory_order_relaxed); }

void SetObjectDestroyedHook(ObjectDestroyedHook hook) { gDestroyedHook.store(hook, std::memory_order_release); }

void UnregisterDestroyedObject(ObjectBase* object) {
  const InstanceId id = object->GetInstanceId();
  if (id == 0) return;
  {
    // Re-entrant: the destroy operations already hold the lock; a destructor
    // reached another way still erases under it.
    PlatformMutexLock lock(TableLock());
    if (gMap != nullptr && InstanceIdMap::IsUsableKey(id)) {
      auto it = gMap->find(id);
      // An id held by another object (one produced with an id but never
      // registered) leaves that object's entry alone.
      if (it != gMap->end() && it->second == object) gMap->erase(it);
    }
  }
  if (ObjectDestroyedHook hook = gDestroyedHook.load(std::memory_order_acquire)) hook(id);
}

}  // namespace orrery
