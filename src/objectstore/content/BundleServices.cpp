/*
 * Keeps one process-wide table of function pointers, and the helpers test an entry before calling
 * it, so bundle code runs with or without a loader. The table is a plain global without a lock, so
 * install it before other threads read it.
 */
#include "objectstore/content/BundleServices.h"

#include "objectstore/content/AsyncOperation.h"

namespace orrery {

namespace {

BundleServices gServices;

}  // namespace

void SetBundleServices(const BundleServices& services) { gServices = services; }

const BundleServices& GetBundleServices() { return gServices; }

void QueueBundleOperation(AsyncOperation* operation) {
  if (operation == nullptr) return;
  if (gServices.queueOperation != nullptr) {
    gServices.queueOperation(operation);
    return;
  }
  // No loader: the operation runs here and now, as the loader would run it,
  // and completes.
  operation->Retain();
  operation->Run();
  if (operation->NeedsIntegration()) operation->Integrate();
  operation->Complete();
  operation->Release();
}

ThreadPriorityKind GetBundleLoaderPriority() {
  return gServices.loaderPriority != nullptr ? gServices.loaderPriority() : kThreadPriorityNormal;
}

// Lock and unlock are looked up separately, so the table must not be swapped while a lock is held.
BundleLoaderLock::BundleLoaderLock() {
  if (gServices.lockLoader != nullptr) gServices.lockLoader();
}

BundleLoaderLock::~BundleLoaderLock() {
  if (gServices.unlockLoader != nullptr) gServices.unlockLoader();
}

}  // namespace orrery
