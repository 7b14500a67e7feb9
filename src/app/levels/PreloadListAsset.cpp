/*
 * Connects PreloadListAsset to the class system: a lookup by class id hands out its registration
 * function, and installing adds that lookup as a source.
 */
#include "app/levels/PreloadListAsset.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistration.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(PreloadListAsset)

void PreloadListAsset::RegisterClass() { RegisterConcreteClass<PreloadListAsset>(); }

bool GetLoaderClassEntry(int32_t classId, ClassInitEntry& entry) {
  // Leaves the entry untouched for an id that is not ours.
  if (classId != PreloadListAsset::kClassId) return false;
  entry = ClassInitEntry{&PreloadListAsset::RegisterClass, nullptr, nullptr, nullptr};
  return true;
}

void InstallLoaderClassEntries() { AddClassEntrySource(&GetLoaderClassEntry); }

}  // namespace orrery
