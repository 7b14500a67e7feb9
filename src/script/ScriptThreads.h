// Threads other than the main thread attach to the script runtime before
// they touch it.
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

// A wait in program code (a sleep, a semaphore, a join) by a thread that
// EnsureThreadAttachedToScripts attached. An attached thread counts in every
// collection's stop of the world, and the runtime waits until each one stops
// at a point it knows; a thread waiting in our code never gets there, so a
// collection on another thread would never return. Inside this scope the
// thread is marked as outside the runtime and is not waited for; it must not
// touch script objects until the scope ends. Does nothing on other threads.
class ScriptBlockingRegion {
 public:
  ScriptBlockingRegion();
  ~ScriptBlockingRegion();
  ScriptBlockingRegion(const ScriptBlockingRegion&) = delete;
  ScriptBlockingRegion& operator=(const ScriptBlockingRegion&) = delete;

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
