// The per-user disk cache of downloaded bundles. It lives below the user's
// cache folder (the shell installs the XDG one; tests install their own
// temporary folder): cacheRoot/<cache folder>/<entry folder>/<files>, each
// folder with its info file (CacheInfoFiles.h), and cacheRoot/temp/<id> for
// downloads in progress.
//
// Each opened cache keeps an index of its entries, ordered by last use and
// built by a scan thread of its own, a used size and a size limit. New
// entries make room by evicting the least recently used entries that are
// not in use; entries unused for longer than the expiration period are
// deleted by the scan, caches past their expiry at start-up.
//
// Entry folders are named by the SHA-1 of the whole URL (with the
// application identifier when asked, and the version), never by a part of
// the URL alone, so two servers cannot share or poison one another's
// entries. Every folder the cache deletes is checked to lie strictly
// inside the cache root first (an empty or hostile name never deletes the
// root or anything outside).
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/LabeledString.h"
#include "core/threads/PlatformMutex.h"
#include "core/threads/PlatformThread.h"

namespace orrery {

// What the cache needs of the layers above it; the shell installs them at
// start-up. Without an entry:
//   userCacheFolder       none: there is no cache root, nothing is cached
//   applicationIdentity   none: the cache folder is named "_-_"
//   applicationIdentifier none: empty
//   holdFile/releaseFile  none: the file is created and kept open by this
//                         process, and counts as in use for it alone
//   isPathInUse           none: only files this process holds count
//   exchangePaths         none: a replaced entry is deleted before the new
//                         one is moved in (a crash between the two leaves
//                         neither)
struct DiskCacheServices {
  LabeledString (*userCacheFolder)() = nullptr;
  bool (*applicationIdentity)(LabeledString& company, LabeledString& product) = nullptr;
  LabeledString (*applicationIdentifier)() = nullptr;
  // Creates the file and holds it open and locked until released; null on
  // failure.
  void* (*holdFile)(const char* path) = nullptr;
  void (*releaseFile)(void* handle) = nullptr;
  bool (*isPathInUse)(std::string_view path) = nullptr;
  // Swaps two existing folders in one atomic step; false when it cannot.
  bool (*exchangePaths)(const char* a, const char* b) = nullptr;
};
void SetDiskCacheServices(const DiskCacheServices& services);
const DiskCacheServices& GetDiskCacheServices();

// Held files through the services (or the process's own list).
void* HoldCacheFile(const std::string& path);
void ReleaseCacheFile(void* handle);
// A file or folder (anything below it) held by a download, open in the
// object store as a cached bundle's file, or reported in use by the shell.
bool IsCachePathInUse(const std::string& path);

// --- Folders ---
LabeledString GetCacheUserFolder();
// Empty without a user folder.
std::string GetCacheRoot();
// cacheRoot/sub, made with its parents when asked; empty on failure. An
// empty sub without create gives the root itself.
std::string GetCacheFolder(const std::string& sub, bool create);
// The cache folder name of this content: company and product, sanitised,
// joined (form A is the earlier sanitising, form B the current one).
std::string MakeCacheFolderName(bool formA);
// A new, empty folder below cacheRoot/temp; empty on failure.
std::string MakeTempDownloadFolder();
// Whether the path lies strictly below the cache root (by its normal form).
bool IsInsideCacheRoot(const std::string& path);
// Deletes the folder when it lies inside the cache root; false otherwise.
bool DeleteCacheTree(const std::string& path);
// The sum of the sizes of the files below the folder (capped at INT32_MAX).
int32_t FolderSize(const std::string& folder);

struct CacheEntryRecord {
  std::string folder;
  int32_t size = 0;
  int32_t version = 0;
  int64_t lastUsed = 0;
};

class DiskCache {
 public:
  DiskCache() = default;
  ~DiskCache();
  DiskCache(const DiskCache&) = delete;
  DiskCache& operator=(const DiskCache&) = delete;

  bool Open(const std::string& name, bool startScan);
  // Stops the scan and waits for it.
  void StopScan();

  const std::string& GetName() const { return name_; }
  // cacheRoot/name (the root for an empty name) joined with sub.
  std::string GetFolder(const std::string& sub, bool create);
  std::string MakeEntryName(std::string_view url, int32_t version) const;

  bool RegisterEntry(const std::string& folder, int32_t size);
  bool EnsureFreeSpace(int64_t bytes);
  void TouchEntry(const std::string& folder, int64_t time);
  // Takes the entry out of the index (and its size out of the used size).
  void ForgetEntry(const std::string& folder);
  // Deletes the entries last used longer than the expiration period ago
  // (entries in use stay); the number deleted.
  int32_t PurgeExpiredEntries();
  void WriteInfo(bool touch);

