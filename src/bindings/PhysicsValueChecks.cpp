/*
 * Refuses NaN, infinities and negative numbers; negative zero passes.
 */
#include "bindings/PhysicsValueChecks.h"

namespace orrery {

bool IsScriptNumberFiniteNonNegative(float value) { return IsFinite(value) && value >= 0.0f; }

}  // namespace orrery
