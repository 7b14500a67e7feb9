#include "objectstore/ObjectWorldHooks.h"

namespace orrery {

namespace {

// Main-thread state: installed at start-up, read by the main thread's
// sequences.
ObjectWorldHooks gHooks;

}  // namespace

void SetObjectWorldHooks(const ObjectWorldHooks& hooks) { gHooks = hooks; }

const ObjectWorldHooks& GetObjectWorldHooks() { return gHooks; }

}  // namespace orrery
