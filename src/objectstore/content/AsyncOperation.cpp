/*
 * Carries out the reference counting, the completion hand-off and the done flag of an operation.
 * One lock guards the count and the completion fields, while the done flag is an atomic outside
 * it. Complete and CancelCompletion each take the pending completion out under the lock and call
 * its functions after unlocking, so whichever comes first uses it up and the other returns early.
 */
#include "objectstore/content/AsyncOperation.h"

#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/threads/MemoryFence.h"

namespace orrery {

AsyncOperation::AsyncOperation() { Retain(); }

AsyncOperation::~AsyncOperation() = default;

void AsyncOperation::Retain() {
  PlatformMutexLock lock(lock_);
  ++referenceCount_;
}

void AsyncOperation::Release() {
  int32_t before = 0;
  {
    // The inner scope ends before the delete, because the lock is a member of the object being
    // destroyed.
    PlatformMutexLock lock(lock_);
    before = referenceCount_--;
  }
  // The count read under the lock decides: only the release that took it
  // from 1 destroys, however retains and releases of two threads interleave.
  if (before == 1) delete this;
}

int32_t AsyncOperation::GetReferenceCount() {
  PlatformMutexLock lock(lock_);
  return referenceCount_;
}

void AsyncOperation::SetCompletion(ObjectBase* object, CompletionTarget target, void* userData,
                                   CompletionRelease release) {
  PlatformMutexLock lock(lock_);
  resultId_ = object != nullptr ? object->GetInstanceId() : 0;
  completionTarget_ = target;
  completionRelease_ = release;
  userData_ = userData;
}

void AsyncOperation::Complete() {
  CompletionTarget target = nullptr;
  CompletionRelease release = nullptr;
  void* userData = nullptr;
  InstanceId resultId = 0;
  {
    PlatformMutexLock lock(lock_);
    // The target alone marks a completion as pending; with a null target the release function is
    // not called either.
    if (completionTarget_ == nullptr) return;
    target = completionTarget_;
    release = completionRelease_;
    userData = userData_;
    resultId = resultId_;
    completionTarget_ = nullptr;
    completionRelease_ = nullptr;
    userData_ = nullptr;
  }
  // Only an id was kept, so an object destroyed in the meantime is skipped instead of being
  // reached through a stale pointer.
  if (ObjectBase* object = ResolveHandle(resultId)) target(object, userData);
  if (release != nullptr) release(userData);
}

void AsyncOperation::CancelCompletion() {
  CompletionRelease release = nullptr;
  void* userData = nullptr;
  {
    PlatformMutexLock lock(lock_);
    if (completionTarget_ == nullptr) return;
    release = completionRelease_;
    userData = userData_;
    completionTarget_ = nullptr;
    completionRelease_ = nullptr;
    userData_ = nullptr;
  }
  if (release != nullptr) release(userData);
}

bool AsyncOperation::HasPendingCompletion() {
  PlatformMutexLock lock(lock_);
  return completionTarget_ != nullptr;
}

// Completing or cancelling leaves the id in place, so it can still be read afterwards.
InstanceId AsyncOperation::GetResultId() {
  PlatformMutexLock lock(lock_);
  return resultId_;
}

void AsyncOperation::PublishDone() {
  FullMemoryFence();
  done_.store(true, std::memory_order_release);
}

}  // namespace orrery
