/*
 * Keeps downloaded content in per-application cache folders below one root, evicting the least
 * recently used entries when space runs short and deleting entries and whole caches that have
 * expired. A DiskCache scans its folder on a thread of its own and builds an index, sorted by last
 * use, from the info files on disk. The manager owns the active cache, which other code borrows
 * through an ActiveCacheLease, and destroying the manager waits until no lease is held. Deletion
 * asks a shared table of held files, a service and the object store whether a path is in use.
 */
#include "objectstore/content/DiskCache.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "objectstore/ObjectStoreManager.h"
#include "objectstore/content/CacheInfoFiles.h"
#include "objectstore/content/DiskCacheNames.h"

namespace orrery {

namespace fs = std::filesystem;

namespace {

DiskCacheServices gServices;

struct HeldFiles {
  PlatformMutex lock;
  std::map<void*, std::string> files;
};
// Allocated once and never deleted, so files can still be held and released while static objects
// are being destroyed at exit. Leases() works the same way.
HeldFiles& Held() {
  static auto* held = new HeldFiles();
  return *held;
}

// Hands out the pointer itself, so a caller can look for a manager without creating one, or
// replace it in place.
DiskCacheManager*& ManagerSlot() {
  static DiskCacheManager* manager = nullptr;
  return manager;
}

// Leases of the active cache, and whether the player has shut it down.
struct LeaseState {
  std::mutex lock;
  std::condition_variable released;
  int32_t held = 0;
  bool shutDown = false;
};
LeaseState& Leases() {
  static auto* state = new LeaseState();
  return *state;
}

std::vector<DiskCache*>*& CacheListSlot() {
  static std::vector<DiskCache*>* list = nullptr;
  return list;
}

// The list owns its caches. Deleting each one stops its scan, and resetting the slot to null makes
// the next GetCacheList build a new list.
void DestroyCacheList() {
  std::vector<DiskCache*>*& list = CacheListSlot();
  if (list == nullptr) return;
  for (DiskCache* cache : *list) delete cache;
  delete list;
  list = nullptr;
}

// Purely textual: "a/./b/../c" becomes "a/c" without touching the disk, so links are not resolved
// and the path need not exist.
std::string NormalPath(const std::string& path) { return fs::path(path).lexically_normal().generic_string(); }

// The added '/' keeps "/a/bc" from counting as below "/a/b". The comparison is strict: a folder is
// not below itself.
bool IsBelow(const std::string& path, const std::string& folder) {
  const std::string normalPath = NormalPath(path);
  std::string normalFolder = NormalPath(folder);
  if (!normalFolder.empty() && normalFolder.back() != '/') normalFolder.push_back('/');
  return normalPath.size() > normalFolder.size() && normalPath.compare(0, normalFolder.size(), normalFolder) == 0;
}

// Uses symlink_status, so a link to a folder is not a folder here and the scans do not follow it
// out of the cache. An unreadable path gives false.
bool IsFolder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

// The entries of a folder, full paths in sorted order.
std::vector<std::string> ListFolder(const std::string& folder) {
  // An error ends the walk quietly; the entries gathered so far are still sorted and returned.
  std::vector<std::string> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(folder + "/" + it->path().filename().string());
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The version after the last '@' of the folder's last component (0 without).
int32_t VersionOfFolder(const std::string& folder) {
  const std::string name = fs::path(folder).filename().string();
  const size_t at = name.rfind('@');
  if (at == std::string::npos) return 0;
  int64_t value = 0;
  // Reads at most 10 digits, which cannot overflow the 64-bit value; the result is then capped.
  // "x@12b" gives 12 and "x@9999999999" gives 2147483647.
  for (size_t i = at + 1; i < name.size() && i < at + 11; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) break;
    value = value * 10 + (name[i] - '0');
  }
  return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------
// Services

void SetDiskCacheServices(const DiskCacheServices& services) { gServices = services; }
const DiskCacheServices& GetDiskCacheServices() { return gServices; }

// Without a holdFile service the file is created, or emptied if it exists. The path is stored in
// normal form because IsCachePathInUse compares normal forms. The handle must go back through
// ReleaseCacheFile.
void* HoldCacheFile(const std::string& path) {
  void* handle = nullptr;
  if (gServices.holdFile != nullptr) {
    handle = gServices.holdFile(path.c_str());
  } else {
    handle = std::fopen(path.c_str(), "wb");
  }
  if (handle == nullptr) return nullptr;
  HeldFiles& held = Held();
  PlatformMutexLock lock(held.lock);
  held.files[handle] = NormalPath(path);
  return handle;
}

void ReleaseCacheFile(void* handle) {
  if (handle == nullptr) return;
  {
    // The record goes before the handle is closed. Once closed, the same handle value could be
    // given to another thread's new file, and erasing afterwards would drop that file's record.
    HeldFiles& held = Held();
    PlatformMutexLock lock(held.lock);
    held.files.erase(handle);
  }
  if (gServices.releaseFile != nullptr) {
    gServices.releaseFile(handle);
  } else {
    std::fclose(static_cast<std::FILE*>(handle));
  }
}

// A folder counts as in use when a file anywhere below it is held. The table's lock is released
// before the service and the object store are asked, so neither is called with it held.
bool IsCachePathInUse(const std::string& path) {
  const std::string normal = NormalPath(path);
  {
    HeldFiles& held = Held();
    PlatformMutexLock lock(held.lock);
    for (const auto& [handle, file] : held.files) {
      if (file == normal || IsBelow(file, normal)) return true;
    }
  }
  if (gServices.isPathInUse != nullptr && gServices.isPathInUse(path)) return true;
  // A cached bundle's files opened by the object store.
  std::vector<std::string> names;
  if (ObjectStoreManager* store = GetObjectStoreManager(); store != nullptr && ReadEntryInfoFile(path, nullptr, &names)) {
    for (const std::string& name : names) {
      if (store->IsFileOpen(LabeledString(name))) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Folders

LabeledString GetCacheUserFolder() {
  return gServices.userCacheFolder != nullptr ? gServices.userCacheFolder() : LabeledString();
}

std::string GetCacheRoot() {
  const LabeledString user = GetCacheUserFolder();
  if (user.Empty()) return std::string();
  const std::string base = std::string(user.View()) + "/" + kCacheVendorFolder;
  const std::string current = base + "/" + kCacheRootName;
  const std::string earlier = base + "/" + kCacheEarlierRootName;
  // The earlier root is chosen only when it exists and the current one does not. With neither on
  // disk the current name wins, so new caches are created there.
  if (IsFolder(current) || !IsFolder(earlier)) return current;
  return earlier;
}

// Without `create` the returned path may not exist. With it, an empty result means the folder
// could not be made; the check looks at the folder itself, so one that already existed counts as
// success.
std::string GetCacheFolder(const std::string& sub, bool create) {
  const std::string root = GetCacheRoot();
  if (root.empty()) return std::string();
  if (sub.empty() && !create) return root;
  const std::string folder = sub.empty() ? root : root + "/" + sub;
  if (create) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (!IsFolder(folder)) return std::string();
  }
  return folder;
}

// Form A and the plain form can differ for one identity: "A.B" becomes "A__" in form A and "A_B"
// otherwise. Bytes from 0x80 up are not kept, so a two-byte UTF-8 character turns into two '_'.
std::string MakeCacheFolderName(bool formA) {
  LabeledString company;
  LabeledString product;
  if (gServices.applicationIdentity != nullptr) gServices.applicationIdentity(company, product);
  auto keep = [](unsigned char ch) { return ch < 0x80 && (std::isalnum(ch) != 0 || std::isspace(ch) != 0); };
  auto sanitise = [&](std::string text) {
    if (formA) {
      // From the last character to the first: after a character that is
      // neither, the character that follows it becomes '_'.
      for (size_t i = text.size(); i-- > 0;) {
        if (!keep(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) text[i + 1] = '_';
      }
    }
    // Whatever is left that is neither becomes '_' too, so that the name is
    // one plain folder name (form A alone would keep '/' or '.' as they
    // are).
    for (char& ch : text) {
      if (!keep(static_cast<unsigned char>(ch))) ch = '_';
    }
    if (text.empty()) text = "_";
    return text;
  };
  return sanitise(std::string(company.View())) + kCacheNameSeparator + sanitise(std::string(product.View()));
}

// Sixteen random bytes give a 32-digit name, the byte 0xA7 adding "A7", so parallel downloads do
// not share a folder. Empty when the random source fails or the folder cannot be created.
std::string MakeTempDownloadFolder() {
  unsigned char id[16];
  if (RAND_bytes(id, sizeof(id)) != 1) return std::string();
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string name;
  for (unsigned char byte : id) {
    name.push_back(kDigits[byte >> 4]);
    name.push_back(kDigits[byte & 15]);
  }
  return GetCacheFolder(std::string(kCacheTempFolder) + "/" + name, true);
}

bool IsInsideCacheRoot(const std::string& path) {
  const std::string root = GetCacheRoot();
  return !root.empty() && IsBelow(path, root);
}

// Refuses the cache root itself and whatever lies outside it. A path that is already gone counts
// as deleted; after a failure part of the tree may have been removed.
bool DeleteCacheTree(const std::string& path) {
  if (!IsInsideCacheRoot(path)) return false;
  std::error_code error;
  fs::remove_all(path, error);
  return !error && !fs::exists(fs::symlink_status(path, error));
}

int32_t FolderSize(const std::string& folder) {
  uint64_t total = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      const uint64_t size = it->file_size(sizeError);
      if (!sizeError) total += size;
    }
  }
  // Sizes are stored as 32-bit values, so a folder of 3 GiB is reported as 2147483647. Files whose
  // size cannot be read were left out of the total.
  return static_cast<int32_t>(std::min<uint64_t>(total, INT32_MAX));
}

// ---------------------------------------------------------------------------
// DiskCache

DiskCache::~DiskCache() { StopScan(); }

// The flag is raised before the wait because Scan looks at it between entries; the wait can
// therefore last as long as the entry being handled.
void DiskCache::StopScan() {
  scanStop_.store(true, std::memory_order_release);
  scanThread_.WaitForExit(true);
  scanFinished_.store(true, std::memory_order_release);
}

void DiskCache::WaitForScan() { scanThread_.WaitForExit(false); }

// An expiry stored on disk wins over the default of now plus the expiration period. A cache
// without a readable info file thus starts with a fresh expiry, and EnumerateCaches does not take
// it for an expired one.
bool DiskCache::Open(const std::string& name, bool startScan) {
  name_ = name;
  const std::string folder = GetFolder("", false);
  int64_t expiry = CacheNow() + expirationPeriod_.load();
  int64_t fileExpiry = 0;
  int64_t oldest = 0;
  if (!folder.empty() && ReadCacheInfoFile(folder, fileExpiry, oldest)) expiry = fileExpiry;
  {
    PlatformMutexLock lock(lock_);
    expiry_ = expiry;
  }
  if (startScan) {
    // The flags, the byte count and the index are reset before the thread starts; done later, they
    // could wipe out what the scan has already recorded.
    scanFinished_.store(false, std::memory_order_release);
    scanStop_.store(false, std::memory_order_release);
    {
      PlatformMutexLock lock(lock_);
      usedBytes_ = 0;
      index_.clear();
    }
    scanThread_.SetName("Disk Cache Scan");
    scanThread_.Start(&DiskCache::ScanThreadMain, this);
  } else {
    scanFinished_.store(true, std::memory_order_release);
  }
  return true;
}

std::string DiskCache::GetFolder(const std::string& sub, bool create) {
  std::string relative = name_;
  if (!sub.empty()) relative = relative.empty() ? sub : relative + "/" + sub;
  return GetCacheFolder(relative, create);
}

// The newlines keep the three parts from running into each other. For "u#x", version 3 and no
// identifier the hashed text is "u", two newlines and "3"; version 0 adds no digits.
std::string DiskCache::MakeEntryName(std::string_view url, int32_t version) const {
  // The whole URL (without a fragment, which never reaches the server) is
  // the key, so that entries of different servers or paths never meet.
  std::string key(url.substr(0, url.find('#')));
  key.push_back('\n');
  if (appendAppIdentifier_ && gServices.applicationIdentifier != nullptr)
    key.append(gServices.applicationIdentifier().View());
  key.push_back('\n');
  if (version != 0) key += std::to_string(version);
  return Sha1Hex(key.data(), key.size());
}

void* DiskCache::ScanThreadMain(void* self) {
  static_cast<DiskCache*>(self)->Scan();
  return nullptr;
}

void DiskCache::Scan() {
  const std::string folder = GetFolder("", false);
  if (!folder.empty()) {
    for (const std::string& entry : ListFolder(folder)) {
      // Checked once per entry, so a stopped scan leaves an index holding only the entries reached
      // so far.
      if (scanStop_.load(std::memory_order_acquire) || scanThread_.IsStopRequested()) break;
      if (!IsFolder(entry)) continue;
      RegisterEntry(entry, FolderSize(entry));
    }
  }
  // WriteInfo takes lock_ again on this thread, so PlatformMutex has to allow nested locking by
  // its owner.
  PlatformMutexLock lock(lock_);
  WriteInfo(false);
  scanFinished_.store(true, std::memory_order_release);
}

// The caller holds lock_. Keeps the index in rising order of last use, which eviction and purging
// rely on. Equal times stay in order of arrival: 50 put into 0, 50, 90 lands before 90.
void DiskCache::InsertLocked(CacheEntryRecord record) {
  auto position = std::upper_bound(index_.begin(), index_.end(), record.lastUsed,
                                   [](int64_t time, const CacheEntryRecord& other) { return time < other.lastUsed; });
  index_.insert(position, std::move(record));
}

bool DiskCache::RegisterEntry(const std::string& folder, int32_t size) {
  int64_t lastUsed = 0;
  const bool valid = ReadEntryInfoFile(folder, &lastUsed, nullptr);
  // An expired entry is deleted instead of indexed, and the result then says whether that worked.
  // An entry without a valid info file is not expired here; it is indexed with time 0 and so
  // stands first in line for eviction.
  if (valid && lastUsed > 0 && lastUsed < CacheNow() - expirationPeriod_.load()) return DeleteCacheTree(folder);
  PlatformMutexLock lock(lock_);
  usedBytes_ += size;
  InsertLocked(CacheEntryRecord{folder, size, VersionOfFolder(folder), valid ? lastUsed : 0});
  return true;
}

// Evicts from the oldest entry on and stops as soon as enough is free. With a maximum of 100, 90
// used and 30 wanted, dropping 15 leaves 25 free, so the next entry of 10 goes too and 35 are
// free. Entries in use are passed over, so the result can be false.
bool DiskCache::EnsureFreeSpace(int64_t bytes) {
  PlatformMutexLock lock(lock_);
  // Written as a subtraction because the maximum may be INT64_MAX; adding `bytes` to the used
  // count could overflow for a huge request.
  for (size_t i = 0; i < index_.size() && maxBytes_ - usedBytes_ < bytes;) {
    const CacheEntryRecord& record = index_[i];
    std::error_code error;
    const bool gone = !fs::exists(fs::symlink_status(record.folder, error));
    if (gone || (!IsCachePathInUse(record.folder) && DeleteCacheTree(record.folder))) {
      // `record` refers into index_, so its size must be taken off before the erase invalidates
      // it. An entry whose folder has already vanished is only struck from the books.
      usedBytes_ -= record.size;
      index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
  return maxBytes_ - usedBytes_ >= bytes;
}

// Changing the time in place would break the sort order, so the record is taken out and inserted
// again. A folder that is not in the index is ignored.
void DiskCache::TouchEntry(const std::string& folder, int64_t time) {
  PlatformMutexLock lock(lock_);
  for (size_t i = 0; i < index_.size(); ++i) {
    if (index_[i].folder != folder) continue;
    CacheEntryRecord record = std::move(index_[i]);
    index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(i));
    record.lastUsed = time;
    InsertLocked(std::move(record));
    return;
  }
}

// Drops only the record and its bytes from the count; the files on disk stay as they are.
void DiskCache::ForgetEntry(const std::string& folder) {
  PlatformMutexLock lock(lock_);
  for (size_t i = 0; i < index_.size(); ++i) {
    if (index_[i].folder != folder) continue;
    usedBytes_ -= index_[i].size;
    index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

int32_t DiskCache::PurgeExpiredEntries() {
  // With the time at 1000 and a period of 300 the bound is 700: an entry last used at 650 goes,
  // one at 700 stays. Entries in use or not deletable stay indexed and are not counted.
  const int64_t oldest = CacheNow() - expirationPeriod_.load();
  int32_t deleted = 0;
  PlatformMutexLock lock(lock_);
  // The index is ordered by last use: the expired entries come first. An
  // entry without a valid info file (0) is left to eviction, as the scan
  // leaves it.
  for (size_t i = 0; i < index_.size() && index_[i].lastUsed < oldest;) {
    const CacheEntryRecord& record = index_[i];
    if (record.lastUsed > 0 && !IsCachePathInUse(record.folder) && DeleteCacheTree(record.folder)) {
      usedBytes_ -= record.size;
      index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(i));
      ++deleted;
      continue;
    }
    ++i;
  }
  return deleted;
}

// Never creates the cache folder: without one it returns before expiry_ is moved. The oldest use
// written is that of the first index entry, or 0 for an empty index.
void DiskCache::WriteInfo(bool touch) {
  const std::string folder = GetFolder("", false);
  if (folder.empty() || !IsFolder(folder)) return;
  PlatformMutexLock lock(lock_);
  if (touch) expiry_ = CacheNow() + expirationPeriod_.load();
  WriteCacheInfoFile(folder, expiry_, index_.empty() ? 0 : index_.front().lastUsed);
}

bool DiskCache::Clear() {
  // The scan needs lock_ to register entries, so it is ended before the lock is taken; waiting for
  // it with the lock held could block forever.
  if (!IsReady()) StopScan();
  PlatformMutexLock lock(lock_);
  const bool ok = DeleteCacheFolder(name_);
  if (ok) {
    usedBytes_ = 0;
    index_.clear();
  }
  return ok;
}

int64_t DiskCache::GetMaxBytes() {
  PlatformMutexLock lock(lock_);
  return maxBytes_;
}

// A value above the limit is reported and the old maximum stays. Lowering the maximum evicts
// nothing by itself; that happens in EnsureFreeSpace.
void DiskCache::SetMaxBytes(int64_t value) {
  PlatformMutexLock lock(lock_);
  if (value <= maxBytesLimit_) {
    maxBytes_ = value;
    return;
  }
  ReportErrorString(FormatString(kCacheMaxBytesText, static_cast<long long>(maxBytesLimit_)), 0, __FILE__, __LINE__,
                    kReportError);
}

void DiskCache::SetMaxBytesLimit(int64_t value) {
  PlatformMutexLock lock(lock_);
  maxBytes_ = value;
  maxBytesLimit_ = value;
}

int64_t DiskCache::GetUsedBytes() {
  PlatformMutexLock lock(lock_);
  return usedBytes_;
}

int64_t DiskCache::GetFreeBytes() {
  PlatformMutexLock lock(lock_);
  // Negative when the maximum was set below what is already used.
  return maxBytes_ - usedBytes_;
}

void DiskCache::SetExpirationPeriod(int32_t seconds) {
  // Unlike SetMaxBytes, a value that is too large is cut to the maximum and still applied. The
  // cache's expiry is then counted anew from now.
  if (seconds > kCacheMaxExpirationPeriod) {
    ReportErrorString(FormatString(kCacheExpirationText, kCacheMaxExpirationPeriod), 0, __FILE__, __LINE__,
                      kReportError);
    seconds = kCacheMaxExpirationPeriod;
  }
  expirationPeriod_.store(seconds);
  WriteInfo(true);
}

int64_t DiskCache::GetExpiry() {
  PlatformMutexLock lock(lock_);
  return expiry_;
}

// A copy, so the caller can walk it without lock_ while the scan or an eviction changes the index.
std::vector<CacheEntryRecord> DiskCache::CopyIndex() {
  PlatformMutexLock lock(lock_);
  return index_;
}

// ---------------------------------------------------------------------------
// The manager and the cache list

DiskCacheManager::DiskCacheManager() = default;

DiskCacheManager::~DiskCacheManager() { delete active_; }

void DiskCacheManager::Init() {
  DestroyCacheList();
  delete active_;
  active_ = nullptr;
  std::string name = MakeCacheFolderName(true);
  const std::string root = GetCacheRoot();
  // The form A name is used only when a folder of that name already exists; otherwise the plain
  // form is taken.
  if (root.empty() || !IsFolder(root + "/" + name)) name = MakeCacheFolderName(false);
  // Must come before PurgeExpiredCaches: activation writes a new expiry into the cache's folder,
  // without which the purge could delete the very cache being activated.
  SetActiveCache(name, INT64_MAX, false);
  PurgeExpiredCaches();
  PurgeTempFolders();
}

bool DiskCacheManager::SetActiveCache(const std::string& name, int64_t maxBytes, bool appendAppIdentifier) {
  delete active_;
  active_ = new DiskCache();
  const std::string root = GetCacheRoot();
  if (!root.empty() && IsFolder(root + "/" + name)) {
    // Activation moves the cache's expiry forward.
    const int64_t expiry = CacheNow() + active_->GetExpirationPeriod();
    int64_t oldExpiry = 0;
    int64_t oldest = 0;
    ReadCacheInfoFile(root + "/" + name, oldExpiry, oldest);
    // Written before Open, which reads the expiry back from this file. The oldest use is carried
    // over unchanged.
    WriteCacheInfoFile(root + "/" + name, expiry, oldest);
  }
  active_->SetMaxBytesLimit(maxBytes);
  active_->SetAppendAppIdentifier(appendAppIdentifier);
  return active_->Open(name, true);
}

DiskCacheManager& GetDiskCacheManager() {
  DiskCacheManager*& manager = ManagerSlot();
  if (manager == nullptr) {
    manager = new DiskCacheManager();
    // The slot is filled before Init runs. The first lease gets here with the lease lock held, so
    // nothing in Init may take a lease or call IsDiskCacheShutDown: a std::mutex cannot be locked
    // twice by one thread.
    manager->Init();
  }
  return *manager;
}

bool IsDiskCacheActive() {
  if (IsDiskCacheShutDown()) return false;
  DiskCacheManager* manager = ManagerSlot();
  return manager != nullptr && manager->GetActiveCache() != nullptr && !GetCacheRoot().empty();
}

namespace {

// With `shutDown` true, new leases come back empty while this waits, so the count can only fall.
// With false, leasing stays possible and a later lease creates a new manager. A thread that holds
// a lease itself must not call this, or it waits forever.
void DestroyManagerAfterLeases(bool shutDown) {
  LeaseState& leases = Leases();
  std::unique_lock<std::mutex> lock(leases.lock);
  leases.shutDown = shutDown;
  // The wait gives up the lock so that leases can end, then holds it again through the
  // destruction, which keeps a new lease from picking up a cache that is being deleted.
  leases.released.wait(lock, [&leases] { return leases.held == 0; });
  DestroyCacheList();
  DiskCacheManager*& manager = ManagerSlot();
  // The active cache's destructor stops its scan and waits for it.
  delete manager;
  manager = nullptr;
}

}  // namespace

void DestroyDiskCacheManager() { DestroyManagerAfterLeases(false); }

void ShutdownDiskCacheManager() { DestroyManagerAfterLeases(true); }

bool IsDiskCacheShutDown() {
  LeaseState& leases = Leases();
  std::lock_guard<std::mutex> lock(leases.lock);
  return leases.shutDown;
}

// After shutdown the lease is empty, so holders must check for a null cache. The shutdown check,
// the lookup and the count share one lock, leaving no gap in which the manager could be destroyed.
ActiveCacheLease::ActiveCacheLease() {
  LeaseState& leases = Leases();
  std::lock_guard<std::mutex> lock(leases.lock);
  if (leases.shutDown) return;
  cache_ = GetDiskCacheManager().GetActiveCache();
  if (cache_ != nullptr) ++leases.held;
}

ActiveCacheLease::~ActiveCacheLease() {
  if (cache_ == nullptr) return;
  LeaseState& leases = Leases();
  std::lock_guard<std::mutex> lock(leases.lock);
  if (--leases.held == 0) leases.released.notify_all();
}

// The caller owns the caches returned. Clearing the list does not delete what it held before.
// Expired caches are deleted from disk on the way, which is all PurgeExpiredCaches needs.
void EnumerateCaches(std::vector<DiskCache*>& list, bool startScan) {
  list.clear();
  const std::string root = GetCacheRoot();
  if (root.empty() || !IsFolder(root)) return;
  const int64_t now = CacheNow();
  for (const std::string& folder : ListFolder(root)) {
    const std::string name = fs::path(folder).filename().string();
    if (name == kCacheTempFolder || !IsFolder(folder)) continue;
    auto* cache = new DiskCache();
    const bool opened = cache->Open(name, startScan);
    if (!opened || cache->GetExpiry() < now) {
      // The object goes first, because its destructor stops the scan that may be walking the
      // folder deleted next.
      delete cache;
      DeleteCacheTree(folder);
      continue;
    }
    list.push_back(cache);
  }
}

void PurgeExpiredCaches() {
  std::vector<DiskCache*> list;
  EnumerateCaches(list, false);
  for (DiskCache* cache : list) delete cache;
}

// The reference and the caches in it last until DestroyCacheList runs, which Init,
// DeleteCacheFolder and the manager's destruction all do.
const std::vector<DiskCache*>& GetCacheList() {
  std::vector<DiskCache*>*& list = CacheListSlot();
  if (list == nullptr) {
    list = new std::vector<DiskCache*>();
    EnumerateCaches(*list, true);
  }
  return *list;
}

void PurgeTempFolders() {
  const std::string temp = GetCacheFolder(kCacheTempFolder, false);
  if (temp.empty() || !IsFolder(temp)) return;
  for (const std::string& folder : ListFolder(temp)) {
    std::error_code error;
    const bool markerThere = fs::exists(folder + "/" + kCacheMarkerFileName, error);
    // A temporary folder survives only with a marker file and while its path is in use. A marker
    // left behind by a process that ended does not save it by itself.
    if (!markerThere || !IsCachePathInUse(folder)) DeleteCacheTree(folder);
  }
}

bool DeleteCacheFolder(const std::string& name) {
  const std::string root = GetCacheRoot();
  if (root.empty()) return false;
  // The folder is one name below the root; anything else (an empty name, a
  // name with '/' or "..") would reach the root itself or outside it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos)
    return false;
  const std::string folder = root + "/" + name;
  if (!IsFolder(folder)) return true;
  // Every entry is checked before anything is deleted, so one entry in use leaves the whole cache
  // untouched. A folder that does not exist has already counted as success.
  for (const std::string& entry : ListFolder(folder)) {
    if (IsCachePathInUse(entry)) return false;
  }
  DestroyCacheList();
  return DeleteCacheTree(folder);
}

// Never creates a manager, so a lookup before first use gives an empty path. A path returned here
// need not exist.
std::string GetCachedEntryFolder(std::string_view url, int32_t version) {
  DiskCacheManager* manager = ManagerSlot();
  if (manager == nullptr || manager->GetActiveCache() == nullptr) return std::string();
  DiskCache* cache = manager->GetActiveCache();
  const std::string entryName = cache->MakeEntryName(url, version);
  if (entryName.empty()) return std::string();
  return cache->GetFolder(entryName, false);
}

bool IsCached(std::string_view url, int32_t version) {
  const std::string folder = GetCachedEntryFolder(url, version);
  std::vector<std::string> names;
  // A readable info file is what makes an entry cached; the content files it names are not checked
  // here.
  return !folder.empty() && ReadEntryInfoFile(folder, nullptr, &names);
}

bool MarkCachedAsUsed(std::string_view url, int32_t version) {
  const std::string folder = GetCachedEntryFolder(url, version);
  std::vector<std::string> names;
  if (folder.empty() || !ReadEntryInfoFile(folder, nullptr, &names)) return false;
  const int64_t now = CacheNow();
  // The info file carries the time to later scans, and the index steers eviction now. An entry the
  // running scan has not reached is missing from the index, but gets this time from the file when
  // it is registered.
  WriteEntryInfoFile(folder, names, now);
  GetDiskCacheManager().GetActiveCache()->TouchEntry(folder, now);
  return true;
}

}  // namespace orrery
