// Checks of numbers scripts hand to physics components: the simulation
// must never see a value that is not finite (core/math/FiniteValues.h), and
// some values only make sense at or above 0.
#pragma once

#include "core/math/FiniteValues.h"

namespace orrery {

// Finite and at least 0.
bool IsScriptNumberFiniteNonNegative(float value);

}  // namespace orrery
