#include "objectstore/content/DiskCacheStages.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/archive/Crc32.h"
#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "objectstore/content/BundleNames.h"
#include "objectstore/content/CacheInfoFiles.h"
#include "objectstore/content/DiskCache.h"
#include "objectstore/content/DiskCacheNames.h"

namespace orrery {

namespace fs = std::filesystem;

namespace {

struct WrittenFile {
  std::string name;
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t written = 0;
};

// What both kinds share: the temporary folder, its marker, the table and
// the one open file.
class CacheEntryWriter {
 public:
  CacheEntryWriter(std::string url, int32_t version, uint32_t payloadSize)
      : url_(std::move(url)), version_(version), payloadSize_(payloadSize) {}

  ~CacheEntryWriter() {
    CloseCurrent();
    ReleaseCacheFile(marker_);
    marker_ = nullptr;
    if (!tempFolder_.empty()) DeleteCacheTree(tempFolder_);
  }

  bool Begin() {
    tempFolder_ = MakeTempDownloadFolder();
    if (tempFolder_.empty()) return false;
    marker_ = HoldCacheFile(tempFolder_ + "/" + kCacheMarkerFileName);
    return marker_ != nullptr;
  }

  // Room in the active cache for the payload (evicting when needed).
  bool MakeRoom() {
    ActiveCacheLease lease;
    DiskCache* cache = lease.Get();
    if (cache == nullptr) return false;
    if (cache->GetFreeBytes() >= static_cast<int64_t>(payloadSize_)) return true;
    return cache->EnsureFreeSpace(payloadSize_);
  }

  // The table from the stage's entries; false (with the reason) when it
  // cannot be written as files.
  bool TakeTable(const std::vector<ArchiveFileEntry>& entries, LabeledString& error) {
    files_.clear();
    std::set<std::string> onDisk;
    for (const ArchiveFileEntry& entry : entries) {
      if (entry.end < entry.start || entry.end > payloadSize_ ||
          !onDisk.insert(CacheFileNameOf(entry.name.View())).second) {
        error = kArchiveBadFileTableText;
        return false;
      }
      files_.push_back(WrittenFile{std::string(entry.name.View()), entry.start, entry.end, 0});
    }
    order_ = files_;
    std::sort(order_.begin(), order_.end(), [](const WrittenFile& a, const WrittenFile& b) { return a.start < b.start; });
    for (size_t i = 1; i < order_.size(); ++i) {
      if (order_[i].start < order_[i - 1].end) {
        error = kArchiveBadFileTableText;
        return false;
      }
    }
    return true;
  }

  // Payload bytes [base, base + n).
  bool Write(const uint8_t* bytes, uint32_t n, uint32_t base, LabeledString& error) {
    const uint64_t pieceEnd = static_cast<uint64_t>(base) + n;
    // The first file that ends after base.
    auto it = std::upper_bound(order_.begin(), order_.end(), base,
                               [](uint32_t offset, const WrittenFile& file) { return offset < file.end; });
    for (; it != order_.end() && it->start < pieceEnd; ++it) {
      WrittenFile& file = *it;
      const uint32_t from = std::max(file.start, base);
      const uint32_t to = static_cast<uint32_t>(std::min<uint64_t>(file.end, pieceEnd));
      if (from >= to) continue;
      if (current_ != &file) {
        CloseCurrent();
        std::FILE* handle = std::fopen((tempFolder_ + "/" + CacheFileNameOf(file.name)).c_str(),
                                       file.written == 0 ? "wb" : "r+b");
        if (handle == nullptr) {
          error = kCacheFileWriteText;
          return false;
        }
        currentFile_ = handle;
        current_ = &file;
      }
      if (std::fseek(currentFile_, static_cast<long>(from - file.start), SEEK_SET) != 0 ||
          std::fwrite(bytes + (from - base), 1, to - from, currentFile_) != to - from) {
        error = kCacheFileWriteText;
        return false;
      }
      file.written += to - from;
      bytesWritten_ += to - from;
      if (file.written == file.end - file.start && !CloseCurrent()) {
        error = kCacheFileWriteText;
        return false;
      }
    }
    return true;
  }

  bool CloseCurrent() {
    bool ok = true;
    if (currentFile_ != nullptr) ok = std::fclose(currentFile_) == 0;
    currentFile_ = nullptr;
    current_ = nullptr;
    return ok;
  }

