// Fixed names, limits and messages of the disk cache and of the stages that
// write downloads into it.
#pragma once

#include <cstdint>

namespace orrery {

// --- Folders and files below the per-user cache folder ---
// cacheRoot = <per-user cache folder>/<vendor>/<root name>; the earlier
// root name is taken only when its folder exists and the current one does
// not.
inline constexpr const char* kCacheVendorFolder = "orrery";
inline constexpr const char* kCacheRootName = "content-bundles";
inline constexpr const char* kCacheEarlierRootName = "content-bundles0";
// Downloads in progress live below this folder, which is never a cache.
inline constexpr const char* kCacheTempFolder = "temp";
// The info file of a cache folder and of an entry folder, the temporary
// name it is written under, and the marker a download writing into its
// temporary folder holds open (and locked). All begin with '.', which the
// on-disk names of contained files never do (CacheFileNameOf), so no
// contained file can take their place.
inline constexpr const char* kCacheInfoFileName = ".cache-info";
inline constexpr const char* kCacheInfoTempFileName = ".cache-info-new";
inline constexpr const char* kCacheMarkerFileName = ".active";
// Between company and product in a cache folder's name.
inline constexpr char kCacheNameSeparator = '-';

// --- Numbers ---
inline constexpr int32_t kCacheMaxExpirationPeriod = 12960000;  // 150 days
inline constexpr int64_t kCacheInitialExpiry = 0x7FFFFFFF;
inline constexpr uint32_t kCacheChecksumPieceSize = 64 * 1024;
// An entry info file larger than this is not one of ours.
inline constexpr uint32_t kCacheMaxInfoFileSize = 4u << 20;
// The most contained files an entry lists.
inline constexpr uint32_t kCacheMaxEntryFiles = 0x10000;
// Cache stages write from one buffer of this size.
inline constexpr uint32_t kCacheStagePieceSize = 0x40000;

// --- Messages ---
inline constexpr const char* kCacheMaxBytesText = "The cache's size cannot be set above %lld bytes";
inline constexpr const char* kCacheExpirationText = "The cache's expiration period cannot exceed %d seconds";
inline constexpr const char* kCacheNoRootText = "There is no disk cache to load from: ";
inline constexpr const char* kCacheNotCachedText = "The bundle is not in the cache";
inline constexpr const char* kCacheChecksumText = "The cached bundle's checksum is %08X, but %08X was expected";
inline constexpr const char* kCacheFileInUseText =
    "The cached bundle cannot be loaded: one of its files is open already (is the bundle loaded twice?)";
inline constexpr const char* kCacheOpenFailedText = "A cached bundle file cannot be opened";
inline constexpr const char* kCacheBadNameText = "The cached bundle lists a file name that is refused";
inline constexpr const char* kCacheNoSpaceText = "There is no room in the disk cache for it";
inline constexpr const char* kCacheFileWriteText = "A file of the download cannot be written";
inline constexpr const char* kCacheInfoWriteText = "The cache entry's info file cannot be written";
inline constexpr const char* kCacheMoveText = "The download cannot be moved into the disk cache";
inline constexpr const char* kCacheEntryInUseText = "The cache entry is in use and cannot be replaced";
inline constexpr const char* kCacheDownloadChecksumText = "The download's checksum is %08X, but %08X was expected";
inline constexpr const char* kCacheUnloadableLogText =
    "The cached bundle %s cannot be loaded (its file %s cannot be opened): it was removed from the disk cache\n";
inline constexpr const char* kCacheStoredLogText = "Stored %s in the disk cache at %s\n";

}  // namespace orrery
