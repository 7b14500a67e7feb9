// Tearing the object world down at exit. The quit sequence stops the
// background loader, runs EngineCleanup, shuts the script runtime down and
// destroys the object store; afterwards no registered object, no class
// table and no manager is left.
#pragma once

namespace orrery {

// At shutdown: scene entities first (through immediate destruction, so that
// hierarchies go with their roots), then, under the instance-id table lock,
// every other non-manager object, the managers of slots 22 down to 1, and
// whatever remains; then the screen-capture writer is waited for and the
// main thread's temporary allocator is freed.
void DestroyAllObjects();

// The whole shutdown of the engine: device flush, text-layout cache,
// DestroyAllObjects, the network call registry, every class's clean-up hook
// (and the class tables), shaders, textures, the GUI core, the job queue,
// cursor and window helpers, texture settings, the display manager, and
// last the log listeners.
void EngineCleanup();

}  // namespace orrery
