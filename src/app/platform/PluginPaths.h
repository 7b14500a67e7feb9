// Where content keeps its native plug-in modules, and the checked way from a
// library name (which comes from content) to the file in that folder.
//
//   <data>/NativeModules/<name>.so          the plug-in folder
//   <data>/NativeModules/x86-64/<name>.so   when that sub-folder exists, the
//                                           only place looked in
//
// A name is accepted only as a bare file name: not empty, at most
// kMaxPluginNameBytes bytes, no '/', '\' or NUL, not "." or "..". The file
// must exist, be a regular file once every symbolic link is followed, and
// its real path must lie inside the real plug-in folder. Nothing else is
// looked in: not the current folder, not bundles, downloads or the cache.
//
// The checks are made on the opened file (its descriptor), and the loader
// is handed that descriptor's path, so that a file swapped in after the
// checks is never the one loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text/LabeledString.h"

namespace orrery {

inline constexpr const char* kPluginFolderName = "NativeModules";
// Follows the plug-in folder's path directly, so it carries its separator.
inline constexpr const char* kPluginSubFolderSuffix = "/x86-64";
inline constexpr const char* kPluginLibraryExtension = "so";
inline constexpr size_t kMaxPluginNameBytes = 200;

enum class PluginLookup {
  kFound,          // path is the library's full path
  kNotFound,       // no such file in the plug-in folder
  kRefusedName,    // not a bare file name
  kOutsideFolder,  // a symbolic link leads out of the plug-in folder
  kNotRegularFile, // a folder, device or other special file
};

struct PluginLookupResult {
  PluginLookup outcome = PluginLookup::kNotFound;
  LabeledString path;  // the full path when found
};

// A found library held open: the file the checks were made on. Closed when
// the object goes.
class PluginLibraryFile {
 public:
  PluginLibraryFile() = default;
  ~PluginLibraryFile();
  PluginLibraryFile(PluginLibraryFile&& other) noexcept;
  PluginLibraryFile& operator=(PluginLibraryFile&& other) noexcept;
  PluginLibraryFile(const PluginLibraryFile&) = delete;
  PluginLibraryFile& operator=(const PluginLibraryFile&) = delete;

  // Leaves the descriptor open for the rest of the run. The system's loader
  // knows a library it loaded by the descriptor's path, and would take a
  // later, different library opened under the same descriptor number for
  // it: a loaded library's descriptor is therefore never given back.
  void KeepOpen() { descriptor_ = -1; }

  PluginLookup outcome = PluginLookup::kNotFound;
  LabeledString path;      // the full path when found (for messages)
  LabeledString loadPath;  // the open descriptor's own path (/proc/self/fd/N): what the loader opens
  // The opened file's identity (device and file number) when found: the
  // same library found again under another name or descriptor.
  uint64_t fileDevice = 0;
  uint64_t fileNumber = 0;

 private:
  friend PluginLibraryFile OpenPluginLibrary(std::string_view dataFolder, std::string_view name);
  int descriptor_ = -1;
};

// The plug-in folder of a data folder: the sub-folder when it exists.
LabeledString GetPluginFolder(std::string_view dataFolder);

// Looks the library up in the data folder's plug-in folder and, when it
// passes, keeps it open.
PluginLibraryFile OpenPluginLibrary(std::string_view dataFolder, std::string_view name);

// The same lookup, answering only the outcome and path.
PluginLookupResult FindPluginLibrary(std::string_view dataFolder, std::string_view name);

// Why a lookup that found nothing usable failed, in words for a report.
const char* DescribePluginLookup(PluginLookup outcome);

}  // namespace orrery
