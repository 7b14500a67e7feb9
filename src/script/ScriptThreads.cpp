#include "script/ScriptThreads.h"

#include "core/threads/PlatformMutex.h"
#include "script/ScriptRuntimeStartup.h"

namespace orrery {

namespace {

struct AttachmentEntry {
  ThreadId threadId = 0;
  ScriptThread* runtimeThread = nullptr;
  int32_t count = 0;
};

PlatformMutex& AttachmentLock() {
  static PlatformMutex lock;
  return lock;
}
AttachmentEntry gAttachments[kScriptThreadAttachmentCount];

// A program thread attached for its life: detached when the thread ends.
struct LifelongAttachment {
  ScriptThread* thread = nullptr;
  ~LifelongAttachment() { Detach(); }
  void Detach() {
    if (thread == nullptr) return;
    // After the runtime's shutdown there is nothing left to detach from.
    if (IsScriptRuntimeRunning()) GetScriptRuntimeApi().ScriptApiThreadDetach(thread);
    thread = nullptr;
  }
};
thread_local LifelongAttachment tLifelong;

}  // namespace

ThreadId AttachThreadToScriptDomain(ScriptDomain* domain) {
  const ThreadId self = GetCurrentThreadId();
  PlatformMutexLock lock(AttachmentLock());
  for (AttachmentEntry& entry : gAttachments) {
    if (entry.threadId == self) {
      ++entry.count;
      return entry.threadId;
    }
    if (entry.threadId == 0) {
      entry.threadId = self;
      entry.runtimeThread = GetScriptRuntimeApi().ScriptApiThreadAttach(domain);
      entry.count = 1;
      return entry.threadId;
    }
  }
  return 0;
}

bool DetachThreadFromScriptDomain(int32_t) {
  const ThreadId self = GetCurrentThreadId();
  PlatformMutexLock lock(AttachmentLock());
  for (AttachmentEntry& entry : gAttachments) {
    if (entry.threadId != self) continue;
    if (--entry.count <= 0) {
      GetScriptRuntimeApi().ScriptApiThreadDetach(entry.runtimeThread);
      entry = AttachmentEntry();
    }
    return true;
  }
  return false;
}

int32_t CountAttachedScriptThreads() {
  PlatformMutexLock lock(AttachmentLock());
  int32_t count = 0;
  for (const AttachmentEntry& entry : gAttachments)
    if (entry.threadId != 0) ++count;
  return count;
}

bool IsThreadAttachedToScripts() {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  return IsScriptRuntimeRunning() && api.ScriptApiDomainGet() != nullptr;
}

bool EnsureThreadAttachedToScripts() {
  if (!IsScriptRuntimeRunning()) return false;
  if (IsThreadAttachedToScripts()) return true;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  tLifelong.thread = api.ScriptApiThreadAttach(api.ScriptApiGetRootDomain());
  return tLifelong.thread != nullptr;
}

void DetachThreadFromScripts() { tLifelong.Detach(); }

ScriptBlockingRegion::ScriptBlockingRegion() {
  if (tLifelong.thread == nullptr || !IsScriptRuntimeRunning()) return;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  if (api.ScriptApiEnterBlockingRegion == nullptr || api.ScriptApiLeaveBlockingRegion == nullptr) return;
  cookie_ = api.ScriptApiEnterBlockingRegion(&stackMarker_);
  entered_ = true;
}

ScriptBlockingRegion::~ScriptBlockingRegion() {
  if (entered_ && IsScriptRuntimeRunning()) GetScriptRuntimeApi().ScriptApiLeaveBlockingRegion(cookie_, &stackMarker_);
}

ScriptThreadScope::ScriptThreadScope() {
  if (!IsScriptRuntimeRunning()) return;
  if (IsThreadAttachedToScripts()) {
    attached_ = true;
    return;
  }
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  counted_ = AttachThreadToScriptDomain(api.ScriptApiGetRootDomain()) != 0;
  attached_ = counted_;
}

ScriptThreadScope::~ScriptThreadScope() {
  if (counted_) DetachThreadFromScriptDomain();
}

}  // namespace orrery
