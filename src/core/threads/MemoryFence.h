// A full memory fence: no load or store moves across it in either direction.
#pragma once

#include <atomic>

namespace orrery {

inline void FullMemoryFence() {
#if defined(__SANITIZE_THREAD__) && (defined(__x86_64__) || defined(__i386__))
  // ThreadSanitizer does not model standalone fences (and the compiler warns
  // about them there); the code it checks synchronises through its atomics'
  // orders, so the hardware fence alone keeps the behaviour of other builds.
  asm volatile("mfence" ::: "memory");
#else
  std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

}  // namespace orrery
