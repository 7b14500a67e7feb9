/*
 * Turns the stored build list into what the game looks up at run time. Reading fills the level
 * paths, the version text and the class table, which is sorted at once; AfterLoad then derives the
 * level files and the packed version number, neither of which is stored. The lookups rely on both
 * steps having run and change nothing themselves.
 */
#include "app/levels/BuildListManager.h"

#include "core/objects/ClassRegistration.h"
#include "core/objects/ManagerTable.h"
#include "core/text/FormatString.h"
#include "core/text/NumberText.h"
#include "core/text/PathUtilities.h"
#include "core/text/StringUtilities.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(BuildListManager)

void BuildListManager::RegisterClass() { RegisterConcreteClass<BuildListManager>(); }

BuildListManager::BuildListManager(AllocationLabel label, ObjectCreationMode mode)
    : GlobalManagerBase(label, mode),
      levelNames(LabeledAllocator<LabeledString>(kLabelStoredObjects)),
      levelFiles(LabeledAllocator<LabeledString>(kLabelStoredObjects)),
      classVersions(LabeledAllocator<ClassVersionEntry>(kLabelStoredObjects)) {}

const char* BuildListManager::ReservedByteFieldName(int32_t index) {
  static const char* const kNames[kReservedByteCount] = {
      "reservedByte0", "reservedByte1", "reservedByte2", "reservedByte3", "reservedByte4",  "reservedByte5",
      "reservedByte6", "reservedByte7", "reservedByte8", "reservedByte9", "reservedByte10", "reservedByte11"};
  return index >= 0 && index < kReservedByteCount ? kNames[index] : "";
}

// The sort is stable, so of two entries with one class id the first stored stays in front, and
// LookupClassVersion finds that one: (5,7), (3,1), (5,9) gives 7 for class 5.
void BuildListManager::SortClassVersions() {
  std::stable_sort(classVersions.begin(), classVersions.end(),
                   [](const ClassVersionEntry& a, const ClassVersionEntry& b) { return a.classId < b.classId; });
}

void BuildListManager::AfterLoad(int32_t mode) {
  (void)mode;
  // The copy only gives levelFiles its size; each path is overwritten below. With three levels,
  // the last two names are formatted from 1 and 2.
  levelFiles.assign(levelNames.begin(), levelNames.end());
  if (levelFiles.empty()) {
    levelFiles.emplace_back(kFirstContentFileName);
    // The unnamed entry keeps both lists the same length, so GetLevelCount returns 1 and not 0.
    levelNames.emplace_back(kLabelString);
  } else {
    levelFiles[0] = kFirstContentFileName;
    for (size_t i = 1; i < levelFiles.size(); ++i)
      levelFiles[i] = FormatString(kLevelFileNameFormat, static_cast<int>(i));
  }
  versionNumber = ParseVersionToBcd(versionText.View());
}

LabeledString BuildListManager::GetLevelName(int32_t index) const {
  if (index < 0 || index >= GetLevelCount()) return LabeledString(kLabelString);
  return PathDeleteExtension(PathGetFileName(levelNames[static_cast<size_t>(index)].View()));
}

LabeledString BuildListManager::GetLevelFile(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= levelFiles.size()) return LabeledString(kLabelString);
  return levelFiles[static_cast<size_t>(index)];
}

// `name` must come without folder and extension. Of two levels with the same file name in
// different folders, only the first can be found.
int32_t BuildListManager::FindLevelIndex(const char* name) const {
  const int32_t count = GetLevelCount();
  for (int32_t i = 0; i < count; ++i)
    if (CompareIgnoreCaseAscii(GetLevelName(i).CStr(), name) == 0) return i;
  return -1;
}

uint32_t BuildListManager::LookupClassVersion(int32_t classId) const {
  auto it = std::lower_bound(classVersions.begin(), classVersions.end(), classId,
                             [](const ClassVersionEntry& entry, int32_t id) { return entry.classId < id; });
  return it != classVersions.end() && it->classId == classId ? it->value : 0;
}

bool BuildListManager::IsNewerThanFocusMessageVersion() const {
  static const uint32_t kThreshold = ParseVersionToBcd(kFocusMessageAfterVersionText);
  // An equal version is not newer. Before AfterLoad the number is 0, so the answer is false.
  return versionNumber > kThreshold;
}

BuildListManager* GetBuildListManager() {
  return dynamic_cast<BuildListManager*>(GetManagerByIndex(kManagerSlotBuildList));
}

bool BuildListExists() { return GetBuildListManager() != nullptr; }

}  // namespace orrery
