#include "objectstore/content/BundleUnloading.h"

#include <set>
#include <vector>

#include "core/log/Log.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/text/FormatString.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/ObjectStoreManager.h"
#include "objectstore/content/BundleAsset.h"
#include "objectstore/content/BundleNames.h"
#include "objectstore/content/BundleServices.h"
#include "objectstore/content/StreamedArchiveReader.h"

namespace orrery {

void DestroyObjectsOfFile(const LabeledString& path) {
  ObjectStoreManager* store = GetObjectStoreManager();
  if (store == nullptr) return;
  std::set<InstanceId> ids;
  store->CollectLiveObjectsOfFile(path, ids);
  // Calls other threads make into the components stop first, without the
  // locks (those calls may be waiting for the id table). Objects are
  // destroyed on this thread only, so the pointers stay good until then.
  std::vector<EntityObject*> entities;
  std::vector<ComponentBase*> components;
  {
    InstanceIdTableLock idLock;
    for (InstanceId id : ids) {
      ObjectBase* object = FindObjectByIdLocked(id);
      if (auto* entity = ObjectCast<EntityObject>(object)) entities.push_back(entity);
      if (auto* component = ObjectCast<ComponentBase>(object)) components.push_back(component);
    }
  }
  for (EntityObject* entity : entities) StopCallsFromOtherThreadsOfEntity(entity);
  for (ComponentBase* component : components) component->StopCallsFromOtherThreads();
  {
    // As the scan that unloads unreferenced objects destroys: entities
    // with their components first, then what is left, without
    // notifications (everything of the file goes at once).
    store->Lock();
    InstanceIdTableLock idLock;
    for (InstanceId id : ids) {
      if (auto* entity = ObjectCast<EntityObject>(FindObjectByIdLocked(id))) DestroyEntityRaw(entity);
    }
    for (InstanceId id : ids) {
      if (ObjectBase* object = FindObjectByIdLocked(id)) DestroyObjectLocked(object);
    }
    store->Unlock();
  }
  store->ForgetFileIds(path);
}

void UnloadBundleFiles(BundleAsset* bundle, bool destroyLiveObjects) {
  if (bundle == nullptr) return;
  BundleLoaderLock loaderLock;
  std::vector<LabeledString> names;
  StreamedArchiveReader* reader = bundle->GetArchiveReader();
  if (reader != nullptr && reader->GetStage() != nullptr && reader->GetStage()->IsMemoryKind()) {
    for (const ArchiveFileEntry& entry : reader->CopyEntries()) names.push_back(entry.name);
  } else if (const BundleCachedFiles* cached = bundle->GetCachedFiles()) {
    names.assign(cached->names.begin(), cached->names.end());
  } else if (const std::vector<BundleFileEntry>* list = bundle->GetBundleFileList()) {
    for (const BundleFileEntry& entry : *list) names.push_back(entry.name);
  } else {
    ReportErrorString(FormatString(kBundleNoFileListText, bundle->GetName()), 0, __FILE__, __LINE__, kReportError,
                      bundle->GetInstanceId());
    return;
  }
  // The memory the contained files are read from stays until they are
  // closed, whoever else lets the reader go.
  if (reader != nullptr) reader->Retain();
  const InstanceId bundleId = bundle->GetInstanceId();
  ObjectStoreManager* store = GetObjectStoreManager();
  for (const LabeledString& name : names) {
    if (destroyLiveObjects) {
      DestroyObjectsOfFile(name);
    } else if (store != nullptr) {
      store->ForgetFileIds(name);
    }
  }
  // The bundle itself may have gone with its main file's objects.
  DestroyObjectById(bundleId);
  if (store != nullptr) {
    for (const LabeledString& name : names) store->CloseFile(name);
  }
  if (reader != nullptr) reader->Release();
}

}  // namespace orrery
