// The data stages of a streamed archive: what its payload becomes once the
// header is taken. Four kinds:
//   0 LzmaMemoryStage   compressed payload decoded into memory blocks
//   1 cache kind         compressed payload decoded into a disk-cache entry
//   2 PlainMemoryStage  plain payload copied into memory blocks
//   3 cache kind         plain payload written into a disk-cache entry
// The cache kinds belong to the disk cache and are made through the factory
// it installs (SetArchiveCacheStageFactory); without one a reader that was
// asked to cache its archive decodes it into memory instead.
//
// The memory kinds keep the decoded payload in blocks of kArchiveBlockSize
// bytes, allocated as the data reaches them (never ahead of it, whatever
// size the header announces), listed in a block table whose slots are
// fixed once the expected size is known. Contained files are opened
// straight over the blocks. The worker thread writes the blocks and then
// publishes the new available size (release); other threads read only
// bytes below the size they acquired.
//
// Entries and the error text are guarded by the stage's lock: the worker
// rebuilds the entries when it finishes, the main thread's poll as data
// arrives.
#pragma once

#include <lzma.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/memory/AllocationLabel.h"
#include "core/text/LabeledString.h"
#include "core/threads/PlatformMutex.h"
#include "objectstore/content/BundleNames.h"
#include "objectstore/content/ContentArchiveFormat.h"

namespace orrery {

void SetArchiveDecodeLimit(uint32_t bytes);
uint32_t GetArchiveDecodeLimit();

// The label of chunk buffers and decoded blocks (the stream-buffer label).
inline constexpr AllocationLabel kLabelArchiveData = 33;

enum ArchiveStageKind : int32_t {
  kArchiveStageLzmaMemory = 0,
  kArchiveStageLzmaCache = 1,
  kArchiveStagePlainMemory = 2,
  kArchiveStagePlainCache = 3,
};

// One contained file: payload bytes [start, end). blockTable is the memory
// stage's table (null for the cache kinds).
struct ArchiveFileEntry {
  LabeledString name{kLabelString};
  uint32_t end = 0;
  const std::vector<const uint8_t*>* blockTable = nullptr;
  uint32_t start = 0;
};

class ArchiveDataStage {
 public:
  ArchiveDataStage() = default;
  virtual ~ArchiveDataStage() = default;
  ArchiveDataStage(const ArchiveDataStage&) = delete;
  ArchiveDataStage& operator=(const ArchiveDataStage&) = delete;

  // Entry of the file table (stage lock held by ParseFileTable).
  virtual void AddFile(const LabeledString& name, uint32_t start, uint32_t end) = 0;
  // The input is complete (or the reader stops): last checks, buffers freed.
  virtual void Finish() = 0;
  virtual void Feed(const uint8_t* bytes, uint32_t length) = 0;
  virtual int32_t GetKind() const = 0;
  // Decoded payload bytes to expect, and those present.
  virtual uint32_t GetExpectedSize() const = 0;
  virtual uint32_t GetAvailableSize() const = 0;
  // The LZMA kinds: `length` new decoded bytes lie in the output window.
  virtual void StoreDecoded(uint32_t length) { (void)length; }
  // The memory kinds: parses the file table again from the first block (the
  // cache kinds parse it as their data arrives). With clearError, an error
  // this parse makes is forgotten when there was none before (a table that
  // is still incomplete is no error). False on a parse error.
  virtual bool ParseTable(bool clearError) {
    (void)clearError;
    return true;
  }
  bool IsMemoryKind() const {
    return GetKind() == kArchiveStageLzmaMemory || GetKind() == kArchiveStagePlainMemory;
  }

  // Empties the entries, then adds one per table entry through AddFile.
  // False, with the bad-table error set, when the table is damaged.
  bool ParseFileTable(const uint8_t* data, uint32_t size);
  // With an expected checksum, the CRC-32 of every memory entry's bytes in
  // entry order must match; otherwise the checksum error is set.
  void CheckChecksum();

  std::vector<ArchiveFileEntry> CopyEntries();
  size_t GetEntryCount();
  LabeledString GetErrorText();
  bool HasError();
  void SetErrorText(const LabeledString& text);
  void ClearErrorText();
  void SetExpectedChecksum(uint32_t checksum) { expectedChecksum_ = checksum; }
  // The archive's header, whose declared sizes the decoded size must agree
  // with (set by the reader before the first Feed).
  void SetDeclaredHeader(const ContentArchiveHeader& header) { declared_ = header; }
  const ContentArchiveHeader& GetDeclaredHeader() const { return declared_; }
  // The most decoded payload bytes this stage takes: the memory limit for
  // the memory kinds, the stream limit for the cache kinds.
  uint32_t GetPayloadLimit() const {
    return IsMemoryKind() ? GetArchiveDecodeLimit() : kArchiveStreamPayloadLimit;
  }
  uint32_t GetExpectedChecksum() const { return expectedChecksum_; }

 protected:
  // Stage lock held.
  std::vector<ArchiveFileEntry>& Entries() { return entries_; }
  PlatformMutex& Lock() { return lock_; }
  // The payload bytes [start, end) as pieces, for the checksum; the memory
  // kinds read their blocks.
  virtual bool VisitBytes(uint32_t start, uint32_t end, uint32_t& crc) {
    (void)start;
    (void)end;
    (void)crc;
    return false;
  }
  // For the kinds that keep the payload in memory blocks (`table`): a file
  // is listed only once all its bytes arrived, and the file table is read
  // from the first block once anything arrived.
  void AddFileInBlocks(const std::vector<const uint8_t*>& table, const LabeledString& name, uint32_t start,
                       uint32_t end);
  bool ParseTableInBlocks(const std::vector<const uint8_t*>& table, bool clearError);

