/*
 * Gives physics its query for an entity's visible bounds and installs the script objects for
 * contacts and mover touches.
 */
#include "app/wiring/PhysicsServices.h"

#include "core/math/Matrix4x4.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "physics/ColliderBase.h"
#include "render/CullingGeometry.h"
#include "particles/legacy/EntityBounds.h"
#include "render/RendererBase.h"
#include "bindings/PhysicsContactObjects.h"
#include "bindings/MoverTouchObjects.h"

namespace orrery {

// Has the signature the collider hook needs; the particle subsystem's query fills both outputs and
// decides the result.
bool GetEntityVisibleBounds(EntityObject* entity, Vector3& center, Vector3& extents) {
  return EntityLocalBoundsForPhysics(entity, center, extents);
}

void InstallPhysicsServices() {
  SetEntityBoundsHook(&GetEntityVisibleBounds);
  InstallContactScriptObjects();
  // Mover touches have script objects apart from those of contacts, so both installers are called.
  InstallMoverTouchScriptObjects();
}

}  // namespace orrery
