// Feeds arbitrary bytes to what reads downloads and the disk cache. The
// first byte chooses the reader, the rest is its input:
//   0-3  an archive downloaded into the disk cache: handed in pieces (of
//        64 bytes up to 64 KB, by the byte) to a streamed reader that writes
//        it through the cache stages into a cache below /dev/shm; a stored
//        entry is then looked up and its info file read back, and the cache
//        is emptied for the next input;
//   4    the text of an entry info file and of a cache info file, and every
//        name it holds turned into its on-disk name (which must stay one
//        path component that never begins with '.');
//   5    response header lines of a web request: status lines and
//        Content-Length values, and the header checks of requests.
// Decoded payloads are capped at 8 MB, so a small input cannot take the
// time limit by asking for gigabytes of zeros.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/threads/ThreadIds.h"
#include "objectstore/content/ArchiveDataStage.h"
#include "objectstore/content/CacheInfoFiles.h"
#include "objectstore/content/DiskCache.h"
#include "objectstore/content/DiskCacheStages.h"
#include "objectstore/content/StreamedArchiveReader.h"
#include "objectstore/web/WebRequest.h"

using namespace orrery;

namespace {

constexpr uint32_t kFuzzDecodeLimit = 8u << 20;
constexpr const char* kUrl = "http://127.0.0.1/fuzz.pack";

std::string& CacheFolder() {
  static std::string folder;
  return folder;
}

bool Start() {
  std::freopen("/dev/null", "w", stdout);
  SetMainThreadId(GetCurrentThreadId());
  SetArchiveDecodeLimit(kFuzzDecodeLimit);
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
  CacheFolder() = (base / ("orrery-web-cache-fuzz-" + std::to_string(::getpid()))).string();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(CacheFolder(), ignored);
  });
  DiskCacheServices services;
  services.userCacheFolder = [] { return LabeledString(CacheFolder()); };
  SetDiskCacheServices(services);
  InstallDiskCacheStages();
  GetDiskCacheManager().GetActiveCache()->WaitForScan();
  return true;
}

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void ReadArchiveIntoCache(const uint8_t* data, size_t size, uint8_t selector) {
  const size_t piece = size_t{64} << (selector * 3);
  StreamedArchiveReader* reader = StreamedArchiveReader::ConstructWithoutThread(kUrl, 0, selector & 1 ? 0x1234u : 0u);
  reader->Retain();
  for (size_t at = 0; at < size; at += piece) {
    const size_t count = std::min(piece, size - at);
    reader->AppendData(data + at, static_cast<uint32_t>(count), at + count == size);
    reader->Poll();
  }
  if (size == 0) reader->AppendData(nullptr, 0, true);
  reader->WaitUntilConsumed();
  reader->GetProgress();
  reader->Release();
  std::vector<std::string> names;
  if (IsCached(kUrl, 0)) {
    const std::string entry = GetCachedEntryFolder(kUrl, 0);
    if (!ReadEntryInfoFile(entry, nullptr, &names)) Fail("a stored entry's info file does not read back");
    for (const std::string& name : names) {
      if (!std::filesystem::exists(entry + "/" + CacheFileNameOf(name))) Fail("a stored entry lacks a file it lists");
    }
  }
  // Nothing of one input is left for the next; nothing was written outside.
  DiskCache* cache = GetDiskCacheManager().GetActiveCache();
  cache->Clear();
  const std::string temp = GetCacheFolder("temp", false);
  std::error_code error;
  if (!temp.empty() && std::filesystem::exists(temp) && !std::filesystem::is_empty(temp, error))
    Fail("a download folder was left behind");
}

void ReadInfoFiles(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int64_t lastUsed = 0;
  std::vector<std::string> names;
  ParseEntryInfo(text, &lastUsed, nullptr);
  if (ParseEntryInfo(text, &lastUsed, &names)) {
    for (const std::string& name : names) {
      const std::string onDisk = CacheFileNameOf(name);
      if (onDisk.empty() || onDisk.find('/') != std::string::npos || onDisk[0] == '.' ||
          onDisk.size() > kMaxEscapedLength + 46)
        Fail("a contained name became an unsafe file name");
    }
  }
  int64_t expiry = 0;
  int64_t oldest = 0;
  ParseCacheInfo(text, expiry, oldest);
  CacheFileNameOf(text.substr(0, 2000));
}

void ReadHeaderLines(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    int32_t status = 0;
    std::string reason;
    if (ParseStatusLine(line, status, reason) && (status < 0 || status > 999)) Fail("a status out of range");
    uint64_t length = 0;
    ParseContentLengthLine(line, length);
    IsAcceptableHeaderName(line);
    if (IsAcceptableHeaderValue(line) && line.find_first_of("\r\n") != std::string_view::npos)
      Fail("a header value with a line break was accepted");
    IsAcceptableWebUrl(line);
    ProxyTextForLog(line);
    start = end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  if (size == 0) return 0;
  const uint8_t selector = data[0] % 6;
  if (selector < 4) {
    ReadArchiveIntoCache(data + 1, size - 1, selector);
  } else if (selector == 4) {
    ReadInfoFiles(data + 1, size - 1);
  } else {
    ReadHeaderLines(data + 1, size - 1);
  }
  return 0;
}
