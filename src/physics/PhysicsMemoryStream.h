// The in-memory byte stream every mesh cook writes into and every engine
// mesh creation reads from.
//
// Constructed with a buffer it wraps the caller's bytes (not owned) for
// reading; constructed without one it allocates `size` bytes (tracked
// memory, kLabelPhysicsStream) and grows as blocks are stored: when a
// store would reach the capacity (also exactly), the buffer grows by 4096
// bytes, or by twice the block for blocks above 4096 bytes.
//
// Reads never go past the bytes the stream holds (a wrapped buffer's size,
// or the bytes stored so far): a read that does not fit leaves its target
// untouched, and the typed reads then give 0.
#pragma once

#include <cstdint>

#include "physics/sdk/SimTypes.h"

namespace orrery {

class PhysicsMemoryStream final : public SimStream {
 public:
  static constexpr uint32_t kGrowStep = 4096;

  // buffer null: an owned buffer of `size` bytes (none for 0).
  PhysicsMemoryStream(const uint8_t* buffer, uint32_t size);
  ~PhysicsMemoryStream() override;
  PhysicsMemoryStream(const PhysicsMemoryStream&) = delete;
  PhysicsMemoryStream& operator=(const PhysicsMemoryStream&) = delete;

  uint8_t ReadByte();
  uint16_t ReadWord();
  uint32_t ReadDword();
  float ReadFloat();
  double ReadDouble();
  void ReadBlock(void* target, uint32_t n) override;

  PhysicsMemoryStream& StoreByte(uint8_t value);
  PhysicsMemoryStream& StoreWord(uint16_t value);
  PhysicsMemoryStream& StoreDword(uint32_t value);
  PhysicsMemoryStream& StoreFloat(float value);
  PhysicsMemoryStream& StoreDouble(double value);
  // Ignored on a stream that wraps a caller's buffer, and for blocks that
  // would take the stream past 4 GB.
  void StoreBlock(const void* source, uint32_t n) override;

  uint32_t GetReadableBytes() const override;

  bool OwnsBuffer() const { return ownsBuffer_; }
  uint32_t GetReadPosition() const { return readPosition_; }
  uint32_t GetWriteSize() const { return writeSize_; }
  uint32_t GetCapacity() const { return capacity_; }
  const uint8_t* GetBuffer() const { return buffer_; }

 private:
  template <class T>
  T ReadValue();
  uint32_t End() const { return ownsBuffer_ ? writeSize_ : capacity_; }

  bool ownsBuffer_ = false;
  uint32_t readPosition_ = 0;
  uint32_t writeSize_ = 0;
  uint32_t capacity_ = 0;
  uint8_t* buffer_ = nullptr;
};

}  // namespace orrery
