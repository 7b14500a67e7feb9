/*
 * Puts the object store's classes and hooks at the core's disposal: a class id is matched here
 * first and otherwise passed to the bundle lookup, whose answer, false included, becomes the
 * result for ids that neither of them knows.
 */
#include "objectstore/SceneServices.h"


#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/PendingCallManager.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/content/BundleAsset.h"

namespace orrery {

bool GetObjectStoreClassEntry(int32_t classId, ClassInitEntry& entry) {
  switch (classId) {
    case PendingCallManager::kClassId:
      entry = ClassInitEntry{&PendingCallManager::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    default:
      return GetBundleClassEntry(classId, entry);
  }
}

void InstallSceneServices() {
  AddClassEntrySource(&GetObjectStoreClassEntry);
  InstallSceneComponentHooks();
  InstallPendingCallHooks();
  InstallDestructionHooks();
}

}  // namespace orrery
