// Instance ids and handle resolution. Every live registered object has an
// instance id and the process-wide instance-id map leads from the id to the
// object. Objects read from stored files keep the positive ids that the
// object store gives them; objects created at run time take negative ids
// from a counter that steps down by 2. A reference holds an id and is
// resolved through the map; a positive id that is not in memory is loaded on
// demand through the object store (ObjectStoreHooks.h).
//
// One process-wide re-entrant lock, the instance-id table lock, guards id
// assignment, registration, destruction and freeing of registered objects
// and the lookups of other threads. ResolveHandle on the main thread reads
// the map without it: only the main thread changes the map's shape, other
// threads hand it their new ids through a side table and clear the entries
// of objects they destroy without reshaping (InstanceIdTable.cpp), so a
// main-thread lookup never meets a table that another thread is growing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/CoreTypes.h"
#include "core/objects/InstanceIdMap.h"

namespace orrery {

class ObjectBase;
class PlatformMutex;

inline constexpr InstanceId kRuntimeIdFloor = -10000;

// Created by InitObjectModelTables, freed by CleanupClassTables.
void CreateInstanceIdMap();
void DestroyInstanceIdMap();
bool HasInstanceIdMap();
// Live entries and bucket count of the map (0 without a map).
size_t GetInstanceIdMapSize();
size_t GetInstanceIdMapBucketCount();

void LockInstanceIdTable();
void UnlockInstanceIdTable();
PlatformMutex& GetInstanceIdTableLock();

// Holds the instance-id table lock for a scope.
class InstanceIdTableLock {
 public:
  InstanceIdTableLock() { LockInstanceIdTable(); }
  ~InstanceIdTableLock() { UnlockInstanceIdTable(); }
  InstanceIdTableLock(const InstanceIdTableLock&) = delete;
  InstanceIdTableLock& operator=(const InstanceIdTableLock&) = delete;
};

// The counter steps down by 2 first; the object gets the new id and enters
// the map. Returns the object.
ObjectBase* AssignRuntimeInstanceId(ObjectBase* object);
ObjectBase* AssignRuntimeInstanceIdUnlocked(ObjectBase* object);
// Enters {id, object} for an object whose id is already set; an id that is
// already mapped keeps its entry.
void RegisterObjectWithId(ObjectBase* object);
void RegisterObjectWithIdUnlocked(ObjectBase* object);
// The runtime counter becomes -10000 when it is above it; returns -10000.
InstanceId ClampRuntimeIdCounter();
// The last runtime id handed out (0 before the first).
InstanceId GetRuntimeIdCounter();

namespace instance_id_detail {

// The main table and the thread that owns it (its thread pointer; 0 while
// no main thread has claimed it). See InstanceIdTable.cpp.
extern std::atomic<InstanceIdMap*> gMainMap;
extern std::atomic<uintptr_t> gMainMapOwner;
// The main table's bucket array and bucket count - 1, republished with every
// change of its shape (a single empty bucket while there is no table), so
// that ResolveHandle reaches the buckets without going through the map. The
// array is stored before its mask, and the mask read (acquire) before the
// array, so a reader never pairs a large mask with a smaller array.
extern std::atomic<const InstanceIdMap::value_type*> gMainMapBuckets;
extern std::atomic<size_t> gMainMapMask;

// A value unique to the calling thread, cheap to read.
inline uintptr_t CurrentThreadPointer() {
#if defined(__has_builtin)
#if __has_builtin(__builtin_thread_pointer)
#define ORRERY_HAS_THREAD_POINTER 1
#endif
#endif
#if defined(ORRERY_HAS_THREAD_POINTER)
  return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
  static thread_local char marker;
  return reinterpret_cast<uintptr_t>(&marker);
#endif
}

}  // namespace instance_id_detail

// The part of ResolveHandle that is not the main thread's unlocked hit: the
// locked lookup (which also claims the table for the main thread), then the
// object store.
[[gnu::cold]] ObjectBase* ResolveHandleSlow(InstanceId id);

// 0 gives null; a mapped, non-null object is returned; otherwise the object
// store is asked to load it (positive ids only). On the main thread a hit
// is one probe of the table without a lock.
inline ObjectBase* ResolveHandle(const InstanceId* id) {
  const InstanceId value = *id;
  if (value == 0) return nullptr;
  // The map's own keys (-1, -2) need no test of their own: the probe finds
  // no object for them and the slow path finds nothing either.
  if (instance_id_detail::CurrentThreadPointer() ==
      instance_id_detail::gMainMapOwner.load(std::memory_order_relaxed)) [[likely]] {
    // The mask first: a mask is published after the array it belongs to.
    const size_t mask = instance_id_detail::gMainMapMask.load(std::memory_order_acquire);
    const InstanceIdMap::value_type* buckets = instance_id_detail::gMainMapBuckets.load(std::memory_order_relaxed);
    if (ObjectBase* object = InstanceIdMap::ProbeBuckets(buckets, mask, value)) [[likely]]
      return object;
  }
  return ResolveHandleSlow(value);
}
inline ObjectBase* ResolveHandle(InstanceId id) { return ResolveHandle(&id); }
// Positive ids through the object store; null for 0 and negative ids.
ObjectBase* LoadObjectByInstanceId(InstanceId id);
// The mapped object or null; never loads.
ObjectBase* FindObjectByIdLocked(InstanceId id);
// ResolveHandle on the main thread; elsewhere the locked lookup and, on a
// miss, the object store's load-or-pending.
ObjectBase* ResolveHandleAnyThread(InstanceId id);
// True when the map holds a non-null object for the id, else the object
// store's answer whether it can load it.
bool IsInstanceIdAvailable(InstanceId id);

// Object references in stored files, through the archive's translation
// hooks (installed by the object store).
InstanceId ResolveFileReferenceToInstanceId(int32_t fileIndex, int32_t localId);
void GetFileReferenceOfInstanceId(InstanceId id, int32_t& fileIndex, int32_t& localId);

// Replaces every id of the array that is in the map by 0.
void ZeroLiveInstanceIds(InstanceId* ids, size_t count);
// Appends the id of every mapped object whose class derives from classId, in
// bucket order; with sorted and at least one appended, the whole vector is
// then sorted by ascending id. A null vector only counts. Returns the count.
int32_t FindObjectIdsOfClass(int32_t classId, std::vector<InstanceId>* ids, bool sorted);
int32_t FindObjectsOfClass(int32_t classId, std::vector<ObjectBase*>* objects, bool sorted);

// Null is ignored. A file-loaded object is first forgotten by the object
// store (mode 1); then, under the lock, the destructor chain runs and the
// block is freed with the object's label.
void DestroyObjectAndFree(ObjectBase* object);
void DestroyObjectLocked(ObjectBase* object);
// The caller holds the lock or runs alone.
void DestroyObjectUnlocked(ObjectBase* object);
// The object store forgets the id (mode 0); a mapped object is destroyed as
// by DestroyObjectLocked.
void DestroyObjectById(InstanceId id);

void SetDestroyImmediateForbidden(bool forbidden);
bool IsDestroyImmediateForbidden();

// Forbids immediate destruction while it lives (script calls made from
// inside a pass whose objects must outlive it) and restores the previous
// setting on every way out.
class DestroyImmediateForbiddenScope {
 public:
  DestroyImmediateForbiddenScope() : previous_(IsDestroyImmediateForbidden()) { SetDestroyImmediateForbidden(true); }
  ~DestroyImmediateForbiddenScope() { SetDestroyImmediateForbidden(previous_); }
  DestroyImmediateForbiddenScope(const DestroyImmediateForbiddenScope&) = delete;
  DestroyImmediateForbiddenScope& operator=(const DestroyImmediateForbiddenScope&) = delete;

 private:
  bool previous_;
};

using ObjectDestroyedHook = void (*)(InstanceId id);
void SetObjectDestroyedHook(ObjectDestroyedHook hook);

// The end of every destructor chain (ObjectBase::~ObjectBase): erases the
// id's entry when it maps to this object and calls the destroyed hook.
void UnregisterDestroyedObject(ObjectBase* object);

}  // namespace orrery
