/*
 * Turns shader values into plain floats, taking the literal when no property is named and
 * otherwise asking the device shader services for the property on the given sheet.
 */
#include "render/device/ShaderValueEvaluation.h"

#include "render/device/BuiltinShaderValues.h"
#include "render/device/DeviceShaderServices.h"

namespace orrery {

float EvaluateShaderValueFloat(const ShaderValueFloat* value, const MaterialPropertySheet* sheet) {
  if (value == nullptr) return 0.0f;
  if (value->propertyId == kNoPropertyId) return value->literal;
  PropertySource source;
  // The pointer is read at once, so lookupFloat has to return a valid one whatever the sheet
  // holds.
  return *GetDeviceShaderServices().lookupFloat(sheet, value->propertyId, &source);
}

void EvaluateShaderValueVector(const ShaderValueVector* value, const MaterialPropertySheet* sheet, float out[4]) {
  if (value == nullptr) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    return;
  }
  if (value->vectorPropertyId != kNoPropertyId) {
    PropertySource source;
    const float* vector = GetDeviceShaderServices().lookupVector(sheet, value->vectorPropertyId, &source);
    for (int i = 0; i < 4; ++i) out[i] = vector[i];
    return;
  }
  for (int i = 0; i < 4; ++i) out[i] = EvaluateShaderValueFloat(&value->components[i], sheet);
}

}  // namespace orrery
