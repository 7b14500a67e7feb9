// A standard-library allocator that takes its memory from the memory manager
// under an allocation label, and the labelled vector built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/memory/AllocationLabel.h"
#include "core/memory/MemoryManager.h"

namespace orrery {

// kAlignment raises the alignment of the storage (0: the type's own, at
// least 4); tables that want whole cache lines per group of entries ask for
// 64.
template <class T, size_t kAlignment = 0>
class LabeledAllocator {
 public:
  using value_type = T;
  using pointer = T*;
  using const_pointer = const T*;
  using reference = T&;
  using const_reference = const T&;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  // Old-style rebinding, which some containers (the dense hash map) still use.
  template <class U>
  struct rebind {
    using other = LabeledAllocator<U, kAlignment>;
  };

  LabeledAllocator() noexcept = default;
  explicit LabeledAllocator(AllocationLabel label) noexcept : label_(label) {}
  template <class U>
  LabeledAllocator(const LabeledAllocator<U, kAlignment>& other) noexcept : label_(other.Label()) {}  // NOLINT

  AllocationLabel Label() const { return label_; }

  // Containers cannot continue without their storage: a failed request has
  // been reported by the memory manager and ends the process, as a failed
  // operator new does.
  T* allocate(size_t count) {
    if (count > max_size()) Fail();
    constexpr size_t kNatural = alignof(T) < 4 ? 4 : alignof(T);
    constexpr size_t kUsed = kAlignment > kNatural ? kAlignment : kNatural;
    void* memory = LabeledAllocAligned(count * sizeof(T), kUsed, label_, 0, __FILE__, __LINE__);
    if (memory == nullptr && count != 0) Fail();
    return static_cast<T*>(memory);
  }
  void deallocate(T* pointer, size_t) noexcept { LabeledFree(pointer, label_); }
  size_t max_size() const noexcept { return (SIZE_MAX / 2) / sizeof(T); }

  template <class U, class... Args>
  void construct(U* pointer, Args&&... args) {
    ::new (static_cast<void*>(pointer)) U(std::forward<Args>(args)...);
  }
  template <class U>
  void destroy(U* pointer) {
    pointer->~U();
  }

  template <class U>
  friend bool operator==(const LabeledAllocator& a, const LabeledAllocator<U, kAlignment>& b) {
    return a.Label() == b.Label();
  }

 private:
  [[noreturn]] static void Fail() {
    std::fputs("Fatal: a labelled container could not grow\n", stderr);
    std::abort();
  }

  AllocationLabel label_ = kLabelGlobalNew;
};

// The labelled vector: a std::vector whose storage carries an allocation
// label, given at construction (LabeledVector<T> v{LabeledAllocator<T>(29)}).
template <class T>
using LabeledVector = std::vector<T, LabeledAllocator<T>>;

template <class T>
LabeledVector<T> MakeLabeledVector(AllocationLabel label) {
  return LabeledVector<T>(LabeledAllocator<T>(label));
}

// A copy of a container's entries for one pass that may change the
// container itself (updates that add or remove entries): its storage comes
// from the calling thread's frame stack, so a steady frame's passes take
// nothing from the heap. It lives for the pass only.
template <class Container>
LabeledVector<typename Container::value_type> MakeScratchCopy(const Container& source) {
  LabeledVector<typename Container::value_type> copy =
      MakeLabeledVector<typename Container::value_type>(kLabelTempScratch);
  copy.assign(source.begin(), source.end());
  return copy;
}

}  // namespace orrery
