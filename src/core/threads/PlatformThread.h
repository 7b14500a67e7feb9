// A thread of the program's own: it gets a temporary allocator, a name the
// debugger can show, a priority kind, a running flag and a stop request.
#pragma once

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

// Calls made on every thread the program starts, first thing before its body
// and last thing after it (the crash handler gives each thread its own
// alternate signal stack this way). Installed once at start-up by a higher
// layer; null for none.
struct ThreadLifecycleHooks {
  void (*onThreadStart)() = nullptr;
  void (*onThreadEnd)() = nullptr;
};
void SetThreadLifecycleHooks(const ThreadLifecycleHooks& hooks);

// How the OS makes and joins threads: pthreads by default. A program whose
// threads must be the OS's own native threads (a Winelib program, where a
// thread that calls Win32 or Direct3D has to be a Win32 thread) installs its
// pair at start-up, before it starts any thread. start runs routine(arg) on
// a new thread and gives back a handle (false: no thread was made); join
// waits for the thread to end and frees the handle; detach frees the handle
// of a thread nobody joins.
struct PlatformThreadSystem {
  bool (*start)(void* (*routine)(void*), void* arg, uint32_t stackSize, uintptr_t* handle) = nullptr;
  void (*join)(uintptr_t handle) = nullptr;
  void (*detach)(uintptr_t handle) = nullptr;
};
// Installs a thread system (all three entries set), or the default pthreads
// one for null or an incomplete record. Threads already started keep the
// system they were started with.
void SetPlatformThreadSystem(const PlatformThreadSystem* system);
// The system that the next Start uses.
const PlatformThreadSystem& GetPlatformThreadSystem();

class PlatformThread {
 public:
  using Entry = void* (*)(void* userData);

  PlatformThread();
  // A thread object destroyed while its body still runs reports an error and
  // lets the thread finish on its own: the thread keeps the state it shares
  // with the object, so it never writes into the freed object.
  ~PlatformThread();
  PlatformThread(const PlatformThread&) = delete;
  PlatformThread& operator=(const PlatformThread&) = delete;

  // stackSize 0 = the OS default; the processor hint has no effect here.
  void Start(Entry entry, void* userData, uint32_t stackSize = 0, int32_t processorHint = -1);
  // When running: optionally request a stop, then wait for the thread to end.
  // Reports an error when the body did not finish.
  void WaitForExit(bool requestStop = false);

  bool IsRunning() const { return state_->running.load(std::memory_order_acquire); }
  bool IsStopRequested() const { return state_->stopRequested.load(std::memory_order_acquire); }
  void RequestStop() { state_->stopRequested.store(true, std::memory_order_release); }
  void ClearRunning() { state_->running.store(false, std::memory_order_release); }
  // The text must outlive the thread; it takes effect at Start.
  void SetName(const char* name) { name_ = name; }
  const char* GetName() const { return name_; }
  // May be called at any time, also right after Start: the thread applies the
  // latest kind once it knows its id, whichever of the two comes first.
  void SetPriority(ThreadPriorityKind kind);
  ThreadPriorityKind GetPriority() const { return state_->priority.load(std::memory_order_acquire); }
  // The OS id of the thread once it has started (0 before).
  ThreadId GetThreadId() const { return state_->threadId.load(std::memory_order_acquire); }
  bool HasHandle() const { return hasHandle_; }

  // The raw priority value handed to the OS for a kind.
  static int OsPriorityForKind(ThreadPriorityKind kind);
  // The last raw priority handed to the OS for this thread (for tests);
  // INT32_MIN when none was.
  int GetAppliedOsPriority() const { return state_->appliedOsPriority.load(std::memory_order_acquire); }

 private:
  // What the thread and its object share. Reference-counted: the object
  // holds one reference, a started thread another, so whichever goes last
  // frees it.
  struct SharedState {
    std::atomic<int> references{1};
    std::atomic<ThreadId> threadId{0};
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<ThreadPriorityKind> priority{kThreadPriorityNormal};
    std::atomic<int> appliedOsPriority{INT32_MIN};
    Entry entry = nullptr;
    void* userData = nullptr;
    const char* name = nullptr;
  };

  static void* ThreadStartRoutine(void* state);
  static void ApplyOsPriority(SharedState& state, ThreadPriorityKind kind);
  static void Release(SharedState* state);

  uintptr_t handle_ = 0;
  // The system that made the thread, which also joins or detaches it.
  const PlatformThreadSystem* system_ = nullptr;
  bool hasHandle_ = false;
  SharedState* state_;
  const char* name_ = nullptr;
};

// Names a thread of this process for debuggers and tools that list threads.
void SetThreadNameForDebugger(ThreadId threadId, const char* name);

}  // namespace orrery
