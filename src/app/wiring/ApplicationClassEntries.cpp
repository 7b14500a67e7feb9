/*
 * Supplies the class list with the registration and set-up hooks of four shell classes, looked up
 * by class id. The lookup is installed as one more source of entries, and a null in an entry marks
 * a hook the class does not have.
 */
#include "app/wiring/ApplicationClassEntries.h"

#include "app/display/CursorManager.h"
#include "app/settings/AppSettingsManager.h"
#include "app/levels/BuildListManager.h"
#include "app/input/InputAxisManager.h"
#include "app/settings/QualityLevelManager.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"

namespace orrery {

namespace {

// The quality levels' set-up and clean-up hooks have nothing to do.
void EmptyClassHook() {}

}  // namespace

// Writes the entry only when it returns true; for other ids the caller's entry keeps its old
// contents.
bool GetApplicationClassEntry(int32_t classId, ClassInitEntry& entry) {
  switch (classId) {
    case AppSettingsManager::kClassId:
      entry = ClassInitEntry{&AppSettingsManager::RegisterClass, &AppSettingsManager::InitClass,
                             &ApplyDefaultCursorFromSettings, nullptr};
      return true;
    case InputAxisManager::kClassId:
      entry = ClassInitEntry{&InputAxisManager::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case BuildListManager::kClassId:
      entry = ClassInitEntry{&BuildListManager::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case QualityLevelManager::kClassId:
      // The second and fourth hooks are set to a function that does nothing instead of null.
      entry = ClassInitEntry{&QualityLevelManager::RegisterClass, &EmptyClassHook, nullptr, &EmptyClassHook};
      return true;
    default:
      return false;
  }
}

void InstallApplicationClassEntries() { AddClassEntrySource(&GetApplicationClassEntry); }

}  // namespace orrery
