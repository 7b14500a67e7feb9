#include "app/platform/PluginPaths.h"

#include <sys/stat.h>

#include <string>

#include "app/platform/PlatformFiles.h"
#include "core/text/PathUtilities.h"

namespace orrery {

namespace {

bool IsBareFileName(std::string_view name) {
  if (name.empty() || name.size() > kMaxPluginNameBytes) return false;
  if (name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

bool IsRegularFile(const LabeledString& path) {
  struct stat info {};
  return stat(path.CStr(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

LabeledString GetPluginFolder(std::string_view dataFolder) {
  LabeledString folder = PathJoin(dataFolder, kPluginFolderName);
  LabeledString sub(std::string(folder.View()) + kPluginSubFolderSuffix);
  if (IsExistingDirectory(sub.View())) return sub;
  return folder;
}

PluginLookupResult FindPluginLibrary(std::string_view dataFolder, std::string_view name) {
  PluginLookupResult result;
  if (!IsBareFileName(name)) {
    result.outcome = PluginLookup::kRefusedName;
    return result;
  }
  const LabeledString folder = GetPluginFolder(dataFolder);
  const LabeledString path = PathAppendExtension(PathJoin(folder.View(), name).View(), kPluginLibraryExtension);
  if (!IsExistingFile(path.View())) {
    result.outcome = PluginLookup::kNotFound;
    return result;
  }
  // Every link followed: the file itself must be a regular one, inside the
  // folder's own real path.
  const LabeledString realFolder = GetResolvedPath(folder.View());
  const LabeledString realPath = GetResolvedPath(path.View());
  if (realFolder.Empty() || realPath.Empty()) {
    result.outcome = PluginLookup::kNotFound;
    return result;
  }
  const std::string_view inside = realFolder.View();
  const std::string_view candidate = realPath.View();
  if (candidate.size() <= inside.size() + 1 || candidate.substr(0, inside.size()) != inside ||
      candidate[inside.size()] != '/') {
    result.outcome = PluginLookup::kOutsideFolder;
    return result;
  }
  if (!IsRegularFile(realPath)) {
    result.outcome = PluginLookup::kNotRegularFile;
    return result;
  }
  result.outcome = PluginLookup::kFound;
  result.path = path;
  return result;
}

const char* DescribePluginLookup(PluginLookup outcome) {
  switch (outcome) {
    case PluginLookup::kFound: return "found";
    case PluginLookup::kNotFound: return "no such library in the plug-in folder";
    case PluginLookup::kRefusedName: return "the name is not a plain file name";
    case PluginLookup::kOutsideFolder: return "the file leads out of the plug-in folder";
    case PluginLookup::kNotRegularFile: return "the file is not a regular file";
  }
  return "unknown";
}

}  // namespace orrery
