#include "objectstore/ObjectStoreManager.h"

#include <atomic>

#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ObjectStoreHooks.h"

namespace orrery {

namespace {

std::atomic<ObjectStoreManager*> gManager{nullptr};

ObjectBase* LoadObjectHook(InstanceId id) {
  ObjectStoreManager* manager = GetObjectStoreManager();
  return manager != nullptr ? manager->LoadObject(id) : nullptr;
}
ObjectBase* LoadObjectOrPendingHook(InstanceId id) {
  ObjectStoreManager* manager = GetObjectStoreManager();
  return manager != nullptr ? manager->LoadObjectOrPending(id) : nullptr;
}
bool IsObjectAvailableHook(InstanceId id) {
  ObjectStoreManager* manager = GetObjectStoreManager();
  return manager != nullptr && manager->IsObjectAvailable(id);
}
void ForgetInstanceIdHook(InstanceId id, int32_t mode) {
  if (ObjectStoreManager* manager = GetObjectStoreManager()) manager->ForgetInstanceId(id, mode);
}
InstanceId TranslateFileReferenceHook(int32_t fileIndex, int32_t localId) {
  ObjectStoreManager* manager = GetObjectStoreManager();
  return manager != nullptr ? manager->TranslateFileReference(fileIndex, localId) : 0;
}
FileReference GetFileReferenceHook(InstanceId id) {
  ObjectStoreManager* manager = GetObjectStoreManager();
  return manager != nullptr ? manager->GetFileReference(id) : FileReference{};
}

const ObjectStoreHooks kStoreHooks = [] {
  ObjectStoreHooks hooks;
  hooks.loadObject = &LoadObjectHook;
  hooks.loadObjectOrPending = &LoadObjectOrPendingHook;
  hooks.isObjectAvailable = &IsObjectAvailableHook;
  hooks.forgetInstanceId = &ForgetInstanceIdHook;
  return hooks;
}();

}  // namespace

ObjectBase* ObjectStoreManager::LoadObject(InstanceId id) { return id > 0 ? FindObjectByIdLocked(id) : nullptr; }

ObjectBase* ObjectStoreManager::LoadObjectOrPending(InstanceId id) { return LoadObject(id); }

bool ObjectStoreManager::IsObjectAvailable(InstanceId id) {
  PlatformMutexLock lock(lock_);
  return FindObjectByIdLocked(id) != nullptr;
}

void ObjectStoreManager::ForgetInstanceId(InstanceId id, int32_t mode) {
  (void)mode;
  ObjectBase* object = FindObjectByIdLocked(id);
  if (object != nullptr && !object->IsPersistent()) return;
  PlatformMutexLock lock(lock_);
  if (object != nullptr) object->SetPersistent(false);
}

FileReference ObjectStoreManager::GetFileReference(InstanceId id) {
  (void)id;
  return FileReference{};
}

InstanceId ObjectStoreManager::TranslateFileReference(int32_t fileIndex, int32_t localId) {
  (void)fileIndex;
  (void)localId;
  return 0;
}

void ObjectStoreManager::ReserveLowIds() {
  PlatformMutexLock lock(lock_);
  if (positiveIdCounter_ < 10000) positiveIdCounter_ = 10000;
  ClampRuntimeIdCounter();
}

ObjectStoreManager* GetObjectStoreManager() { return gManager.load(std::memory_order_acquire); }

void SetObjectStoreManager(ObjectStoreManager* manager) {
  gManager.store(manager, std::memory_order_release);
  if (manager != nullptr) {
    SetObjectStoreHooks(&kStoreHooks);
    SetFileReferenceHooks(&TranslateFileReferenceHook, &GetFileReferenceHook);
  } else {
    SetObjectStoreHooks(nullptr);
    SetFileReferenceHooks(nullptr, nullptr);
  }
}

}  // namespace orrery
