// A counting semaphore created with count 0 and maximum 256.
#pragma once

#include <pthread.h>

namespace orrery {

class PlatformSemaphore {
 public:
  static constexpr int kMaximumCount = 256;

  PlatformSemaphore();
  ~PlatformSemaphore();
  PlatformSemaphore(const PlatformSemaphore&) = delete;
  PlatformSemaphore& operator=(const PlatformSemaphore&) = delete;

  // Raises the count by one; false (count unchanged) when it is at the
  // maximum already.
  bool Signal();
  // Waits without time-out until the count is above 0, then lowers it.
  void Wait();
  // Lowers the count when it is above 0; false otherwise. Never blocks.
  bool TryWait();
  int GetCount();

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t condition_;
  int count_ = 0;
};

}  // namespace orrery
