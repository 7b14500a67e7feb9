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
#pragma once

#include <cstddef>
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

// The plug-in folder of a data folder: the sub-folder when it exists.
LabeledString GetPluginFolder(std::string_view dataFolder);

// Looks the library up in the data folder's plug-in folder.
PluginLookupResult FindPluginLibrary(std::string_view dataFolder, std::string_view name);

// Why a lookup that found nothing usable failed, in words for a report.
const char* DescribePluginLookup(PluginLookup outcome);

}  // namespace orrery
