/*
 * Takes an archive's payload piece by piece, as LZMA data or plain bytes, and turns it into a
 * table of files whose contents lie in fixed-size blocks. Feed fills the blocks and then publishes
 * the new byte count; ParseTable may run repeatedly in between and lists the files that are
 * complete so far. Finish parses a last time, now treating failure as an error, and compares the
 * checksum. The file entries and the error text are shared under lock_, and an error stops the
 * LZMA stage from taking further input.
 */
#include "objectstore/content/ArchiveDataStage.h"

#include <algorithm>
#include <cstring>

#include "core/archive/Crc32.h"
#include "core/archive/RawLzmaDecoding.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "objectstore/content/BundleNames.h"

namespace orrery {

namespace {

std::atomic<uint32_t> gDecodeLimit{kArchiveMemoryPayloadLimit};
std::atomic<ArchiveCacheStageFactory> gCacheStageFactory{nullptr};

// liblzma's allocations go to the stream-buffer label.
void* LzmaStageAlloc(void* opaque, size_t count, size_t size) {
  (void)opaque;
  // Tested by division before multiplying, since a wrapped product would give the decoder a block
  // smaller than it asked for.
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return LabeledAllocAligned(count * size, 16, kLabelArchiveData, kAllocFailSilently, __FILE__, __LINE__);
}

void LzmaStageFree(void* opaque, void* pointer) {
  (void)opaque;
  LabeledFree(pointer, kLabelArchiveData);
}

const lzma_allocator kLzmaAllocator = {&LzmaStageAlloc, &LzmaStageFree, nullptr};

uint64_t ReadLittleEndian64(const uint8_t* bytes) {
  uint64_t value = 0;
  // Starts at the highest byte, so the first byte ends up lowest whatever the machine's byte
  // order.
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

void SetArchiveDecodeLimit(uint32_t bytes) { gDecodeLimit.store(bytes, std::memory_order_relaxed); }
uint32_t GetArchiveDecodeLimit() { return gDecodeLimit.load(std::memory_order_relaxed); }

void SetArchiveCacheStageFactory(ArchiveCacheStageFactory factory) {
  // Release here pairs with the acquire in the getter, so a thread that sees the factory also sees
  // what was written before it was installed.
  gCacheStageFactory.store(factory, std::memory_order_release);
}
ArchiveCacheStageFactory GetArchiveCacheStageFactory() { return gCacheStageFactory.load(std::memory_order_acquire); }

// ---------------------------------------------------------------------------
// ArchiveDataStage

bool ArchiveDataStage::ParseFileTable(const uint8_t* data, uint32_t size) {
  PlatformMutexLock lock(lock_);
  // Each parse rebuilds the list, so repeated calls add no duplicates and a failed parse leaves it
  // empty.
  entries_.clear();
  std::vector<ArchiveFileTableEntry> table;
  LabeledString reason;
  if (size < 4) {
    errorText_ = kArchiveBadFileTableText;
    return false;
  }
  // Every file must lie inside the payload the stage decodes.
  if (!ParseArchiveFileTable(data, size, GetExpectedSize(), table, reason)) {
    errorText_ = FormatString(kArchiveBadFileTableReasonText, reason.CStr());
    return false;
  }
  // AddFile gets absolute start and end offsets and may leave out a file that has not fully
  // arrived.
  for (const ArchiveFileTableEntry& entry : table) AddFile(entry.name, entry.offset, entry.offset + entry.size);
  return true;
}

void ArchiveDataStage::CheckChecksum() {
  // An expected checksum of 0 means that none is compared.
  if (expectedChecksum_ == 0) return;
  uint32_t crc = 0xFFFFFFFFu;
  {
    PlatformMutexLock lock(lock_);
    // One running CRC goes through the files in table order, not through the whole payload, so the
    // order of the entries affects the result. Entries without a block table are skipped.
    for (const ArchiveFileEntry& entry : entries_) {
      if (entry.blockTable == nullptr) continue;
      VisitBytes(entry.start, entry.end, crc);
    }
  }
  const uint32_t computed = Crc32Finish(crc);
  // Outside the scope above, because SetErrorText takes lock_ itself.
  if (computed != expectedChecksum_) SetErrorText(FormatString(kArchiveChecksumText, computed, expectedChecksum_));
}

std::vector<ArchiveFileEntry> ArchiveDataStage::CopyEntries() {
  PlatformMutexLock lock(lock_);
  // The list is copied, but its entries still point at the stage's block table and are usable only
  // while that exists.
  return entries_;
}

size_t ArchiveDataStage::GetEntryCount() {
  PlatformMutexLock lock(lock_);
  return entries_.size();
}

LabeledString ArchiveDataStage::GetErrorText() {
  PlatformMutexLock lock(lock_);
  return errorText_;
}

bool ArchiveDataStage::HasError() {
  PlatformMutexLock lock(lock_);
  return !errorText_.Empty();
}

void ArchiveDataStage::SetErrorText(const LabeledString& text) {
  PlatformMutexLock lock(lock_);
  errorText_ = text;
}

void ArchiveDataStage::ClearErrorText() {
  PlatformMutexLock lock(lock_);
  errorText_.Clear();
}

void ArchiveDataStage::AddFileInBlocks(const std::vector<const uint8_t*>& table, const LabeledString& name,
                                       uint32_t start, uint32_t end) {
  // Only files whose bytes have all arrived; the table is parsed again as
  // more arrive.
  if (end > GetAvailableSize()) return;
  // Stores the address of the block table, not of the bytes, so the table object must stay in
  // place as long as the entry is used.
  Entries().push_back(ArchiveFileEntry{name, end, &table, start});
}

// With clearError a failure is provisional, as more data may complete the table; without it the
// failure stands as an error.
bool ArchiveDataStage::ParseTableInBlocks(const std::vector<const uint8_t*>& table, bool clearError) {
  // The block table and the first block are in place before any size is
  // published, so they are read only once something is available.
  const uint32_t available = GetAvailableSize();
  if (available == 0) {
    // Nothing arrived yet: an empty table, which is no error while data
    // may still come.
    if (!clearError) SetErrorText(kArchiveBadFileTableText);
    return clearError;
  }
  // Remembered so that only an error from this very parse is cleared, not an earlier one.
  const bool hadError = HasError();
  // The table is read from the first block alone, so it has to fit in there.
  const bool parsed = ParseFileTable(table[0], std::min(available, kArchiveBlockSize));
  if (!parsed && clearError && !hadError) ClearErrorText();
  return parsed;
}

// ---------------------------------------------------------------------------
// ArchiveBlockStore

ArchiveBlockStore::~ArchiveBlockStore() { Free(); }

void ArchiveBlockStore::SetExpectedSize(uint32_t expectedSize) {
  if (!table_.empty()) return;
  // One slot more than the full blocks, for a partial last one. Even size 0 gives a slot, so the
  // table is never empty afterwards and later calls leave it alone until Free.
  table_.assign(expectedSize / kArchiveBlockSize + 1, nullptr);
}

// Blocks are allocated on first use, so memory grows with the data that arrives. Null means an
// index beyond the table or a failed allocation.
uint8_t* ArchiveBlockStore::BlockAt(uint32_t blockIndex) {
  if (blockIndex >= table_.size()) return nullptr;
  if (table_[blockIndex] == nullptr) {
    void* block =
        LabeledAllocAligned(kArchiveBlockSize, 4, kLabelArchiveData, kAllocFailSilently, __FILE__, __LINE__);
    if (block == nullptr) {
      LogPrintf(kArchiveBlockMemoryText, kArchiveBlockSize);
      return nullptr;
    }
    table_[blockIndex] = static_cast<const uint8_t*>(block);
  }
  return const_cast<uint8_t*>(table_[blockIndex]);
}

// Splits the bytes at block borders. After a failure the earlier pieces remain written, so the
// caller must not count any of them as available.
bool ArchiveBlockStore::Write(uint32_t offset, const uint8_t* bytes, uint32_t length) {
  while (length > 0) {
    uint8_t* block = BlockAt(offset / kArchiveBlockSize);
    if (block == nullptr) return false;
    const uint32_t within = offset % kArchiveBlockSize;
    const uint32_t count = std::min(length, kArchiveBlockSize - within);
    std::memcpy(block + within, bytes, count);
    offset += count;
    bytes += count;
    length -= count;
  }
  return true;
}

void ArchiveBlockStore::Checksum(uint32_t start, uint32_t end, uint32_t& crc) const {
  while (start < end) {
    const uint32_t index = start / kArchiveBlockSize;
    // Ends quietly at a missing block; the CRC then covers only the bytes before it.
    if (index >= table_.size() || table_[index] == nullptr) return;
    const uint32_t within = start % kArchiveBlockSize;
    const uint32_t count = std::min(end - start, kArchiveBlockSize - within);
    crc = Crc32Update(crc, table_[index] + within, count);
    start += count;
  }
}

void ArchiveBlockStore::Free() {
  for (const uint8_t* block : table_) LabeledFree(const_cast<uint8_t*>(block), kLabelArchiveData);
  table_.clear();
}

// ---------------------------------------------------------------------------
// LzmaStage

LzmaStage::~LzmaStage() { Release(); }

// Can run twice, from Finish and again from the destructor: the buffer pointer is nulled and the
// stream reset to its initial state, on which lzma_end does nothing. Feed ignores input from then
// on.
void LzmaStage::Release() {
  if (outputBuffer_ != nullptr) {
    LabeledFree(outputBuffer_, kLabelArchiveData);
    outputBuffer_ = nullptr;
  }
  if (decoderReady_) lzma_end(&decoder_);
  decoder_ = LZMA_STREAM_INIT;
  streamEnded_ = true;
  released_ = true;
}

bool LzmaStage::ReadLzmaHeader(const uint8_t*& bytes, uint32_t& length) {
  // The header has to arrive whole in the first piece, as a shorter one is an error and is not
  // kept for later.
  if (length < kLzmaHeaderSize) {
    SetErrorText(FormatString(kArchiveLzmaHeaderShortText, length, kLzmaHeaderSize));
    return false;
  }
  // All 64 bits: a size of 64 GiB + n is 64 GiB + n, never n.
  const uint64_t declared = ReadLittleEndian64(bytes + 5);
  if (declared > GetPayloadLimit()) {
    SetErrorText(FormatString(kArchiveTooLargeText, static_cast<unsigned long long>(declared), GetPayloadLimit()));
    return false;
  }
  LabeledString disagreement;
  if (!CheckArchiveDeclaredSizes(GetDeclaredHeader(), declared, disagreement)) {
    SetErrorText(FormatString(kArchiveSizesDisagreeText, disagreement.CStr()));
    return false;
  }
  // Narrowed only after the full 64-bit value has passed the limit and the comparison with the
  // archive's own header.
  uncompressedSize_ = static_cast<uint32_t>(declared);
  const lzma_ret started = StartRawLzmaDecoder(decoder_, bytes, uncompressedSize_, &kLzmaAllocator);
  if (started != LZMA_OK) {
    SetErrorText(FormatString(kArchiveLzmaPropertiesText, static_cast<int>(started), bytes[0], bytes[1], bytes[2],
                              bytes[3], bytes[4]));
    return false;
  }
  decoderReady_ = true;
  // Both are references, so Feed passes Decode only what follows the header.
  bytes += kLzmaHeaderSize;
  length -= kLzmaHeaderSize;
  return OnHeader();
}

uint8_t* LzmaStage::OutputWindow(uint32_t& capacity) {
  // One buffer serves all rounds, so StoreDecoded must be done with its contents before the next
  // round overwrites them.
  if (outputBuffer_ == nullptr) {
    outputBuffer_ = static_cast<uint8_t*>(
        LabeledAllocAligned(kLzmaOutputBufferSize, 16, kLabelArchiveData, kAllocFailSilently, __FILE__, __LINE__));
    if (outputBuffer_ == nullptr) {
      LogPrintf(kArchiveBlockMemoryText, kLzmaOutputBufferSize);
      capacity = 0;
      return nullptr;
    }
  }
  capacity = kLzmaOutputBufferSize;
  return outputBuffer_;
}

void LzmaStage::Feed(const uint8_t* bytes, uint32_t length) {
  if (HasError() || released_) return;
  if (streamEnded_) {
    // Compressed bytes after the stream's end would be data the archive
    // does not declare.
    if (length != 0) SetErrorText(FormatString(kArchiveDecodesPastText, uncompressedSize_));
    return;
  }
  if (!decoderReady_ && !ReadLzmaHeader(bytes, length)) return;
  Decode(bytes, length);
}

void LzmaStage::Decode(const uint8_t* bytes, uint32_t length) {
  decoder_.next_in = bytes;
  decoder_.avail_in = length;
  while (decoder_.avail_in > 0 && !streamEnded_) {
    const uint32_t decoded = decodedTotal_.load(std::memory_order_relaxed);
    const uint32_t remaining = uncompressedSize_ - decoded;
    if (remaining == 0) {
      // Everything declared is decoded: the stream must end here. One that
      // would decode further is refused now, before it makes anything more.
      if (!EndsAtDeclaredSize()) {
        SetErrorText(FormatString(kArchiveDecodesPastText, uncompressedSize_));
        return;
      }
      break;
    }
    uint32_t capacity = 0;
    uint8_t* window = OutputWindow(capacity);
    if (window == nullptr || capacity == 0) {
      SetErrorText(kArchiveDecodeErrorText);
      return;
    }
    // Never offers more room than the declared size leaves: with 70 of 100 bytes decoded and a
    // window of 64, the decoder gets 30.
    const uint32_t outSize = std::min(capacity, remaining);
    decoder_.next_out = window;
    decoder_.avail_out = outSize;
    const size_t inBefore = decoder_.avail_in;
    const lzma_ret result = lzma_code(&decoder_, LZMA_RUN);
    const uint32_t produced = outSize - static_cast<uint32_t>(decoder_.avail_out);
    if (result != LZMA_OK && result != LZMA_STREAM_END) {
      // The decoder knows the declared size too, and refuses data that
      // goes on past it once that size is out: say so.
      const bool pastDeclared = result == LZMA_DATA_ERROR && decoded + produced == uncompressedSize_;
      SetErrorText(pastDeclared ? FormatString(kArchiveDecodesPastText, uncompressedSize_)
                                : LabeledString(kArchiveDecodeErrorText));
      return;
    }
    if (produced != 0) {
      // The bytes are stored before the total is published, so a reader that sees the new total
      // can read everything below it.
      StoreDecoded(produced);
      decodedTotal_.store(decoded + produced, std::memory_order_release);
    }
    if (result == LZMA_STREAM_END) streamEnded_ = true;
    // A round that neither takes input nor gives output ends the piece.
    if (produced == 0 && decoder_.avail_in == inBefore) break;
  }
  // Input left over after the stream's end counts as undeclared data, just as in a later Feed.
  if (streamEnded_ && decoder_.avail_in > 0) SetErrorText(FormatString(kArchiveDecodesPastText, uncompressedSize_));
}

bool LzmaStage::EndsAtDeclaredSize() {
  // Rounds into a one-byte window until the decoder ends, needs more input
  // or gives a byte; each round takes input or ends, so this is bounded by
  // the input at hand.
  while (!streamEnded_) {
    uint8_t probe = 0;
    decoder_.next_out = &probe;
    decoder_.avail_out = 1;
    const size_t inBefore = decoder_.avail_in;
    const lzma_ret result = lzma_code(&decoder_, LZMA_RUN);
    // A filled probe byte proves that there is output beyond the declared size.
    if (decoder_.avail_out == 0) return false;
    if (result == LZMA_STREAM_END) {
      streamEnded_ = true;
      return true;
    }
    if (result != LZMA_OK) return false;
    // Out of input without a further byte is accepted for now; the next piece brings Decode back
    // to this check.
    if (decoder_.avail_in == inBefore || decoder_.avail_in == 0) return true;
  }
  return true;
}

// ---------------------------------------------------------------------------
// LzmaMemoryStage

bool LzmaMemoryStage::OnHeader() {
  // Sizes the table once the declared size is known and before the first output window is asked
  // for.
  blocks_.SetExpectedSize(GetExpectedSize());
  return true;
}

uint8_t* LzmaMemoryStage::OutputWindow(uint32_t& capacity) {
  // Decoded straight into the block being filled: nothing is copied.
  const uint32_t decoded = DecodedTotal();
  uint8_t* block = blocks_.BlockAt(decoded / kArchiveBlockSize);
  if (block == nullptr) {
    capacity = 0;
    return nullptr;
  }
  const uint32_t within = decoded % kArchiveBlockSize;
  // The window ends at the block border, so Decode needs another round for the next block: 10
  // bytes into a block, the capacity is the block size less 10.
  capacity = kArchiveBlockSize - within;
  return block + within;
}

void LzmaMemoryStage::AddFile(const LabeledString& name, uint32_t start, uint32_t end) {
  AddFileInBlocks(blocks_.Table(), name, start, end);
}

bool LzmaMemoryStage::ParseTable(bool clearError) { return ParseTableInBlocks(blocks_.Table(), clearError); }

// The order matters: the checksum runs over the entries of the final parse. Release then drops the
// decoder but not the blocks, which the entries still point into.
void LzmaMemoryStage::Finish() {
  ParseTable(false);
  CheckChecksum();
  Release();
}

bool LzmaMemoryStage::VisitBytes(uint32_t start, uint32_t end, uint32_t& crc) {
  blocks_.Checksum(start, end, crc);
  return true;
}

// ---------------------------------------------------------------------------
// PlainMemoryStage

void PlainMemoryStage::SetTotalSize(uint32_t size) {
  totalSize_ = size;
  blocks_.SetExpectedSize(size);
}

void PlainMemoryStage::Feed(const uint8_t* bytes, uint32_t length) {
  if (exceeded_ || length == 0) return;
  const uint32_t written = written_.load(std::memory_order_relaxed);
  // The written count never exceeds the total, so the subtraction cannot wrap as a sum might. With
  // 90 of 100 bytes written, a piece of 20 is refused whole.
  if (length > totalSize_ - written) {
    // Makes later pieces return at once, so the error is reported a single time.
    exceeded_ = true;
    // Added up in 64 bits and capped for the message, which prints a 32-bit number.
    const uint64_t would = static_cast<uint64_t>(written) + length;
    const LabeledString text =
        FormatString(kArchivePayloadExceededText, static_cast<uint32_t>(std::min<uint64_t>(would, UINT32_MAX)),
                     totalSize_);
    ReportErrorString(text, 0, __FILE__, __LINE__, kReportError);
    SetErrorText(text);
    return;
  }
  if (!blocks_.Write(written, bytes, length)) {
    // The written count stays as it was, so the partly stored piece never becomes visible as
    // available data.
    SetErrorText(FormatString(kArchiveBlockMemoryText, kArchiveBlockSize));
    return;
  }
  written_.store(written + length, std::memory_order_release);
}

void PlainMemoryStage::AddFile(const LabeledString& name, uint32_t start, uint32_t end) {
  AddFileInBlocks(blocks_.Table(), name, start, end);
}

bool PlainMemoryStage::ParseTable(bool clearError) { return ParseTableInBlocks(blocks_.Table(), clearError); }

void PlainMemoryStage::Finish() {
  ParseTable(false);
  CheckChecksum();
}

bool PlainMemoryStage::VisitBytes(uint32_t start, uint32_t end, uint32_t& crc) {
  blocks_.Checksum(start, end, crc);
  return true;
}

}  // namespace orrery
