/*
 * Keeps one run of bytes with separate read and write positions, so an owned stream can be filled
 * and then read from its start without a rewind. Typed reads and stores all go through ReadBlock
 * and StoreBlock, which hold the bounds checks. Values are copied in the machine's own byte order,
 * with no padding between them.
 */
#include "physics/PhysicsMemoryStream.h"

#include <cstring>
#include <limits>

#include "core/memory/MemoryManager.h"
#include "physics/PhysicsNames.h"

namespace orrery {

PhysicsMemoryStream::PhysicsMemoryStream(const uint8_t* buffer, uint32_t size) {
  if (buffer != nullptr) {
    // The const is dropped only to fit the shared pointer member: StoreBlock returns early on a
    // stream that does not own its buffer, so these bytes are not written.
    buffer_ = const_cast<uint8_t*>(buffer);
    capacity_ = size;
    return;
  }
  ownsBuffer_ = true;
  if (size > 0) {
    buffer_ = static_cast<uint8_t*>(ORRERY_ALLOC_ALIGNED(size, 4, kLabelPhysicsStream));
    capacity_ = buffer_ != nullptr ? size : 0;
  }
}

PhysicsMemoryStream::~PhysicsMemoryStream() {
  if (ownsBuffer_) ORRERY_FREE(buffer_, kLabelPhysicsStream);
}

template <class T>
T PhysicsMemoryStream::ReadValue() {
  T value{};
  ReadBlock(&value, sizeof(T));
  return value;
}

uint8_t PhysicsMemoryStream::ReadByte() { return ReadValue<uint8_t>(); }
uint16_t PhysicsMemoryStream::ReadWord() { return ReadValue<uint16_t>(); }
uint32_t PhysicsMemoryStream::ReadDword() { return ReadValue<uint32_t>(); }
float PhysicsMemoryStream::ReadFloat() { return ReadValue<float>(); }
double PhysicsMemoryStream::ReadDouble() { return ReadValue<double>(); }

void PhysicsMemoryStream::ReadBlock(void* target, uint32_t n) {
  if (n == 0 || target == nullptr || buffer_ == nullptr) return;
  // The position is tested first so that the unsigned subtraction cannot wrap. With 10 bytes held
  // and the position at 8, a 4-byte read is refused (4 > 2) and the position stays at 8.
  if (readPosition_ > End() || n > End() - readPosition_) return;
  std::memcpy(target, buffer_ + readPosition_, n);
  readPosition_ += n;
}

PhysicsMemoryStream& PhysicsMemoryStream::StoreByte(uint8_t value) {
  StoreBlock(&value, sizeof(value));
  return *this;
}
PhysicsMemoryStream& PhysicsMemoryStream::StoreWord(uint16_t value) {
  StoreBlock(&value, sizeof(value));
  return *this;
}
PhysicsMemoryStream& PhysicsMemoryStream::StoreDword(uint32_t value) {
  StoreBlock(&value, sizeof(value));
  return *this;
}
PhysicsMemoryStream& PhysicsMemoryStream::StoreFloat(float value) {
  StoreBlock(&value, sizeof(value));
  return *this;
}
PhysicsMemoryStream& PhysicsMemoryStream::StoreDouble(double value) {
  StoreBlock(&value, sizeof(value));
  return *this;
}

void PhysicsMemoryStream::StoreBlock(const void* source, uint32_t n) {
  if (!ownsBuffer_ || source == nullptr || n == 0) return;
  const uint64_t needed = uint64_t{writeSize_} + n;
  // With a capacity of 16 and 12 bytes written, storing 4 gives 16 >= 16, and the capacity becomes
  // 4112.
  if (needed >= capacity_) {
    const uint64_t grow = n < kGrowStep + 1 ? kGrowStep : uint64_t{n} * 2;
    const uint64_t capacity = uint64_t{capacity_} + grow;
    if (capacity > std::numeric_limits<uint32_t>::max()) return;
    auto* grown = static_cast<uint8_t*>(ORRERY_ALLOC_ALIGNED(static_cast<size_t>(capacity), 4, kLabelPhysicsStream));
    // The old buffer is freed only after the copy below, so a failed allocation drops the new
    // block but keeps what was stored.
    if (grown == nullptr) return;
    if (writeSize_ > 0) std::memcpy(grown, buffer_, writeSize_);
    ORRERY_FREE(buffer_, kLabelPhysicsStream);
    buffer_ = grown;
    capacity_ = static_cast<uint32_t>(capacity);
  }
  std::memcpy(buffer_ + writeSize_, source, n);
  writeSize_ += n;
}

uint32_t PhysicsMemoryStream::GetReadableBytes() const { return readPosition_ < End() ? End() - readPosition_ : 0; }

}  // namespace orrery
