// Block-cached byte stream under every reading archive kind. It maps one
// block of its page source at a time and keeps a cursor inside it, so that a
// small value lying inside the mapped block is a bounds test and a copy; only
// block crossings go out of line.
//
// The stream may read only the window [rangeStart, rangeEnd) of its source.
// The first access outside it (or past the source) is reported once; from
// then on every slow-path read yields zeros, so a damaged object reads as
// zeros instead of stopping the program.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/archive/ArchivePages.h"
#include "core/archive/CompanionDataFile.h"

namespace orrery {

class ArchiveReadStream {
 public:
  static constexpr int kImageCount = 3;
  // The image kept as a path only: what lies in it is streamed from its file
  // when used (a streamed clip's audio), never read into memory.
  static constexpr int32_t kStreamedImage = 2;

  ArchiveReadStream() { Construct(); }
  ArchiveReadStream(const ArchiveReadStream&) = delete;
  ArchiveReadStream& operator=(const ArchiveReadStream&) = delete;
  ~ArchiveReadStream();

  // No source, no block, no images.
  void Construct();
  // Opens the window [start, start + size) of the source and seeks to start.
  void Open(ArchivePageSource& source, uint32_t start, uint32_t size);
  // The absolute position after a final range check; unmaps the block. Callers
  // subtract their start to learn how many bytes were consumed.
  uint32_t Close();

  void AttachDataImages(CompanionDataFile* image0, CompanionDataFile* image1, CompanionDataFile* image2);
  // Makes image n (0-2) the active image; -1 (or an image that is not
  // attached) clears it.
  void SelectDataImage(int32_t index);
  void ClearDataImage() { activeImage_ = nullptr; }
  CompanionDataFile* ActiveImage() const { return activeImage_; }
  // Whether image n (0-2) is attached.
  bool CarriesImage(int32_t index) const {
    return index >= 0 && index < kImageCount && images_[index] != nullptr;
  }
  // Address `offset` bytes into the active image's data; null (with an error
  // report) without an active image with data, or when [offset, offset + size)
  // does not lie inside the image.
  const uint8_t* FetchImageData(uint32_t offset, uint32_t size);
  // Where [offset, offset + size) of the active image lies, for data that
  // stays in a path-only companion file. False without an active image.
  bool ActiveImageReference(uint32_t offset, uint32_t size, CompanionDataReference& reference) const;

  void Seek(uint32_t position);
  void Skip(uint32_t count);
  // Rounds the position up to a multiple of 4.
  void Align();

  // Inline read of a small value (the common case).
  void Read(void* destination, size_t count) {
    if (cur_ <= blockEnd_ && static_cast<size_t>(blockEnd_ - cur_) >= count) {
      std::memcpy(destination, cur_, count);
      cur_ += count;
    } else {
      ReadSlow(destination, count);
    }
  }
  template <class T>
  void ReadValue(T& value) {
    Read(&value, sizeof(T));
  }
  // Any number of bytes; whole blocks go straight from the source.
  void ReadBytes(void* destination, uint32_t count);
  void ReadSlow(void* destination, size_t count);

  // The absolute read position.
  uint32_t Position() const {
    return static_cast<uint32_t>(blockBase_ + static_cast<uint64_t>(cur_ - blockStart_) + overshoot_);
  }
  // Bytes between the position and the end of what may be read (the window
  // end or the source end, whichever comes first); 0 once out of range.
  uint32_t RemainingBytes() const;
  // Checks a count read from the stream against the bytes that remain: false
  // (reported once, the stream then counts as out of range) when `count`
  // elements of at least `minimumBytesEach` bytes cannot fit.
  bool CheckCount(uint64_t count, uint32_t minimumBytesEach);

  bool IsOutOfRange() const { return outOfRange_ != 0; }
  ArchivePageSource* Source() const { return pageSource_; }
  uint32_t RangeStart() const { return rangeStart_; }
  uint32_t RangeEnd() const { return rangeEnd_; }
  uint32_t BlockSize() const { return blockSize_; }

  // Reports a damaged stored value (a count or offset that cannot be right)
  // once, naming the source; the stream then counts as out of range.
  void ReportDamage(const char* what, uint64_t value, uint64_t limit);

 private:
  // Range test of [position, position + size); false when out of range (now
  // or before).
  bool CheckRange(uint64_t position, uint64_t size);
  void MapBlockOf(uint64_t position);
  void Unmap();

  const uint8_t* cur_;
  const uint8_t* blockStart_;
  const uint8_t* blockEnd_;
  ArchivePageSource* pageSource_;
  int32_t blockIndex_;
  uint32_t blockSize_;
  uint32_t rangeStart_;
  uint32_t rangeEnd_;
  uint8_t outOfRange_;
  // Absolute position of blockStart_.
  uint64_t blockBase_;
  // Bytes past blockEnd_ when the position lies beyond the mapped block's data
  // (after Align or Skip past the end of the source); the cursor then stays at
  // blockEnd_ so that no pointer leaves the block.
  uint32_t overshoot_;
  CompanionDataFile* activeImage_;
  CompanionDataFile* images_[kImageCount];
};

}  // namespace orrery
