// A thread of the program's own: it gets a temporary allocator, a name the
// debugger can show, a priority kind, a running flag and a stop request.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/threads/ThreadIds.h"

namespace orrery {

// 0 lowest, 1 below normal, 2 normal, 4 highest; any other value is handed to
// the OS as a raw priority.
using ThreadPriorityKind = int32_t;
inline constexpr ThreadPriorityKind kThreadPriorityLowest = 0;
inline constexpr ThreadPriorityKind kThreadPriorityBelowNormal = 1;
inline constexpr ThreadPriorityKind kThreadPriorityNormal = 2;
inline constexpr ThreadPriorityKind kThreadPriorityHighest = 4;

// Temporary allocator block sizes: every PlatformThread's, and the main
// thread's (given by the core runtime's start-up).
inline constexpr size_t kThreadTempAllocatorSize = 0x20000;
inline constexpr size_t kMainThreadTempAllocatorSize = 0x40000;

class PlatformThread {
 public:
  using Entry = void* (*)(void* userData);

  PlatformThread();
  ~PlatformThread();
  PlatformThread(const PlatformThread&) = delete;
  PlatformThread& operator=(const PlatformThread&) = delete;

  // stackSize 0 = the OS default; the processor hint has no effect here.
  void Start(Entry entry, void* userData, uint32_t stackSize = 0, int32_t processorHint = -1);
  // When running: optionally request a stop, then wait for the thread to end.
  // Reports an error when the body did not finish.
  void WaitForExit(bool requestStop = false);

  bool IsRunning() const { return running_.load(std::memory_order_acquire); }
  bool IsStopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
  void RequestStop() { stopRequested_.store(true, std::memory_order_release); }
  void ClearRunning() { running_.store(false, std::memory_order_release); }
  // The text must outlive the thread; it takes effect at Start.
  void SetName(const char* name) { name_ = name; }
  const char* GetName() const { return name_; }
  void SetPriority(ThreadPriorityKind kind);
  ThreadPriorityKind GetPriority() const { return priority_; }
  // The OS id of the thread once it has started (0 before).
  ThreadId GetThreadId() const { return threadId_.load(std::memory_order_acquire); }
  bool HasHandle() const { return hasHandle_; }

  // The raw priority value handed to the OS for a kind.
  static int OsPriorityForKind(ThreadPriorityKind kind);
  // The last raw priority handed to the OS for this thread (for tests);
  // INT32_MIN when none was.
  int GetAppliedOsPriority() const { return appliedOsPriority_.load(std::memory_order_acquire); }

 private:
  static void* ThreadStartRoutine(void* self);
  void ApplyOsPriority(ThreadPriorityKind kind);

  pthread_t handle_{};
  bool hasHandle_ = false;
  std::atomic<ThreadId> threadId_{0};
  void* userData_ = nullptr;
  Entry entry_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  ThreadPriorityKind priority_ = kThreadPriorityNormal;
  const char* name_ = nullptr;
  std::atomic<int> appliedOsPriority_{INT32_MIN};
};

// Names a thread of this process for debuggers and tools that list threads.
void SetThreadNameForDebugger(ThreadId threadId, const char* name);

}  // namespace orrery
