/*
 * Wraps malloc and free with a hidden header that records each block's requested size, so that
 * freeing can subtract exactly that amount from a shared atomic total.
 */
#include "core/memory/LowLevelAllocation.h"

#include <atomic>
#include <cstdlib>

namespace orrery {

namespace {
std::atomic<size_t> gLowLevelBytes{0};
}

void* LowLevelAllocate(size_t size) {
  // Without this test the sum would wrap, and a huge request would get a tiny block.
  if (size > SIZE_MAX - kLowLevelHeaderSize) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::malloc(size + kLowLevelHeaderSize));
  if (raw == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(raw) = size;
  gLowLevelBytes.fetch_add(size, std::memory_order_relaxed);
  return raw + kLowLevelHeaderSize;
}

void LowLevelFree(void* pointer) {
  if (pointer == nullptr) return;
  auto* raw = static_cast<unsigned char*>(pointer) - kLowLevelHeaderSize;
  gLowLevelBytes.fetch_sub(*reinterpret_cast<size_t*>(raw), std::memory_order_relaxed);
  std::free(raw);
}

size_t GetLowLevelAllocatedBytes() { return gLowLevelBytes.load(std::memory_order_relaxed); }

}  // namespace orrery
