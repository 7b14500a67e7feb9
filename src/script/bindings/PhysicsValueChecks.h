// Checks of numbers scripts hand to physics components: the simulation
// must never see a value that is not finite, and some values only make
// sense at or above 0.
#pragma once

#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"

namespace orrery {

bool IsScriptVectorFinite(const Vector3& value);
// Finite, and not of (near) zero length.
bool IsScriptRotationUsable(const Quaternion& value);
// Finite and at least 0.
bool IsScriptNumberFiniteNonNegative(float value);

}  // namespace orrery
