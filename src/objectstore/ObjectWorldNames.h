// Fixed texts and limits of the object world: the names of the files the
// player looks for in its data folder, the alias under which content names
// the built-in resources, the level formats scripts use, and the limits that
// keep paths read from files inside the data folder. Readers, the content
// tool, tests and start-up all take them from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery {

// The global managers live in this object-store file of the data folder; the
// manager of slot n is stored at local id n + 1.
inline constexpr const char* kGlobalManagersFileName = "globalmanagers.assets";

// Content names the built-in resources by this alias (31 characters); start-up
// maps it to kBuiltinResourcesFileName in the player's own folder. Only the
// file that the alias leads to is read with the built-in file's options.
inline constexpr const char* kBuiltinResourcesName = "resources/orrery_builtin.assets";
inline constexpr size_t kBuiltinResourcesNameLength = 31;
inline constexpr const char* kBuiltinResourcesFileName = "orrery_builtin.assets";

// A level stream held by the object store is looked up as
// FormatString(kLevelStreamFormat, name); its level name is
// FormatString(kStreamLevelNameFormat, name). A level of the build list is
// named FormatString(kBuildListLevelNameFormat, index), which is also the
// name of its shared content file (its preload list and the assets its
// level file names), loaded before the level file.
inline constexpr const char* kLevelStreamFormat = "levels/%s.level";
inline constexpr const char* kStreamLevelNameFormat = "%s";
inline constexpr const char* kBuildListLevelNameFormat = "assets%d";

// Paths that object-store files name (their external-file tables, and later
// downloads) are relative to the data folder. Longer paths are refused.
inline constexpr size_t kMaxExternalFilePathLength = 1024;
// The most external-file entries one file may register, and the most files
// the object store will ever know; entries past either limit are refused.
inline constexpr size_t kMaxExternalFilesPerFile = 16384;
inline constexpr int32_t kMaxKnownObjectStoreFiles = 65536;

// The first instance id handed out after the global managers, minus 2, and
// the runtime id floor (runtime ids then start at -10002).
inline constexpr int32_t kReservedStoredIdCeiling = 10000;

}  // namespace orrery
