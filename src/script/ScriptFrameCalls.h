// What the frame tick and the object world ask of the script bridge each
// frame and after loads: the engine library's per-frame method (engine
// class table entry 93) and a full collection of the script runtime.
#pragma once

#include <cstdint>

namespace orrery {

// The engine library's per-frame method with the GUI input flag and the
// second argument of the frame tick; nothing while it is not loaded.
void InvokeEngineFrameMethod(int32_t guiInputFlag, int32_t second);
// A full collection; nothing while the runtime does not run.
void CollectScriptGarbage();

}  // namespace orrery
