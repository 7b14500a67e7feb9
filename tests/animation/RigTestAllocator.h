// A RigAllocator for tests: heap blocks, every call recorded, and a check
// that each allocation was announced just before with the same size and
// alignment. It can be told to fail from the nth allocation on.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "core/memory/RigAllocator.h"

namespace orrery {

class RecordingRigAllocator final : public RigAllocator {
 public:
  ~RecordingRigAllocator() {
    for (void* block : live_) std::free(block);
  }
  void* Allocate(size_t size, size_t alignment) override {
    if (!(pendingNote_ && noteBytes_ == size && noteAlignment_ == alignment)) unannounced_++;
    pendingNote_ = false;
    allocations_++;
    if (failFrom_ >= 0 && allocations_ > static_cast<uint64_t>(failFrom_)) return nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment it is
    // given, which is at least a pointer's.
    const size_t used = alignment < sizeof(void*) ? sizeof(void*) : alignment;
    const size_t rounded = (size + used - 1) / used * used;
    void* block = std::aligned_alloc(used, rounded);
    if (reinterpret_cast<uintptr_t>(block) % alignment != 0) misaligned_++;
    live_.insert(block);
    return block;
  }
  void Free(void* pointer) override {
    if (pointer == nullptr || live_.erase(pointer) == 0) {
      badFrees_++;
      return;
    }
    std::free(pointer);
  }
  size_t RecordAllocation(size_t bytes, size_t count, size_t alignment, const char* text) override {
    pendingNote_ = true;
    noteBytes_ = bytes;
    noteAlignment_ = alignment;
    lastText_ = text;
    (void)count;
    return bytes;
  }

  // Allocations after the first n fail (n = -1: none fail).
  void FailAfter(int64_t n) { failFrom_ = n; }
  size_t Live() const { return live_.size(); }
  uint64_t Allocations() const { return allocations_; }
  uint64_t Unannounced() const { return unannounced_; }
  uint64_t BadFrees() const { return badFrees_; }
  uint64_t Misaligned() const { return misaligned_; }
  const std::string& LastText() const { return lastText_; }

 private:
  std::set<void*> live_;
  bool pendingNote_ = false;
  size_t noteBytes_ = 0;
  size_t noteAlignment_ = 0;
  int64_t failFrom_ = -1;
  uint64_t allocations_ = 0;
  uint64_t unannounced_ = 0;
  uint64_t badFrees_ = 0;
  uint64_t misaligned_ = 0;
  std::string lastText_;
};

}  // namespace orrery
