// The background loader: one worker thread that runs load operations in
// priority order, and a per-frame pump on the main thread that integrates
// what the thread loaded and completes finished operations.
//
// An operation runs in two halves: Run on the loader thread, then (when it
// needs it) Integrate on the main thread. While an operation waits for its
// integration the thread is held on a semaphore, so at most one operation is
// past its loading half at any time; the main thread's pump integrates it
// once the operation allows it, and releases the thread.
//
// Quit never hangs: an operation that scripts keep from integrating
// (allowIntegration cleared) is abandoned when the loader stops, and a
// synchronous wait does not wait for it.
//
// Locks: queueLock guards the queue, the finished list and the current
// operation; runLock is held by the thread across Run and the wait for
// integration, and by the main thread across work of its own on the object
// store's loading path (LockRunLock). Order: runLock, then queueLock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/threads/PlatformMutex.h"
#include "core/threads/PlatformSemaphore.h"
#include "core/threads/PlatformThread.h"

namespace orrery {

class AsyncOperation;

class BackgroundLoader {
 public:
  static constexpr uint32_t kThreadStackSize = 0x80000;
  static constexpr const char* kThreadName = "Content Loader";
  // How long the idle thread sleeps before it looks at the queue again.
  static constexpr double kIdleSleepSeconds = 0.005;
  // How long Stop, WaitForAll and LockRunLock sleep between pumps.
  static constexpr double kPumpSleepSeconds = 0.001;
  // Integration time per pump, by the thread's priority kind: lowest,
  // normal, highest and every other kind, in milliseconds.
  static constexpr float kBudgetLowestMs = 2.0f;
  static constexpr float kBudgetNormalMs = 10.0f;
  static constexpr float kBudgetHighestMs = 50.0f;
  static constexpr float kBudgetOtherMs = 4.0f;
  static constexpr float kBudgetDivisor = 1000.0f;

  BackgroundLoader();
  // Stops the thread (see Stop).
  ~BackgroundLoader();
  BackgroundLoader(const BackgroundLoader&) = delete;
  BackgroundLoader& operator=(const BackgroundLoader&) = delete;

  // Retains the operation and appends it to the queue.
  void Queue(AsyncOperation* operation);
  // Main thread, once per pump: starts the thread when work waits,
  // integrates loaded objects within the time budget, integrates the
  // operation the thread waits for (when it may), completes finished
  // operations.
  void Pump(bool waitForMaterials);
  // Pumps until nothing is queued, running or waiting; returns early when
  // the thread waits for an operation that may not be integrated yet.
  void WaitForAll();
  // Once per frame: WaitForAll when a synchronous operation is queued or
  // running, else one Pump.
  void FrameUpdate();
  // Stops the thread (pumping meanwhile), completes what finished and
  // releases what is still queued.
  void Stop();

  // The index of the operation of the highest priority; the earliest queued
  // among equals. The queue must not be empty.
  static size_t PickNextOperation(const std::vector<AsyncOperation*>& queue);

  void LockRunLock();
  void UnlockRunLock();

  void SetPriority(ThreadPriorityKind kind);
  ThreadPriorityKind GetThreadPriorityKind() const { return priority_.load(std::memory_order_relaxed); }
  // The runLock is held by another thread, or an operation is running or
  // queued.
  bool IsBusy();
  bool IsThreadRunning() const { return thread_.IsRunning(); }
  // The operation the thread waits on for integration (null when none).
  AsyncOperation* GetAwaitingIntegration() const { return awaitingIntegration_.load(std::memory_order_acquire); }
  // The time budget handed to the object store per pump, in seconds.
  float GetIntegrationBudget() const;

 private:
  static void* ThreadEntry(void* self);
  void ThreadLoop();
  void StartThreadIfNeeded();
  void IntegrateAwaitingOperation(bool abandonIfNotAllowed);
  void CollectFinished();

  PlatformThread thread_;
  PlatformSemaphore semaphore_;
  PlatformMutex queueLock_;
  PlatformMutex runLock_;
  std::vector<AsyncOperation*> queue_;
  std::vector<AsyncOperation*> finished_;
  AsyncOperation* current_ = nullptr;
  std::atomic<AsyncOperation*> awaitingIntegration_{nullptr};
  std::atomic<ThreadPriorityKind> priority_{kThreadPriorityBelowNormal};
  bool stopping_ = false;
  bool reportedHeldIntegration_ = false;
};

// The process-wide loader, created on first use.
BackgroundLoader& GetBackgroundLoader();
bool HasBackgroundLoader();
// Stops and destroys the loader (quit sequence).
void DestroyBackgroundLoader();
// Queues any operation on the process-wide loader (one more reference).
void QueueOperation(AsyncOperation* operation);
void SetBackgroundLoaderPriority(ThreadPriorityKind kind);
bool IsBackgroundLoaderBusy();

}  // namespace orrery
