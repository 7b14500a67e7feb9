// Native half of the compute program entries.
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"

namespace orrery {

class ShaderProgramSet;

// Writes `count` floats into every parameter named `name`, as the set's
// constant write does; a count whose bytes pass 32 bits fits no parameter.
void SetComputeValueForScript(ShaderProgramSet& set, const LabeledString& name, const float* values, int64_t count);

}  // namespace orrery
