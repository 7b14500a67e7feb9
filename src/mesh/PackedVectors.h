// Bit-packed vectors of compressed meshes and compressed rotation curves.
// Values are stored back to back, `bitSize` bits each, least significant
// bit first: a value's bit 0 goes to the lowest free bit of the current
// byte. The byte array holds (count x bitSize + 7) / 8 bytes and the unused
// high bits of its last byte are zero.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "core/memory/GrowableArray.h"

#include "core/math/Quaternion.h"
#include "core/memory/LabeledAllocator.h"
#include "mesh/MeshNames.h"
#include "mesh/MeshTypes.h"

namespace orrery {

// The bytes of a packed vector. Stored as a byte count, the bytes and zero
// bytes up to a multiple of 4; read without clearing storage first (a
// compressed mesh of a million vertices holds megabytes of them).
class PackedBytes {
 public:
  PackedBytes() = default;
  PackedBytes(const PackedBytes& other) { *this = other; }
  PackedBytes(PackedBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  PackedBytes& operator=(const PackedBytes& other) {
    if (this != &other && Resize(other.size()) && other.size() != 0) std::memcpy(data(), other.data(), other.size());
    return *this;
  }
  PackedBytes& operator=(PackedBytes&& other) noexcept {
    if (this != &other) {
      bytes_.Release();
      new (&bytes_) GrowableArray<uint8_t>(std::move(other.bytes_));
    }
    return *this;
  }

  uint8_t* data() { return bytes_.Data(); }
  const uint8_t* data() const { return bytes_.Data(); }
  size_t size() const { return bytes_.Size(); }
  bool empty() const { return bytes_.Empty(); }
  uint8_t& operator[](size_t index) { return bytes_[static_cast<uint32_t>(index)]; }
  uint8_t operator[](size_t index) const { return bytes_[static_cast<uint32_t>(index)]; }
  void clear() { bytes_.Release(); }
  // `count` bytes of `value`; empty when the storage cannot be had.
  void assign(size_t count, uint8_t value) {
    if (Resize(count) && count != 0) std::memset(data(), value, count);
  }
  // `count` bytes of unspecified value; false (and empty) when they cannot
  // be had.
  bool Resize(size_t count) {
    if (count > 0x7FFFFFFFu) {
      bytes_.Release();
      return false;
    }
    if (!bytes_.Reserve(static_cast<uint32_t>(count))) {
      bytes_.Release();
      return count == 0;
    }
    bytes_.Resize(static_cast<uint32_t>(count));
    return true;
  }
  friend bool operator==(const PackedBytes& a, const PackedBytes& b) {
    return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
  }

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer, const char* name) {
    uint32_t count = static_cast<uint32_t>(size());
    transfer.TransferRawByteCount(count, name);
    if constexpr (TransferFunction::kIsReading) {
      if (!Resize(count)) {
        transfer.TransferRawBytes(count, nullptr, name);
        return;
      }
    }
    transfer.TransferRawBytes(count, data(), name);
  }

 private:
  GrowableArray<uint8_t> bytes_{kLabelMeshCompression};
};

// Bytes of `count` values of `bitSize` bits.
constexpr uint64_t PackedByteCount(uint64_t count, uint32_t bitSize) { return (count * bitSize + 7) / 8; }

class PackedFloatVector {
 public:
  static constexpr const char* kStoredTypeName = kPackedFloatVectorTypeName;


  // Packs `chunkCount` chunks of `itemsPerChunk` consecutive floats, chunk k
  // starting chunkStride x k bytes after `source`. With adjustBitSize the bit
  // size grows by the rounded-up base-2 logarithm of the range.
  void PackFloats(const void* source, uint32_t itemsPerChunk, uint32_t chunkStride, uint32_t chunkCount,
                  int32_t bitSize, bool adjustBitSize);
  // Writes chunks of `itemsPerChunk` floats, chunkStride bytes apart,
  // beginning with value `startIndex`; chunkCount -1 means count /
  // itemsPerChunk. Values past `count` are not read: the chunks that would
  // need them are not written. Returns the chunks written.
  uint32_t UnpackFloats(void* destination, uint32_t itemsPerChunk, uint32_t chunkStride, uint32_t startIndex,
                        int64_t chunkCount) const;
  // Value i alone (start when i is past the end).
  float ValueAt(uint32_t index) const;
  void Clear();
  // A sound record: bit size at most 32 and exactly the bytes its count
  // needs. Null when sound, else what is wrong.
  const char* Check() const;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(count, kPackedCountField);
    transfer.Transfer(range, kPackedRangeField);
    transfer.Transfer(start, kPackedStartField);
    data.Transfer(transfer, kPackedDataField);
    transfer.Transfer(bitSize, kPackedBitSizeField);
    transfer.Align();
  }

  uint32_t count = 0;
  float range = 0.0f;
  float start = 0.0f;
  PackedBytes data;
  uint8_t bitSize = 0;
};

// Reads runs of consecutive values of one packed float vector into floats,
// giving exactly what UnpackFloats gives. A long vector of at most
// kTableBits bits maps its quantised values through a table of the same
// arithmetic made once, instead of dividing per value.
class PackedFloatReader {
 public:
  static constexpr uint32_t kTableBits = 12;

  PackedFloatReader(const PackedFloatVector& vector, bool withTable);
  // Values first ... first + n - 1 into `out`; values past the vector's
  // count are not written. Returns the values written.
  uint32_t Read(float* out, uint64_t first, uint32_t n) const;

 private:
  const PackedFloatVector& vector_;
  bool constant_;
  float divisor_;
  LabeledVector<float> table_;
};

class PackedIntVector {
 public:
  static constexpr const char* kStoredTypeName = kPackedIntVectorTypeName;


  // The bit size is the fewest bits that hold the largest value.
  void PackInts(const uint16_t* values, uint32_t n);
  void PackInts(const uint32_t* values, uint32_t n);
  // All `count` values; a 16-bit destination keeps the low 16 bits.
  void UnpackInts(uint16_t* destination) const;
  void UnpackInts(uint32_t* destination) const;
  // Values [start, start + n); those past the count read as 0.
  void UnpackIntsRange(uint32_t* destination, uint32_t start, uint32_t n) const;
  uint32_t ValueAt(uint32_t index) const;
  void Clear();
  const char* Check() const;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(count, kPackedCountField);
    data.Transfer(transfer, kPackedDataField);
    transfer.Transfer(bitSize, kPackedBitSizeField);
    transfer.Align();
  }

  uint32_t count = 0;
  PackedBytes data;
  uint8_t bitSize = 0;
};

class PackedQuatVector {
 public:
  static constexpr const char* kStoredTypeName = kPackedQuatVectorTypeName;
  // Every quaternion takes 32 bits: 3 flag bits and 9 + 10 + 10 bits.
  static constexpr uint32_t kBitsPerQuaternion = 32;


  void PackQuats(const Quaternion* quaternions, uint32_t n);
  void UnpackQuats(Quaternion* destination) const;
  void Clear();
  const char* Check() const;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(count, kPackedCountField);
    data.Transfer(transfer, kPackedDataField);
    transfer.Align();
  }

  uint32_t count = 0;
  PackedBytes data;
};

// The bit size PackInts picks for a largest value: 32 for the largest
// 32-bit value, else the rounded-up base-2 logarithm of m + 1.
uint32_t BitsForLargestValue(uint32_t m);

}  // namespace orrery
