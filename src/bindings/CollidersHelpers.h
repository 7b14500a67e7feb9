// What the collider table's rows call beyond one collider operation: the
// collider's own material (a copy made for it on first need), the surface
// material made by a script, and the wheel's ground contact in its script
// form.
#pragma once

#include <cstdint>

#include "core/math/Bounds.h"
#include "core/math/Vector3.h"
#include "core/objects/ObjectBase.h"
#include "core/text/LabeledString.h"
#include "physics/WheelColliderComponent.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

class ColliderBase;
class SurfaceMaterial;

// A wheel's contact as scripts see it (the WheelContact struct).
struct ScriptWheelContact {
  Vector3 point;
  Vector3 normal;
  Vector3 forwardDir;
  Vector3 sidewaysDir;
  float force;
  float forwardSlip;
  float sidewaysSlip;
  ScriptObject* collider;
};

// The object's instance id, 0 for none.
inline InstanceId IdOf(const ObjectBase* object) { return object != nullptr ? object->GetInstanceId() : 0; }

// The material the collider alone uses: its material when the collider
// owns it, else a copy of it (a new default material when it has none)
// that becomes the collider's material.
SurfaceMaterial* ColliderOwnMaterial(ColliderBase& collider);
// The world bounds as a box of centre and extents.
CenterExtentBox ColliderWorldBounds(const ColliderBase& collider);
// Binds a new surface material of that name to the script object (engine
// exception when it cannot be made).
void ConstructSurfaceMaterialForScript(ScriptObject* wrapper, const LabeledString& name);
// False, and the record left as it was, when the wheel touches nothing.
bool WheelGroundContact(const WheelColliderComponent& wheel, ScriptWheelContact& contact);

}  // namespace orrery
