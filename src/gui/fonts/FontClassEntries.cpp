#include "gui/fonts/FontClassEntries.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "gui/fonts/FontAsset.h"

namespace orrery {

bool GetFontClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId != FontAsset::kClassId) return false;
  entry = ClassInitEntry{&FontAsset::RegisterClass, &FontSystemStartup, nullptr, &FontAsset::CleanupClass};
  return true;
}

void InstallFontClassEntries() { AddClassEntrySource(&GetFontClassEntry); }

}  // namespace orrery