  // The end: complete files, checksum, info file, the move into the cache.
  bool Finish(uint32_t expectedChecksum, LabeledString& error) {
    if (!CloseCurrent()) {
      error = kCacheFileWriteText;
      return false;
    }
    for (const WrittenFile& file : order_) {
      if (file.written != file.end - file.start) {
        error = FormatString(kArchiveEndedEarlyText, file.written, file.end - file.start);
        return false;
      }
      if (file.start == file.end) {
        std::FILE* empty = std::fopen((tempFolder_ + "/" + CacheFileNameOf(file.name)).c_str(), "wb");
        if (empty == nullptr || std::fclose(empty) != 0) {
          error = kCacheFileWriteText;
          return false;
        }
      }
    }
    if (expectedChecksum != 0) {
      uint32_t crc = 0xFFFFFFFFu;
      std::vector<uint8_t> piece(kCacheChecksumPieceSize);
      for (const WrittenFile& file : files_) {
        std::FILE* handle = std::fopen((tempFolder_ + "/" + CacheFileNameOf(file.name)).c_str(), "rb");
        if (handle == nullptr) continue;
        size_t got = 0;
        while ((got = std::fread(piece.data(), 1, piece.size(), handle)) > 0) crc = Crc32Update(crc, piece.data(), got);
        std::fclose(handle);
      }
      if (Crc32Finish(crc) != expectedChecksum) {
        error = FormatString(kCacheDownloadChecksumText, Crc32Finish(crc), expectedChecksum);
        return false;
      }
    }
    // Held until the entry is in place: the player's shutdown waits for it.
    ActiveCacheLease lease;
    DiskCache* cache = lease.Get();
    if (cache == nullptr || cache->GetFolder("", true).empty()) {
      error = kCacheMoveText;
      return false;
    }
    std::vector<std::string> names;
    for (const WrittenFile& file : files_) names.push_back(file.name);
    const uint32_t infoBytes = WriteEntryInfoFile(tempFolder_, names, CacheNow());
    if (infoBytes == 0) {
      error = kCacheInfoWriteText;
      return false;
    }
    bytesWritten_ += infoBytes;
    const std::string dest = cache->GetFolder(cache->MakeEntryName(url_, version_), false);
    std::error_code fsError;
    const bool replacing = fs::exists(fs::symlink_status(dest, fsError));
    if (replacing && IsCachePathInUse(dest)) {
      error = kCacheEntryInUseText;
      return false;
    }
    // The marker goes first: the folder is complete, and a crash from here
    // on leaves it to the next start-up's purge.
    ReleaseCacheFile(marker_);
    marker_ = nullptr;
    fs::remove(tempFolder_ + "/" + kCacheMarkerFileName, fsError);
    const DiskCacheServices& services = GetDiskCacheServices();
    if (replacing && services.exchangePaths != nullptr &&
        services.exchangePaths(tempFolder_.c_str(), dest.c_str())) {
      // The new entry took the old one's place in one step; the old one is
      // in the temporary folder now and goes with it.
      cache->ForgetEntry(dest);
      DeleteCacheTree(tempFolder_);
    } else {
      if (replacing) {
        if (!DeleteCacheTree(dest)) {
          error = kCacheEntryInUseText;
          return false;
        }
        cache->ForgetEntry(dest);
      }
      fs::rename(tempFolder_, dest, fsError);
      if (fsError) {
        error = kCacheMoveText;
        return false;
      }
    }
    tempFolder_.clear();
    LogPrintf(kCacheStoredLogText, url_.c_str(), dest.c_str());
    cache->RegisterEntry(dest, static_cast<int32_t>(std::min<uint64_t>(bytesWritten_, INT32_MAX)));
    return true;
  }

  bool HasTable() const { return tableTaken_; }
  void SetTableTaken() { tableTaken_ = true; }
  uint32_t PayloadSize() const { return payloadSize_; }
  void SetPayloadSize(uint32_t size) { payloadSize_ = size; }

 private:
  std::string url_;
  int32_t version_ = 0;
  uint32_t payloadSize_ = 0;
  std::string tempFolder_;
  void* marker_ = nullptr;
  std::vector<WrittenFile> files_;  // table order
  std::vector<WrittenFile> order_;  // payload order
  WrittenFile* current_ = nullptr;
  std::FILE* currentFile_ = nullptr;
  uint64_t bytesWritten_ = 0;
  bool tableTaken_ = false;
};

template <class Base>
class CacheStageCommon : public Base {
 public:
  CacheStageCommon(std::string url, int32_t version, uint32_t payloadSize)
      : writer_(std::move(url), version, payloadSize) {}

  bool Begin() { return writer_.Begin(); }

  void AddFile(const LabeledString& name, uint32_t start, uint32_t end) override {
    this->Entries().push_back(ArchiveFileEntry{name, end, nullptr, start});
  }

