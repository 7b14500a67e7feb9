/*
 * Runs script work that belongs to the main thread: the engine library's frame method, a full
 * collection and queued native releases. ReleaseOnMainThread puts a release and its data into a
 * locked queue when another thread calls it, and InvokeEngineFrameMethod empties that queue before
 * it calls into script.
 */
#include "script/ScriptFrameCalls.h"

#include <utility>
#include <vector>

#include "core/threads/PlatformMutex.h"
#include "core/threads/ThreadIds.h"
#include "script/ScriptCoroutine.h"
#include "script/ScriptManager.h"
#include "script/ScriptRuntimeStartup.h"

namespace orrery {

namespace {

struct QueuedRelease {
  MainThreadRelease release;
  void* data;
};

// Allocated once and never destroyed, like the queue below, so a thread that asks for a release
// during process exit still finds both.
PlatformMutex& QueuedReleaseLock() {
  static PlatformMutex* lock = new PlatformMutex();
  return *lock;
}
std::vector<QueuedRelease>& QueuedReleases() {
  static std::vector<QueuedRelease>* releases = new std::vector<QueuedRelease>();
  return *releases;
}

}  // namespace

void ReleaseOnMainThread(MainThreadRelease release, void* data) {
  if (release == nullptr) return;
  if (IsMainThread()) {
    release(data);
    return;
  }
  PlatformMutexLock lock(QueuedReleaseLock());
  QueuedReleases().push_back(QueuedRelease{release, data});
}

void RunQueuedMainThreadReleases() {
  std::vector<QueuedRelease> releases;
  {
    PlatformMutexLock lock(QueuedReleaseLock());
    // The swap takes the whole batch and lets the lock go before a callback runs, so slow
    // callbacks hold up no other thread. Releases queued meanwhile wait for the next run.
    releases.swap(QueuedReleases());
  }
  for (const QueuedRelease& queued : releases) queued.release(queued.data);
}

void InvokeEngineFrameMethod(int32_t guiInputFlag, int32_t second) {
  // Coroutine handles and other native records the runtime finalised since
  // the last frame.
  ReleaseFinalizedCoroutineHandles();
  RunQueuedMainThreadReleases();
  ScriptManager* manager = GetScriptManager();
  const ScriptMethodRecord* method = manager != nullptr ? manager->GetEngineMethod(kEngineFrameMethod) : nullptr;
  if (method == nullptr) return;
  ScriptMethodCall call(method);
  call.AddIntArgument(guiInputFlag);
  call.AddIntArgument(second);
  call.Invoke();
}

void CollectScriptGarbage() {
  if (!IsScriptRuntimeRunning()) return;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  api.ScriptApiGcCollect(api.ScriptApiGcMaxGeneration());
}

}  // namespace orrery
