// What physics asks of the subsystems above it: the bounds of an entity's
// visible parts, which colliders made at run time are fitted to, and the
// script form of the contact records it dispatches.
#pragma once

#include "core/math/Vector3.h"

namespace orrery {

class EntityObject;

// The bounds (centre and half extents) in the entity's local frame: of its
// first renderer that is enabled while the entity is active (the
// renderer's world box brought back through the entity's world-to-local
// matrix, so a rotated renderer gives the box around its rotated box), or,
// without one, of the mesh its mesh holder names. Renderers and meshes with
// an empty box (nothing to show yet) do not count. False, with a zero box,
// when the entity has neither.
bool GetEntityVisibleBounds(EntityObject* entity, Vector3& center, Vector3& extents);

// Installs the services above (physics/ColliderBase.h's hook) and the
// script objects of contact records (bindings/PhysicsContactObjects.h).
void InstallPhysicsServices();

}  // namespace orrery