 protected:
  // Payload bytes [base, base + n), in order. The first payload bytes are
  // kept (up to kCacheStagePieceSize of them) until the file table can be
  // read from them; then they and everything after are written. False once
  // the stage has an error.
  bool Take(const uint8_t* bytes, uint32_t n, uint32_t base) {
    if (this->HasError()) return false;
    if (writer_.HasTable()) return WriteChecked(bytes, n, base);
    const size_t room = kCacheStagePieceSize - head_.size();
    head_.insert(head_.end(), bytes, bytes + std::min<size_t>(room, n));
    if (!this->ParseFileTable(head_.data(), static_cast<uint32_t>(head_.size()))) {
      const bool full = head_.size() >= kCacheStagePieceSize || head_.size() >= writer_.PayloadSize();
      if (!full) this->ClearErrorText();  // more bytes may complete the table
      return !full;
    }
    LabeledString error;
    if (!writer_.TakeTable(this->CopyEntries(), error)) {
      this->SetErrorText(error);
      return false;
    }
    writer_.SetTableTaken();
    std::vector<uint8_t> head;
    head.swap(head_);
    // The head holds payload bytes [0, head size); what of this piece lies
    // past it follows.
    if (!WriteChecked(head.data(), static_cast<uint32_t>(head.size()), 0)) return false;
    const uint64_t headEnd = head.size();
    if (static_cast<uint64_t>(base) + n <= headEnd) return true;
    const uint32_t skip = static_cast<uint32_t>(headEnd - base);
    return WriteChecked(bytes + skip, n - skip, static_cast<uint32_t>(headEnd));
  }

  bool WriteChecked(const uint8_t* bytes, uint32_t n, uint32_t base) {
    LabeledString error;
    if (!writer_.Write(bytes, n, base, error)) {
      this->SetErrorText(error);
      return false;
    }
    return true;
  }

  void FinishWriting() {
    if (this->HasError()) return;
    if (!writer_.HasTable()) {
      this->SetErrorText(kArchiveBadFileTableText);
      return;
    }
    LabeledString error;
    if (!writer_.Finish(this->GetExpectedChecksum(), error)) this->SetErrorText(error);
  }

  CacheEntryWriter writer_;
  std::vector<uint8_t> head_;
};

class PlainCacheStage final : public CacheStageCommon<ArchiveDataStage> {
 public:
  using CacheStageCommon::CacheStageCommon;

  void Feed(const uint8_t* bytes, uint32_t length) override {
    const uint32_t written = written_.load(std::memory_order_relaxed);
    if (HasError() || length == 0) return;
    if (length > writer_.PayloadSize() - written) {
      SetErrorText(FormatString(kArchivePayloadExceededText, written + std::min(length, UINT32_MAX - written),
                                writer_.PayloadSize()));
      return;
    }
    // The first data: room for the whole payload, or the reader reads into
    // memory instead.
    if (written == 0 && !writer_.MakeRoom()) {
      SetErrorText(kCacheNoSpaceText);
      return;
    }
    if (!Take(bytes, length, written)) return;
    written_.store(written + length, std::memory_order_release);
  }
  void Finish() override { FinishWriting(); }
  int32_t GetKind() const override { return kArchiveStagePlainCache; }
  uint32_t GetExpectedSize() const override { return writer_.PayloadSize(); }
  uint32_t GetAvailableSize() const override { return written_.load(std::memory_order_acquire); }

 private:
  std::atomic<uint32_t> written_{0};
};

class LzmaCacheStage final : public CacheStageCommon<LzmaStage> {
 public:
  LzmaCacheStage(std::string url, int32_t version) : CacheStageCommon(std::move(url), version, 0) {}

  void Finish() override {
    FinishWriting();
    Release();
  }
  int32_t GetKind() const override { return kArchiveStageLzmaCache; }
  // The decoded round lies at the start of the output buffer.
  void StoreDecoded(uint32_t length) override { Take(OutputBuffer(), length, DecodedTotal()); }

 protected:
  // The decoded size is known: room for it, or the reader reads into
  // memory instead.
  bool OnHeader() override {
    writer_.SetPayloadSize(GetExpectedSize());
    if (!writer_.MakeRoom()) {
      SetErrorText(kCacheNoSpaceText);
      return false;
    }
    return true;
  }
};

ArchiveDataStage* MakeCacheStage(bool compressed, const LabeledString& url, int32_t version,
                                 const ContentArchiveHeader& header) {
  if (!IsDiskCacheActive()) return nullptr;
  if (compressed) {
    auto* stage = new LzmaCacheStage(std::string(url.View()), version);
    if (stage->Begin()) return stage;
    delete stage;
    return nullptr;
  }
  // The reader has checked that the total size covers the header.
  auto* stage = new PlainCacheStage(std::string(url.View()), version, header.totalSize - header.headerSize);
  if (stage->Begin()) return stage;
  delete stage;
  return nullptr;
}

}  // namespace

void InstallDiskCacheStages() { SetArchiveCacheStageFactory(&MakeCacheStage); }

}  // namespace orrery
