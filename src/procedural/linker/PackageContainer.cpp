/*
 * Checks a package image's header, walks its chain of chunks and gathers the data fragments into
 * one contiguous area. The header constructor runs first, ReadChunkAt then loads the first chunk
 * and Next each following one, while payloads are decompressed only when ChunkData or DecodeInto
 * asks. Failures met on the way end in ContainerHeaderReader::Refuse, so after a walk the header
 * reader tells a refused image from a chain that simply ended. Raw data is handed out as pointers
 * into the given bytes, which must therefore outlive the readers and any area left in place.
 */
#include "procedural/linker/PackageContainer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/archive/RawLzmaDecoding.h"
#include "procedural/linker/LinkerConstants.h"
#include "procedural/linker/LinkerNames.h"
#include "procedural/linker/PackageBytes.h"

namespace orrery::linker {

namespace {

// Both values are widened to unsigned long long, so the format must expect that type. Text past
// 159 characters is cut off.
std::string Describe(const char* format, uint64_t a, uint64_t b) {
  char text[160];
  std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
  return text;
}

const char* DecodeFailureText(RawLzmaDecodeResult result) {
  switch (result) {
    case RawLzmaDecodeResult::kBadProperties: return kReasonDecodeProperties;
    case RawLzmaDecodeResult::kShort: return kReasonDecodeShort;
    case RawLzmaDecodeResult::kLong: return kReasonDecodeLong;
    case RawLzmaDecodeResult::kCorrupt: return kReasonDecodeDamaged;
    case RawLzmaDecodeResult::kDecoded: break;
  }
  return "";
}

}  // namespace

// ---------------------------------------------------------------------------
// ContainerHeaderReader

ContainerHeaderReader::ContainerHeaderReader(LinkMessageList* messages, const uint8_t* bytes, size_t size)
    : messages_(messages), bytes_(bytes), size_(bytes == nullptr ? 0 : size) {
  // The size check runs for every image, an empty one included: no read
  // goes past the bytes given.
  if (size_ < kContainerHeaderSize || size_ < ReadLittleU32(bytes_ + 16)) {
    valid_ = true;  // so that Refuse records the one message
    Refuse(kMessageContainerTooSmall, kTextContainerTooSmall);
    return;
  }
  valid_ = true;
  if (std::memcmp(bytes_, kContainerSignature, 4) != 0) {
    Refuse(kMessageContainerSignature, kTextContainerSignature);
    return;
  }
  version_ = ReadLittleU32(bytes_ + 4);
  // Accepted versions lie below 0x30000 and do not have 1 in the high half: 0x20005 goes on,
  // 0x10002 is refused as old and 0x30000 as too new.
  if (version_ >= 0x30000) {
    Refuse(kMessageContainerVersion, kTextContainerVersionTooNew);
    return;
  }
  if ((version_ >> 16) == 1) {
    Refuse(kMessageContainerVersion, kTextContainerVersionOld);
    return;
  }
  totalSize_ = ReadLittleU32(bytes_ + 16);
  firstChunk_ = ReadLittleU32(bytes_ + 20);
  flags_ = ReadLittleU32(bytes_ + 24);
  size_t at = kContainerHeaderSize;
  auto word = [&](uint32_t& out) {
    if (at + 4 > size_) return false;
    out = ReadLittleU32(bytes_ + at);
    at += 4;
    return true;
  };
  // Each optional word sits right after the one before it, so once one is missing `fits` stays
  // false and no later word is read from a wrong place.
  bool fits = true;
  if (flags_ & 1) fits = fits && word(flagWord_);
  if (fits && (flags_ & 2)) {
    uint32_t value = 0;
    fits = word(value);
    signedWord_ = static_cast<int32_t>(value);
  }
  // The count takes bits 3 to 6, and bit 6 also announces the count word below: flags 0x48 give 9
  // array words and then a count word.
  const uint32_t arrayCount = (flags_ >> 3) & 15;
  for (uint32_t i = 0; fits && i < arrayCount; ++i) {
    uint32_t value = 0;
    fits = word(value);
    arrayWords_.push_back(value);
  }
  if (fits && (flags_ & 0x40)) {
    fits = word(countWord_);
    // Only the address is kept. It can equal the end of the bytes, so whoever reads there must
    // check against AvailableSize.
    if (fits && countWord_ != 0) countedPlace_ = bytes_ + at;
  }
  if (!fits) {
    Refuse(kMessageContainerChunks, FormatLinkText(kTextContainerChunks, kReasonOptionalWords));
  }
}

void ContainerHeaderReader::Refuse(int32_t code, std::string text) {
  if (!valid_) return;
  valid_ = false;
  if (messages_ != nullptr) messages_->Add(kSeverityRefusal, code, std::move(text));
}

// ---------------------------------------------------------------------------
// ChunkReader

ChunkReader::ChunkReader(ContainerHeaderReader& reader) : reader_(&reader) {
  if (!reader.IsValid()) return;
  // The header stores the first chunk's offset without checking it; ReadChunkAt bounds it.
  onChunk_ = ReadChunkAt(reader.FirstChunkOffset());
}

bool ChunkReader::Fail(const char* what) {
  reader_->Refuse(kMessageContainerChunks, FormatLinkText(kTextContainerChunks, what));
  onChunk_ = false;
  return false;
}

// Loads one chunk, checking each size before the reads that depend on it. Dropping decoded_ ends
// the life of pointers ChunkData gave for a compressed chunk. A failure can leave fields half
// updated, so only onChunk_ says whether they count.
bool ChunkReader::ReadChunkAt(uint32_t position) {
  decoded_.reset();
  entries_.clear();
  const size_t size = reader_->AvailableSize();
  const uint8_t* bytes = reader_->Header();
  // The sum is made in 64 bits because 0xFFFFFFFC + 8 would wrap to 4 in 32 bits and pass.
  if (position < kContainerHeaderSize || static_cast<uint64_t>(position) + 8 > size) {
    return Fail(Describe(kReasonChunkOutside, position, size).c_str());
  }
  const uint32_t total = ReadLittleU32(bytes + position);
  // Packs the entry count in bits 0 to 15, the last-chunk flag in bit 16 and the method in bits 17
  // to 24: 0x00030002 is a last chunk of method 1 with two entries.
  const uint32_t b = ReadLittleU32(bytes + position + 4);
  const uint32_t count = b & 0xFFFF;
  const uint64_t tableSize = 8 + 8ull * count;
  // Also keeps total - tableSize below from wrapping. Three entries make a table of 32 bytes, so a
  // total of 40 leaves 8 bytes of payload.
  if (total < tableSize) return Fail(Describe(kReasonChunkTable, total, tableSize).c_str());
  if (static_cast<uint64_t>(position) + total > size) {
    return Fail(Describe(kReasonChunkPastEnd, total, size).c_str());
  }
  position_ = position;
  totalSize_ = total;
  last_ = (b >> 16) & 1;
  method_ = (b >> 17) & 0xFF;
  payload_ = bytes + position + tableSize;
  payloadSize_ = static_cast<uint32_t>(total - tableSize);
  if (method_ == 0) {
    dataSize_ = payloadSize_;
  } else if (method_ == 1) {
    // The payload opens with its uncompressed size. This check also keeps payloadSize_ - 4 in
    // DecodeInto from wrapping.
    if (payloadSize_ < 4) return Fail(kReasonChunkSizeWord);
    dataSize_ = ReadLittleU32(payload_);
    // Capped before any buffer is sized from it, since a tiny chunk can state a size near 4 GiB.
    if (dataSize_ > kMaxChunkUncompressedBytes) {
      return Fail(Describe(kReasonChunkTooLarge, dataSize_,
                           kMaxChunkUncompressedBytes).c_str());
    }
  } else {
    // An unknown method is no failure: the chunk keeps its entries with size 0, and the walk can
    // step over it.
    dataSize_ = 0;
  }
  entries_.resize(count);
  const uint8_t* table = bytes + position + 8;
  for (uint32_t i = 0; i < count; ++i) {
    ChunkEntry& entry = entries_[i];
    entry.offset = ReadLittleU32(table + 8 * i);
    const uint32_t second = ReadLittleU32(table + 8 * i + 4);
    const uint32_t kind = second & 0xFF;
    entry.kind = (kind >= 1 && kind <= 3) ? kind : 0;
    entry.word = second & ~0xFFu;
  }
  if (IsReadable()) {
    for (uint32_t i = 0; i < count; ++i) {
      // Sizes are not stored; an entry runs to the next one's offset, the last to the end of the
      // data. Offsets 0, 16 and 16 in 40 bytes give sizes 16, 0 and 24.
      const uint32_t end = i + 1 < count ? entries_[i + 1].offset : dataSize_;
      if (entries_[i].offset > end || end > dataSize_) {
        return Fail(Describe(kReasonEntryOffset,
                             entries_[i].offset, dataSize_).c_str());
      }
      entries_[i].size = end - entries_[i].offset;
    }
  }
  return true;
}

bool ChunkReader::Next() {
  if (!onChunk_) return false;
  // Leaves the chain without a refusal, so the header reader stays valid.
  if (last_) {
    onChunk_ = false;
    decoded_.reset();
    return false;
  }
  // The next table starts right after this chunk; a chunk is at least its
  // 8 table bytes, so the chain always advances.
  const uint64_t next = static_cast<uint64_t>(position_) + totalSize_;
  // A chain has to end in a chunk flagged as last; running out of bytes before one refuses the
  // image.
  if (next + 8 > reader_->AvailableSize()) return Fail(kReasonChainEnd);
  onChunk_ = ReadChunkAt(static_cast<uint32_t>(next));
  return onChunk_;
}

bool ChunkReader::DecodeInto(uint8_t* destination) {
  // A raw chunk gets false without a refusal, so callers test IsCompressed first.
  if (!onChunk_ || method_ != 1) return false;
  const RawLzmaDecodeResult result = DecodeRawLzmaExactly(payload_ + 4, payloadSize_ - 4, destination, dataSize_);
  if (result != RawLzmaDecodeResult::kDecoded) {
    reader_->Refuse(kMessageContainerDecode,
                    FormatLinkText(kTextContainerDecode, std::string(DecodeFailureText(result)) + " (chunk at " +
                                                             std::to_string(position_) + ")"));
    onChunk_ = false;
    return false;
  }
  return true;
}

const uint8_t* ChunkReader::ChunkData(uint32_t offset) {
  // An offset equal to dataSize_ is allowed, so an empty entry at the end still gets an address.
  if (!onChunk_ || !IsReadable() || offset > dataSize_) return nullptr;
  if (method_ == 0) return payload_ + offset;
  if (decoded_ == nullptr) {
    // One spare byte so that an empty chunk still has an address.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(dataSize_) + 1]);
    // The buffer becomes decoded_ only after a full decode, so a failed one is never handed out.
    if (!DecodeInto(buffer.get())) return nullptr;
    decoded_ = std::move(buffer);
  }
  return decoded_.get() + offset;
}

// ---------------------------------------------------------------------------
// PackageDataArea

PackageDataArea* NewPackageDataArea() { return new PackageDataArea(); }

void PackageDataArea::DropShare() {
  // The acquire-release order makes other threads' use of the area happen before the delete. A
  // caller must not touch the area after giving up its share.
  if (shares_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// Writes one fragment at byte `at` of the owned buffer. Gaps between fragments read as zero, and
// where fragments overlap the later one wins.
bool PackageDataArea::PlaceFragment(ContainerHeaderReader& reader, ChunkReader& chunk, const ChunkEntry& entry,
                                    uint64_t at) {
  const uint64_t end = at + entry.size;
  if (end > kMaxPackageDataAreaBytes) {
    reader.Refuse(kMessageContainerChunks,
                  FormatLinkText(kTextContainerChunks, Describe(kReasonAreaTooLarge, end,
                                                                kMaxPackageDataAreaBytes)));
    return false;
  }
  // The first fragment was only pointed at; its bytes must move into the buffer before another
  // joins them. data_ is stale from here until Assemble sets it again.
  if (inPlace_) {
    buffer_.assign(data_, data_ + size_);
    inPlace_ = false;
  }
  if (buffer_.size() < end) buffer_.resize(static_cast<size_t>(end));
  // If ChunkData has already decoded this chunk, copying from its buffer saves a second decode.
  if (chunk.IsCompressed() && entry.offset == 0 && entry.size == chunk.DataSize() && !chunk.HasDecodedBuffer()) {
    // The entry is the whole chunk: decoded straight into place.
    return chunk.DecodeInto(buffer_.data() + at);
  }
  const uint8_t* source = chunk.ChunkData(entry.offset);
  if (source == nullptr) return false;
  if (entry.size != 0) std::memcpy(buffer_.data() + at, source, entry.size);
  return true;
}

bool PackageDataArea::Assemble(ContainerHeaderReader& reader) {
  data_ = nullptr;
  size_ = 0;
  inPlace_ = false;
  buffer_.clear();
  bool assembled = false;
  for (ChunkReader chunk(reader); chunk.IsValid(); chunk.Next()) {
    if (!chunk.IsReadable()) continue;
    for (const ChunkEntry& entry : chunk.Entries()) {
      if (entry.kind != 1) continue;
      const uint64_t at = static_cast<uint64_t>(entry.FragmentIndex()) * kDataAreaFragmentSize;
      // Only the first fragment met can stay in place, and only when raw and at index 0. Any later
      // one goes through PlaceFragment, which first copies the bytes pointed at here.
      if (!assembled && !chunk.IsCompressed() && at == 0) {
        data_ = chunk.ChunkData(entry.offset);
        size_ = entry.size;
        inPlace_ = true;
      } else if (!PlaceFragment(reader, chunk, entry, at)) {
        return false;
      }
      assembled = true;
    }
  }
  if (!reader.IsValid()) return false;
  // Taken only after the walk, because each resize may move the buffer.
  if (!inPlace_) {
    data_ = buffer_.data();
    size_ = buffer_.size();
  }
  return true;
}

}  // namespace orrery::linker
