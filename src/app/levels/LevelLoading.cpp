/*
 * Finds the file behind a level name or build-list index, and carries out the main-thread switch
 * to a loaded level. ResolveLevel produces the path and index that IntegrateLevelLoad takes. The
 * switch depends on its order: keep marks go on before the old scene is destroyed and come off
 * right after, and the new index and the store's file entry are set before the content is
 * integrated. The hooks are optional and are tested for null one by one.
 */
#include "app/levels/LevelLoading.h"

#include <set>
#include <vector>

#include "app/levels/BuildListManager.h"
#include "app/levels/LevelLoadState.h"
#include "app/platform/PlatformFiles.h"
#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/text/FormatString.h"
#include "core/time/FrameTimeManager.h"
#include "objectstore/ContentIntegration.h"
#include "objectstore/ObjectStoreManager.h"
#include "visibility/LevelRenderEnvironment.h"
#include "objectstore/ObjectWorldNames.h"
#include "core/archive/ObjectArchiveOperations.h"

namespace orrery {

void IntegrateLevelLoad(int32_t levelIndex, const LabeledString& filePath, LoadedObjectQueue& loadedObjects) {
  const LevelLoadHooks& hooks = GetLevelLoadHooks();
  std::set<InstanceId> keep;
  std::vector<InstanceId>& kept = GetKeptAcrossLevelLoads();
  // The index stays put after a removal so that the entry moved in is tested too: with [A, gone,
  // C], C lands at index 1 and is looked up next.
  for (size_t i = 0; i < kept.size();) {
    if (ObjectBase* object = FindObjectByIdLocked(kept[i])) {
      CollectReferencedObjects(*object, keep);
      ++i;
    } else {
      // The last entry takes the place of one whose object is gone.
      kept[i] = kept.back();
      kept.pop_back();
    }
  }
  // Holds only the objects marked here. One that already had the flag is skipped below, so the
  // clearing loop leaves its flag alone. The pointers are used after DestroySceneObjects, so they
  // rely on the mark sparing their objects.
  std::vector<ObjectBase*> marked;
  for (InstanceId id : keep) {
    ObjectBase* object = FindObjectByIdLocked(id);
    if (object == nullptr || object->HasAnyObjectFlags(kKeepOnLevelLoadFlag)) continue;
    object->StoreObjectFlags(object->GetObjectFlags() | kKeepOnLevelLoadFlag);
    marked.push_back(object);
  }
  if (hooks.notifyVideoTexturesLevelChange != nullptr) hooks.notifyVideoTexturesLevelChange();
  DestroySceneObjects();
  // The new level brings its own look (its stored environment, or one with
  // the defaults); until it is loaded the detached one applies the defaults.
  GetLevelRenderEnvironment().Reset();
  for (ObjectBase* object : marked) object->StoreObjectFlags(object->GetObjectFlags() & ~kKeepOnLevelLoadFlag);

  SetCurrentLevelIndex(levelIndex);
  if (ObjectStoreManager* store = GetObjectStoreManager()) {
    // The returned index is dropped; the call is made for its effect on the store, under the
    // store's lock.
    store->Lock();
    store->GetFileIndex(filePath, true);
    store->Unlock();
  }
  IntegrateLevelContent(filePath, loadedObjects);
  if (hooks.sendLevelLoadedMessage != nullptr) hooks.sendLevelLoadedMessage(levelIndex);
  if (hooks.resetRandomGeneratorStates != nullptr) hooks.resetRandomGeneratorStates();
  if (FrameTimeManager* time = GetFrameTimeManager()) time->ResetLevelTime();
}

bool ResolveLevel(const LabeledString& name, int32_t index, LabeledString& filePath, LabeledString& levelName,
                  int32_t& levelIndex) {
  // A stream in the object store wins over a build-list level of the same name, but only when no
  // index was given.
  if (index == -1) {
    const LabeledString stream = FormatString(kLevelStreamFormat, name.CStr());
    ObjectStoreManager* store = GetObjectStoreManager();
    if (store != nullptr && store->HasStream(stream)) {
      filePath = stream;
      levelName = FormatString(kStreamLevelNameFormat, name.CStr());
      levelIndex = -1;
      return true;
    }
  }
  const BuildListManager* buildList = GetBuildListManager();
  // Overwrites the parameter, so the error text and the level name below show the index that was
  // found, not the -1 passed in.
  if (index == -1) index = buildList != nullptr ? buildList->FindLevelIndex(name.CStr()) : -1;
  const LabeledString file = buildList != nullptr ? buildList->GetLevelFile(index) : LabeledString();
  // An empty path also covers a missing build list. On failure the three outputs keep what the
  // caller had in them.
  if (file.Empty() || !IsExistingFile(ToAbsolutePath(file.View()).View())) {
    ReportErrorString(FormatString("The level '%s' (index %d) cannot be loaded: it is not in the build list, or its "
                                   "file is missing",
                                   name.CStr(), index),
                      0, __FILE__, __LINE__, kReportError);
    return false;
  }
  filePath = file;
  levelName = FormatString(kBuildListLevelNameFormat, index);
  levelIndex = index;
  return true;
}

}  // namespace orrery
