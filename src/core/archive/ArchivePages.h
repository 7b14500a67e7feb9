// The page providers under the archive streams: a source maps blocks of
// stored bytes for reading, a sink maps blocks to write into. Streams never
// own bytes; providers decide where they live.
#pragma once

#include <cstdint>

namespace orrery {

class LabeledString;

class ArchivePageSource {
 public:
  virtual ~ArchivePageSource() = default;
  // Copies `count` bytes at `position` straight into the destination (used for
  // whole blocks). False when not every byte could be had; the missing bytes
  // are zero.
  virtual bool ReadDirect(void* destination, uint32_t position, uint32_t count) = 0;
  // Maps one block for reading; end - start is its byte count (the last block
  // may be shorter; a block past the end of the source is empty, start == end).
  virtual void MapBlock(int32_t blockIndex, const uint8_t*& start, const uint8_t*& end) = 0;
  virtual void UnmapBlock(int32_t blockIndex) = 0;
  // Never 0 and always a multiple of 4.
  virtual uint32_t GetBlockSize() const = 0;
  // The path of the underlying file, for messages only.
  virtual void GetPathText(LabeledString& text) const = 0;
  virtual uint32_t GetLength() const = 0;

  // Reads [position, position + size) block by block through MapBlock. False
  // (with zeros in the missing part) when the range leaves the source.
  static bool ReadRange(ArchivePageSource& source, void* destination, uint32_t position, uint32_t size);
};

class ArchivePageSink {
 public:
  virtual ~ArchivePageSink() = default;
  // The writer closed after `totalBytes` bytes; fixes the final size.
  virtual bool Finish(uint32_t totalBytes) = 0;
  // A hint that about `totalBytes` bytes will be written; providers may
  // reserve room. Nothing requires it to be called.
  virtual void ReserveBytes(uint32_t totalBytes) { (void)totalBytes; }
  // Maps block `blockIndex` for writing; false when no room could be had.
  virtual bool MapBlockForWrite(int32_t blockIndex, uint8_t*& start, uint8_t*& end) = 0;
  virtual void UnmapBlock(int32_t blockIndex) = 0;
  // Never 0 and always a multiple of 4.
  virtual uint32_t GetBlockSize() const = 0;
};

}  // namespace orrery
