/*
 * Runs the player's file and folder work on POSIX calls. Relative paths go through ToAbsolutePath,
 * which joins them onto the base folder, the one piece of shared state; GetFullPath and
 * GetResolvedPath go by the process's current folder instead. The base folder has no lock, so it
 * must be set before other threads use these functions. Reads open the file through PlatformFile
 * or OpenFileHandle and so obey the sharing locks, while WriteWholeFile takes no lock and swaps in
 * a finished file. Listing and deletion recurse folder by folder, testing entries without
 * following links.
 */
#include "app/platform/PlatformFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/platform/FatalErrorDialog.h"
#include "app/platform/PlatformFile.h"
#include "core/log/Log.h"
#include "core/text/PathUtilities.h"
#include "core/text/StringUtilities.h"

namespace orrery {

namespace {

// Allocated on first use and never deleted, so the folder stays usable while other static objects
// are being destroyed at exit.
LabeledString& BaseFolder() {
  static LabeledString* folder = new LabeledString(kLabelString);
  return *folder;
}

// stat follows symbolic links, so a link is judged by its target and a dangling link counts as
// missing. The empty path is refused first because ToAbsolutePath would turn it into the base
// folder.
bool StatPath(std::string_view path, struct stat& info) {
  if (path.empty()) return false;
  LabeledString absolute = ToAbsolutePath(path);
  return ::stat(absolute.CStr(), &info) == 0;
}

// folder with exactly one '/' after it.
LabeledString FolderPrefix(std::string_view folder) {
  // Back() needs a character to look at: callers pass a folder that is not empty.
  LabeledString dir(folder);
  if (dir.Back() != '/') dir.PushBack('/');
  return dir;
}

bool IsDotOrDotDot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Whether the entry is a folder, without following symbolic links.
bool IsRealFolderEntry(const dirent* entry, const LabeledString& fullAbsolute) {
  // Some file systems give no type and report DT_UNKNOWN; only then is the extra lstat paid for. A
  // link reports DT_LNK and so is never entered.
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat info {};
  return ::lstat(fullAbsolute.CStr(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Lets the owner list and empty a folder it may not write to (the
// counterpart of clearing a read-only attribute before deletion).
void MakeFolderDeletable(const LabeledString& absolute) {
  // Mode 0555, for example, becomes 0755: the owner's three bits are added and the others kept.
  // The result of chmod is not looked at, since the opendir or the removals that follow fail if it
  // did not help.
  if (::access(absolute.CStr(), R_OK | W_OK | X_OK) == 0) return;
  struct stat info {};
  if (::lstat(absolute.CStr(), &info) == 0 && S_ISDIR(info.st_mode)) {
    ::chmod(absolute.CStr(), (info.st_mode & 07777) | S_IRWXU);
  }
}

// Works depth first, because rmdir only removes an empty folder. An entry that cannot be removed
// is noted and the loop goes on, so as much as possible is deleted before false is returned.
bool DeleteFolderContentsAndSelf(const LabeledString& absolute) {
  MakeFolderDeletable(absolute);
  DIR* dir = ::opendir(absolute.CStr());
  if (dir == nullptr) return false;
  LabeledString prefix = FolderPrefix(absolute.View());
  bool failed = false;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call because the deletions in the loop may have set it.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (IsDotOrDotDot(entry->d_name)) continue;
    LabeledString full = prefix + entry->d_name;
    if (IsRealFolderEntry(entry, full)) {
      if (!DeleteFolderContentsAndSelf(full)) failed = true;
    } else if (::unlink(full.CStr()) != 0) {
      failed = true;
    }
  }
  // Must be read before closedir, which may change errno.
  bool endedNormally = errno == 0;
  ::closedir(dir);
  if (!endedNormally) return false;
  bool removed = ::rmdir(absolute.CStr()) == 0;
  return removed && !failed;
}

}  // namespace

void SetBaseFolder(std::string_view path) {
  LabeledString& folder = BaseFolder();
  folder.Assign(path);
  PathToForwardSlashes(folder);
}

LabeledString GetBaseFolder() { return BaseFolder(); }

// A drive form such as "C:/x" counts as absolute here, so ToAbsolutePath leaves it alone;
// GetFullPath looks only for a leading slash and joins the same text onto the current folder.
bool IsAbsolutePath(std::string_view path) {
  if (path.empty()) return false;
  if (path[0] == '/' || path[0] == '\\') return true;
  return path.size() >= 2 && path[1] == ':';
}

LabeledString GetFullPath(std::string_view path) {
  if (path.empty()) return LabeledString();
  LabeledString joined;
  if (path[0] != '/' && path[0] != '\\') {
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof(folder)) == nullptr) return LabeledString();
    joined = PathJoin(folder, path);
  } else {
    joined = LabeledString(path);
  }
  // The views collected in parts point into this string, so it must stay unchanged until full has
  // been built.
  PathToForwardSlashes(joined);
  // "." and ".." are folded by name, as the full-path query does: the path
  // need not exist.
  std::vector<std::string_view> parts;
  std::string_view rest = joined.View();
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the root has nothing to remove and is dropped. "/a/./b/../../../c" pushes a and
      // b, pops both, ignores the third ".." and gives "/c".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  LabeledString full;
  for (std::string_view part : parts) {
    full += '/';
    full += part;
  }
  if (full.Empty()) full = "/";
  if (full.Size() >= kMaxFullPathUnits) return LabeledString();
  return full;
}

LabeledString GetResolvedPath(std::string_view path) {
  if (path.empty()) return LabeledString();
  // realpath needs a terminated string, which a string_view does not promise.
  const std::string text(path);
  char resolved[PATH_MAX];
  if (realpath(text.c_str(), resolved) == nullptr) return LabeledString();
  return LabeledString(resolved);
}

LabeledString ToAbsolutePath(std::string_view path) {
  if (IsAbsolutePath(path)) return LabeledString(path);
  return PathJoin(BaseFolder().View(), path);
}

// Anything that exists and is not a folder counts, devices and pipes included.
bool IsExistingFile(std::string_view path) {
  struct stat info {};
  return StatPath(path, info) && !S_ISDIR(info.st_mode);
}

bool IsExistingDirectory(std::string_view path) {
  struct stat info {};
  return StatPath(path, info) && S_ISDIR(info.st_mode);
}

// The parent must already exist, since mkdir makes a single level. The mode 0777 is narrowed by
// the process's umask.
bool CreateFolder(std::string_view path) {
  if (IsExistingFile(path)) return false;
  if (IsExistingDirectory(path)) return true;
  LabeledString absolute = ToAbsolutePath(path);
  if (::mkdir(absolute.CStr(), 0777) == 0) return true;
  // Saved at once, because the existence test below makes system calls of its own that may
  // overwrite errno.
  int error = errno;
  if (error == EEXIST && IsExistingDirectory(path)) return true;  // made meanwhile by someone else
  LogPrintf("Could not create the folder %s: %s\n", absolute.CStr(), GetSystemErrorText(error).CStr());
  return false;
}

bool ChangeFileAttributes(std::string_view path, uint32_t clearFlags, uint32_t setFlags) {
  (void)clearFlags;
  (void)setFlags;
  struct stat info {};
  return StatPath(path, info);
}

bool IsPathInUse(std::string_view path) {
  if (IsExistingDirectory(path)) {
    PathSet entries;
    ListDirectoryNames(path, entries);
    // Entries carry the folder as given in front, so each can be passed straight back in. Names
    // that the listing ignores are not examined.
    for (const LabeledString& entry : entries) {
      if (IsPathInUse(entry.View())) return true;
    }
    return false;
  }
  if (!IsExistingFile(path)) return false;
  // An exclusive open that does not create: it fails while any other open
  // of the player holds the file.
  LabeledString absolute = ToAbsolutePath(path);
  int handle = ::open(absolute.CStr(), O_RDWR | O_CLOEXEC);
  // The file was there a moment ago, so an open that fails for whatever reason is answered as in
  // use.
  if (handle < 0) return true;
  // flock locks belong to the open, not to the process, so this conflicts even with a handle held
  // by the same process. Closing the handle gives the lock back.
  bool inUse = ::flock(handle, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(handle);
  return inUse;
}

bool ReadFileToString(LabeledString& out, std::string_view path) {
  PlatformFile file;
  if (!file.Open(path, kFileModeRead)) {
    out.Clear();
    return false;
  }
  struct stat info {};
  // The upper bound matches the 32-bit positions of PlatformFile.
  bool ok = StatPath(path, info) && info.st_size >= 0 && info.st_size <= INT32_MAX;
  if (ok) {
    uint32_t size = static_cast<uint32_t>(info.st_size);
    out.Resize(size);
    ok = out.Size() == size && (size == 0 || file.ReadAt(0, out.Data(), size) == size);
  }
  if (!ok) out.Clear();
  file.Close();
  return ok;
}

bool ReadFileRange(std::string_view path, void* destination, uint32_t offset, uint32_t count) {
  PlatformFile file;
  if (!file.Open(path, kFileModeRead)) return false;
  struct stat info {};
  // Compares only count with the file size; a range running past the end is caught by ReadAt. With
  // 100 bytes, offset 80 and count 40 this test passes, but only 20 bytes can be read, so ReadAt
  // returns 0 and the result is false.
  bool ok = StatPath(path, info) && static_cast<uint64_t>(info.st_size) >= count;
  if (ok && offset > static_cast<uint32_t>(INT32_MAX)) ok = false;
  if (ok && count > 0) ok = file.ReadAt(static_cast<int32_t>(offset), destination, count) == count;
  file.Close();
  return ok;
}

// An empty file also gives 0, so the result alone does not tell it from a failure. The size comes
// from the open handle, not from a second look at the path.
uint32_t GetFileSizeByPath(std::string_view path) {
  int handle = OpenFileHandle(path, kFileModeRead);
  if (handle == kInvalidFileHandle) return 0;
  struct stat info {};
  uint32_t size = 0;
  if (::fstat(handle, &info) == 0 && info.st_size >= 0 && static_cast<uint64_t>(info.st_size) <= UINT32_MAX) {
    size = static_cast<uint32_t>(info.st_size);
  }
  ::close(handle);
  return size;
}

// The temporary file lies in the target's own folder because rename cannot cross file systems. For
// "/data/a.bin" the template is "/data/.a.bin.XXXXXX", whose last six characters mkstemp replaces
// in place.
bool WriteWholeFile(const void* buffer, uint32_t size, std::string_view path) {
  if (path.empty()) return false;
  LabeledString absolute = ToAbsolutePath(path);
  LabeledString folder = PathGetDirectory(absolute.View());
  LabeledString name = PathGetFileName(absolute.View());
  if (name.Empty()) return false;
  // Hidden, so that listings never show a half-made file.
  LabeledString temporary = PathJoin(folder.Empty() && absolute[0] == '/' ? "/" : folder.View(), ".");
  temporary += name.View();
  temporary += ".XXXXXX";
  int handle = ::mkstemp(temporary.Data());
  if (handle < 0) return false;
  ::fcntl(handle, F_SETFD, FD_CLOEXEC);
  // New files get the usual permissions; a replaced file keeps its own.
  struct stat existing {};
  mode_t mode = ::stat(absolute.CStr(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
  // mkstemp creates the file for its owner alone; fchmod sets the mode exactly, without the umask.
  bool ok = ::fchmod(handle, mode) == 0;
  size_t done = 0;
  while (ok && done < size) {
    ssize_t n = ::write(handle, static_cast<const char*>(buffer) + done, size - done);
    // A signal before any byte was written is no failure; the same rest is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that the target's name never points at data still waiting to be
  // written.
  ok = ok && ::fsync(handle) == 0;
  // close comes first in the condition so that the handle is released even after an earlier
  // failure.
  ok = ::close(handle) == 0 && ok;
  ok = ok && ::rename(temporary.CStr(), absolute.CStr()) == 0;
  if (!ok) {
    // The caller may say why: the failed call's error outlives the clean-up.
    const int error = errno;
    ::unlink(temporary.CStr());
    errno = error;
    return false;
  }
  return true;
}

bool IsIgnoredEntry(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '.') return true;
  if (name == kIgnoredEntryName) return true;
  if (name.back() == '~') return true;
  return name.size() >= 4 && StringEndsWith(name, kIgnoredEntryEnding);
}

// Entries are added to out, which is not cleared; the recursion relies on this to gather all
// levels in one set.
bool ListDirectory(std::string_view folder, PathSet& out, bool recursive) {
  if (folder.empty()) return false;
  LabeledString absolute = ToAbsolutePath(folder);
  DIR* dir = ::opendir(absolute.CStr());
  if (dir == nullptr) return false;
  LabeledString prefix = FolderPrefix(folder);
  LabeledString absolutePrefix = FolderPrefix(absolute.View());
  bool failed = false;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (IsDotOrDotDot(entry->d_name) || IsIgnoredEntry(entry->d_name)) continue;
    LabeledString full = prefix + entry->d_name;
    // The type test needs the absolute path, while the listed name keeps the caller's form:
    // listing "cache" gives "cache/x" even though the base folder was searched.
    if (recursive && IsRealFolderEntry(entry, absolutePrefix + entry->d_name)) {
      if (!ListDirectory(full.View(), out, true)) failed = true;
    }
    out.insert(std::move(full));
  }
  bool endedNormally = errno == 0;
  ::closedir(dir);
  return endedNormally && !failed;
}

bool ListDirectoryNames(std::string_view folder, PathSet& out) { return ListDirectory(folder, out, false); }

bool DeleteFolderRecursively(std::string_view folder) {
  if (folder.empty()) return false;
  LabeledString absolute = ToAbsolutePath(folder);
  struct stat info {};
  // A symbolic link to a folder is not the folder: only the link goes.
  if (::lstat(absolute.CStr(), &info) != 0) return false;
  // A link to a folder is refused here; DeletePath makes the same lstat test and unlinks it
  // instead.
  if (!S_ISDIR(info.st_mode)) return false;
  return DeleteFolderContentsAndSelf(absolute);
}

bool DeleteFolder(std::string_view folder) { return DeleteFolderRecursively(folder); }

bool DeletePath(std::string_view path) {
  if (path.empty()) return false;
  LabeledString absolute = ToAbsolutePath(path);
  struct stat info {};
  if (::lstat(absolute.CStr(), &info) == 0 && S_ISDIR(info.st_mode)) return DeleteFolder(path);
  return ::unlink(absolute.CStr()) == 0;
}

}  // namespace orrery
