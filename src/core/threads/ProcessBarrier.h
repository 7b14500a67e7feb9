// Asymmetric fences for a hot path that many threads run and a rare path
// that must see them in order: the hot side orders its own store and load
// with a compiler barrier only, and the rare side makes every running thread
// of the process execute a full fence before it reads (on Linux the
// expedited private membarrier). Where that is not available the caller
// keeps its ordinary atomic protocol.
#pragma once

#include <atomic>

namespace orrery {

// True when ProcessBarrier works in this process; the first call registers
// the process for it. Always false under ThreadSanitizer, which cannot see
// the ordering the barrier gives.
bool EnableProcessBarrier();

// Every thread of the process that is running executes a full fence before
// this returns. Only after EnableProcessBarrier answered true.
void ProcessBarrier();

// The hot side's half: keeps the compiler from moving memory accesses
// across it; the processor's ordering comes from ProcessBarrier.
inline void LightBarrier() { std::atomic_signal_fence(std::memory_order_seq_cst); }

}  // namespace orrery
