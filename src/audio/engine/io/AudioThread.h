// The engine's worker thread: a named thread with a priority level, an
// optional wake semaphore and a loop that calls one function (or the
// object's own pass) until it is stopped. With a wake semaphore it makes one
// pass per Wake; without, it runs continuously, sleeping its period between
// passes.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

class AudioSemaphore;
class PlatformThread;

inline constexpr uint32_t kAudioThreadNameBytes = 256;

class AudioThread {
 public:
  using LoopFunction = void (*)(void* argument);

  AudioThread();
  // Stops the thread when it still runs. A class that overrides RunPass
  // stops the thread in its own destructor, before its part of the object
  // is gone.
  virtual ~AudioThread();
  AudioThread(const AudioThread&) = delete;
  AudioThread& operator=(const AudioThread&) = delete;

  // Starts the thread and returns once it runs. priorityLevel is one of the
  // engine's levels (AudioPlatform.h); any other gives 37 and leaves nothing
  // open. The spare word goes to the platform, which ignores it. After the
  // start the engine's debug callback, when set, hears of the thread with
  // (creatorTag, thread created, handle, name).
  AudioResult Start(const char* name, LoopFunction loop, void* argument, int32_t priorityLevel, uint32_t spare,
                    uint32_t stackSize, bool useWakeSemaphore, uint32_t periodMs, void* creatorTag);
  // Returns once the current pass has returned and the thread has ended; 0
  // when not running.
  AudioResult Stop();
  // One pass for a thread with a wake semaphore; nothing otherwise.
  AudioResult Wake();

  bool IsRunning() const { return running_.load(std::memory_order_acquire); }
  const char* GetName() const { return name_; }
  PlatformThread* GetHandle() const { return handle_; }
  // A block of the engine pool that Stop frees.
  void SetOwnedBlock(void* block) { ownedBlock_ = block; }

 protected:
  // The pass run when no loop function is given.
  virtual void RunPass() {}

 private:
  static void* ThreadProcedure(void* self);
  void CloseSemaphores();

  char name_[kAudioThreadNameBytes];
  PlatformThread* handle_ = nullptr;
  // Set by the new thread, cleared by Stop, read by both: atomic.
  std::atomic<bool> running_{false};
  void* argument_ = nullptr;
  void* ownedBlock_ = nullptr;
  AudioSemaphore* wake_ = nullptr;
  AudioSemaphore* done_ = nullptr;
  LoopFunction loop_ = nullptr;
  uint32_t periodMs_ = 0;
};

}  // namespace orrery
