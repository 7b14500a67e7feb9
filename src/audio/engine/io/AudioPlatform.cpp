#include "audio/engine/io/AudioPlatform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

#include "audio/engine/memory/AudioPool.h"
#include "core/threads/PlatformThread.h"
#include "core/threads/ThreadIds.h"

namespace orrery {

// A counting semaphore of the engine (the core's has a far smaller maximum).
class AudioSemaphore {
 public:
  void Signal() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (count_ < kAudioSemaphoreMaximum) ++count_;
    }
    condition_.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    condition_.wait(hold, [this] { return count_ > 0; });
    --count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  int32_t count_ = 0;
};

namespace {

// Memory type of engine-level records (threads, semaphores).
constexpr uint32_t kPlatformRecordMemoryType = 0x200000;

uint64_t SystemMicroseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

std::atomic<AudioMicrosecondSource> gMicrosecondSource{nullptr};
std::atomic<AudioDeviceCountProbe> gDeviceCountProbe{nullptr};
// The sum of the last check; kNoDeviceSum before the first.
constexpr int64_t kNoDeviceSum = -1;
std::atomic<int64_t> gLastDeviceSum{kNoDeviceSum};

uint64_t NowMicroseconds() {
  AudioMicrosecondSource source = gMicrosecondSource.load(std::memory_order_acquire);
  return source != nullptr ? source() : SystemMicroseconds();
}

}  // namespace

void* DefaultAlloc(uint32_t size, uint32_t, uint32_t) { return std::malloc(size); }

void* DefaultRealloc(void* block, uint32_t size, uint32_t, uint32_t) { return std::realloc(block, size); }

void DefaultFree(void* block, uint32_t, uint32_t) { std::free(block); }

void SetAudioMicrosecondSource(AudioMicrosecondSource source) {
  gMicrosecondSource.store(source, std::memory_order_release);
}

AudioResult MicrosecondTimer(uint32_t* time) {
  if (time == nullptr) return kAudioInvalidArgument;
  *time = static_cast<uint32_t>(NowMicroseconds());
  return kAudioOk;
}

AudioResult MillisecondTimer(uint32_t* time) {
  if (time == nullptr) return kAudioInvalidArgument;
  *time = static_cast<uint32_t>(NowMicroseconds() / 1000);
  return kAudioOk;
}

AudioResult SleepMs(uint32_t milliseconds) {
  SleepSeconds(static_cast<double>(milliseconds) / 1000.0);
  return kAudioOk;
}

AudioResult CurrentThreadId(uint32_t* id) {
  if (id == nullptr) return kAudioInvalidArgument;
  *id = GetCurrentThreadId();
  return kAudioOk;
}

bool IsAudioThreadPriority(int32_t level) { return level >= kAudioPriorityLowest && level <= kAudioPriorityTimeCritical; }

int32_t CoreKindForAudioPriority(int32_t level) {
  // The core's raw priority scale runs from -15 to 15 with the normal level
  // at 0; kinds outside its named ones are handed to it as raw values.
  switch (level) {
    case kAudioPriorityLowest: return kThreadPriorityLowest;
    case kAudioPriorityBelowNormal: return kThreadPriorityBelowNormal;
    case kAudioPriorityAboveNormal: return 3;  // raw: the core names no kind between normal and highest
    case kAudioPriorityHighest: return kThreadPriorityHighest;
    case kAudioPriorityTimeCritical: return 15;  // raw: the top of the scale
    default: return kThreadPriorityNormal;
  }
}

AudioResult OsThreadStart(const char*, AudioThreadProcedure procedure, void* argument, int32_t priorityLevel,
                          uint32_t, uint32_t stackSize, PlatformThread** handle) {
  if (handle == nullptr) return kAudioInvalidArgument;
  void* block = GetEnginePool().Alloc(sizeof(PlatformThread), __FILE__, __LINE__, kPlatformRecordMemoryType, false);
  if (block == nullptr) return kAudioOutOfMemory;
  PlatformThread* thread = new (block) PlatformThread();
  // Any other level leaves the priority as the thread starts with it.
  if (IsAudioThreadPriority(priorityLevel)) thread->SetPriority(CoreKindForAudioPriority(priorityLevel));
  // The stack sizes the engine asks for (8 KB for file streamers) are too
  // small for a thread of this system, whose start-up and thread-local
  // storage alone take more: they are raised to a floor.
  thread->Start(procedure, argument, stackSize != 0 && stackSize < kAudioMinimumThreadStack ? kAudioMinimumThreadStack
                                                                                              : stackSize);
  if (!thread->HasHandle()) {
    thread->~PlatformThread();
    GetEnginePool().Free(block, __FILE__, __LINE__);
    *handle = nullptr;
    return kAudioOutOfMemory;
  }
  *handle = thread;
  return kAudioOk;
}

AudioResult OsCloseHandle(PlatformThread* handle) {
  if (handle == nullptr) return kAudioInvalidArgument;
  handle->WaitForExit(false);
  handle->~PlatformThread();
  return GetEnginePool().Free(handle, __FILE__, __LINE__);
}

AudioResult SemaphoreCreate(AudioSemaphore** semaphore) {
  if (semaphore == nullptr) return kAudioInvalidArgument;
  void* block = GetEnginePool().Alloc(sizeof(AudioSemaphore), __FILE__, __LINE__, kPlatformRecordMemoryType, false);
  if (block == nullptr) return kAudioOutOfMemory;
  *semaphore = new (block) AudioSemaphore();
  return kAudioOk;
}

AudioResult SemaphoreClose(AudioSemaphore* semaphore) {
  if (semaphore == nullptr) return kAudioInvalidArgument;
  semaphore->~AudioSemaphore();
  return GetEnginePool().Free(semaphore, __FILE__, __LINE__);
}

AudioResult SemaphoreWait(AudioSemaphore* semaphore) {
  if (semaphore == nullptr) return kAudioInvalidArgument;
  semaphore->Wait();
  return kAudioOk;
}

AudioResult SemaphoreSignal(AudioSemaphore* semaphore) {
  if (semaphore == nullptr) return kAudioInvalidArgument;
  semaphore->Signal();
  return kAudioOk;
}

void SetAudioDeviceCountProbe(AudioDeviceCountProbe probe) { gDeviceCountProbe.store(probe, std::memory_order_release); }

AudioResult DeviceCountChanged(bool* changed) {
  if (changed == nullptr) return kAudioInvalidArgument;
  AudioDeviceCountProbe probe = gDeviceCountProbe.load(std::memory_order_acquire);
  int64_t sum = 0;
  if (probe != nullptr) {
    const int32_t outputs = probe(false);
    const int32_t inputs = probe(true);
    // A failing platform query answers negative; it counts as no devices.
    sum = (outputs > 0 ? outputs : 0) + static_cast<int64_t>(inputs > 0 ? inputs : 0);
  }
  const int64_t previous = gLastDeviceSum.exchange(sum, std::memory_order_acq_rel);
  *changed = previous != kNoDeviceSum && previous != sum;
  return kAudioOk;
}

void ResetDeviceCountMemory() { gLastDeviceSum.store(kNoDeviceSum, std::memory_order_release); }

}  // namespace orrery
