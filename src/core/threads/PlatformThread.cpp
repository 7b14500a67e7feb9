#include "core/threads/PlatformThread.h"

#include <pthread.h>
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

bool PthreadStart(void* (*routine)(void*), void* arg, uint32_t stackSize, uintptr_t* handle) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stackSize != 0) {
    size_t size = stackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stackSize;
    pthread_attr_setstacksize(&attributes, size);
  }
  pthread_t thread{};
  const bool started = pthread_create(&thread, &attributes, routine, arg) == 0;
  pthread_attr_destroy(&attributes);
  if (started) *handle = static_cast<uintptr_t>(thread);
  return started;
}

void PthreadJoin(uintptr_t handle) { pthread_join(static_cast<pthread_t>(handle), nullptr); }
void PthreadDetach(uintptr_t handle) { pthread_detach(static_cast<pthread_t>(handle)); }

const PlatformThreadSystem kPthreadSystem{&PthreadStart, &PthreadJoin, &PthreadDetach};
std::atomic<const PlatformThreadSystem*> gThreadSystem{&kPthreadSystem};

std::atomic<void (*)()> gOnThreadStart{nullptr};
std::atomic<void (*)()> gOnThreadEnd{nullptr};

}  // namespace

void SetThreadLifecycleHooks(const ThreadLifecycleHooks& hooks) {
  gOnThreadStart.store(hooks.onThreadStart, std::memory_order_release);
  gOnThreadEnd.store(hooks.onThreadEnd, std::memory_order_release);
}

void SetPlatformThreadSystem(const PlatformThreadSystem* system) {
  const bool complete = system != nullptr && system->start != nullptr && system->join != nullptr &&
                        system->detach != nullptr;
  gThreadSystem.store(complete ? system : &kPthreadSystem, std::memory_order_release);
}

const PlatformThreadSystem& GetPlatformThreadSystem() {
  return *gThreadSystem.load(std::memory_order_acquire);
}

PlatformThread::PlatformThread() : state_(new SharedState()) {}

PlatformThread::~PlatformThread() {
  if (IsRunning() || hasHandle_) {
    ReportError("A thread was destroyed while it was still running or not yet joined", 0, __FILE__,
                __LINE__, kReportError);
  }
  // Nobody can join it any more: let the system reclaim the thread when it
  // ends instead of keeping it as a zombie for the life of the process.
  if (hasHandle_) system_->detach(handle_);
  Release(state_);
}

void PlatformThread::Release(SharedState* state) {
  if (state->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete state;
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

void PlatformThread::ApplyOsPriority(SharedState& state, ThreadPriorityKind kind) {
  int osPriority = OsPriorityForKind(kind);
  state.appliedOsPriority.store(osPriority, std::memory_order_release);
  ThreadId id = state.threadId.load(std::memory_order_seq_cst);
  if (id != 0) {
    // Raising the priority needs a privilege the process may lack; the
    // thread then simply keeps its priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(id), NiceForOsPriority(osPriority));
  }
}

void PlatformThread::SetPriority(ThreadPriorityKind kind) {
  // The store comes before the id is read, and the thread stores its id
  // before it reads the kind (both sequentially consistent): so either this
  // call sees the id and applies the kind, or the thread sees the new kind.
  const ThreadPriorityKind previous = state_->priority.exchange(kind, std::memory_order_seq_cst);
  if (IsRunning() && kind != previous && state_->threadId.load(std::memory_order_seq_cst) != 0)
    ApplyOsPriority(*state_, kind);
}

void PlatformThread::Start(Entry entry, void* userData, uint32_t stackSize, int32_t) {
  if (hasHandle_) {
    ReportError("A thread was started again before it was joined", 0, __FILE__, __LINE__, kReportError);
    return;
  }
  state_->userData = userData;
  state_->stopRequested.store(false, std::memory_order_release);
  state_->entry = entry;
  state_->name = name_;
  state_->threadId.store(0, std::memory_order_release);
  state_->running.store(true, std::memory_order_release);
  state_->references.fetch_add(1, std::memory_order_acq_rel);  // the thread's reference

  system_ = &GetPlatformThreadSystem();
  hasHandle_ = system_->start(&PlatformThread::ThreadStartRoutine, state_, stackSize, &handle_);
  if (!hasHandle_) {
    state_->running.store(false, std::memory_order_release);
    state_->references.fetch_sub(1, std::memory_order_acq_rel);
    ReportError("A thread could not be started", 0, __FILE__, __LINE__, kReportError);
  }
}

void* PlatformThread::ThreadStartRoutine(void* raw) {
  auto* state = static_cast<SharedState*>(raw);
  // Gives the thread's reference back however the thread ends (a body may
  // leave through pthread_exit, which unwinds this frame).
  struct ReferenceGuard {
    SharedState* state;
    ~ReferenceGuard() { Release(state); }
  } guard{state};
  if (void (*onStart)() = gOnThreadStart.load(std::memory_order_acquire)) onStart();
  state->threadId.store(GetCurrentThreadId(), std::memory_order_seq_cst);
  GetMemoryManager().ThreadInitialize(kThreadTempAllocatorSize);
  if (state->name != nullptr) SetThreadNameForDebugger(state->threadId.load(), state->name);
  const ThreadPriorityKind kind = state->priority.load(std::memory_order_seq_cst);
  if (kind != kThreadPriorityNormal) ApplyOsPriority(*state, kind);
  void* result = state->entry(state->userData);
  // The release store publishes everything the body wrote to an owner that
  // sees running = false.
  state->running.store(false, std::memory_order_seq_cst);
  GetMemoryManager().ThreadCleanup();
  if (void (*onEnd)() = gOnThreadEnd.load(std::memory_order_acquire)) onEnd();
  return result;
}

void PlatformThread::WaitForExit(bool requestStop) {
  if (IsRunning() || hasHandle_) {
    if (requestStop) RequestStop();
    if (hasHandle_) system_->join(handle_);
  }
  hasHandle_ = false;
  if (IsRunning()) {
    ReportError("A thread ended without finishing its body", 0, __FILE__, __LINE__, kReportError);
  }
  state_->running.store(false, std::memory_order_release);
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
