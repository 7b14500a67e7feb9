/*
 * Turns a plug-in name into an open, checked library file. The name is tested first, then the
 * path, and last the opened descriptor, whose device and file number are recorded. The descriptor
 * belongs to the PluginLibraryFile, which closes it unless KeepOpen was called, so loadPath is
 * good only while that object or the kept descriptor lives. FindPluginLibrary runs the same checks
 * but gives back only the outcome and path.
 */
#include "app/platform/PluginPaths.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "app/platform/PlatformFiles.h"
#include "core/text/PathUtilities.h"

namespace orrery {

namespace {

bool IsBareFileName(std::string_view name) {
  if (name.empty() || name.size() > kMaxPluginNameBytes) return false;
  if (name == "." || name == "..") return false;
  // With no separator the name cannot climb out of the folder, and a NUL would cut the path short
  // at the system calls.
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

// The path of an open descriptor as the system names it, and that file's
// real path (every link followed, as realpath would give).
LabeledString DescriptorPath(int descriptor) { return LabeledString("/proc/self/fd/" + std::to_string(descriptor)); }

LabeledString RealPathOfDescriptor(int descriptor) {
  const LabeledString link = DescriptorPath(descriptor);
  char target[PATH_MAX];
  const ssize_t length = readlink(link.CStr(), target, sizeof(target) - 1);
  // readlink adds no terminator and cuts a long target without an error, so a completely filled
  // buffer is treated as cut off.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(target) - 1) return LabeledString();
  return LabeledString(std::string_view(target, static_cast<size_t>(length)));
}

// Both arguments must be real paths, since only text is compared. The '/' test keeps
// "/d/NativeModules2/a.so" from passing as inside "/d/NativeModules", and the folder itself is not
// inside.
bool IsInside(std::string_view folder, std::string_view candidate) {
  return candidate.size() > folder.size() + 1 && candidate.substr(0, folder.size()) == folder &&
         candidate[folder.size()] == '/';
}

}  // namespace

LabeledString GetPluginFolder(std::string_view dataFolder) {
  LabeledString folder = PathJoin(dataFolder, kPluginFolderName);
  LabeledString sub(std::string(folder.View()) + kPluginSubFolderSuffix);
  if (IsExistingDirectory(sub.View())) return sub;
  return folder;
}

PluginLibraryFile::~PluginLibraryFile() {
  if (descriptor_ >= 0) close(descriptor_);
}

// The source is left with -1, so that only one of the two objects closes the descriptor.
PluginLibraryFile::PluginLibraryFile(PluginLibraryFile&& other) noexcept
    : outcome(other.outcome),
      path(std::move(other.path)),
      loadPath(std::move(other.loadPath)),
      fileDevice(other.fileDevice),
      fileNumber(other.fileNumber),
      descriptor_(std::exchange(other.descriptor_, -1)) {}

PluginLibraryFile& PluginLibraryFile::operator=(PluginLibraryFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (descriptor_ >= 0) close(descriptor_);
    outcome = other.outcome;
    path = std::move(other.path);
    loadPath = std::move(other.loadPath);
    fileDevice = other.fileDevice;
    fileNumber = other.fileNumber;
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

PluginLibraryFile OpenPluginLibrary(std::string_view dataFolder, std::string_view name) {
  PluginLibraryFile result;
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
  const LabeledString realFolder = GetResolvedPath(folder.View());
  // Only a regular file is opened at all (opening a device or a pipe may do
  // things of its own); the open file is checked again below, since the
  // path may name another file by then.
  struct stat before {};
  if (realFolder.Empty() || stat(path.CStr(), &before) != 0) {
    result.outcome = PluginLookup::kNotFound;
    return result;
  }
  if (!S_ISREG(before.st_mode)) {
    // stat has followed the links, so a special file may lie elsewhere; the real path decides
    // which of the two reasons is reported.
    const LabeledString realPath = GetResolvedPath(path.View());
    result.outcome = IsInside(realFolder.View(), realPath.View()) ? PluginLookup::kNotRegularFile
                                                                   : PluginLookup::kOutsideFolder;
    return result;
  }
  // O_NONBLOCK keeps the open from waiting if the path has become a pipe since the stat, and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  const int descriptor = open(path.CStr(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) {
    result.outcome = PluginLookup::kNotFound;
    return result;
  }
  // Handed over at once, so that every early return below closes the descriptor through the
  // destructor.
  result.descriptor_ = descriptor;
  // Every link followed, the opened file itself must lie inside the
  // folder's own real path and be a regular file.
  const LabeledString realPath = RealPathOfDescriptor(descriptor);
  if (realPath.Empty()) {
    result.outcome = PluginLookup::kNotFound;
    return result;
  }
  if (!IsInside(realFolder.View(), realPath.View())) {
    result.outcome = PluginLookup::kOutsideFolder;
    return result;
  }
  struct stat opened {};
  if (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    result.outcome = PluginLookup::kNotRegularFile;
    return result;
  }
  // The path fields are filled only here, so for any other outcome they stay empty.
  result.outcome = PluginLookup::kFound;
  result.path = path;
  result.loadPath = DescriptorPath(descriptor);
  result.fileDevice = static_cast<uint64_t>(opened.st_dev);
  result.fileNumber = static_cast<uint64_t>(opened.st_ino);
  return result;
}

PluginLookupResult FindPluginLibrary(std::string_view dataFolder, std::string_view name) {
  PluginLibraryFile file = OpenPluginLibrary(dataFolder, name);
  PluginLookupResult result;
  result.outcome = file.outcome;
  // The descriptor closes on return, so only the ordinary path is passed on; the descriptor's own
  // path would no longer name this file.
  if (file.outcome == PluginLookup::kFound) result.path = std::move(file.path);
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
  // Reached only for a value that is none of the enumerators.
  return "unknown";
}

}  // namespace orrery
