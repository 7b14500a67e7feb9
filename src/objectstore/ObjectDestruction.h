// Destroying objects at once. A component is switched off, taken from its
// entity and freed; an entity goes with all of its components and its whole
// transform subtree. Refusals (destruction forbidden right now, an entity
// being destroyed or in its activation pass, a component another one
// depends on) are reported and leave everything as it was. Delayed
// destruction goes through the timer scheduler (DestroyObjectDelayed in
// core/objects/TimerScheduler.h), which calls DestroyObjectNow when due.
// Main thread only.
#pragma once

#include <cstdint>

namespace orrery {

class EntityObject;
class ObjectBase;

// Null does nothing. With force set, a component is removed even while other
// components of its entity require its class (whole-world tear-down uses it).
void DestroyObjectNow(ObjectBase* object, bool force = false);

// Deactivates the entity, prepares its subtree, detaches its transform from
// the parent and destroys the subtree (DestroyEntityHierarchy).
void DestroyEntityTree(EntityObject* entity);
// Refused with a report while the entity's activation pass runs; otherwise
// the object-query hook (CallObjectQueryHook), NotifyComponentsDestroying,
// then the entities of the transform's children, recursively.
void PrepareEntityTreeForDestroy(EntityObject* entity);
// The children's entities first (in child order), then every component and
// the entity itself, without notifications. An entity whose activation pass
// runs keeps its components: its transform is detached and an error is
// reported.
void DestroyEntityHierarchy(EntityObject* entity);
// Frees the entity and its components with DeleteObject-style destruction
// (the caller holds the instance-id lock): no notifications, no refusals;
// stored component references that do not resolve are skipped. Used by the
// scan that unloads unreferenced objects.
void DestroyEntityRaw(EntityObject* entity);
// Before raw destruction, outside the store's and the table's locks: every
// component of the entity stops the calls other threads make into it.
void StopCallsFromOtherThreadsOfEntity(EntityObject* entity);

// Hands DestroyObjectNow to the timer scheduler's delayed destruction.
void InstallDestructionHooks();

}  // namespace orrery
