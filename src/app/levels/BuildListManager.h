// BuildListManager (class 141, global manager 11): the content as it was
// built: its levels in build order (each known by the file name of the path
// it had when built, without extension), the data file of each level, the
// version of the build, and a table of per-class values that content bundles
// are checked against. The global-managers file stores it as local id 12.
//
// Stored form (layout version 2): the level paths (a 32-bit count, then each
// as a string padded to 4), twelve reserved bytes, padding to 4, the version
// text, the unread text, then the class table (a 32-bit count, then per
// entry the class id and the value, 32-bit each).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "app/settings/SettingsManagerNames.h"
#include "core/memory/LabeledAllocator.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"

namespace orrery {

struct ClassVersionEntry {
  static constexpr const char* kStoredTypeName = kClassVersionEntryTypeName;
  int32_t classId = 0;
  // Stored under the second 32-bit integer type name.
  uint32_t value = 0;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(classId, "classId");
    transfer.Transfer(value, "value");
  }
};

class BuildListManager : public GlobalManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(BuildListManager, GlobalManagerBase, 141)
  ORRERY_DECLARE_TRANSFER(BuildListManager)
 public:
  static constexpr int32_t kStoredVersion = 2;
  static constexpr int32_t kReservedByteCount = 12;

  BuildListManager(AllocationLabel label, ObjectCreationMode mode);

  // Builds the level files (the first level's is the first content file,
  // level i's is formatted from i - 1; a build without levels gets one
  // unnamed level in the first content file) and packs the version text.
  void AfterLoad(int32_t mode) override;

  int32_t GetLevelCount() const { return static_cast<int32_t>(levelNames.size()); }
  // The file name without extension of the level's path; empty (label 43)
  // for an index outside 0..count-1.
  LabeledString GetLevelName(int32_t index) const;
  // The level's data file; empty for an index outside 0..count-1.
  LabeledString GetLevelFile(int32_t index) const;
  // The first level whose name equals `name` with ASCII letters compared
  // without case; -1 when none.
  int32_t FindLevelIndex(const char* name) const;
  // The table's value for the class; 0 when the table has no entry for it.
  uint32_t LookupClassVersion(int32_t classId) const;
  // Whether the build is newer than kFocusMessageAfterVersionText (the pause
  // logic sends the application-focus message only then).
  bool IsNewerThanFocusMessageVersion() const;

  LabeledVector<LabeledString> levelNames;
  LabeledVector<LabeledString> levelFiles;  // not stored
  // Sorted by ascending class id (a table read from a file is sorted after
  // reading, so the lookup's binary search always holds).
  LabeledVector<ClassVersionEntry> classVersions;
  uint8_t reservedBytes[kReservedByteCount] = {};
  LabeledString unreadText{kLabelString};
  uint32_t versionNumber = 0;  // not stored: versionText packed
  LabeledString versionText{std::string_view(kDefaultBuildVersionText)};

 private:
  static const char* ReservedByteFieldName(int32_t index);
  void SortClassVersions();
};

template <class TransferFunction>
void BuildListManager::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  transfer.Transfer(levelNames, "levelNames");
  for (int32_t i = 0; i < kReservedByteCount; ++i) transfer.Transfer(reservedBytes[i], ReservedByteFieldName(i));
  transfer.Align();
  transfer.Transfer(versionText, "versionText");
  transfer.Align();
  transfer.Transfer(unreadText, "unreadText");
  transfer.Align();
  transfer.Transfer(classVersions, "classVersions");
  if constexpr (TransferFunction::kIsReading) SortClassVersions();
}

// The manager in slot 11, or null.
BuildListManager* GetBuildListManager();
// The build list manager exists (content has been loaded).
bool BuildListExists();

}  // namespace orrery
