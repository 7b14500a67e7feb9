// The engine's lock: re-entrant on the thread that holds it. A lock lives in
// the engine's one static slot or in a block of the engine pool; the pool's
// own lock lives inside the pool object, never in memory the pool hands out.
#pragma once

#include "audio/engine/AudioResult.h"
#include "core/threads/PlatformMutex.h"

namespace orrery {

class AudioLock {
 public:
  AudioLock() = default;
  AudioLock(const AudioLock&) = delete;
  AudioLock& operator=(const AudioLock&) = delete;

  void Enter() { mutex_.Lock(); }
  void Leave() { mutex_.Unlock(); }
  // True when entered (at once, or again by the thread that holds it).
  bool TryEnter() { return mutex_.TryLock(); }
  // True when a thread other than the caller holds the lock.
  bool IsHeldByAnotherThread() { return mutex_.IsHeldByAnotherThread(); }

 private:
  PlatformMutex mutex_;
};

// Memory type of a pool-held lock (engine-level blocks).
inline constexpr uint32_t kAudioLockMemoryType = 0x200000;

// 37 for a null out; with useStatic the engine's single static lock, else a
// lock in a block of the engine pool (43 when the pool fails).
AudioResult LockCreate(AudioLock** lock, bool useStatic);
// 37 for null; a pool lock is destroyed and its block freed; the static one
// stays usable.
AudioResult LockDelete(AudioLock* lock, bool isStatic);
AudioResult LockEnter(AudioLock* lock);
AudioResult LockLeave(AudioLock* lock);

// Holds a lock for a scope; a null lock is ignored.
class AudioLockScope {
 public:
  explicit AudioLockScope(AudioLock* lock) : lock_(lock) {
    if (lock_ != nullptr) lock_->Enter();
  }
  ~AudioLockScope() {
    if (lock_ != nullptr) lock_->Leave();
  }
  AudioLockScope(const AudioLockScope&) = delete;
  AudioLockScope& operator=(const AudioLockScope&) = delete;

 private:
  AudioLock* lock_;
};

}  // namespace orrery
