// The temporary allocator of one thread: one block used as a stack, so that
// short-lived blocks cost a pointer bump and no lock. Entries that do not fit
// are taken from the heap under label 34 and still belong to the stack.
//
// 64-bit restatement: the header in front of every entry is three 8-byte
// words (size << 1 | freed mark, previous top, raw start) = 24 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/AllocatorBase.h"

namespace orrery {

class StackAllocator final : public AllocatorBase {
 public:
  static constexpr size_t kHeaderSize = 3 * sizeof(uintptr_t);

  StackAllocator(size_t blockSize, const char* name);
  ~StackAllocator() override;

  void* Allocate(size_t size, size_t alignment) override;
  void* Reallocate(void* pointer, size_t size, size_t alignment) override;
  void Deallocate(void* pointer) override;
  bool Contains(const void* pointer) const override;
  size_t GetPtrSize(const void* pointer) const override;
  // The per-frame query: bytes still live on the stack.
  size_t GetAllocatedBytes() override { return requestedBytes_; }

  bool IsEmpty() const { return top_ == nullptr; }
  bool IsInBlock(const void* pointer) const {
    auto* p = static_cast<const unsigned char*>(pointer);
    return p >= block_ && p < block_ + blockSize_;
  }
  size_t GetBlockSize() const { return blockSize_; }

 private:
  struct Header {
    uintptr_t sizeAndFreed;
    unsigned char* previousTop;
    unsigned char* rawStart;
  };
  static Header* HeaderOf(const void* pointer) {
    return reinterpret_cast<Header*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(pointer)) -
                                     kHeaderSize);
  }
  static size_t SizeOf(const void* pointer) { return HeaderOf(pointer)->sizeAndFreed >> 1; }

  unsigned char* block_;
  size_t blockSize_;
  unsigned char* top_ = nullptr;
};

}  // namespace orrery
