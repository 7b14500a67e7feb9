// The one lock kind of the program: re-entrant on the owning thread.
#pragma once

#include <pthread.h>

namespace orrery {

class PlatformMutex {
 public:
  PlatformMutex();
  ~PlatformMutex();
  PlatformMutex(const PlatformMutex&) = delete;
  PlatformMutex& operator=(const PlatformMutex&) = delete;

  void Lock();
  void Unlock();
  // True when entered.
  bool TryLock();
  // True when another thread holds the lock; the owner itself gets false.
  bool IsHeldByAnotherThread();

  // Lower-case forms so that std::lock_guard and std::unique_lock work.
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return TryLock(); }

 private:
  pthread_mutex_t mutex_;
};

// Holds a PlatformMutex for the lifetime of a scope.
class PlatformMutexLock {
 public:
  explicit PlatformMutexLock(PlatformMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~PlatformMutexLock() { mutex_.Unlock(); }
  PlatformMutexLock(const PlatformMutexLock&) = delete;
  PlatformMutexLock& operator=(const PlatformMutexLock&) = delete;

 private:
  PlatformMutex& mutex_;
};

}  // namespace orrery
