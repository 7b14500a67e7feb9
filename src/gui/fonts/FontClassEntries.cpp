#include "gui/fonts/FontClassEntries.h"

#include "core/objects/ClassInitTable.h"
#include "core/log/Log.h"
#include "core/objects/ClassList.h"
#include "gui/fonts/FontAsset.h"

namespace orrery {

bool GetFontClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId != FontAsset::kClassId) return false;
  entry = ClassInitEntry{&FontAsset::RegisterClass, &FontSystemStartup, nullptr, &FontAsset::CleanupClass};
  return true;
}

void InstallFontClassEntries() {
  if (!AddClassEntrySource(&GetFontClassEntry)) {
    ReportError("The class-entry table is full: the font classes stay placeholders", 0, __FILE__, __LINE__,
                kReportError);
  }
}

}  // namespace orrery
