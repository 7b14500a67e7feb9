// Unloading the objects that nothing alive reaches. A mark pass starts from
// the roots (entities not tied to a file, kept objects, bundles and the
// managers) and follows every object reference through the classes'
// TransferRemap; objects that the script runtime still holds become roots
// after a full collection when asked; everything left unmarked is deleted
// (no refusals, no messages). Script behaviours read from a file that lost
// their script object are read again from it. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/CoreTypes.h"

namespace orrery {

class ObjectBase;

// Marks of the object-flag word (bits 4-11 are cleared when a scan starts).
inline constexpr uint32_t kMarkQueued = 0x10;
inline constexpr uint32_t kMarkReached = 0x20;
inline constexpr uint32_t kMarkScriptLost = 0x40;
// The object flag that keeps an object across level loads (and here).
inline constexpr uint32_t kKeepOnLevelLoad = 0x4;

struct UnloadUnusedResult {
  int32_t unloaded = 0;
  int32_t alive = 0;
  double milliseconds = 0.0;
};

UnloadUnusedResult UnloadUnusedObjects(bool keepScriptHeld);

// The remapper callback of the scan: marks the live object of the id (never
// loads). Only meaningful while a scan runs.
void MarkObjectForUnusedScan(InstanceId id);

}  // namespace orrery
