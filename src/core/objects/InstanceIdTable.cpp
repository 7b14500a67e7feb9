#include "core/objects/InstanceIdTable.h"

#include <algorithm>
#include <atomic>
#include <tuple>
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdMap.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ObjectStoreHooks.h"
#include "core/threads/PlatformMutex.h"
#include "core/threads/ThreadIds.h"
#include "core/archive/FileReferenceHooks.h"

namespace orrery {

namespace instance_id_detail {

// What the main thread's unlocked probe finds while there is no table: one
// empty bucket, so every lookup misses and takes the slow path.
constinit const InstanceIdMap::value_type kNoBuckets[1] = {
    {std::piecewise_construct, std::forward_as_tuple(kInstanceIdMapEmptyKey), std::forward_as_tuple(nullptr)}};

std::atomic<InstanceIdMap*> gMainMap{nullptr};
std::atomic<uintptr_t> gMainMapOwner{0};
std::atomic<const InstanceIdMap::value_type*> gMainMapBuckets{kNoBuckets};
std::atomic<size_t> gMainMapMask{0};

}  // namespace instance_id_detail

namespace {

// The starting value of the runtime counter. -2 is the map's deleted key,
// so the first runtime id is -4.
constexpr InstanceId kRuntimeIdCounterStart = kInstanceIdMapDeletedKey;
// Buckets of the side table (ids entered by other threads; few at a time).
constexpr size_t kSideTableBuckets = 32;

// How the map is shared between threads.
//
// ResolveHandle is the program's most frequent object access and runs on the
// main thread, while other threads (the loader, jobs) create, register and
// destroy objects. So that the main thread's lookups need no lock and still
// never meet a table that another thread is reshaping:
//  - the main table's shape (its keys, its bucket array, every insertion,
//    erasure and resize) changes only on the main thread, and only while it
//    holds the instance-id table lock;
//  - other threads enter new ids into a small side table (under the lock);
//    the main thread moves them into the main table at its next locked
//    operation on the map;
//  - another thread that destroys an object of the main table clears the
//    entry's (atomic) object pointer under the lock and leaves the id in a
//    list; the main thread erases such entries later;
//  - every other reader (other threads, and the main thread on a miss) holds
//    the lock and looks at both tables;
//  - the main table's bucket array and bucket count are published beside it
//    after every change that can move the array, so that ResolveHandle's
//    probe reads them straight from two words.
// Before a main thread is recorded, any thread reshapes the main table under
// the lock and every lookup takes the lock.
using instance_id_detail::gMainMap;
using instance_id_detail::gMainMapOwner;
using instance_id_detail::gMainMapBuckets;
using instance_id_detail::gMainMapMask;
InstanceIdMap* gSideMap = nullptr;           // guarded by the lock
std::vector<InstanceId>* gClearedIds = nullptr;  // guarded by the lock
InstanceId gRuntimeIdCounter = kRuntimeIdCounterStart;  // guarded by the lock
std::atomic<bool> gDestroyImmediateForbidden{false};
std::atomic<ObjectDestroyedHook> gDestroyedHook{nullptr};

PlatformMutex& TableLock() {
  static PlatformMutex* lock = new PlatformMutex();
  return *lock;
}

thread_local ThreadId tSeenMainThread = 0;
thread_local bool tIsMapOwner = false;

// True on the recorded main thread. The first time a thread finds itself to
// be the main thread it claims the table under the lock (so that everything
// other threads did to it under the lock before is visible to its unlocked
// lookups) and publishes its thread pointer for ResolveHandle's fast path. A
// thread that stops being the main thread gives the claim up. The main
// thread is recorded once at start-up; two threads that both act as the
// main thread at the same time are not supported.
bool IsMapOwnerThread() {
  const ThreadId main = GetMainThreadId();
  if (main != tSeenMainThread) {
    tSeenMainThread = main;
    const bool owner = main != 0 && IsCurrentThread(main);
    PlatformMutexLock lock(TableLock());
    const uintptr_t self = instance_id_detail::CurrentThreadPointer();
    if (owner) {
      gMainMapOwner.store(self, std::memory_order_relaxed);
    } else if (tIsMapOwner && gMainMapOwner.load(std::memory_order_relaxed) == self) {
      gMainMapOwner.store(0, std::memory_order_relaxed);
    }
    tIsMapOwner = owner;
  }
  return tIsMapOwner;
}

// Whether the calling thread may change the main table's shape (it holds
// the lock).
bool MayReshapeMainMap() { return GetMainThreadId() == 0 || IsMapOwnerThread(); }

// Publishes the main table's bucket array and bucket count for
// ResolveHandle. Called under the lock after every change that can move the
// array (creation, insertion, destruction of the table); erasing never moves
// it. A table is resized only by the thread that reads it without the lock,
// or while no thread does; a thread that claims the table later does so
// under the lock and so sees what was published before. The one change
// another thread can make while the owner reads is to create the table
// again after it was destroyed: the array goes out before its mask, so the
// owner sees the new mask only together with the new array.
void PublishMainMapShapeLocked() {
  const InstanceIdMap* map = gMainMap.load(std::memory_order_relaxed);
  gMainMapBuckets.store(map != nullptr ? map->Buckets() : instance_id_detail::kNoBuckets, std::memory_order_relaxed);
  gMainMapMask.store(map != nullptr ? map->bucket_count() - 1 : 0, std::memory_order_release);
}

// The main table, created on first use when an object is registered before
// the tables were initialised. The caller holds the lock.
InstanceIdMap& MainMapLocked() {
  InstanceIdMap* map = gMainMap.load(std::memory_order_relaxed);
  if (map == nullptr) {
    map = new InstanceIdMap();
    gMainMap.store(map, std::memory_order_release);
    PublishMainMapShapeLocked();
  }
  return *map;
}

// Enters {id, object} into the main table, which may grow. The caller holds
// the lock and may reshape the main table.
void StoreInMainMapLocked(InstanceId id, ObjectBase* object) {
  MainMapLocked().Store(id, object);
  PublishMainMapShapeLocked();
}

// Moves the side table's entries into the main table and erases the entries
// other threads cleared. Main thread (or no main thread yet), lock held.
void FoldSideTablesLocked() {
  InstanceIdMap& main = MainMapLocked();
  if (gClearedIds != nullptr && !gClearedIds->empty()) {
    for (InstanceId id : *gClearedIds) main.EraseIfMapsTo(id, nullptr);
    gClearedIds->clear();
  }
  if (gSideMap != nullptr && !gSideMap->empty()) {
    for (const auto& [id, entry] : *gSideMap)
      if (ObjectBase* object = entry.Load()) StoreInMainMapLocked(id, object);
    gSideMap->clear_no_resize();
  }
}

// Enters {id, object}; an id that maps to a live object keeps its entry.
// The lock is held.
void StoreLocked(InstanceId id, ObjectBase* object) {
  if (MayReshapeMainMap()) {
    FoldSideTablesLocked();
    StoreInMainMapLocked(id, object);
    return;
  }
  InstanceIdMap& main = MainMapLocked();
  auto it = main.find(id);
  if (it != main.end()) {
    // A cleared entry of the main table takes the object without a change of
    // shape; a live one stays.
    if (it->second.Load() == nullptr) it->second.Store(object);
    return;
  }
  if (gSideMap == nullptr) gSideMap = new InstanceIdMap(kSideTableBuckets);
  gSideMap->Store(id, object);
}

// The object of an id in either table, or null. The lock is held.
ObjectBase* LookupLocked(InstanceId id) {
  if (MayReshapeMainMap()) FoldSideTablesLocked();
  if (InstanceIdMap* main = gMainMap.load(std::memory_order_relaxed))
    if (ObjectBase* object = main->Find(id)) return object;
  return gSideMap != nullptr ? gSideMap->Find(id) : nullptr;
}

// Removes the entry of a destroyed object. The lock is held.
void RemoveLocked(InstanceId id, const ObjectBase* object) {
  if (gSideMap != nullptr && gSideMap->EraseIfMapsTo(id, object)) return;
  InstanceIdMap* main = gMainMap.load(std::memory_order_relaxed);
  if (main == nullptr) return;
  if (MayReshapeMainMap()) {
    main->EraseIfMapsTo(id, object);
  } else if (main->ClearIfMapsTo(id, object)) {
    if (gClearedIds == nullptr) gClearedIds = new std::vector<InstanceId>();
    gClearedIds->push_back(id);
  }
}

template <class Visit>
void ForEachMappedObjectLocked(Visit visit) {
  if (MayReshapeMainMap()) FoldSideTablesLocked();
  if (InstanceIdMap* main = gMainMap.load(std::memory_order_relaxed)) {
    for (const auto& [id, entry] : *main)
      if (ObjectBase* object = entry.Load()) visit(id, object);
  }
  if (gSideMap != nullptr) {
    for (const auto& [id, entry] : *gSideMap)
      if (ObjectBase* object = entry.Load()) visit(id, object);
  }
}

const ObjectStoreHooks* StoreHooks() { return GetObjectStoreHooks(); }

void ForgetInStore(InstanceId id, int32_t mode) {
  const ObjectStoreHooks* hooks = StoreHooks();
  if (hooks != nullptr && hooks->forgetInstanceId != nullptr) hooks->forgetInstanceId(id, mode);
}

}  // namespace

void CreateInstanceIdMap() {
  PlatformMutexLock lock(TableLock());
  MainMapLocked();
}

void DestroyInstanceIdMap() {
  PlatformMutexLock lock(TableLock());
  delete gMainMap.exchange(nullptr, std::memory_order_acq_rel);
  PublishMainMapShapeLocked();
  delete gSideMap;
  gSideMap = nullptr;
  delete gClearedIds;
  gClearedIds = nullptr;
}

bool HasInstanceIdMap() { return gMainMap.load(std::memory_order_acquire) != nullptr; }

size_t GetInstanceIdMapSize() {
  PlatformMutexLock lock(TableLock());
  size_t count = 0;
  ForEachMappedObjectLocked([&count](InstanceId, ObjectBase*) { ++count; });
  return count;
}

size_t GetInstanceIdMapBucketCount() {
  PlatformMutexLock lock(TableLock());
  InstanceIdMap* main = gMainMap.load(std::memory_order_relaxed);
  return main != nullptr ? main->bucket_count() : 0;
}

void LockInstanceIdTable() { TableLock().Lock(); }
void UnlockInstanceIdTable() { TableLock().Unlock(); }
PlatformMutex& GetInstanceIdTableLock() { return TableLock(); }

ObjectBase* AssignRuntimeInstanceIdUnlocked(ObjectBase* object) {
  if (object == nullptr) return nullptr;
  gRuntimeIdCounter -= 2;
  object->SetInstanceId(gRuntimeIdCounter);
  StoreLocked(gRuntimeIdCounter, object);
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
  StoreLocked(object->GetInstanceId(), object);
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

ObjectBase* ResolveHandleSlow(InstanceId id) {
  if (id == 0) return nullptr;
  // Claims the table for the main thread on its first call.
  IsMapOwnerThread();
  // The locked lookup sees the side table too; the object store is then
  // asked without the lock held.
  if (ObjectBase* object = FindObjectByIdLocked(id)) return object;
  return LoadObjectByInstanceId(id);
}

ObjectBase* LoadObjectByInstanceId(InstanceId id) {
  if (id <= 0) return nullptr;
  const ObjectStoreHooks* hooks = StoreHooks();
  if (hooks == nullptr || hooks->loadObject == nullptr) return nullptr;
  return hooks->loadObject(id);
}

ObjectBase* FindObjectByIdLocked(InstanceId id) {
  PlatformMutexLock lock(TableLock());
  return LookupLocked(id);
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
  for (size_t i = 0; i < count; ++i)
    if (ids[i] != 0 && LookupLocked(ids[i]) != nullptr) ids[i] = 0;
}

int32_t FindObjectIdsOfClass(int32_t classId, std::vector<InstanceId>* ids, bool sorted) {
  int32_t count = 0;
  {
    PlatformMutexLock lock(TableLock());
    ForEachMappedObjectLocked([&](InstanceId id, ObjectBase* object) {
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
  ForEachMappedObjectLocked([&](InstanceId, ObjectBase* object) {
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
  DestroyObjectUnlocked(LookupLocked(id));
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
    // An id held by another object (one produced with an id but never
    // registered) leaves that object's entry alone.
    PlatformMutexLock lock(TableLock());
    RemoveLocked(id, object);
  }
  if (ObjectDestroyedHook hook = gDestroyedHook.load(std::memory_order_acquire)) hook(id);
}

}  // namespace orrery