  bool Clear();
  int64_t GetMaxBytes();
  void SetMaxBytes(int64_t value);
  void SetMaxBytesLimit(int64_t value);
  int64_t GetUsedBytes();
  int64_t GetFreeBytes();
  int32_t GetExpirationPeriod() const { return expirationPeriod_.load(); }
  void SetExpirationPeriod(int32_t seconds);
  int64_t GetExpiry();
  bool IsReady() const { return scanFinished_.load(std::memory_order_acquire); }
  // Blocks until the scan has finished (tests and the shell's shutdown).
  void WaitForScan();
  bool GetAppendAppIdentifier() const { return appendAppIdentifier_; }
  void SetAppendAppIdentifier(bool append) { appendAppIdentifier_ = append; }
  // A copy of the index, least recently used first.
  std::vector<CacheEntryRecord> CopyIndex();

 private:
  static void* ScanThreadMain(void* self);
  void Scan();
  void InsertLocked(CacheEntryRecord record);

  bool appendAppIdentifier_ = false;
  std::string name_;
  int64_t expiry_ = 0x7FFFFFFF;  // lock_
  int64_t usedBytes_ = 0;        // lock_
  int64_t maxBytes_ = INT64_MAX;
  int64_t maxBytesLimit_ = INT64_MAX;
  std::atomic<int32_t> expirationPeriod_{12960000};
  PlatformThread scanThread_;
  PlatformMutex lock_;
  std::atomic<bool> scanFinished_{true};
  std::atomic<bool> scanStop_{false};
  // Ordered by lastUsed; equal times keep their order of insertion.
  std::vector<CacheEntryRecord> index_;
};

// --- The manager ---
// Created on first use: activates the content's cache (form A's folder
// when it exists, else form B's), then purges expired caches and leftover
// download folders.
class DiskCacheManager {
 public:
  DiskCacheManager();
  ~DiskCacheManager();
  DiskCacheManager(const DiskCacheManager&) = delete;
  DiskCacheManager& operator=(const DiskCacheManager&) = delete;

  bool SetActiveCache(const std::string& name, int64_t maxBytes, bool appendAppIdentifier);
  DiskCache* GetActiveCache() { return active_; }
  // Whether downloads of bundles go into the cache (default true).
  bool GetStoreDownloads() const { return storeDownloads_.load(); }
  void SetStoreDownloads(bool store) { storeDownloads_.store(store); }

 private:
  friend DiskCacheManager& GetDiskCacheManager();
  void Init();

  DiskCache* active_ = nullptr;
  std::atomic<bool> storeDownloads_{true};
};

DiskCacheManager& GetDiskCacheManager();
// Whether the manager exists and its active cache has a root to live in.
bool IsDiskCacheActive();
// Destroys the manager and the cache list once no lease is held (tests);
// the next GetDiskCacheManager creates them again, and the cache is open
// again after a shutdown.
void DestroyDiskCacheManager();
// The player's shutdown: waits for the leases held by downloads that are
// writing entries, stops the scans, and destroys the manager and the cache
// list. The cache counts as inactive afterwards (new downloads are not
// cached, new leases get no cache) until DestroyDiskCacheManager.
void ShutdownDiskCacheManager();
bool IsDiskCacheShutDown();

// The active cache for the threads of downloads that write entries into
// it: none after the shutdown. While a lease is held the manager and its
// active cache stay.
class ActiveCacheLease {
 public:
  ActiveCacheLease();
  ~ActiveCacheLease();
  ActiveCacheLease(const ActiveCacheLease&) = delete;
  ActiveCacheLease& operator=(const ActiveCacheLease&) = delete;
  DiskCache* Get() const { return cache_; }

 private:
  DiskCache* cache_ = nullptr;
};

// Every cache folder below the root except temp, opened; expired ones (or
// ones that cannot be opened) are deleted instead.
void EnumerateCaches(std::vector<DiskCache*>& list, bool startScan);
void PurgeExpiredCaches();
// Every cache of the root, opened and scanned once per run (after
// DeleteCacheFolder, again).
const std::vector<DiskCache*>& GetCacheList();
void PurgeTempFolders();
bool DeleteCacheFolder(const std::string& name);

// --- On the active cache ---
bool IsCached(std::string_view url, int32_t version);
bool MarkCachedAsUsed(std::string_view url, int32_t version);
// cacheRoot/active/entryName; empty without a root.
std::string GetCachedEntryFolder(std::string_view url, int32_t version);

}  // namespace orrery
