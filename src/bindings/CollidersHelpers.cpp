/*
 * Backs the collider bindings with per-collider materials, world bounds, script-made surface
 * materials and wheel contacts in script form.
 */
#include "bindings/CollidersHelpers.h"

#include <cstring>

#include "core/objects/ObjectRef.h"
#include "core/objects/ProduceObject.h"
#include "physics/ColliderBase.h"
#include "physics/SurfaceMaterial.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptObjectBinding.h"

namespace orrery {

SurfaceMaterial* ColliderOwnMaterial(ColliderBase& collider) {
  SurfaceMaterial* current = collider.GetSurfaceMaterial();
  SurfaceMaterial* own = SurfaceMaterial::GetInstanceForCollider(current, &collider);
  // Assigned only when a different material came back, so later calls for a material the collider
  // already owns change nothing.
  if (own != nullptr && own != current) collider.SetMaterial(ObjectRef(own->GetInstanceId()));
  return own;
}

CenterExtentBox ColliderWorldBounds(const ColliderBase& collider) {
  Vector3 center;
  Vector3 extents;
  collider.GetWorldBounds(center, extents);
  return CenterExtentBox(center, extents);
}

void ConstructSurfaceMaterialForScript(ScriptObject* wrapper, const LabeledString& name) {
  auto* material = ProduceObjectOfClass<SurfaceMaterial>();
  // Raised before binding, so the script object stays unbound on failure.
  if (material == nullptr) {
    RaiseEngineScriptException("The surface material could not be made.");
    return;
  }
  // The material is reset and named before it is bound, and AfterLoad runs last, on a complete
  // object.
  material->Reset();
  material->SetName(name.View());
  BindScriptObject(wrapper, material);
  material->AfterLoad(kAfterLoadCreatedAtRuntime);
}

bool WheelGroundContact(const WheelColliderComponent& wheel, ScriptWheelContact& contact) {
  WheelHit hit;
  if (!wheel.GetGroundHit(hit)) return false;
  contact.point = hit.point;
  contact.normal = hit.normal;
  contact.forwardDir = hit.forwardDir;
  contact.sidewaysDir = hit.sidewaysDir;
  contact.force = hit.force;
  contact.forwardSlip = hit.forwardSlip;
  contact.sidewaysSlip = hit.sidewaysSlip;
  // The contact carries the collider's script object, made here if it has none yet, or null
  // without a collider.
  contact.collider = hit.collider != nullptr ? GetOrCreateScriptObject(hit.collider) : nullptr;
  return true;
}

}  // namespace orrery
