/*
 * Runs queued content operations on a loader thread, one at a time, while the main thread finishes
 * them. An operation passes from queue_ to current_, runs, waits in awaitingIntegration_ if it
 * needs the main thread, and ends in finished_, where CollectFinished completes and releases it.
 * queueLock_ guards the two lists and current_; runLock_ is held for the whole run including the
 * wait. Pump drives the main thread's side, so any main-thread wait for the loader has to keep
 * pumping or both sides may stand still.
 */
#include "app/levels/BackgroundLoader.h"

#include "script/ScriptThreads.h"
#include "core/log/Log.h"
#include "procedural/JobManager.h"
#include "core/threads/MemoryFence.h"
#include "core/threads/ThreadIds.h"
#include "objectstore/ObjectStoreManager.h"
#include "objectstore/content/AsyncOperation.h"

namespace orrery {

namespace {

BackgroundLoader* gLoader = nullptr;

}  // namespace

BackgroundLoader::BackgroundLoader() { thread_.SetName(kThreadName); }

BackgroundLoader::~BackgroundLoader() { Stop(); }

void BackgroundLoader::Queue(AsyncOperation* operation) {
  if (operation == nullptr) return;
  // This reference keeps the operation alive across the threads; CollectFinished gives it back, or
  // Stop for an operation that never ran.
  operation->Retain();
  PlatformMutexLock lock(queueLock_);
  queue_.push_back(operation);
}

// The strict comparison lets the earliest of equal priorities win: 1, 3, 3 picks index 1. The
// caller holds queueLock_ and has made sure that the queue is not empty.
size_t BackgroundLoader::PickNextOperation(const std::vector<AsyncOperation*>& queue) {
  size_t best = 0;
  for (size_t i = 1; i < queue.size(); ++i)
    if (queue[i]->GetPriority() > queue[best]->GetPriority()) best = i;
  return best;
}

void* BackgroundLoader::ThreadEntry(void* self) {
  static_cast<BackgroundLoader*>(self)->ThreadLoop();
  return nullptr;
}

void BackgroundLoader::ThreadLoop() {
  // The loader creates objects whose script objects it may bind. Attached,
  // it stays collector-safe (ScriptThreads.h), so its sleeps and waits,
  // here and in the object store, never hold a collection up.
  EnsureThreadAttachedToScripts();
  while (!thread_.IsStopRequested()) {
    queueLock_.Lock();
    if (queue_.empty()) {
      queueLock_.Unlock();
      // Queue does not wake the thread, so a new operation may wait up to one idle sleep. The lock
      // is released first so that queueing is not held up meanwhile.
      SleepSeconds(kIdleSleepSeconds);
      continue;
    }
    const size_t index = PickNextOperation(queue_);
    AsyncOperation* operation = queue_[index];
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(index));
    // Set under the same lock as the removal, so IsBusy cannot catch the operation in neither
    // place.
    current_ = operation;
    queueLock_.Unlock();

    runLock_.Lock();
    operation->Run();
    if (operation->NeedsIntegration()) {
      FullMemoryFence();
      // The release store pairs with the acquire load in IntegrateAwaitingOperation, so the main
      // thread sees everything Run wrote.
      awaitingIntegration_.store(operation, std::memory_order_release);
      // The main thread integrates the operation meanwhile and collects
      // the script objects the old level left: the loader waits in the
      // collector-safe state its attachment keeps (ScriptThreads.h).
      semaphore_.Wait();
    }
    queueLock_.Lock();
    // Both changes happen under one lock and before runLock_ is released: once IsBusy reports
    // false, the operation is already in finished_ for the last collection in WaitForAll.
    finished_.push_back(operation);
    current_ = nullptr;
    queueLock_.Unlock();
    runLock_.Unlock();
  }
  DetachThreadFromScripts();
}

void BackgroundLoader::StartThreadIfNeeded() {
  // Stop pumps while the thread winds down; the stopping_ test keeps those pumps from starting it
  // anew.
  if (thread_.IsRunning() || stopping_) return;
  {
    PlatformMutexLock lock(queueLock_);
    if (queue_.empty()) return;
  }
  // A thread that ended before is joined first.
  if (thread_.HasHandle()) thread_.WaitForExit(false);
  thread_.SetPriority(priority_.load(std::memory_order_relaxed));
  thread_.Start(&BackgroundLoader::ThreadEntry, this, kThreadStackSize, 1);
}

// The loader's priority sets how long the main thread may spend per pump on integrating objects;
// the milliseconds are divided into the unit the object store takes.
float BackgroundLoader::GetIntegrationBudget() const {
  float milliseconds = kBudgetOtherMs;
  switch (GetThreadPriorityKind()) {
    case kThreadPriorityLowest: milliseconds = kBudgetLowestMs; break;
    case kThreadPriorityNormal: milliseconds = kBudgetNormalMs; break;
    case kThreadPriorityHighest: milliseconds = kBudgetHighestMs; break;
    default: break;
  }
  return milliseconds / kBudgetDivisor;
}

// An operation that may not integrate yet stays in the slot for a later pump, unless the loader is
// stopping. Then it is abandoned, because the thread sleeps on the semaphore and could not end
// otherwise.
void BackgroundLoader::IntegrateAwaitingOperation(bool abandonIfNotAllowed) {
  AsyncOperation* operation = awaitingIntegration_.load(std::memory_order_acquire);
  if (operation == nullptr) return;
  const bool allowed = operation->CanIntegrate();
  if (!allowed && !abandonIfNotAllowed) return;
  awaitingIntegration_.store(nullptr, std::memory_order_release);
  reportedHeldIntegration_ = false;
  if (allowed) {
    operation->Integrate();
  } else {
    LogPrintf("A content load that was not allowed to integrate is dropped as the loader stops\n");
    operation->Abandon();
  }
  FullMemoryFence();
  // Wakes the loader thread, which then moves the operation to finished_; it must come after the
  // last use of the operation here.
  semaphore_.Signal();
}

