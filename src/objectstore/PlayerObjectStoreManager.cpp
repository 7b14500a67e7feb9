#include "objectstore/PlayerObjectStoreManager.h"

#include "core/log/Log.h"
#include "core/text/PathUtilities.h"
#include "objectstore/ObjectWorldNames.h"
#include "objectstore/SceneServices.h"

namespace orrery {

PlayerObjectStoreManager::PlayerObjectStoreManager(int32_t reserved, int32_t maxCachedBlocks)
    : ObjectStoreManager(reserved, maxCachedBlocks) {}

// The base destructor closes the files; the own tables go with the members.
PlayerObjectStoreManager::~PlayerObjectStoreManager() = default;

int32_t PlayerObjectStoreManager::RegisterExternalFile(const ExternalFileEntry& entry, bool create) {
  return paths_.RegisterExternalFile(entry, create);
}

int32_t PlayerObjectStoreManager::GetFileIndex(const LabeledString& path, bool create) {
  return paths_.GetFileIndex(path, create);
}

LabeledString PlayerObjectStoreManager::GetFilePath(int32_t fileIndex) { return paths_.GetFilePath(fileIndex); }

ExternalFileEntry PlayerObjectStoreManager::GetExternalFileEntry(int32_t fileIndex) {
  return paths_.GetExternalFileEntry(fileIndex);
}

int32_t PlayerObjectStoreManager::GetKnownFileCount() { return paths_.Count(); }

PlayerObjectStoreManager* CreatePlayerObjectStore(const LabeledString& builtinFolder) {
  if (GetObjectStoreManager() != nullptr) {
    ReportError("The object store exists already", 0, __FILE__, __LINE__, kReportError);
    return nullptr;
  }
  // The object store's own classes and its services to the object model
  // are in place before the classes are registered.
  InstallSceneServices();
  auto* manager = new PlayerObjectStoreManager(0, PlayerObjectStoreManager::kMaxCachedBlocksPerFile);
  manager->RegisterBuiltinResourcesPath(PathJoin(builtinFolder.View(), kBuiltinResourcesFileName));
  return manager;
}

void DestroyObjectStore() { delete GetObjectStoreManager(); }

}  // namespace orrery