 private:
  std::vector<ArchiveFileEntry> entries_;
  LabeledString errorText_{kLabelString};
  uint32_t expectedChecksum_ = 0;
  ContentArchiveHeader declared_;
  PlatformMutex lock_;
};

// The memory blocks of the memory kinds.
class ArchiveBlockStore {
 public:
  ArchiveBlockStore() = default;
  ~ArchiveBlockStore();
  ArchiveBlockStore(const ArchiveBlockStore&) = delete;
  ArchiveBlockStore& operator=(const ArchiveBlockStore&) = delete;

  // Sizes the block table for `expectedSize` bytes (once).
  void SetExpectedSize(uint32_t expectedSize);
  // A block of the table, allocated when needed; null when the block lies
  // past the table or no memory could be had (logged).
  uint8_t* BlockAt(uint32_t blockIndex);
  // Copies bytes in at `offset` (allocating blocks); false without memory.
  bool Write(uint32_t offset, const uint8_t* bytes, uint32_t length);
  const std::vector<const uint8_t*>& Table() const { return table_; }
  // Bytes [start, end), which must be written already, into the CRC.
  void Checksum(uint32_t start, uint32_t end, uint32_t& crc) const;
  void Free();

 private:
  std::vector<const uint8_t*> table_;
};

// The LZMA decoding common to kinds 0 and 1 (liblzma's raw LZMA1 decoder,
// the payload's size known from its 13-byte header: 5 property bytes, the
// decoded size in bytes 5-12, 64-bit little-endian). The decoded size must
// be within the stage's limit and agree with the archive header's levels
// and table size; a stream that would decode past it is refused there.
class LzmaStage : public ArchiveDataStage {
 public:
  LzmaStage() = default;
  ~LzmaStage() override;

  void Feed(const uint8_t* bytes, uint32_t length) override;
  uint32_t GetExpectedSize() const override { return uncompressedSize_; }
  uint32_t GetAvailableSize() const override { return decodedTotal_.load(std::memory_order_acquire); }
  // Frees the output buffer and the decoder.
  void Release();
  bool HasHeader() const { return decoderReady_; }

 protected:
  // Where the next round decodes into: the output buffer by default (the
  // cache kind writes from it); the memory kind decodes into its blocks.
  virtual uint8_t* OutputWindow(uint32_t& capacity);
  // Called once the header is read (uncompressedSize known); false refuses
  // the archive (the error set by the callee).
  virtual bool OnHeader() { return true; }
  uint8_t* OutputBuffer() const { return outputBuffer_; }
  uint32_t DecodedTotal() const { return decodedTotal_.load(std::memory_order_relaxed); }

 private:
  bool ReadLzmaHeader(const uint8_t*& bytes, uint32_t& length);
  void Decode(const uint8_t* bytes, uint32_t length);
  // The declared size is decoded: true when the stream ends there (or may
  // still end with more input), false when it decodes further.
  bool EndsAtDeclaredSize();

  bool decoderReady_ = false;
  bool streamEnded_ = false;
  bool released_ = false;
  lzma_stream decoder_ = LZMA_STREAM_INIT;
  uint32_t uncompressedSize_ = 0;
  std::atomic<uint32_t> decodedTotal_{0};
  uint8_t* outputBuffer_ = nullptr;
};

class LzmaMemoryStage final : public LzmaStage {
 public:
  void AddFile(const LabeledString& name, uint32_t start, uint32_t end) override;
  void Finish() override;
  int32_t GetKind() const override { return kArchiveStageLzmaMemory; }
  bool ParseTable(bool clearError) override;
  const std::vector<const uint8_t*>& BlockTable() const { return blocks_.Table(); }

 protected:
  uint8_t* OutputWindow(uint32_t& capacity) override;
  bool OnHeader() override;
  bool VisitBytes(uint32_t start, uint32_t end, uint32_t& crc) override;

 private:
  ArchiveBlockStore blocks_;
};

class PlainMemoryStage final : public ArchiveDataStage {
 public:
  void AddFile(const LabeledString& name, uint32_t start, uint32_t end) override;
  void Finish() override;
  void Feed(const uint8_t* bytes, uint32_t length) override;
  int32_t GetKind() const override { return kArchiveStagePlainMemory; }
  uint32_t GetExpectedSize() const override { return totalSize_; }
  uint32_t GetAvailableSize() const override { return written_.load(std::memory_order_acquire); }
  bool ParseTable(bool clearError) override;
  void SetTotalSize(uint32_t size);
  const std::vector<const uint8_t*>& BlockTable() const { return blocks_.Table(); }

 protected:
  bool VisitBytes(uint32_t start, uint32_t end, uint32_t& crc) override;

 private:
  uint32_t totalSize_ = 0;
  std::atomic<uint32_t> written_{0};
  bool exceeded_ = false;
  ArchiveBlockStore blocks_;
};

// The most decoded payload bytes a memory stage accepts (default
// kArchiveMemoryPayloadLimit). Archives announcing more are refused at their
// header. Tests and the fuzz target lower it.
void SetArchiveDecodeLimit(uint32_t bytes);
uint32_t GetArchiveDecodeLimit();

// The disk cache's stages (kinds 1 and 3): made for a reader that is asked
// to store its archive under (url, version). Null means: decode into memory.
using ArchiveCacheStageFactory = ArchiveDataStage* (*)(bool compressed, const LabeledString& url, int32_t version,
                                                        const ContentArchiveHeader& header);
void SetArchiveCacheStageFactory(ArchiveCacheStageFactory factory);
ArchiveCacheStageFactory GetArchiveCacheStageFactory();

}  // namespace orrery
