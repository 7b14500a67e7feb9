/*
 * Turns the cache's small info files into values and back, and makes the names under which entries
 * and contained files sit on disk. Reading goes from a size-capped whole-file read through line
 * splitting to strict parsing, and callers' outputs for expiry and times change only when the
 * whole text is accepted. Writing formats the full text first and then swaps it in by a rename.
 * The replaceable clock is the one piece of shared state, held in an atomic so that any thread may
 * read it.
 */
#include "objectstore/content/CacheInfoFiles.h"

#include <openssl/evp.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/log/Log.h"
#include "core/text/LabeledString.h"
#include "objectstore/content/ContentArchiveFormat.h"
#include "objectstore/content/DiskCacheNames.h"

namespace orrery {

namespace {

std::atomic<int64_t (*)()> gClock{nullptr};

// The lines of a text split at line feeds (a carriage return before one is
// dropped); a last line without a line feed counts when it is not empty.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Steps past the line feed. "12\r\n1\n" gives "12" and "1": start then equals the size, so no
    // empty last line is added. Empty lines in the middle are kept, which keeps later line
    // positions right.
    start = end + 1;
  }
  return lines;
}

// A decimal integer, optionally negative, filling the whole line.
bool ParseInteger(std::string_view line, int64_t& value) {
  bool negative = false;
  if (!line.empty() && line.front() == '-') {
    negative = true;
    line.remove_prefix(1);
  }
  // Eighteen digits at most: the largest, 10^18 - 1, fits in an int64_t, so the loop below cannot
  // overflow. The sign is already removed and does not count; a lone "-" fails as empty.
  if (line.empty() || line.size() > 18) return false;
  int64_t parsed = 0;
  for (char ch : line) {
    if (ch < '0' || ch > '9') return false;
    parsed = parsed * 10 + (ch - '0');
  }
  value = negative ? -parsed : parsed;
  return true;
}

bool ReadSmallFile(const std::string& path, std::string& out) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // The size is checked before the buffer is allocated, so an oversized file costs no memory.
  if (error || size > kCacheMaxInfoFileSize) return false;
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return false;
  out.assign(static_cast<size_t>(size), '\0');
  stream.read(out.data(), static_cast<std::streamsize>(size));
  // A file that shrank after its size was taken gives a short read and is refused rather than
  // parsed with trailing NULs.
  return static_cast<uint64_t>(stream.gcount()) == size;
}

