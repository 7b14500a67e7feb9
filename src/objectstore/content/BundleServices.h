// What bundles need of the layers above the object store: the background
// loader (queueing a request, its thread's priority kind, its run lock for
// unloading), the running player's class table (the build list), and the
// check values of the content's script assets. The application and the
// script bridge install them at start-up; an entry left empty answers as a
// player without those services would:
//   queueOperation     empty: the operation runs at once on the calling
//                      thread (Run, then Integrate when it needs it)
//   loaderPriority     empty: normal
//   lockLoader/unlock  empty: nothing is held
//   pumpLoader         empty: nothing to pump
//   playerClassValue   empty: every class unknown (0), so nothing mismatches
//   scriptCheckValue   empty: no script asset found, so nothing mismatches
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"
#include "core/threads/PlatformThread.h"

namespace orrery {

class AsyncOperation;

struct BundleServices {
  // Queues on the background loader (which takes a reference of its own).
  void (*queueOperation)(AsyncOperation* operation) = nullptr;
  ThreadPriorityKind (*loaderPriority)() = nullptr;
  // Held around unloading, so that no load runs while a bundle's files are
  // forgotten and closed; taking it pumps the loader until it can be had.
  void (*lockLoader)() = nullptr;
  void (*unlockLoader)() = nullptr;
  // One round of the loader's main-thread work (integrating finished
  // operations), for a caller that waits for one on the main thread; empty:
  // operations ran at once, nothing to pump.
  void (*pumpLoader)() = nullptr;
  // The running player's value for a class in its build list (0: unknown).
  uint32_t (*playerClassValue)(int32_t classId) = nullptr;
  // The check value of the script asset named (class, namespace, assembly);
  // false when the player has no such script asset.
  bool (*scriptCheckValue)(const LabeledString& className, const LabeledString& namespaceName,
                           const LabeledString& assemblyName, uint32_t& value) = nullptr;
};

// Installs a copy (a default-constructed set removes them).
void SetBundleServices(const BundleServices& services);
const BundleServices& GetBundleServices();

// The installed queue, or Run (and Integrate) at once.
void QueueBundleOperation(AsyncOperation* operation);
ThreadPriorityKind GetBundleLoaderPriority();

// Holds the loader's run lock for a scope (nothing without the service).
class BundleLoaderLock {
 public:
  BundleLoaderLock();
  ~BundleLoaderLock();
  BundleLoaderLock(const BundleLoaderLock&) = delete;
  BundleLoaderLock& operator=(const BundleLoaderLock&) = delete;
};

}  // namespace orrery
