/*
 * Creates, deletes, enters and leaves engine locks given by pointer, refusing null ones. A lock is
 * either the one static object, shared by all who ask for it, or its own block from the engine
 * pool.
 */
#include "audio/engine/io/AudioLock.h"

#include <new>

#include "audio/engine/memory/AudioPool.h"

namespace orrery {

namespace {

// Built on the first call, which C++ makes safe between threads.
AudioLock& StaticLock() {
  static AudioLock lock;
  return lock;
}

}  // namespace

AudioResult LockCreate(AudioLock** lock, bool useStatic) {
  if (lock == nullptr) return kAudioInvalidArgument;
  if (useStatic) {
    *lock = &StaticLock();
    return kAudioOk;
  }
  void* block = GetEnginePool().Alloc(sizeof(AudioLock), __FILE__, __LINE__, kAudioLockMemoryType, false);
  if (block == nullptr) return kAudioOutOfMemory;
  *lock = new (block) AudioLock();
  return kAudioOk;
}

AudioResult LockDelete(AudioLock* lock, bool isStatic) {
  if (lock == nullptr) return kAudioInvalidArgument;
  // The address check keeps the static lock out of the pool's Free even when isStatic is wrongly
  // false.
  if (isStatic || lock == &StaticLock()) return kAudioOk;
  // Built by placement new, so its destructor is run by hand before the block goes back.
  lock->~AudioLock();
  return GetEnginePool().Free(lock, __FILE__, __LINE__);
}

AudioResult LockEnter(AudioLock* lock) {
  if (lock == nullptr) return kAudioInvalidArgument;
  lock->Enter();
  return kAudioOk;
}

AudioResult LockLeave(AudioLock* lock) {
  if (lock == nullptr) return kAudioInvalidArgument;
  lock->Leave();
  return kAudioOk;
}

}  // namespace orrery
