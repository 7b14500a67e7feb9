#include "core/objects/RuntimePlayState.h"

#include <atomic>

namespace orrery {

namespace {

// Written on the main thread; an atomic so that worker threads may read it.
std::atomic<bool> gRuntimePlaying{false};

}  // namespace

bool IsRuntimePlaying() { return gRuntimePlaying.load(std::memory_order_relaxed); }
void SetRuntimePlaying(bool playing) { gRuntimePlaying.store(playing, std::memory_order_relaxed); }

}  // namespace orrery
