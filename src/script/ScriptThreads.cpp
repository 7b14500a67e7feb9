#include "script/ScriptThreads.h"

#include "core/threads/PlatformMutex.h"
#include "script/ScriptRuntimeStartup.h"

namespace orrery {

namespace {

// No runtime thread record is kept: see DetachCurrentThread.
struct AttachmentEntry {
  ThreadId threadId = 0;
  void* safeCookie = nullptr;
  int32_t count = 0;
};

// A thread just attached or detached is in the unsafe state; it enters the
// collector-safe state at once. The marker is a local of this frame: the
// collector scans the thread's stack above it (the callers) while it stays
// safe. Null when the runtime lacks the entry points.
void* EnterSafeState() {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  if (api.ScriptApiEnterBlockingRegion == nullptr || api.ScriptApiLeaveBlockingRegion == nullptr) return nullptr;
  void* stackMarker = nullptr;
  return api.ScriptApiEnterBlockingRegion(&stackMarker);
}

// Back to the unsafe state, which detaching and attaching need.
void LeaveSafeState(void* cookie) {
  if (cookie == nullptr) return;
  void* stackMarker = nullptr;
  GetScriptRuntimeApi().ScriptApiLeaveBlockingRegion(cookie, &stackMarker);
}

// A thread that detaches stays known to the runtime's collector until the
// thread ends, in the state it detached in. Left unsafe, it would hold up
// every collection that another thread starts before it attaches again: the
// collector waits for an unsafe thread to reach a point the runtime knows,
// and a detached thread (blocked on its owner's lock, say) never does. So it
// enters the collector-safe state again right after detaching and leaves it
// only to attach again, or when the thread ends: the runtime's own
// end-of-thread clean-up, which runs after the program's thread-local
// objects are gone, then finds the thread unsafe, as detaching leaves it.
struct SafeWhileDetached {
  void* cookie = nullptr;  // null while the thread is attached or has never been
  ~SafeWhileDetached() {
    if (IsScriptRuntimeRunning()) LeaveSafeState(cookie);
    cookie = nullptr;
  }
};
thread_local SafeWhileDetached tSafeWhileDetached;

// Detaches the calling thread, which must be in the unsafe state. The
// runtime's record of a thread (what attaching returns) is an object of the
// collector's heap: a collection that runs while the thread is collector-safe
// (any collection during a visit, the reload's full one among them) may move
// it, and the address attaching returned then holds a freed slot, which the
// runtime's detach cannot read. So the record is looked up again here, where
// no collection can move it before the detach has read it. Nothing is done
// for a thread the runtime no longer counts as attached.
void DetachCurrentThread() {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  if (api.ScriptApiDomainGet() == nullptr) return;
  if (ScriptThread* thread = api.ScriptApiThreadCurrent()) api.ScriptApiThreadDetach(thread);
}

void DetachStayingSafe(void* attachedSafeCookie) {
  LeaveSafeState(attachedSafeCookie);
  DetachCurrentThread();
  tSafeWhileDetached.cookie = EnterSafeState();
}

// Attaches the calling thread, leaving the safe state it detached in first;
// back in that state when the runtime refuses the thread. The runtime's
// record that attaching returns is not kept (DetachCurrentThread says why).
bool AttachLeavingSafeState(ScriptDomain* domain) {
  void* cookie = tSafeWhileDetached.cookie;
  tSafeWhileDetached.cookie = nullptr;
  LeaveSafeState(cookie);
  const bool attached = GetScriptRuntimeApi().ScriptApiThreadAttach(domain) != nullptr;
  if (!attached && cookie != nullptr) tSafeWhileDetached.cookie = EnterSafeState();
  return attached;
}

PlatformMutex& AttachmentLock() {
  static PlatformMutex lock;
  return lock;
}
AttachmentEntry gAttachments[kScriptThreadAttachmentCount];

// A program thread attached for its life: detached when the thread ends.
struct LifelongAttachment {
  bool attached = false;
  void* safeCookie = nullptr;
  // At the thread's end it is left unsafe, as SafeWhileDetached says, whichever
  // of the two thread-local objects goes first.
  ~LifelongAttachment() { Detach(false); }
  void Detach(bool stayingSafe) {
    if (!attached) return;
    // After the runtime's shutdown there is nothing left to detach from.
    if (IsScriptRuntimeRunning()) {
      if (stayingSafe) {
        DetachStayingSafe(safeCookie);
      } else {
        LeaveSafeState(safeCookie);
        DetachCurrentThread();
      }
    }
    attached = false;
    safeCookie = nullptr;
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
      AttachLeavingSafeState(domain);
      entry.safeCookie = EnterSafeState();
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
      DetachStayingSafe(entry.safeCookie);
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
  tLifelong.attached = AttachLeavingSafeState(api.ScriptApiGetRootDomain());
  if (!tLifelong.attached) return false;
  tLifelong.safeCookie = EnterSafeState();
  return true;
}

void DetachThreadFromScripts() { tLifelong.Detach(true); }

ScriptUnsafeRegion::ScriptUnsafeRegion() {
  if (!IsScriptRuntimeRunning()) return;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  if (api.ScriptApiEnterUnsafeRegion == nullptr || api.ScriptApiLeaveUnsafeRegion == nullptr) return;
  if (api.ScriptApiDomainGet() == nullptr) return;  // not attached
  // Null when the thread is unsafe already; leaving then does nothing.
  cookie_ = api.ScriptApiEnterUnsafeRegion(&stackMarker_);
  entered_ = true;
}

ScriptUnsafeRegion::~ScriptUnsafeRegion() {
  if (entered_ && cookie_ != nullptr && IsScriptRuntimeRunning())
    GetScriptRuntimeApi().ScriptApiLeaveUnsafeRegion(cookie_, &stackMarker_);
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
