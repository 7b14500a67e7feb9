/*
 * Answers level questions from the build list and the object store, with a fallback value when the
 * manager concerned does not exist.
 */
#include "app/levels/LevelQueries.h"

#include "app/levels/BuildListManager.h"
#include "app/levels/LevelLoadState.h"
#include "core/text/FormatString.h"
#include "objectstore/ObjectStoreManager.h"
#include "objectstore/ObjectWorldNames.h"

namespace orrery {

LabeledString GetCurrentLevelName() {
  const BuildListManager* buildList = GetBuildListManager();
  if (buildList == nullptr) return LabeledString(kLabelString);
  return buildList->GetLevelName(GetCurrentLevelIndex());
}

int32_t GetLevelCount() {
  const BuildListManager* buildList = GetBuildListManager();
  return buildList != nullptr ? buildList->GetLevelCount() : 0;
}

bool IsLevelInObjectStore(const char* name) {
  ObjectStoreManager* store = GetObjectStoreManager();
  if (store == nullptr || name == nullptr) return false;
  // Builds the stream name with the same format as ResolveLevel, so both look for the same stream.
  return store->HasStream(FormatString(kLevelStreamFormat, name));
}

}  // namespace orrery
