/*
 * Builds a counting semaphore from a mutex that guards count_ and a condition variable that
 * waiters sleep on while it is 0.
 */
#include "core/threads/PlatformSemaphore.h"

namespace orrery {

PlatformSemaphore::PlatformSemaphore() {
  pthread_mutex_init(&mutex_, nullptr);
  pthread_cond_init(&condition_, nullptr);
}

PlatformSemaphore::~PlatformSemaphore() {
  pthread_cond_destroy(&condition_);
  pthread_mutex_destroy(&mutex_);
}

bool PlatformSemaphore::Signal() {
  pthread_mutex_lock(&mutex_);
  bool raised = count_ < kMaximumCount;
  if (raised) ++count_;
  pthread_mutex_unlock(&mutex_);
  // Signalling after the unlock loses no wake-up, because a waiter checks count_ and falls asleep
  // atomically with respect to mutex_.
  if (raised) pthread_cond_signal(&condition_);
  return raised;
}

void PlatformSemaphore::Wait() {
  pthread_mutex_lock(&mutex_);
  // Spurious wake-ups are waited out without losing the signal.
  while (count_ == 0) pthread_cond_wait(&condition_, &mutex_);
  --count_;
  pthread_mutex_unlock(&mutex_);
}

bool PlatformSemaphore::TryWait() {
  pthread_mutex_lock(&mutex_);
  bool taken = count_ > 0;
  if (taken) --count_;
  pthread_mutex_unlock(&mutex_);
  return taken;
}

// The count may already have changed when the caller looks at it.
int PlatformSemaphore::GetCount() {
  pthread_mutex_lock(&mutex_);
  int count = count_;
  pthread_mutex_unlock(&mutex_);
  return count;
}

}  // namespace orrery
