// A per-call temporary array of the detail code: inside the object (on the
// caller's stack) when its byte size plus 3 bytes of alignment slack is
// below kDetailStackScratchBytes, else from the tracked heap under the
// temporary-allocation label; freed when it goes out of scope. Each choice
// is counted (GetDetailScratchCounts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "terrain/TerrainNames.h"

namespace orrery {

// Out of line: the heap side of a scratch array (counted).
void* AllocateDetailScratch(size_t bytes);
void FreeDetailScratch(void* block);
void CountDetailScratch(bool onStack);

template <class T>
class DetailScratch {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  // Null data (and a count of 0) when the heap could not give it.
  explicit DetailScratch(size_t count) : count_(count) {
    const size_t bytes = count * sizeof(T);
    if (bytes + 3 < kDetailStackScratchBytes) {
      data_ = reinterpret_cast<T*>(inline_);
      CountDetailScratch(true);
    } else {
      data_ = static_cast<T*>(AllocateDetailScratch(bytes));
      heap_ = data_ != nullptr;
      if (!heap_) count_ = 0;
    }
  }
  ~DetailScratch() {
    if (heap_) FreeDetailScratch(data_);
  }
  DetailScratch(const DetailScratch&) = delete;
  DetailScratch& operator=(const DetailScratch&) = delete;

  T* Data() { return data_; }
  const T* Data() const { return data_; }
  size_t Count() const { return count_; }
  bool Valid() const { return data_ != nullptr; }
  T& operator[](size_t i) { return data_[i]; }
  void Zero() {
    if (data_ != nullptr && count_ != 0) std::memset(static_cast<void*>(data_), 0, count_ * sizeof(T));
  }

 private:
  alignas(16) unsigned char inline_[kDetailStackScratchBytes];
  T* data_ = nullptr;
  size_t count_ = 0;
  bool heap_ = false;
};

}  // namespace orrery
