// A dynamic array of plain records with an allocation label. The top bit of
// the capacity marks storage the array does not own (a view on someone
// else's memory), which it never frees or grows in place.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <type_traits>

#include "core/memory/AllocationLabel.h"
#include "core/memory/MemoryManager.h"

namespace orrery {

template <class T>
class GrowableArray {
  static_assert(std::is_trivially_copyable_v<T>, "GrowableArray holds plain records");

 public:
  static constexpr uint32_t kNotOwnedBit = 0x80000000u;

  explicit GrowableArray(AllocationLabel label = kLabelDefault) : label_(label) {}
  ~GrowableArray() { Release(); }
  GrowableArray(const GrowableArray&) = delete;
  GrowableArray& operator=(const GrowableArray&) = delete;
  GrowableArray(GrowableArray&& other) noexcept
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_), label_(other.label_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
  }

  // Exchanges storage, size, capacity and label with another array.
  void Swap(GrowableArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(label_, other.label_);
  }

  T* Data() { return data_; }
  const T* Data() const { return data_; }
  uint32_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  uint32_t Capacity() const { return capacity_ & ~kNotOwnedBit; }
  bool OwnsStorage() const { return (capacity_ & kNotOwnedBit) == 0; }
  AllocationLabel Label() const { return label_; }

  T& operator[](uint32_t index) { return data_[index]; }
  const T& operator[](uint32_t index) const { return data_[index]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  // Makes room for `count` records; false when the storage could not be had
  // (the memory manager has reported it). Storage the array does not own is
  // copied into storage of its own first.
  bool Reserve(uint32_t count) {
    if (count <= Capacity() && OwnsStorage()) return true;
    if (count >= kNotOwnedBit) return false;
    const uint32_t newCapacity = count < size_ ? size_ : count;
    void* memory = LabeledAllocAligned(static_cast<size_t>(newCapacity) * sizeof(T),
                                       alignof(T) < 4 ? 4 : alignof(T), label_, 0, __FILE__, __LINE__);
    if (memory == nullptr) return false;
    const uint32_t size = size_;
    if (size != 0) std::memcpy(memory, data_, static_cast<size_t>(size) * sizeof(T));
    Release();
    data_ = static_cast<T*>(memory);
    size_ = size;
    capacity_ = newCapacity;
    return true;
  }

  // Appends; the capacity doubles when full (1 when it was 0). False when the
  // array could not grow.
  bool PushBack(const T& value) {
    if (size_ >= Capacity() || !OwnsStorage()) {
      const uint32_t capacity = Capacity();
      uint32_t grown = capacity == 0 ? 1 : capacity * 2;
      if (grown < size_ + 1) grown = size_ + 1;
      if (!Reserve(grown)) return false;
    }
    data_[size_++] = value;
    return true;
  }

  void Clear() { size_ = 0; }

  // Shrinks the record count (storage stays); never grows.
  void Resize(uint32_t count) {
    if (count <= Capacity()) size_ = count;
  }

  // Points the array at storage it does not own.
  void AssignExternal(T* data, uint32_t count) {
    Release();
    data_ = data;
    size_ = count;
    capacity_ = count | kNotOwnedBit;
  }

  // Frees owned storage with the array's label and empties the array.
  void Release() {
    if (data_ != nullptr && OwnsStorage()) LabeledFree(data_, label_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }

 private:
  T* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  AllocationLabel label_;
};

}  // namespace orrery
