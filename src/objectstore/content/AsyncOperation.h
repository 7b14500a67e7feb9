// The base of every operation queued on the background loader and handed to
// scripts to wait on (content loads, bundle loads, unloading unused
// objects). It is reference counted under its own lock: a new operation
// holds one reference (its creator's), the loader holds another while the
// operation is queued, and the last Release destroys it.
//
// The loader asks an operation for its priority, runs it on its thread, and,
// when the operation needs it, integrates it on the main thread once it may
// (allowIntegration, which scripts can clear to hold a finished load back).
// An operation publishes `done` after a full fence, so a thread that sees it
// done sees every result written before.
//
// A completion (a function with the result object) may be attached; the
// main thread runs it once when the operation finishes, or only releases the
// caller's data when the operation is dropped.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/CoreTypes.h"
#include "core/threads/PlatformMutex.h"

namespace orrery {

class ObjectBase;

class AsyncOperation {
 public:
  using CompletionTarget = void (*)(ObjectBase* object, void* userData);
  using CompletionRelease = void (*)(void* userData);

  // One reference, owned by the creator.
  AsyncOperation();
  virtual ~AsyncOperation();
  AsyncOperation(const AsyncOperation&) = delete;
  AsyncOperation& operator=(const AsyncOperation&) = delete;

  void Retain();
  // The release that takes the count from 1 destroys the operation.
  void Release();
  int32_t GetReferenceCount();

  // Records the result object's id (0 for null) and the completion; all
  // nulls clear a pending completion without calling anything.
  void SetCompletion(ObjectBase* object, CompletionTarget target, void* userData, CompletionRelease release);
  // Main thread: with a completion set, the target gets the result object
  // when its id still resolves; the caller's data is released in any case.
  void Complete();
  // Releases the caller's data of a pending completion without calling it.
  void CancelCompletion();
  bool HasPendingCompletion();
  InstanceId GetResultId();

  // --- What the background loader asks ---
  virtual int32_t GetPriority() const { return priority_.load(std::memory_order_relaxed); }
  void SetPriority(int32_t priority) { priority_.store(priority, std::memory_order_relaxed); }
  // Whether the main thread may integrate it now.
  virtual bool CanIntegrate() const { return GetAllowIntegration(); }
  // The loading half, on the loader thread.
  virtual void Run() = 0;
  // The integration half, on the main thread (when NeedsIntegration).
  virtual void Integrate() {}
  virtual bool NeedsIntegration() const { return false; }
  // The caller waits for it: the next frame pumps the loader until done.
  virtual bool IsSynchronous() const { return false; }
  // Called on the main thread instead of Integrate when the loader stops
  // while the operation waits for an integration it is not allowed: what
  // Run loaded is thrown away instead of made live.
  virtual void Abandon() {}

  bool IsDone() const { return done_.load(std::memory_order_acquire); }
  // A full fence, then done.
  void PublishDone();
  // What the operation has done, 0 to 1; an operation that asks another
  // (a reader, a download) for it answers here.
  virtual float GetProgress() const { return progress_.load(std::memory_order_relaxed); }
  void SetProgress(float progress) { progress_.store(progress, std::memory_order_relaxed); }
  bool GetAllowIntegration() const { return allowIntegration_.load(std::memory_order_acquire); }
  void SetAllowIntegration(bool allow) { allowIntegration_.store(allow, std::memory_order_release); }

 private:
  int32_t referenceCount_ = 0;
  PlatformMutex lock_;
  CompletionTarget completionTarget_ = nullptr;
  CompletionRelease completionRelease_ = nullptr;
  void* userData_ = nullptr;
  InstanceId resultId_ = 0;
  std::atomic<int32_t> priority_{0};
  std::atomic<bool> done_{false};
  std::atomic<float> progress_{0.0f};
  std::atomic<bool> allowIntegration_{true};
};

}  // namespace orrery
