#include "core/threads/PlatformThread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"

namespace orrery {

namespace {

// The raw priority scale runs from -15 (idle) to 15 (time critical); the OS
// here takes a nice value, 5 steps of nice per step of priority.
int NiceForOsPriority(int priority) {
  int nice = -5 * priority;
  if (nice < -20) nice = -20;
  if (nice > 19) nice = 19;
  return nice;
}

}  // namespace

PlatformThread::PlatformThread() = default;

PlatformThread::~PlatformThread() {
  if (IsRunning() || hasHandle_) {
    ReportError("A thread was destroyed while it was still running or not yet joined", 0, __FILE__,
                __LINE__, kReportError);
  }
  // Nobody can join it any more: let the system reclaim the thread when it
  // ends instead of keeping it as a zombie for the life of the process.
  if (hasHandle_) pthread_detach(handle_);
}

int PlatformThread::OsPriorityForKind(ThreadPriorityKind kind) {
  switch (kind) {
    case kThreadPriorityLowest: return -2;
    case kThreadPriorityBelowNormal: return -1;
    case kThreadPriorityNormal: return 0;
    case kThreadPriorityHighest: return 2;
    default: return kind;
  }
}

void PlatformThread::ApplyOsPriority(ThreadPriorityKind kind) {
  int osPriority = OsPriorityForKind(kind);
  appliedOsPriority_.store(osPriority, std::memory_order_release);
  ThreadId id = GetThreadId();
  if (id != 0) {
    // Raising the priority needs a privilege the process may lack; the
    // thread then simply keeps its priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(id), NiceForOsPriority(osPriority));
  }
}

void PlatformThread::SetPriority(ThreadPriorityKind kind) {
  if (IsRunning() && kind != priority_) ApplyOsPriority(kind);
  priority_ = kind;
}

void PlatformThread::Start(Entry entry, void* userData, uint32_t stackSize, int32_t) {
  userData_ = userData;
  stopRequested_.store(false, std::memory_order_release);
  entry_ = entry;
  running_.store(true, std::memory_order_release);

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stackSize != 0) {
    size_t size = stackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stackSize;
    pthread_attr_setstacksize(&attributes, size);
  }
  hasHandle_ = pthread_create(&handle_, &attributes, &PlatformThread::ThreadStartRoutine, this) == 0;
  pthread_attr_destroy(&attributes);
}

void* PlatformThread::ThreadStartRoutine(void* self) {
  auto* thread = static_cast<PlatformThread*>(self);
  thread->threadId_.store(GetCurrentThreadId(), std::memory_order_release);
  GetMemoryManager().ThreadInitialize(kThreadTempAllocatorSize);
  if (thread->name_ != nullptr) SetThreadNameForDebugger(thread->GetThreadId(), thread->name_);
  if (thread->priority_ != kThreadPriorityNormal) thread->ApplyOsPriority(thread->priority_);
  void* result = thread->entry_(thread->userData_);
  // The release store publishes everything the body wrote to an owner that
  // sees running = false.
  thread->running_.store(false, std::memory_order_seq_cst);
  GetMemoryManager().ThreadCleanup();
  return result;
}

void PlatformThread::WaitForExit(bool requestStop) {
  if (IsRunning() || hasHandle_) {
    if (requestStop) RequestStop();
    if (hasHandle_) pthread_join(handle_, nullptr);
  }
  hasHandle_ = false;
  if (IsRunning()) {
    ReportError("A thread ended without finishing its body", 0, __FILE__, __LINE__, kReportError);
  }
  running_.store(false, std::memory_order_release);
}

void SetThreadNameForDebugger(ThreadId threadId, const char* name) {
  if (name == nullptr) return;
  // Thread names are limited to 15 characters by the OS.
  char shortName[16];
  std::strncpy(shortName, name, sizeof(shortName) - 1);
  shortName[sizeof(shortName) - 1] = '\0';
  if (IsCurrentThread(threadId)) {
    pthread_setname_np(pthread_self(), shortName);
    return;
  }
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/task/%u/comm", threadId);
  if (FILE* file = std::fopen(path, "w")) {
    std::fputs(shortName, file);
    std::fclose(file);
  }
}

}  // namespace orrery
