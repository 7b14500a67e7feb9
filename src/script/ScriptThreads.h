// Threads other than the main thread attach to the script runtime before
// they touch it.
//
// The thread-state rule. The runtime's collector stops every attached
// thread. A thread in the runtime's unsafe state is waited for until it
// reaches a point the runtime knows; a thread in the collector-safe state is
// stopped at once with a signal, wherever it is, and the collector scans its
// stack only above the point where it last left the unsafe state (in the
// ThreadSanitizer build it is not stopped but stops itself when it leaves
// that state: ScriptRuntimeStartup.cpp says why). So every attached
// program thread stays collector-safe: the runtime leaves the main thread so
// after starting, and the attachments below enter that state right after
// attaching. The runtime's own entry points enter the unsafe state for
// their call and leave it on return; the few it does not wrap (making an
// object from its class record, naming the main thread, calling a delegate)
// are called inside a ScriptUnsafeRegion. A thread never sleeps or waits while unsafe: a
// collection started meanwhile by another thread would wait for it forever.
//
// A thread that detaches stays known to the collector until it ends, so it
// is left collector-safe too, and leaves that state only to attach again:
// a thread between visits that blocks on a lock of its own never holds a
// collection up.
//
// Short visits (the audio engine's read callbacks) go through a table of 4
// entries under one lock: attaching counts, detaching undoes one count and
// detaches the thread at 0. Program threads that use the runtime for their
// whole life (the background loader, job workers that create script objects)
// attach once with EnsureThreadAttachedToScripts and are detached when they
// end, while the runtime still runs.
#pragma once

#include <cstdint>

#include "core/threads/ThreadIds.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

inline constexpr int32_t kScriptThreadAttachmentCount = 4;

// Attaches the calling thread (or counts one more attachment of it); its
// thread id, or 0 when the table is full.
ThreadId AttachThreadToScriptDomain(ScriptDomain* domain);
// Undoes one attachment of the calling thread; false when it has none.
bool DetachThreadFromScriptDomain(int32_t ignored = 0);
// Attachments of the table (tests).
int32_t CountAttachedScriptThreads();

// Attaches the calling thread to the root domain unless it is attached
// already, and detaches it when the thread ends. False when the runtime is
// not running.
bool EnsureThreadAttachedToScripts();
// Detaches a thread attached by EnsureThreadAttachedToScripts now.
void DetachThreadFromScripts();
// True when the calling thread may touch the runtime.
bool IsThreadAttachedToScripts();

// The unsafe state around a call into the runtime that the runtime does not
// wrap itself, on an attached thread. Keep it as short as the call: no
// sleeps, waits or locks inside. Where the thread is unsafe already (native
// code called from script code) it does nothing, and it does nothing on a
// thread that is not attached.
class ScriptUnsafeRegion {
 public:
  ScriptUnsafeRegion();
  ~ScriptUnsafeRegion();
  ScriptUnsafeRegion(const ScriptUnsafeRegion&) = delete;
  ScriptUnsafeRegion& operator=(const ScriptUnsafeRegion&) = delete;

 private:
  bool entered_ = false;
  void* cookie_ = nullptr;
  void* stackMarker_ = nullptr;  // the runtime's marker of this frame
};

// A scope on a thread that may or may not be the main thread: attaches
// through the table when the thread is not attached yet, and undoes that.
class ScriptThreadScope {
 public:
  ScriptThreadScope();
  ~ScriptThreadScope();
  ScriptThreadScope(const ScriptThreadScope&) = delete;
  ScriptThreadScope& operator=(const ScriptThreadScope&) = delete;
  // False when the thread could not be attached (table full, no runtime).
  bool IsAttached() const { return attached_; }

 private:
  bool attached_ = false;
  bool counted_ = false;
};

}  // namespace orrery
