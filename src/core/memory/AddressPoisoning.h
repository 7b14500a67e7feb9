// Poisoning of heap memory for the sanitizer build that keeps the program's
// own heaps (ORRERY_SANITIZE=address-heaps). There the allocators' own
// sources are compiled without address checks, and the memory manager marks
// the bytes it hands out as addressable and the bytes it takes back (and the
// slack behind each block) as poisoned, so that a use after free or an
// overflow inside a pool is still caught. In every other build these calls
// are empty.
#pragma once

#include <cstddef>

#if defined(ORRERY_POISON_HEAPS)
extern "C" {
void __asan_poison_memory_region(void const volatile* address, size_t size);
void __asan_unpoison_memory_region(void const volatile* address, size_t size);
}
#endif

// Marks allocator code that reads and writes block headers and free lists
// inside memory poisoned for everyone else; the allocators' .cpp files are
// compiled without address checks, this covers their inline header code.
#if defined(ORRERY_POISON_HEAPS)
#define ORRERY_HEAP_INTERNAL __attribute__((no_sanitize_address))
#else
#define ORRERY_HEAP_INTERNAL
#endif

namespace orrery {

inline void PoisonHeapBytes(const void* address, size_t size) {
#if defined(ORRERY_POISON_HEAPS)
  if (address != nullptr && size != 0) __asan_poison_memory_region(address, size);
#else
  (void)address;
  (void)size;
#endif
}

inline void UnpoisonHeapBytes(const void* address, size_t size) {
#if defined(ORRERY_POISON_HEAPS)
  if (address != nullptr && size != 0) __asan_unpoison_memory_region(address, size);
#else
  (void)address;
  (void)size;
#endif
}

// True in the build that poisons the program's own heaps.
inline constexpr bool kHeapsArePoisoned =
#if defined(ORRERY_POISON_HEAPS)
    true;
#else
    false;
#endif

}  // namespace orrery
