/*
 * Stateless predicates that reject NaN and infinity in each component they are given.
 */
#include "script/bindings/PhysicsValueChecks.h"

#include <cmath>

namespace orrery {

bool IsScriptVectorFinite(const Vector3& value) {
  return std::isfinite(value.x) && std::isfinite(value.y) && std::isfinite(value.z);
}

bool IsScriptRotationUsable(const Quaternion& value) {
  if (!std::isfinite(value.x) || !std::isfinite(value.y) || !std::isfinite(value.z) || !std::isfinite(value.w))
    return false;
  // Summed in double, since a component of 1e20 squares to 1e40, beyond a float's range. The limit
  // of 1e-12 applies to the square, so the length must exceed 1e-6.
  const double lengthSquared = double(value.x) * value.x + double(value.y) * value.y + double(value.z) * value.z +
                               double(value.w) * value.w;
  return lengthSquared > 1e-12;
}

bool IsScriptNumberFiniteNonNegative(float value) { return std::isfinite(value) && value >= 0.0f; }

}  // namespace orrery
