// The hit record of scene queries: where a ray or a sweep touched a shape,
// the surface normal there, how far along it was and which collider owns
// the shape. Sweeps have no face or barycentric coordinates (0).
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Vector3.h"

namespace orrery {

class ComponentBase;

struct PhysicsQueryHit {
  Vector3 point = Vector3::Zero();
  Vector3 normal = Vector3::Zero();
  int32_t faceIndex = 0;
  float distance = 0.0f;
  float barycentricU = 0.0f;
  float barycentricV = 0.0f;
  ComponentBase* collider = nullptr;
};

// The longest ray: a ray cast over an infinite distance goes this far.
inline constexpr float kRaycastDistanceLimit = 100000.0f;
// The longest sweep: a sweep asked for over an infinite distance goes this
// far.
inline constexpr float kSweepDistanceLimit = 100000.0f;
// The most hits one sweep for all hits gives.
inline constexpr uint32_t kSweepMaxHits = 128;

}  // namespace orrery
