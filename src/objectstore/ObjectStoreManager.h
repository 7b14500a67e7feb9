// SEAM (not the object store): the services of the object-store manager
// that the core's object model calls, with the least body that lets the core
// run before the object store exists. No stored file is known: nothing is
// loaded, every file reference is (0, 0). The object store's own
// implementation replaces this file.
//
// Core never includes this header: InstallObjectStoreHooks() hands the
// manager's operations to the core (core/objects/ObjectStoreHooks.h) and to
// the archive kinds (objectstore/archive/FileReferenceHooks.h).
#pragma once

#include <cstdint>

#include "core/CoreTypes.h"
#include "core/threads/PlatformMutex.h"
#include "objectstore/archive/FileReferenceHooks.h"

namespace orrery {

class ObjectBase;

class ObjectStoreManager {
 public:
  ObjectStoreManager() = default;
  virtual ~ObjectStoreManager() = default;
  ObjectStoreManager(const ObjectStoreManager&) = delete;
  ObjectStoreManager& operator=(const ObjectStoreManager&) = delete;

  // The live object of a positive id; null otherwise (no file to read from).
  virtual ObjectBase* LoadObject(InstanceId id);
  // The same for threads other than the main thread.
  virtual ObjectBase* LoadObjectOrPending(InstanceId id);
  // True for a live object (no stored entries exist yet).
  virtual bool IsObjectAvailable(InstanceId id);
  // Nothing for a live object that is not marked as read from a file;
  // otherwise clears the object's read-from-file bit (SetPersistent(false)),
  // which is what lets integrated scene entities become active. There is no
  // file mapping to drop yet.
  virtual void ForgetInstanceId(InstanceId id, int32_t mode);
  // (0, 0): no file is being written.
  virtual FileReference GetFileReference(InstanceId id);
  // 0: no file is being read.
  virtual InstanceId TranslateFileReference(int32_t fileIndex, int32_t localId);
  // Raises the manager's positive id counter to at least 10000 and clamps the
  // runtime id counter (ClampRuntimeIdCounter).
  virtual void ReserveLowIds();

  void Lock() { lock_.Lock(); }
  void Unlock() { lock_.Unlock(); }
  InstanceId GetPositiveIdCounter() const { return positiveIdCounter_; }

 private:
  PlatformMutex lock_;
  InstanceId positiveIdCounter_ = 0;
};

// The process-wide manager, or null before it exists.
ObjectStoreManager* GetObjectStoreManager();
// Makes `manager` the process-wide one (null: none) and installs (or
// removes) its hooks in the core and the archive kinds.
void SetObjectStoreManager(ObjectStoreManager* manager);

}  // namespace orrery
