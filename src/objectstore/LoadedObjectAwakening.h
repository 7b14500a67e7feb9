// Objects that were read or activated together are made live together: they
// wait in a LoadedObjectQueue (core/objects/LoadedObjectQueue.h), are
// entered in the instance-id map in one go, and are then woken (AfterLoad)
// group by group in a fixed order of kinds: managers, other objects, rigid
// bodies, entities and components, terrain data, script behaviours.
//
// Waking looks every entry up again by its id, so an object destroyed by an
// earlier AfterLoad of the same pass is skipped (or, for a positive id still
// mapped to its file, read again). Entries with id 0 are never woken.
#pragma once

#include <cstdint>

#include "core/CoreTypes.h"
#include "core/objects/LoadedObjectQueue.h"
#include "core/objects/ObjectBase.h"

namespace orrery {

class ObjectBase;

// The AfterLoad mode of content integration.
inline constexpr int32_t kAfterLoadIntegratedMode = kAfterLoadIntegrated;

// Under the instance-id table lock, every entry of every group (group 0
// first) enters the instance-id map.
void RegisterQueuedObjects(LoadedObjectQueue& queue);
// AfterLoad(mode) for each entry in array order whose id is not 0 and
// resolves to an object.
void AwakeObjectGroup(const LoadedObjectEntry* entries, uint32_t count, int32_t mode);
// Groups 0 to 5: each sorted by ascending id, then woken.
void AwakeAll(LoadedObjectQueue& queue, int32_t mode);
// The same for one group.
void AwakeGroupSorted(LoadedObjectQueue& queue, int group, int32_t mode);
// Groups 0 to 4 in queue order; group 5 sorted by the script execution
// order (ascending), ties by descending id.
void AwakeAllInExecutionOrder(LoadedObjectQueue& queue, int32_t mode);
// Repairs the queued objects against each other (RepairLoadedObjects:
// component lists, owners, transform links) before any of them wakes.
void RepairQueuedObjects(LoadedObjectQueue& queue);
// RepairQueuedObjects, then AwakeAll with the integration mode (3).
void AwakeQueuedObjects(LoadedObjectQueue& queue);
// Frees one group's storage and leaves it empty.
void ReleaseQueueGroup(LoadedObjectQueue& queue, int group);

// The execution order of the script of the id's script behaviour; 0 when
// the id does not resolve or is no script behaviour.
int32_t ScriptBehaviourOrder(InstanceId id);
// The id's object when it is a script behaviour, else null.
ObjectBase* ResolveIfScriptBehaviour(InstanceId id);

}  // namespace orrery
