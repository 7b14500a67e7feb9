// Bringing the object world up and filling the manager table.
//
// Start-up order (the application shell drives it): content start-up
// creates the object store (CreatePlayerObjectStore), runs CoreRuntimeInit
// and PreloadEarlyManagers (no graphics device yet); engine start-up runs
// GraphicsStartup and then LoadGlobalManagers. Global managers stored in
// the global-managers file thus get instance ids below 10000.
//
// The manager of slot n is stored at local id n + 1 of the global-managers
// file. A slot accepts only a manager whose class derives from the slot's
// expected class; a slot whose expected class is -1 stays empty.
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"

namespace orrery {

class LoadedObjectQueue;
class ManagerBase;

// Once, on the main thread, before any object exists: the main thread's
// temporary allocator and id, all class registrations and the derivation
// tables, message ids, the manager table's expected classes, the name
// lists, the display manager and texture/GUI tables, then every class's
// init hook. Always true; later calls do nothing.
bool CoreRuntimeInit();
bool IsCoreRuntimeInitialized();

// Once: logs the version, creates the graphics device (false when none can
// be created; a later call tries again), the job queue, the shader language,
// runs every class's graphics hook, completes the message dispatch table,
// creates the built-in resources and finds the default shader.
bool GraphicsStartup(int32_t reserved = 0);

// Slots 0, 1, 11, 6 and 13 (application settings, input axes, build list,
// camera registry, quality levels), before the graphics device exists. A
// slot whose object the file lacks stays empty for LoadGlobalManagers; an
// object of a wrong class is an error naming the slot, and the remaining
// slots are not loaded. Empty text = success.
LabeledString PreloadEarlyManagers(const LabeledString& path);

// Slots 0-17: the stored manager, or a default one (Reset, AfterLoad 0,
// named after its class) when the file holds none; a stored object of a
// wrong class stops the loop with an error naming the slot. Then every
// slot is validated, and the id counters move past the reserved range.
// Empty text = success.
LabeledString LoadGlobalManagers(const LabeledString& path);

// Clears every slot and fills each with the one live manager of its class;
// a global slot with none or several is a line of the returned warning.
LabeledString ValidateManagerTable();

// After the queue's objects are registered: wakes the queue's managers
// (group 0, mode 3) and releases that group, then points every slot at the
// live manager of exactly its class (several: reported, the first is used;
// none: a default one is made).
void RebindManagerTable(LoadedObjectQueue& queue);

// A manager of the slot's class made at run time: Reset, AfterLoad(0), named
// after its class. Null (reported) when the class cannot be produced.
ManagerBase* CreateDefaultManager(int32_t slot);

}  // namespace orrery
