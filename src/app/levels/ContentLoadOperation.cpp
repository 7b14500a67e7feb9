/*
 * Brings content in through two halves, one per thread, and hands level objects from one to the
 * other in loadedObjects. The operation owns that queue until an integration takes the objects;
 * shared content goes through the object store's own pending list instead. A content load without
 * a filePath has no second half and ends in Run. An abandoned load publishes done as well, so that
 * nobody waits for it forever.
 */
#include "app/levels/ContentLoadOperation.h"

#include "procedural/JobManager.h"
#include "app/levels/BackgroundLoader.h"
#include "app/levels/LevelLoading.h"
#include "app/levels/PreloadListAsset.h"
#include "app/platform/PlatformFiles.h"
#include "app/settings/SettingsManagerNames.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/text/FormatString.h"
#include "objectstore/ContentIntegration.h"
#include "objectstore/ObjectStoreManager.h"
#include "objectstore/ObjectWorldNames.h"
#include "objectstore/UnusedObjects.h"

namespace orrery {

namespace {

constexpr int32_t kAfterLoadCreatedFromBundle = 2;

}  // namespace

ContentLoadOperation::ContentLoadOperation() = default;

ContentLoadOperation::~ContentLoadOperation() { DestroyLoadedObjects(); }

std::vector<int32_t> CollectContentObjectIds(const LabeledString& filePath, int32_t mode) {
  std::vector<int32_t> ids;
  ObjectStoreManager* store = GetObjectStoreManager();
  if (store == nullptr) return ids;
  store->Lock();
  if (const ObjectStoreFile* file = store->GetFileOfPath(filePath)) {
    const bool additive = mode == kContentLoadAdditive || mode == kContentLoadAdditiveAsync;
    for (const ObjectTableEntry& entry : file->ObjectTable()) {
      if (entry.skip != 0) continue;
      const int32_t classId = entry.classId;
      if (IsClassDerivedFrom(classId, kGlobalManagerBaseClassId)) continue;
      if (additive && IsClassDerivedFrom(classId, kLevelManagerBaseClassId) &&
          classId != kLightmapSetManagerClassId)
        continue;
      ids.push_back(entry.localId);
    }
  }
  store->Unlock();
  return ids;
}

namespace {

// An object-store file that the store holds (a bundle's file or an alias)
// or that exists in the data folder; content that has no shared file, or no
// level file of its first level, leaves the name unused.
bool IsContentFilePresent(ObjectStoreManager& store, const LabeledString& name) {
  if (name.Empty()) return false;
  return store.HasStream(name) || IsExistingFile(ToAbsolutePath(name.View()).View());
}

}  // namespace

void ContentLoadOperation::Run() {
  ObjectStoreManager* store = GetObjectStoreManager();
  if (store == nullptr) {
    SetProgress(1.0f);
    // Without a filePath no Integrate follows, so done must be published here; otherwise Integrate
    // publishes it.
    if (!NeedsIntegration()) PublishDone();
    return;
  }
  // A content file that is also the file to load is left out here, as it would be read twice.
  const bool withContent = IsContentFilePresent(*store, contentName) && contentName != filePath;
  if (withContent) {
    // The preload list is looked for under local id 1 of the content file. One that is already
    // live is used as it is, and an object of another class adds no ids.
    const InstanceId listId = store->InstanceIdForFileObject(contentName, 1);
    ObjectBase* list = FindObjectByIdLocked(listId);
    if (list == nullptr) list = store->LoadObjectOrPending(listId);
    if (auto* preload = ObjectCast<PreloadListAsset>(list)) {
      // The ids are appended to those the operation's creator may have put in preloadIds; a zero
      // id is an empty reference and is skipped.
      for (const ObjectRef& reference : preload->GetObjects())
        if (reference.instanceId != 0) preloadIds.push_back(reference.instanceId);
    }
  }
  std::vector<int32_t> fileIds;
  if (!filePath.Empty()) fileIds = CollectContentObjectIds(filePath, mode);
  // The first content's level file: the first level's own objects, read as
  // level objects like those of any level file.
  const bool withLevelFile = IsContentFilePresent(*store, levelFilePath) && levelFilePath != filePath;
  std::vector<int32_t> levelFileIds;
  if (withLevelFile) levelFileIds = CollectContentObjectIds(levelFilePath, mode);

  float progressValue = 0.0f;
  LoadProgress progress;
  progress.output = &progressValue;
  progress.total = static_cast<float>(preloadIds.size() + fileIds.size() + levelFileIds.size());
  store->LoadObjectList(preloadIds.data(), preloadIds.size(), &progress);
  SetProgress(progressValue);

  if (!filePath.Empty()) {
    if (withContent) store->LoadFileObjects(contentName, nullptr, nullptr, -1, false, &progress);
    SetProgress(progressValue);
    // What was read so far becomes live first, so that the scene's objects
    // find their assets registered.
    store->WaitForPendingIntegration();
    // The lock spans the reads and the moves, so no other thread that takes it can come between
    // them, and the level's objects leave the store's pending list for loadedObjects, where
    // Integrate expects them.
    store->Lock();
    store->LoadFileObjects(filePath, fileIds.data(), nullptr, static_cast<int32_t>(fileIds.size()), true, &progress);
    store->MovePendingToQueue(loadedObjects);
    if (withLevelFile) {
      store->LoadFileObjects(levelFilePath, levelFileIds.data(), nullptr, static_cast<int32_t>(levelFileIds.size()),
                             true, &progress);
      store->MovePendingToQueue(loadedObjects);
    }
    store->Unlock();
    // The loaded generated materials' first pictures: the load waits for
    // their jobs (the main thread's pump collects them meanwhile).
    JobManager::WaitUntilIdle(&progress);
    SetProgress(kContentLoadRunProgress);
  } else {
    // The listed objects must be live before done is published, as no Integrate follows.
    store->WaitForPendingIntegration();
    SetProgress(1.0f);
    PublishDone();
  }
}

void ContentLoadOperation::Integrate() {
  if (!filePath.Empty()) {
    switch (mode) {
      case kContentLoadLevel: IntegrateLevelLoad(levelIndex, filePath, loadedObjects); break;
      case kContentLoadAdditive:
      case kContentLoadAdditiveAsync: IntegrateAdditiveContent(filePath, loadedObjects); break;
      case kContentLoadFirstContent: IntegrateFirstContent(loadedObjects); break;
      // A mode without an integration of its own, such as kContentLoadBundleAsset with a filePath,
      // has its objects destroyed instead of leaked.
      default: DestroyLoadedObjects(); break;
    }
    // Emptying the queue ends the ownership: the destructor runs DestroyLoadedObjects, which would
    // otherwise destroy objects that are now live.
    loadedObjects.Release();
  } else if (ObjectStoreManager* store = GetObjectStoreManager()) {
    store->IntegratePendingObjects();
  }
  SetProgress(1.0f);
  PublishDone();
}

void ContentLoadOperation::DestroyLoadedObjects() {
  // Objects read on the loader thread and never registered: nobody else
  // knows them.
  for (int group = 0; group < LoadedObjectQueue::kGroupCount; ++group)
    for (const LoadedObjectEntry& entry : loadedObjects.Group(group)) DestroyObjectLocked(entry.object);
  loadedObjects.Release();
}

// Done means only that the operation is over here: progress reaches 1 although the objects in
// loadedObjects were destroyed.
void ContentLoadOperation::Abandon() {
  DestroyLoadedObjects();
  SetProgress(1.0f);
  PublishDone();
}

namespace {

ContentLoadOperation* MakeContentLoad(const LabeledString& filePath, const LabeledString& contentName,
                                      int32_t levelIndex, int32_t mode, bool synchronous) {
  auto* operation = new ContentLoadOperation();
  operation->filePath = filePath;
  operation->contentName = contentName;
  operation->levelIndex = levelIndex;
  operation->mode = mode;
  operation->synchronous = synchronous;
  return operation;
}

}  // namespace

ContentLoadOperation* QueueContentLoad(const LabeledString& filePath, const LabeledString& contentName,
                                       int32_t levelIndex, int32_t mode, bool synchronous) {
  ContentLoadOperation* operation = MakeContentLoad(filePath, contentName, levelIndex, mode, synchronous);
  QueueOperation(operation);
  return operation;
}

ContentLoadOperation* QueueFirstContentLoad() {
  ContentLoadOperation* operation =
      MakeContentLoad(LabeledString(kGlobalManagersFileName), FormatString(kBuildListLevelNameFormat, 0), 0,
                      kContentLoadFirstContent, true);
  // Set before queuing, because the loader thread may start Run as soon as the operation is in the
  // queue.
  operation->levelFilePath = kFirstContentFileName;
  QueueOperation(operation);
  return operation;
}

void UnloadUnusedObjectsOperation::Run() {}

void UnloadUnusedObjectsOperation::Integrate() {
  UnloadUnusedObjects(true);
  SetProgress(1.0f);
  PublishDone();
}

UnloadUnusedObjectsOperation* QueueUnloadUnusedObjects() {
  auto* operation = new UnloadUnusedObjectsOperation();
  QueueOperation(operation);
  return operation;
}

void SingleObjectLoadOperation::Integrate() {
  // What the store still holds as pending becomes live first, so that it is registered before the
  // loaded object's AfterLoad runs.
  if (ObjectStoreManager* store = GetObjectStoreManager()) store->IntegratePendingObjects();
  if (loadedObject != nullptr) {
    // Id 0 marks an object that was never registered. It gets its id before AfterLoad, so that
    // code there can already use it; an object with an id keeps it and skips both steps.
    if (loadedObject->GetInstanceId() == 0) {
      AssignRuntimeInstanceId(loadedObject);
      loadedObject->AfterLoad(kAfterLoadCreatedFromBundle);
    }
    resultInstanceId = loadedObject->GetInstanceId();
    loadedObject = nullptr;
  }
  PublishDone();
}

void SingleObjectLoadOperation::Abandon() {
  // Only an object with id 0 is still owned here; one with an id is known outside this operation
  // and is left alone. Either way resultInstanceId stays 0.
  if (loadedObject != nullptr && loadedObject->GetInstanceId() == 0) DestroyObjectLocked(loadedObject);
  loadedObject = nullptr;
  PublishDone();
}

}  // namespace orrery
