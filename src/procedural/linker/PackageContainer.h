// The package container: a header, then a chain of chunks, each a table of
// entries and a payload stored raw (method 0) or compressed (method 1).
// Entries of kind 1 are fragments of the package's data area, kind 2 locate
// package index records, kind 3 are carried but not read here.
//
// Package images are content and hostile: the reader never reads outside the
// bytes it was given. Every chunk lies inside them with its table inside the
// chunk, entry offsets ascend inside the chunk's data, the chain advances and
// ends inside the bytes, and stated sizes are capped (LinkerConstants.h). A
// violation adds one message of severity 2 and leaves the reader invalid.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "procedural/linker/LinkMessages.h"

namespace orrery::linker {

class ContainerHeaderReader {
 public:
  // `size` is the number of bytes at `bytes`; every read stays below it, and
  // fewer than a header's bytes fail the size check.
  ContainerHeaderReader(LinkMessageList* messages, const uint8_t* bytes, size_t size);

  bool IsValid() const { return valid_; }
  // Adds one refusal message (severity 2) and leaves the reader invalid; a
  // reader already invalid adds nothing more.
  void Refuse(int32_t code, std::string text);

  LinkMessageList* Messages() const { return messages_; }
  const uint8_t* Header() const { return bytes_; }
  size_t AvailableSize() const { return size_; }

  uint32_t Version() const { return version_; }
  uint32_t TotalSize() const { return totalSize_; }
  uint32_t FirstChunkOffset() const { return firstChunk_; }
  uint32_t Flags() const { return flags_; }

  // The optional words, as flags bits 0, 1, 3-6 and 6 put them.
  bool HasFlagWord() const { return (flags_ & 1) != 0; }
  uint32_t FlagWord() const { return flagWord_; }
  int32_t SignedWord() const { return signedWord_; }  // -1 when absent
  const std::vector<uint32_t>& ArrayWords() const { return arrayWords_; }
  bool HasCountWord() const { return (flags_ & 0x40) != 0; }
  uint32_t CountWord() const { return countWord_; }
  // The place right after a non-zero count word, else null.
  const uint8_t* CountedPlace() const { return countedPlace_; }

 private:
  LinkMessageList* messages_;
  const uint8_t* bytes_;
  size_t size_;
  bool valid_ = false;
  uint32_t version_ = 0;
  uint32_t totalSize_ = 0;
  uint32_t firstChunk_ = 0;
  uint32_t flags_ = 0;
  uint32_t flagWord_ = 0;
  int32_t signedWord_ = -1;
  std::vector<uint32_t> arrayWords_;
  uint32_t countWord_ = 0;
  const uint8_t* countedPlace_ = nullptr;
};

struct ChunkEntry {
  uint32_t kind = 0;    // 1, 2 or 3; any other stored low byte reads as 0
  uint32_t word = 0;    // the entry's second word with its low byte cleared
  uint32_t offset = 0;  // into the chunk's data
  uint32_t size = 0;

  uint32_t FragmentIndex() const { return (word >> 8) & 0x1FFF; }
};

class ChunkReader {
 public:
  // Positioned on the first chunk. An invalid header reader gives a reader
  // on no chunk.
  explicit ChunkReader(ContainerHeaderReader& reader);

  // Whether the reader stands on a chunk that passed its checks.
  bool IsValid() const { return onChunk_; }
  // Moves to the following chunk; false after the last one or when the
  // following chunk fails its checks (the header reader is then invalid).
  bool Next();

  uint32_t Method() const { return method_; }
  bool IsLast() const { return last_; }
  bool IsReadable() const { return method_ == 0 || method_ == 1; }
  bool IsCompressed() const { return method_ == 1; }
  // Raw payload size, or the uncompressed size of a compressed chunk (0 for
  // a chunk of an unreadable method).
  uint32_t DataSize() const { return dataSize_; }
  const std::vector<ChunkEntry>& Entries() const { return entries_; }
  uint32_t Position() const { return position_; }

  // The chunk's data at `offset` (at most DataSize): the raw payload, or the
  // chunk decompressed once into a buffer the reader owns until it moves on.
  // Null for an unreadable chunk, an offset past the data, or a payload that
  // does not decode (the header reader is then invalid).
  const uint8_t* ChunkData(uint32_t offset);
  // Decodes a compressed chunk straight into `destination` (DataSize bytes).
  bool DecodeInto(uint8_t* destination);
  // Whether ChunkData has decoded this chunk into the reader's own buffer.
  bool HasDecodedBuffer() const { return decoded_ != nullptr; }

 private:
  bool ReadChunkAt(uint32_t position);
  bool Fail(const char* what);

  ContainerHeaderReader* reader_;
  bool onChunk_ = false;
  uint32_t position_ = 0;
  uint32_t totalSize_ = 0;
  uint32_t method_ = 0;
  bool last_ = true;
  uint32_t dataSize_ = 0;
  const uint8_t* payload_ = nullptr;
  uint32_t payloadSize_ = 0;
  std::vector<ChunkEntry> entries_;
  std::unique_ptr<uint8_t[]> decoded_;
};

// The assembled data area of one image, shared by every package entry made
// from it. The share count is atomic: entries of one image may be destroyed
// on different threads.
class PackageDataArea {
 public:
  PackageDataArea() = default;
  PackageDataArea(const PackageDataArea&) = delete;
  PackageDataArea& operator=(const PackageDataArea&) = delete;

  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  // True when the area points into the pushed bytes (one raw fragment at
  // index 0), nothing copied.
  bool IsInPlace() const { return inPlace_; }

  // Assembles the area from every readable chunk's kind-1 entries. False
  // (the header reader refused the image) when a fragment falls outside
  // the area's cap or a compressed chunk does not decode.
  bool Assemble(ContainerHeaderReader& reader);

  void AddShare() { shares_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one share; the last one deletes the area.
  void DropShare();

 private:
  ~PackageDataArea() = default;
  bool PlaceFragment(ContainerHeaderReader& reader, ChunkReader& chunk, const ChunkEntry& entry, uint64_t at);

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool inPlace_ = false;
  std::vector<uint8_t> buffer_;
  std::atomic<uint32_t> shares_{1};
};

// Makes a new area holding one share (the caller's).
PackageDataArea* NewPackageDataArea();

// One share of an area, as a value.
class PackageDataAreaRef {
 public:
  PackageDataAreaRef() = default;
  // Adopts the share the caller holds.
  explicit PackageDataAreaRef(PackageDataArea* area) : area_(area) {}
  PackageDataAreaRef(const PackageDataAreaRef& other) : area_(other.area_) {
    if (area_ != nullptr) area_->AddShare();
  }
  PackageDataAreaRef(PackageDataAreaRef&& other) noexcept : area_(other.area_) { other.area_ = nullptr; }
  PackageDataAreaRef& operator=(PackageDataAreaRef other) noexcept {
    std::swap(area_, other.area_);
    return *this;
  }
  ~PackageDataAreaRef() {
    if (area_ != nullptr) area_->DropShare();
  }
  PackageDataArea* Get() const { return area_; }
  PackageDataArea* operator->() const { return area_; }

 private:
  PackageDataArea* area_ = nullptr;
};

}  // namespace orrery::linker
