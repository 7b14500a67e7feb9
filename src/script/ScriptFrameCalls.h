// What the frame tick and the object world ask of the script bridge each
// frame and after loads: the engine library's per-frame method (engine
// class table entry 93) and a full collection of the script runtime. Also
// the releases that the runtime's finalizer thread hands to the main thread.
#pragma once

#include <cstdint>

namespace orrery {

// The engine library's per-frame method with the GUI input flag and the
// second argument of the frame tick; nothing while it is not loaded.
void InvokeEngineFrameMethod(int32_t guiInputFlag, int32_t second);
// A full collection; nothing while the runtime does not run.
void CollectScriptGarbage();

// A release that script objects' finalisers ask for while the native object
// they hold may only be torn down on the main thread (a load operation's
// teardown reaches the loader and the object world). On the main thread it
// runs at once; on another thread (the runtime's finalizer thread) it is
// queued and runs on the main thread at the start of the next frame.
using MainThreadRelease = void (*)(void* data);
void ReleaseOnMainThread(MainThreadRelease release, void* data);
// Main thread: runs the queued releases in the order they came.
void RunQueuedMainThreadReleases();

}  // namespace orrery
