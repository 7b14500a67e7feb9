// What physics asks of the subsystems above it: the bounds of an entity's
// visible parts, which colliders made at run time are fitted to, and the
// script form of the contact records it dispatches.
#pragma once

#include "core/math/Vector3.h"

namespace orrery {

class EntityObject;

// The bounds (centre and half extents) in the entity's local frame, by the
// particle subsystem's entity-bounds query (particles/legacy/EntityBounds.h):
// its renderer's while the entity is active and the renderer shown, else
// the mesh its mesh holder names. A box of no size does not count. False,
// with a zero box, when the entity has neither.
bool GetEntityVisibleBounds(EntityObject* entity, Vector3& center, Vector3& extents);

// Installs the services above (physics/ColliderBase.h's hook) and the
// script objects of contact records (bindings/PhysicsContactObjects.h).
void InstallPhysicsServices();

}  // namespace orrery
