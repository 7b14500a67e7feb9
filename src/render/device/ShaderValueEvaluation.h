// Evaluation of property-driven shader values against a property sheet: the
// literal when the value names no property, else the property's value.
#pragma once

#include "render/device/RenderDeviceTypes.h"

namespace orrery {

class MaterialPropertySheet;

// A null value evaluates to 0.
float EvaluateShaderValueFloat(const ShaderValueFloat* value, const MaterialPropertySheet* sheet);
// A vector with a whole-vector property reads it; otherwise each component
// is evaluated on its own. A null value gives zeros.
void EvaluateShaderValueVector(const ShaderValueVector* value, const MaterialPropertySheet* sheet, float out[4]);

}  // namespace orrery
