// Block-mapped byte stream under BinaryObjectWriter. The inline write stores
// when the value ends strictly before the block end, so a write that ends
// exactly at a block end maps the next block.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/archive/ArchivePages.h"

namespace orrery {

class ArchiveWriteStream {
 public:
  ArchiveWriteStream() = default;
  ArchiveWriteStream(const ArchiveWriteStream&) = delete;
  ArchiveWriteStream& operator=(const ArchiveWriteStream&) = delete;
  ~ArchiveWriteStream();

  // Maps block 0 of the sink; false when the sink has no room.
  bool Open(ArchivePageSink& sink);
  // Unmaps the block and returns the sink's Finish(written byte count); false
  // as well when a block could not be mapped while writing.
  bool Close();

  void Write(const void* data, size_t count) {
    if (cur_ != nullptr && static_cast<size_t>(blockEnd_ - cur_) > count) {
      std::memcpy(cur_, data, count);
      cur_ += count;
    } else {
      WriteSlow(data, count);
    }
  }
  template <class T>
  void WriteValue(const T& value) {
    Write(&value, sizeof(T));
  }
  void WriteBytes(const void* data, uint32_t count);
  void WriteSlow(const void* data, size_t count);
  // Writes zero bytes up to the next multiple of 4.
  void AlignWithZeros();

  uint32_t Position() const {
    return static_cast<uint32_t>(static_cast<uint64_t>(blockIndex_) * blockSize_ +
                                 static_cast<uint64_t>(cur_ - blockStart_));
  }
  bool Failed() const { return failed_; }

 private:
  bool MapBlock(int32_t index);

  uint8_t* cur_ = nullptr;
  uint8_t* blockStart_ = nullptr;
  uint8_t* blockEnd_ = nullptr;
  int32_t blockIndex_ = -1;
  uint32_t blockSize_ = 0;
  ArchivePageSink* pageSink_ = nullptr;
  bool failed_ = false;
};

}  // namespace orrery