void BackgroundLoader::Pump(bool waitForMaterials) {
  // The generated materials' finished jobs: collected while the manager
  // has work (a load on the loader thread may be waiting for them), and with
  // the queue purged while the loader stops.
  if (waitForMaterials) {
    JobManager::Collect(true);
  } else if (!JobManager::IsIdle()) {
    JobManager::Collect(false);
  }
  StartThreadIfNeeded();
  if (ObjectStoreManager* store = GetObjectStoreManager()) store->IntegratePendingWithBudget(GetIntegrationBudget());
  // Outside Stop the flag is false, so a held operation is left waiting.
  IntegrateAwaitingOperation(stopping_);
  CollectFinished();
}

void BackgroundLoader::CollectFinished() {
  std::vector<AsyncOperation*> finished;
  {
    PlatformMutexLock lock(queueLock_);
    // Swapped out so that Complete runs without queueLock_; a completion that queues another
    // operation would otherwise block on it.
    finished.swap(finished_);
  }
  for (AsyncOperation* operation : finished) {
    operation->Complete();
    operation->Release();
  }
}

// A run lock held by the calling thread itself, through LockRunLock, does not count. Finished
// operations not yet collected do not count either.
bool BackgroundLoader::IsBusy() {
  if (runLock_.IsHeldByAnotherThread()) return true;
  PlatformMutexLock lock(queueLock_);
  return current_ != nullptr || !queue_.empty();
}

void BackgroundLoader::WaitForAll() {
  while (IsBusy()) {
    Pump(false);
    AsyncOperation* held = awaitingIntegration_.load(std::memory_order_acquire);
    if (held != nullptr && !held->CanIntegrate()) {
      // Waiting would never end: the thread is held until scripts allow the
      // integration, and that happens only while frames go on.
      if (!reportedHeldIntegration_) {
        LogPrintf("A synchronous load waits behind a load that is not allowed to integrate yet\n");
        reportedHeldIntegration_ = true;
      }
      return;
    }
    // With a stop requested and the thread gone, nothing empties the queue any more and the loop
    // would not end.
    if (thread_.IsStopRequested() && !thread_.IsRunning()) return;
    ObjectStoreManager* store = GetObjectStoreManager();
    // Sleeps only when the store has nothing left to integrate, so pending objects are worked off
    // without pauses.
    if (store == nullptr || !store->HasPendingObjects()) SleepSeconds(kPumpSleepSeconds);
  }
  CollectFinished();
}

// One synchronous operation, queued or running, makes the frame wait for the whole queue,
// including operations that are not synchronous themselves.
void BackgroundLoader::FrameUpdate() {
  bool synchronous = false;
  {
    PlatformMutexLock lock(queueLock_);
    for (AsyncOperation* operation : queue_) synchronous = synchronous || operation->IsSynchronous();
    if (current_ != nullptr) synchronous = synchronous || current_->IsSynchronous();
  }
  if (synchronous) {
    WaitForAll();
  } else {
    Pump(false);
  }
}

void BackgroundLoader::Stop() {
  // Set before the thread is asked to stop, since Pump reads it both to prevent a restart and to
  // abandon a held operation.
  stopping_ = true;
  thread_.RequestStop();
  // The thread may be waiting for an integration, so a plain join could last forever; pumping
  // signals its semaphore.
  while (thread_.IsRunning()) {
    Pump(true);
    SleepSeconds(kPumpSleepSeconds);
  }
  thread_.WaitForExit(true);
  CollectFinished();
  std::vector<AsyncOperation*> queued;
  {
    PlatformMutexLock lock(queueLock_);
    queued.swap(queue_);
    finished_.clear();
  }
  for (AsyncOperation* operation : queued) {
    // These never ran, so their completion is cancelled and only the reference from Queue is given
    // back.
    operation->CancelCompletion();
    operation->Release();
  }
  // The loader can be used again: a later Queue followed by a Pump starts a new thread.
  stopping_ = false;
}

// A blocking lock could deadlock, because the loader holds runLock_ while it waits for this thread
// to integrate. While the caller holds the lock, the loader may pick an operation but cannot run
// it.
void BackgroundLoader::LockRunLock() {
  while (!runLock_.TryLock()) {
    Pump(false);
    SleepSeconds(kPumpSleepSeconds);
  }
}

void BackgroundLoader::UnlockRunLock() { runLock_.Unlock(); }

void BackgroundLoader::SetPriority(ThreadPriorityKind kind) {
  // Stored as well as applied, so that a thread started later gets the same priority.
  priority_.store(kind, std::memory_order_relaxed);
  thread_.SetPriority(kind);
}

BackgroundLoader& GetBackgroundLoader() {
  if (gLoader == nullptr) gLoader = new BackgroundLoader();
  return *gLoader;
}

bool HasBackgroundLoader() { return gLoader != nullptr; }

void DestroyBackgroundLoader() {
  // The destructor stops the loader while gLoader still points to it, so code reached from the
  // last completions finds this loader and does not create a second one.
  delete gLoader;
  gLoader = nullptr;
}

void QueueOperation(AsyncOperation* operation) { GetBackgroundLoader().Queue(operation); }

void SetBackgroundLoaderPriority(ThreadPriorityKind kind) { GetBackgroundLoader().SetPriority(kind); }

// Tests for existence first, so that asking does not create a loader.
bool IsBackgroundLoaderBusy() { return HasBackgroundLoader() && GetBackgroundLoader().IsBusy(); }

}  // namespace orrery
