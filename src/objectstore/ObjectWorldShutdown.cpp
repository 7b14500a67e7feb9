#include "objectstore/ObjectWorldShutdown.h"

#include <vector>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageIdentifier.h"
#include "core/objects/ObjectBase.h"
#include "core/threads/JobQueue.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/ObjectStoreManager.h"
#include "objectstore/ObjectWorldHooks.h"
#include "objectstore/content/BuiltinResources.h"
#include "objectstore/content/StreamedArchiveReader.h"

namespace orrery {

namespace {

// The object of the material class (released after everything else).
constexpr int32_t kMaterialClassId = 21;
// Bit 2 of the object flags: kept across level loads.
constexpr uint32_t kKeepOnLevelLoadFlag = 4;

bool IsKept(const ObjectBase& object) { return object.HasAnyObjectFlags(kKeepOnLevelLoadFlag); }

// Destroys, through immediate destruction, every live entity that passes the
// filter; each id is resolved again first, as a root's destruction takes its
// hierarchy along.
template <class Filter>
void DestroyEntities(Filter filter) {
  std::vector<InstanceId> ids;
  FindObjectIdsOfClass(kEntityClassId, &ids, true);
  for (InstanceId id : ids) {
    ObjectBase* entity = FindObjectByIdLocked(id);
    if (entity != nullptr && filter(*entity)) DestroyObjectNow(entity, true);
  }
}

// Deletes (destructor and free, lock held) every live object that passes
// the filter.
template <class Filter>
void DeleteObjects(Filter filter) {
  std::vector<InstanceId> ids;
  FindObjectIdsOfClass(kObjectBaseClassId, &ids, true);
  for (InstanceId id : ids) {
    ObjectBase* object = FindObjectByIdLocked(id);
    if (object != nullptr && filter(*object)) DestroyObjectUnlocked(object);
  }
}

bool IsManager(const ObjectBase& object) { return IsClassDerivedFrom(object.GetClassId(), kManagerBaseClassId); }

}  // namespace

void DestroyAllObjects() {
  const ObjectWorldHooks& hooks = GetObjectWorldHooks();
  DestroyEntities([](const ObjectBase& entity) { return !entity.IsPersistent() && !IsKept(entity); });
  DestroyEntities([](const ObjectBase& entity) { return !entity.IsPersistent(); });

  // The store's lock before the instance-id table's, the order of every
  // path that holds both (a load registers what it reads with the store
  // locked): forgetting the stored managers' ids below, and any load on
  // demand a destructor's lookup starts, take the store's lock again inside.
  ObjectStoreManager* store = GetObjectStoreManager();
  if (store != nullptr) store->Lock();
  LockInstanceIdTable();
  if (hooks.clearTextLayoutCache != nullptr) hooks.clearTextLayoutCache();
  if (hooks.destroyTexturesCreatedByManager != nullptr) hooks.destroyTexturesCreatedByManager();
  DeleteObjects([](const ObjectBase& object) { return !IsManager(object) && !IsKept(object); });
  DeleteObjects([](const ObjectBase& object) { return !IsManager(object); });
  for (int32_t slot = kManagerSlotCount - 1; slot >= 1; --slot) {
    ManagerBase* manager = GetManagerByIndex(slot);
    if (manager == nullptr) continue;
    if (store != nullptr) store->ForgetObject(manager->GetInstanceId(), false);
    DestroyObjectUnlocked(manager);
    SetManagerByIndex(slot, nullptr);
  }
  DeleteObjects([](const ObjectBase&) { return true; });
  if (hooks.releaseMaterial != nullptr) {
    std::vector<ObjectBase*> materials;
    FindObjectsOfClass(kMaterialClassId, &materials, false);
    for (ObjectBase* material : materials) hooks.releaseMaterial(material);
  }
  if (hooks.waitForScreenCaptureWriter != nullptr) hooks.waitForScreenCaptureWriter();
  UnlockInstanceIdTable();
  if (store != nullptr) store->Unlock();
  GetMemoryManager().ThreadCleanup();
}

void EngineCleanup() {
  const ObjectWorldHooks& hooks = GetObjectWorldHooks();
  if (hooks.flushGraphicsDevice != nullptr) hooks.flushGraphicsDevice();
  if (hooks.clearTextLayoutCache != nullptr) hooks.clearTextLayoutCache();
  DestroyAllObjects();
  // The bundles are gone with their readers: the spare chunk buffers the
  // readers kept for each other go too.
  DestroyArchiveChunkPool();
  if (hooks.destroyNetworkCallRegistry != nullptr) hooks.destroyNetworkCallRegistry();
  DestroyBuiltinResources();
  FreeMessageIdentifierList();
  CleanupClassTables();
  if (hooks.shutdownShaders != nullptr) hooks.shutdownShaders();
  if (hooks.destroyTextureManager != nullptr) hooks.destroyTextureManager();
  if (hooks.destroyGuiCore != nullptr) hooks.destroyGuiCore();
  DestroyJobQueue();
  if (hooks.destroyCursorAndWindowHelpers != nullptr) hooks.destroyCursorAndWindowHelpers();
  if (hooks.destroyTextureSettings != nullptr) hooks.destroyTextureSettings();
  if (hooks.destroyDisplayManager != nullptr) hooks.destroyDisplayManager();
  ReleaseLogListeners();
}

}  // namespace orrery
