/*
 * Wraps a recursive pthread mutex, so the owning thread may lock it again but owes one Unlock for
 * each successful Lock or TryLock.
 */
#include "core/threads/PlatformMutex.h"

namespace orrery {

PlatformMutex::PlatformMutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

PlatformMutex::~PlatformMutex() { pthread_mutex_destroy(&mutex_); }

void PlatformMutex::Lock() { pthread_mutex_lock(&mutex_); }

void PlatformMutex::Unlock() { pthread_mutex_unlock(&mutex_); }

bool PlatformMutex::TryLock() { return pthread_mutex_trylock(&mutex_) == 0; }

bool PlatformMutex::IsHeldByAnotherThread() {
  // For the owner the trylock succeeds and deepens the recursion by one, which Unlock takes back.
  if (!TryLock()) return true;
  Unlock();
  return false;
}

}  // namespace orrery
