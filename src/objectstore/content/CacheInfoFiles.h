// The disk cache's small files and names: the cache info file and the entry
// info file (text, one decimal number or name per line), the SHA-1 names of
// entries, and the on-disk names of contained files.
//
// Info files are read as hostile input: they may have been left by another
// program or a damaged disk. Sizes are capped, counts are checked against
// the lines present, and contained names must be acceptable archive names
// (no absolute paths, no "..", no control bytes). On disk a contained name
// is always escaped into a single path component, so that no name read
// back can reach outside its entry folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orrery {

// Cache info file: expiry, format (>= 1), oldest lastUsed. A file with only
// the first line is valid; a format of 0 or less, or one without a third
// line, is not.
bool ParseCacheInfo(std::string_view text, int64_t& expiry, int64_t& oldest);
std::string FormatCacheInfo(int64_t expiry, int64_t oldest);

// Entry info file: -1, lastUsed, n, then n names. With `names`, the names
// must all be there (more lines are ignored) and each must be acceptable.
bool ParseEntryInfo(std::string_view text, int64_t* lastUsed, std::vector<std::string>* names);
std::string FormatEntryInfo(const std::vector<std::string>& names, int64_t lastUsed);

// Whole-file reads and writes of the info files in a folder. Writes go to a
// temporary file that is renamed over the info file, so a crash leaves the
// old file or the new one. WriteEntryInfo gives the bytes written (0 on
// failure).
bool ReadCacheInfoFile(const std::string& folder, int64_t& expiry, int64_t& oldest);
bool ReadEntryInfoFile(const std::string& folder, int64_t* lastUsed, std::vector<std::string>* names);
uint32_t WriteEntryInfoFile(const std::string& folder, const std::vector<std::string>& names, int64_t lastUsed);
bool WriteCacheInfoFile(const std::string& folder, int64_t expiry, int64_t oldest);

// 40 lower-case hexadecimal digits of the SHA-1 of the bytes (OpenSSL);
// empty on failure.
std::string Sha1Hex(const void* bytes, size_t length);

// The file name a contained file has inside its entry folder: one path
// component, letters, digits, '-' and '_' kept, '.' kept except at the
// start, every other byte as %XX; names whose escaped form would be longer
// than kMaxEscapedLength become their SHA-1 with a fixed prefix.
inline constexpr size_t kMaxEscapedLength = 200;
std::string CacheFileNameOf(std::string_view containedName);

// Seconds since 1970 (UTC), the clock of lastUsed and expiry. Tests replace
// the clock (null restores the system's).
int64_t CacheNow();
void SetCacheClock(int64_t (*clock)());

}  // namespace orrery
