/*
 * Keeps named, typed values in one checksummed binary file per folder and changes them so that a
 * process killed midway leaves either the old file or the new one. A key loads the file into
 * memory when it opens, and lookups answer from that copy. Both kinds of change go through Modify,
 * which locks the folder, reads the file again, applies the change to the fresh values, writes a
 * temporary file and renames it over the old one. Reading takes no lock, because the rename shows
 * a reader one whole file or the other. Damaged files end up as no values and are set aside by the
 * next change.
 */
#include "app/platform/RegistrySettingsStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>

#include "app/platform/FatalErrorDialog.h"
#include "app/platform/UserSystemFolders.h"
#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/text/PathUtilities.h"
#include "core/threads/PlatformMutex.h"

namespace orrery {

namespace {

constexpr size_t kHeaderBytes = 16;       // magic, version, count
constexpr size_t kValueHeaderBytes = 12;  // name length, type, data length
constexpr size_t kTrailerBytes = 4;       // CRC-32
constexpr size_t kMaxFolderNameBytes = 255;

// Null means no hook. The release store in the setter pairs with the acquire load in
// CallStageHook, so a hook may be set from another thread.
std::atomic<RegistryWriteStageHook> gWriteStageHook{nullptr};

// Builds the byte-at-a-time table for the reflected CRC-32 at compile time: entry i is the
// remainder after shifting its eight bits out, lowest first. For i = 1 the first step gives
// 0xEDB88320 and the eighth gives 0x77073096.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// Writes the lowest byte first whatever the machine's own byte order, so 1 becomes 01 00 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The caller must have checked that four bytes are there; p needs no alignment. The casts come
// before the shifts because a byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Runs on the writing thread while Modify holds the folder lock, so a hook that changes the same
// folder through a key would wait for itself.
void CallStageHook(RegistryWriteStage stage) {
  RegistryWriteStageHook hook = gWriteStageHook.load(std::memory_order_acquire);
  if (hook != nullptr) hook(stage);
}

LabeledString SettingsFilePath(std::string_view folder) { return PathJoin(folder, kRegistrySettingsFileName); }

bool IsFolder(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes every missing folder of an absolute path, private to the user.
bool CreateFolderChain(std::string_view folder) {
  // For "/a/b" the loop tries "/a" and then "/a/b". An empty part, as in "/a//b", has slash equal
  // to start and is skipped. Folders already made stay when a later one fails.
  if (folder.empty() || folder[0] != '/') return false;
  LabeledString partial;
  size_t start = 1;
  while (start <= folder.size()) {
    size_t slash = folder.find('/', start);
    if (slash == std::string_view::npos) slash = folder.size();
    partial.Assign(folder.substr(0, slash));
    if (slash > start && !IsFolder(partial.CStr())) {
      // Another process may make the same folder between the check and mkdir, so EEXIST counts as
      // success if a folder is there now.
      if (::mkdir(partial.CStr(), 0700) != 0 && !(errno == EEXIST && IsFolder(partial.CStr()))) return false;
    }
    start = slash + 1;
  }
  return IsFolder(LabeledString(folder).CStr());
}

// Reported damaged files, so that each damaged file is reported once and not
// on every read.
PlatformMutex& DamagedReportLock() {
  // Allocated once and never destroyed, like the set below, so a report made while static objects
  // are being torn down still finds it.
  static PlatformMutex* lock = new PlatformMutex();
  return *lock;
}
std::set<std::string>& ReportedDamagedFiles() {
  static std::set<std::string>* files = new std::set<std::string>();
  return *files;
}

void ReportDamagedOnce(const LabeledString& path, const struct stat& info, const LabeledString& problem) {
  // The inode, size and modification time are part of the identity, so a different damaged file
  // that later appears at the same path is reported again.
  std::string identity = std::string(path.View()) + "|" + std::to_string(info.st_ino) + "|" +
                         std::to_string(info.st_size) + "|" + std::to_string(info.st_mtim.tv_sec) + "." +
                         std::to_string(info.st_mtim.tv_nsec);
  {
    // Covers only the shared set; the message is formatted and logged after the lock is released.
    PlatformMutexLock lock(DamagedReportLock());
    if (!ReportedDamagedFiles().insert(identity).second) return;
  }
  LabeledString text = FormatString("The settings file %s is damaged (%s); its values are ignored", path.CStr(),
                                    problem.CStr());
  ORRERY_ERROR(text.CStr());
}

// The callers treat these differently: a missing file is a normal empty store, a damaged one may
// be replaced once it is set aside, and an unreadable one must not be overwritten because its
// values may be intact.
enum class LoadResult { kLoaded, kMissing, kDamaged, kUnreadable };

LoadResult LoadValuesFile(std::string_view folder, RegistryValueMap& values) {
  values.clear();
  LabeledString path = SettingsFilePath(folder);
  int handle = ::open(path.CStr(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) return errno == ENOENT ? LoadResult::kMissing : LoadResult::kUnreadable;
  struct stat info {};
  if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(handle);
    return LoadResult::kUnreadable;
  }
  // Checked before the buffer is allocated, so a huge file costs no memory.
  if (static_cast<uint64_t>(info.st_size) > kMaxRegistryFileBytes) {
    ::close(handle);
    ReportDamagedOnce(path, info, "larger than a settings file can be");
    return LoadResult::kDamaged;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(handle, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(handle);
  // A read error or a file that ended early says nothing about the contents, so this is not
  // reported as damage. An empty file does pass here and is then refused by the parser as too
  // short.
  if (done != bytes.size()) return LoadResult::kUnreadable;
  LabeledString problem;
  if (!ParseRegistryValues(bytes.data(), bytes.size(), values, problem)) {
    values.clear();
    ReportDamagedOnce(path, info, problem);
    return LoadResult::kDamaged;
  }
  return LoadResult::kLoaded;
}

// Leftovers of writes that never reached their rename. Only called with the
// folder lock held, when no write of any process is under way.
void RemoveTemporaryLeftovers(std::string_view folder) {
  LabeledString folderText(folder);
  DIR* dir = ::opendir(folderText.CStr());
  if (dir == nullptr) return;
  std::string prefix = std::string(kRegistrySettingsFileName) + kRegistryTemporarySuffix;
  // Names are gathered first and removed after the folder is closed, since removing entries during
  // readdir leaves open what it returns next.
  std::vector<std::string> leftovers;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) leftovers.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : leftovers) ::unlink(PathJoin(folder, name).CStr());
}

// A single write may take only part of the data, so the loop goes on from where it stopped; an
// interrupted call is repeated.
bool WriteAll(int handle, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(handle, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteValuesFile(std::string_view folder, int folderHandle, const RegistryValueMap& values) {
  std::vector<uint8_t> bytes;
  SerializeRegistryValues(values, bytes);
  LabeledString path = SettingsFilePath(folder);
  // Values can each be within their limit and still be too much together: four of 16 MiB fill the
  // 64 MiB before any header is counted. LoadValuesFile would treat such a file as damaged, so it
  // must never be written.
  if (bytes.size() > kMaxRegistryFileBytes) {
    LabeledString text = FormatString("The settings file %s would grow beyond %zu bytes; the value is not stored",
                                      path.CStr(), kMaxRegistryFileBytes);
    ORRERY_ERROR(text.CStr());
    return false;
  }
  LabeledString temporary = path + kRegistryTemporarySuffix;
  temporary += "XXXXXX";
  // mkstemp replaces the X characters in the buffer itself, so from here on temporary holds the
  // real name for the rename or the unlink. The file lies in the same folder because rename cannot
  // cross file systems.
  int handle = ::mkstemp(temporary.Data());
  if (handle < 0) {
    int error = errno;
    LabeledString text = FormatString("Could not write the settings file %s: %s", path.CStr(),
                                      GetSystemErrorText(error).CStr());
    ORRERY_WARNING(text.CStr());
    return false;
  }
  ::fcntl(handle, F_SETFD, FD_CLOEXEC);
  // The split exists only to give the stage hook a point with half the bytes written.
  size_t half = bytes.size() / 2;
  bool ok = WriteAll(handle, bytes.data(), half);
  if (ok) CallStageHook(RegistryWriteStage::kTemporaryFilePartlyWritten);
  ok = ok && WriteAll(handle, bytes.data() + half, bytes.size() - half);
  // The contents must reach the disk before the rename; otherwise a power loss could leave the
  // final name on a file without its data.
  ok = ok && ::fsync(handle) == 0;
  // Saved at once, because the hook and close below may change errno before the message is built.
  int error = ok ? 0 : errno;
  if (ok) CallStageHook(RegistryWriteStage::kTemporaryFileComplete);
  if (::close(handle) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temporary.CStr(), path.CStr()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.CStr());
    LabeledString text = FormatString("Could not write the settings file %s: %s", path.CStr(),
                                      GetSystemErrorText(error).CStr());
    ORRERY_WARNING(text.CStr());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  ::fsync(folderHandle);
  return true;
}

// The name of the n-th set-aside copy (1 = the plain suffix).
LabeledString DamagedCopyPath(const LabeledString& path, int number) {
  LabeledString aside = path + kRegistryDamagedSuffix;
  if (number > 1) aside += FormatString("-%d", number).View();
  return aside;
}

// Every damaged file is kept for the user to look at: the first free
// numbered name, or, once all are taken, the name of the oldest copy.
void MoveDamagedFileAside(std::string_view folder) {
  LabeledString path = SettingsFilePath(folder);
  LabeledString aside;
  // Modification time of the oldest copy seen so far. A rename keeps that time, so age here counts
  // from when the contents were last written, not from when the copy was set aside.
  struct timespec oldest {};
  for (int number = 1; number <= kRegistryDamagedCopies; ++number) {
    LabeledString candidate = DamagedCopyPath(path, number);
    struct stat info {};
    // A failed lstat is taken as a free name. With the plain name and "-2" in use, the damaged
    // file becomes "-3"; with all five in use, the rename below replaces the oldest.
    if (::lstat(candidate.CStr(), &info) != 0) {
      aside = candidate;
      break;
    }
    if (aside.Empty() || info.st_mtim.tv_sec < oldest.tv_sec ||
        (info.st_mtim.tv_sec == oldest.tv_sec && info.st_mtim.tv_nsec < oldest.tv_nsec)) {
      aside = candidate;
      oldest = info.st_mtim;
    }
  }
  if (::rename(path.CStr(), aside.CStr()) == 0) {
    LogPrintf("The damaged settings file %s was moved to %s\n", path.CStr(), aside.CStr());
  }
}

// Holds the folder's advisory lock while it lives.
class FolderLock {
 public:
  explicit FolderLock(std::string_view folder) {
    LabeledString text(folder);
    // The folder is locked and not the settings file, because each write replaces that file and a
    // lock on the old one would no longer keep others out. Close-on-exec keeps a started program
    // from inheriting the lock.
    handle_ = ::open(text.CStr(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle_ < 0) return;
    // Waits without a time limit. The lock belongs to this open handle, so a second FolderLock on
    // the same folder waits even within one thread; never nest them.
    while (::flock(handle_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    // Closing the only handle also releases the lock.
    if (handle_ >= 0) ::close(handle_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool IsHeld() const { return handle_ >= 0; }
  int Handle() const { return handle_; }

 private:
  int handle_ = -1;
};

// Null on success, else the problem; an empty text when the problem needed
// formatting and was written into `problem`. `out` may hold a part of the
// values on failure.
const char* ParseRegistryValuesInto(const uint8_t* data, size_t size, RegistryValueMap& out, LabeledString& problem) {
  if (size < kHeaderBytes + kTrailerBytes) {
    return "too short";
    }
  if (std::memcmp(data, kRegistryFileMagic, sizeof(kRegistryFileMagic)) != 0) {
    return "not a settings file";
    }
  // Tested before the checksum, so a file of another format version is named as such.
  uint32_t version = GetU32(data + 8);
  if (version != kRegistryFileFormatVersion) {
    problem = FormatString("format version %u is not known", version);
    return "";
  }
  size_t end = size - kTrailerBytes;
  if (RegistryFileChecksum(data, end) != GetU32(data + end)) {
    return "checksum mismatch";
    }
  uint32_t count = GetU32(data + 12);
  // Bounds the loop by what could fit at all. In a 40-byte file, end is 36 and (36 - 16) / 12 = 1,
  // so a count of 2 is refused here.
  if (count > (end - kHeaderBytes) / kValueHeaderBytes) {
    return "value count larger than the file";
    }
  size_t offset = kHeaderBytes;
  for (uint32_t i = 0; i < count; ++i) {
    // offset never passes end, so this unsigned subtraction cannot wrap; the checks below keep
    // that true for the next round.
    if (end - offset < kValueHeaderBytes) {
      return "value header cut off";
      }
    uint32_t nameBytes = GetU32(data + offset);
    uint32_t type = GetU32(data + offset + 4);
    uint32_t dataBytes = GetU32(data + offset + 8);
    offset += kValueHeaderBytes;
    // The sum is made in size_t, so two large 32-bit lengths cannot wrap around and pass.
    if (nameBytes > kMaxRegistryValueNameBytes || dataBytes > kMaxRegistryValueDataBytes ||
        static_cast<size_t>(nameBytes) + dataBytes > end - offset) {
      return "value larger than the file";
      }
    std::string name(reinterpret_cast<const char*>(data + offset), nameBytes);
    offset += nameBytes;
    RegistryStoredValue value;
    value.type = type;
    value.data.assign(data + offset, data + offset + dataBytes);
    offset += dataBytes;
    // emplace leaves the first entry in place and reports the duplicate. The order of the names is
    // not checked.
    if (!out.emplace(std::move(name), std::move(value)).second) {
      return "a value name appears twice";
      }
  }
  if (offset != end) {
    return "bytes after the last value";
    }
  return nullptr;
}

}  // namespace

// Starts from all ones and inverts at the end, so no bytes give 0 and the text "123456789" gives
// 0xCBF43926. The serializer and the parser must both use it over everything before the last four
// bytes.
uint32_t RegistryFileChecksum(const uint8_t* data, size_t size) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

LabeledString SanitizeSettingsFolderName(std::string_view name) {
  LabeledString out;
  for (char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
    // characters without this cast.
    unsigned char u = static_cast<unsigned char>(c);
    bool unsafe = u < 0x20 || u == 0x7F || c == '/' || c == '\\';
    out.PushBack(unsafe ? '_' : c);
  }
  // Example: if a two-byte character fills bytes 254 and 255, out[255] is a continuation byte, so
  // cut moves back to 254 and the whole character goes.
  if (out.Size() > kMaxFolderNameBytes) {
    size_t cut = kMaxFolderNameBytes;
    // Never split a multi-byte character.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.Resize(cut);
  }
  if (out.Empty()) out = "_";
  // Comes after the replacements, so "../x" first becomes ".._x" and then "_._x".
  if (out[0] == '.') out[0] = '_';
  return out;
}

LabeledString GetRegistrySettingsRoot() {
  LabeledString config = GetUserConfigFolder();
  if (config.Empty()) return config;
  return PathJoin(config.View(), kRegistrySettingsRootFolderName);
}

LabeledString GetRegistrySettingsFolder(std::string_view companyName, std::string_view productName) {
  LabeledString root = GetRegistrySettingsRoot();
  if (root.Empty()) return root;
  LabeledString company = PathJoin(root.View(), SanitizeSettingsFolderName(companyName).View());
  return PathJoin(company.View(), SanitizeSettingsFolderName(productName).View());
}

// Cannot clash with a company's folder, since this name starts with a dot and
// SanitizeSettingsFolderName never returns one that does.
LabeledString GetRegistryIdentityFolder() {
  LabeledString root = GetRegistrySettingsRoot();
  if (root.Empty()) return root;
  return PathJoin(root.View(), kRegistryIdentityFolderName);
}

void SerializeRegistryValues(const RegistryValueMap& values, std::vector<uint8_t>& out) {
  // The exact final size: one value with a 2-byte name and 4 bytes of data takes 16 + 12 + 2 + 4 +
  // 4 = 38 bytes, and an empty map 20.
  size_t total = kHeaderBytes + kTrailerBytes;
  for (const auto& [name, value] : values) total += kValueHeaderBytes + name.size() + value.data.size();
  out.clear();
  out.reserve(total);
  for (char c : kRegistryFileMagic) out.push_back(static_cast<uint8_t>(c));
  PutU32(out, kRegistryFileFormatVersion);
  PutU32(out, static_cast<uint32_t>(values.size()));
  for (const auto& [name, value] : values) {
    PutU32(out, static_cast<uint32_t>(name.size()));
    PutU32(out, value.type);
    PutU32(out, static_cast<uint32_t>(value.data.size()));
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), value.data.begin(), value.data.end());
  }
  PutU32(out, RegistryFileChecksum(out.data(), out.size()));
}

bool ParseRegistryValues(const uint8_t* data, size_t size, RegistryValueMap& out, LabeledString& problem) {
  out.clear();
  problem.Clear();
  const char* failure = ParseRegistryValuesInto(data, size, out, problem);
  if (failure == nullptr) return true;
  // A formatted problem is already in place and is kept; otherwise the fixed text is used. Values
  // read before the failure are dropped, so the caller never sees a partial set.
  if (problem.Empty()) problem = failure;
  out.clear();
  return false;
}

bool RegistrySettingsKey::Open(std::string_view folder, bool create) {
  // Drops the previous folder and values even if this open then fails. The folder argument must
  // not be a view of this key's own GetFolder text, which is cleared here before the argument is
  // read.
  Close();
  if (folder.empty() || folder[0] != '/') return false;
  if (create) {
    if (!CreateFolderChain(folder)) return false;
  } else if (!IsFolder(LabeledString(folder).CStr())) {
    return false;
  }
  LoadResult result = LoadValuesFile(folder, values_);
  // A missing file is fine in both modes. With create, a damaged or unreadable file also opens,
  // holding no values; the next change sets the damaged one aside but refuses to touch the
  // unreadable one.
  if (!create && (result == LoadResult::kDamaged || result == LoadResult::kUnreadable)) {
    values_.clear();
    return false;
  }
  folder_.Assign(folder);
  open_ = true;
  return true;
}

void RegistrySettingsKey::Close() {
  open_ = false;
  folder_.Clear();
  values_.clear();
}

const RegistryStoredValue* RegistrySettingsKey::FindValue(std::string_view name) const {
  // The result points into values_, so don't keep it across Open, Close, SetValue or DeleteValues,
  // which can replace the map.
  auto found = values_.find(name);
  return found != values_.end() ? &found->second : nullptr;
}

// Applies the change to the file's present contents, not to values_, which may be out of date. If
// this key read x and another process has since added y, setting z stores x, y and z. The callback
// returns whether anything needs writing.
bool RegistrySettingsKey::Modify(const std::function<bool(RegistryValueMap&)>& change) {
  if (!open_) return false;
  FolderLock lock(folder_.View());
  if (!lock.IsHeld()) return false;
  RegistryValueMap current;
  LoadResult result = LoadValuesFile(folder_.View(), current);
  if (result == LoadResult::kUnreadable) {
    LabeledString text = FormatString("The settings file %s cannot be read; it is left as it is",
                                      SettingsFilePath(folder_.View()).CStr());
    ORRERY_WARNING(text.CStr());
    return false;
  }
  if (result == LoadResult::kDamaged) MoveDamagedFileAside(folder_.View());
  RemoveTemporaryLeftovers(folder_.View());
  if (!change(current)) {
    // The fresh values are adopted even without a write, so the key also picks up what other
    // processes changed.
    values_ = std::move(current);
    return true;  // nothing to write
  }
  // On failure values_ keeps its earlier contents, so the key does not show a value that was not
  // stored.
  if (!WriteValuesFile(folder_.View(), lock.Handle(), current)) return false;
  values_ = std::move(current);
  return true;
}

bool RegistrySettingsKey::SetValue(std::string_view name, uint32_t type, const void* data, size_t size) {
  if (!open_) return false;
  // The parser applies the same limits, so a larger value would make the whole file read as
  // damaged. They also keep both lengths within the file's 32-bit fields.
  if (name.size() > kMaxRegistryValueNameBytes || size > kMaxRegistryValueDataBytes) {
    LabeledString text = FormatString("A settings value of %zu bytes named with %zu bytes is too large to store",
                                      size, name.size());
    ORRERY_ERROR(text.CStr());
    return false;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Adds the value or replaces both its type and its bytes. The file is rewritten even if nothing
  // differs.
  return Modify([&](RegistryValueMap& values) {
    RegistryStoredValue& value = values[std::string(name)];
    value.type = type;
    value.data.assign(bytes, bytes + size);
    return true;
  });
}

bool RegistrySettingsKey::DeleteValues(std::initializer_list<std::string_view> names) {
  return Modify([&](RegistryValueMap& values) {
    bool changed = false;
    for (std::string_view name : names) {
      auto found = values.find(name);
      if (found != values.end()) {
        values.erase(found);
        changed = true;
      }
    }
    // False when none of the names existed, which spares the write and still counts as success.
    return changed;
  });
}

bool DeleteRegistrySettingsFolder(std::string_view folder) {
  if (folder.empty() || folder[0] != '/') return false;
  LabeledString folderText(folder);
  // A folder that is already gone counts as deleted.
  if (!IsFolder(folderText.CStr())) return true;
  bool ok = true;
  {
    // The inner scope releases the lock and closes the folder before rmdir. That call fails on a
    // folder that still holds anything, and its result does not affect the return value.
    FolderLock lock(folder);
    RemoveTemporaryLeftovers(folder);
    LabeledString path = SettingsFilePath(folder);
    if (::unlink(path.CStr()) != 0 && errno != ENOENT) ok = false;
    ::unlink((path + kRegistryDamagedSuffix).CStr());
  }
  ::rmdir(folderText.CStr());
  return ok;
}

void SetRegistryWriteStageHook(RegistryWriteStageHook hook) {
  gWriteStageHook.store(hook, std::memory_order_release);
}

}  // namespace orrery
