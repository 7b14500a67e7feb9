// Whole-file helpers, existence tests, folder creation, listing and
// recursive deletion, and the process-wide base folder (the data folder, set
// at start-up) against which every relative path is resolved. Paths are
// UTF-8 with '/'.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>

#include "core/text/LabeledString.h"

namespace orrery {

// Set once at start-up before other threads start; '\' becomes '/'.
void SetBaseFolder(std::string_view path);
LabeledString GetBaseFolder();

// Not empty and starting with '/' or '\', or with ':' as second character.
bool IsAbsolutePath(std::string_view path);
// The full form of a path: joined onto the current folder when relative,
// "." and ".." folded, '/' separators; the path need not exist. Empty for an
// empty path or one of kMaxFullPathUnits or more.
inline constexpr size_t kMaxFullPathUnits = 1040;
LabeledString GetFullPath(std::string_view path);
// The path of an existing folder or file with every symbolic link, "." and
// ".." resolved by the system; empty when it does not exist.
LabeledString GetResolvedPath(std::string_view path);
// An absolute path unchanged; any other (the empty one included) joined onto
// the base folder.
LabeledString ToAbsolutePath(std::string_view path);

bool IsExistingFile(std::string_view path);
bool IsExistingDirectory(std::string_view path);

// One level: false when a file is in the way, true when the folder exists;
// a failed creation is logged with the system's error text.
bool CreateFolder(std::string_view path);

// Attribute flags of ChangeFileAttributes.
enum FileAttributeFlags : uint32_t {
  kFileAttributeTemporary = 1,
  kFileAttributeNotContentIndexed = 2,
};
// The temporary and not-content-indexed attributes have no counterpart on
// this system: the call checks that the path exists and changes nothing.
bool ChangeFileAttributes(std::string_view path, uint32_t clearFlags, uint32_t setFlags);

// A folder is in use when any entry that ListDirectoryNames gives is; a file
// is in use when an exclusive open fails (another open of the player holds
// it). Anything else is not in use.
bool IsPathInUse(std::string_view path);

// The whole file; false (out emptied) unless every byte was read.
bool ReadFileToString(LabeledString& out, std::string_view path);
// count bytes from offset; false unless all of them were read.
bool ReadFileRange(std::string_view path, void* destination, uint32_t offset, uint32_t count);
// 0 when the file cannot be opened or sized, or is 4 GB or larger.
uint32_t GetFileSizeByPath(std::string_view path);
// Writes a temporary file beside the target, flushes it to the disk and
// renames it over the target, so that a crash never leaves a half-written
// file.
bool WriteWholeFile(const void* buffer, uint32_t size, std::string_view path);

// Full paths, each once, in byte order.
using PathSet = std::set<LabeledString>;

// Entries are folder + '/' + name, with the folder as given. Entries that
// IsIgnoredEntry names are left out; symbolic links are listed but never
// followed. False for an empty folder name, a folder that cannot be read, or
// a failed sub-listing (the listing goes on).
bool ListDirectory(std::string_view folder, PathSet& out, bool recursive);
// One level.
bool ListDirectoryNames(std::string_view folder, PathSet& out);

// Hidden entries (names starting with '.'), the version-control folder name,
// names ending with '~' and names ending with the temporary-file ending.
bool IsIgnoredEntry(std::string_view name);
inline constexpr const char* kIgnoredEntryName = "CVS";
inline constexpr const char* kIgnoredEntryEnding = ".tmp";

// Deletes the folder and everything in it, hidden entries included;
// symbolic links are removed, never followed. Folders without write
// permission for the owner get it first. True only when the folder itself
// is gone and nothing failed.
bool DeleteFolderRecursively(std::string_view folder);
bool DeleteFolder(std::string_view folder);
// A folder is deleted recursively, anything else removed.
bool DeletePath(std::string_view path);

}  // namespace orrery
