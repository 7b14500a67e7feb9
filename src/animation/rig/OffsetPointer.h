// A relocatable pointer inside rig data.
//
// The rig data of clips, skeleton maps and state graphs is a block of
// records linked by pointers that must survive the block being moved or
// copied as raw bytes, so a pointer is stored relative to its own address.
// The 32-bit layout this data comes from kept a signed 32-bit offset plus a
// 32-bit slot caching the resolved address. On a 64-bit program neither
// half suffices: an address does not fit the 32-bit slot, and two blocks of
// one arena may lie more than 2 GiB apart, beyond a 32-bit offset. So the
// same 8 bytes now hold one signed 64-bit offset from the pointer's own
// address to its target (0 = null) and nothing else: every access resolves
// it, no absolute address is ever stored, records keep their sizes (8 bytes
// per pointer) and still move and copy as raw bytes.
#pragma once

#include <cstdint>
#include <type_traits>

namespace orrery {

template <class T>
class OffsetPointer {
 public:
  OffsetPointer() = default;
  // Copies keep the raw offset, as a byte copy of the record would: a block
  // copied as a whole still resolves inside the copy.
  OffsetPointer(const OffsetPointer&) = default;
  OffsetPointer& operator=(const OffsetPointer&) = default;

  T* Get() const {
    if (offset_ == 0) return nullptr;
    return reinterpret_cast<T*>(static_cast<intptr_t>(SelfAddress() + offset_));
  }
  void Set(T* target) { offset_ = target == nullptr ? 0 : static_cast<int64_t>(reinterpret_cast<intptr_t>(target)) - SelfAddress(); }
  bool IsNull() const { return offset_ == 0; }
  int64_t RawOffset() const { return offset_; }

  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  T& operator[](uint32_t index) const { return Get()[index]; }

 private:
  int64_t SelfAddress() const { return static_cast<int64_t>(reinterpret_cast<intptr_t>(this)); }

  int64_t offset_ = 0;
};

static_assert(sizeof(OffsetPointer<int>) == 8 && std::is_trivially_copyable_v<OffsetPointer<int>>);

}  // namespace orrery