// Written beside the target, then renamed over it.
bool ReplaceFile(const std::string& folder, const std::string& text) {
  const std::string path = folder + "/" + kCacheInfoFileName;
  const std::string temporary = folder + "/" + kCacheInfoTempFileName;
  {
    std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
    if (!stream) return false;
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushed here so that a failed write shows in the stream state while the old info file is
    // still in place. The enclosing block closes the stream before the rename, which some
    // platforms require.
    stream.flush();
    if (!stream) {
      stream.close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code error;
  // Both names are in the same folder, so the rename stays within one file system and replaces an
  // existing target.
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

}  // namespace

int64_t CacheNow() {
  if (int64_t (*clock)() = gClock.load(std::memory_order_acquire)) return clock();
  return static_cast<int64_t>(std::time(nullptr));
}

void SetCacheClock(int64_t (*clock)()) { gClock.store(clock, std::memory_order_release); }

bool ParseCacheInfo(std::string_view text, int64_t& expiry, int64_t& oldest) {
  const std::vector<std::string_view> lines = SplitLines(text);
  int64_t first = 0;
  if (lines.empty() || !ParseInteger(lines[0], first)) return false;
  int64_t third = 0;
  // "500" alone gives expiry 500 and oldest 0. Once a second line exists the third is required, so
  // "500\n1" fails, while "500\n1\n400" gives 500 and 400.
  if (lines.size() >= 2) {
    int64_t format = 0;
    if (!ParseInteger(lines[1], format) || format <= 0) return false;
    if (lines.size() < 3 || !ParseInteger(lines[2], third)) return false;
  }
  expiry = first;
  oldest = third;
  return true;
}

std::string FormatCacheInfo(int64_t expiry, int64_t oldest) {
  // Two 64-bit numbers take at most 20 characters each, so 44 characters and the NUL fit well.
  char text[96];
  std::snprintf(text, sizeof(text), "%" PRId64 "\n1\n%" PRId64 "\n", expiry, oldest);
  return text;
}

bool ParseEntryInfo(std::string_view text, int64_t* lastUsed, std::vector<std::string>* names) {
  const std::vector<std::string_view> lines = SplitLines(text);
  int64_t marker = 0;
  int64_t used = 0;
  int64_t count = 0;
  // The first line must be negative; FormatEntryInfo writes -1. The count is parsed even when the
  // caller wants only the time, but it is checked against the lines only when names are wanted.
  if (lines.size() < 3 || !ParseInteger(lines[0], marker) || marker >= 0 || !ParseInteger(lines[1], used) ||
      !ParseInteger(lines[2], count))
    return false;
  if (names != nullptr) {
    // Every announced name must be there: the count never exceeds the lines.
    if (count < 0 || count > kCacheMaxEntryFiles || lines.size() < 4 ||
        static_cast<uint64_t>(count) > lines.size() - 3)
      return false;
    names->clear();
    names->reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
      const std::string_view name = lines[3 + static_cast<size_t>(i)];
      LabeledString reason;
      if (!IsAcceptableContainedFileName(name, reason)) {
        // A refused name empties the whole list, so no caller works with part of an entry. The
        // earlier refusals return before the list is touched.
        names->clear();
        return false;
      }
      names->emplace_back(name);
    }
  }
  if (lastUsed != nullptr) *lastUsed = used;
  return true;
}

std::string FormatEntryInfo(const std::vector<std::string>& names, int64_t lastUsed) {
  std::string text = "-1\n" + std::to_string(lastUsed) + "\n" + std::to_string(names.size()) + "\n";
  for (const std::string& name : names) text += name + "\n";
  return text;
}

bool ReadCacheInfoFile(const std::string& folder, int64_t& expiry, int64_t& oldest) {
  std::string text;
  return ReadSmallFile(folder + "/" + kCacheInfoFileName, text) && ParseCacheInfo(text, expiry, oldest);
}

bool ReadEntryInfoFile(const std::string& folder, int64_t* lastUsed, std::vector<std::string>* names) {
  std::string text;
  return ReadSmallFile(folder + "/" + kCacheInfoFileName, text) && ParseEntryInfo(text, lastUsed, names);
}

uint32_t WriteEntryInfoFile(const std::string& folder, const std::vector<std::string>& names, int64_t lastUsed) {
  const std::string text = FormatEntryInfo(names, lastUsed);
  if (!ReplaceFile(folder, text)) return 0;
  return static_cast<uint32_t>(text.size());
}

bool WriteCacheInfoFile(const std::string& folder, int64_t expiry, int64_t oldest) {
  return ReplaceFile(folder, FormatCacheInfo(expiry, oldest));
}

std::string Sha1Hex(const void* bytes, size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(bytes, length, digest, &digestLength, EVP_sha1(), nullptr) != 1 || digestLength != 20) {
    LogPrintf("The SHA-1 digest of a cache entry name could not be made\n");
    return std::string();
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(40, '0');
  for (unsigned int i = 0; i < 20; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return text;
}

std::string CacheFileNameOf(std::string_view containedName) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(containedName.size());
  for (size_t i = 0; i < containedName.size(); ++i) {
    const auto byte = static_cast<unsigned char>(containedName[i]);
    // A leading dot is escaped so that no result is "." or ".." or a hidden file: ".x" becomes
    // "%2Ex", and "a/b.txt" becomes "a%2Fb.txt". A '%' in the name becomes "%25", so two different
    // names never share an escaped form.
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '_' || (byte == '.' && i != 0);
    if (plain) {
      escaped.push_back(static_cast<char>(byte));
    } else {
      escaped.push_back('%');
      escaped.push_back(kDigits[byte >> 4]);
      escaped.push_back(kDigits[byte & 15]);
    }
  }
  // The prefix cannot clash with an escaped name, where '%' is followed by two upper-case
  // hexadecimal digits and never by 'l'.
  if (escaped.empty() || escaped.size() > kMaxEscapedLength)
    return "%long-" + Sha1Hex(containedName.data(), containedName.size());
  return escaped;
}

}  // namespace orrery
