#include "bindings/ComputeProgramsHelpers.h"

#include "shader/compute/ShaderProgramSet.h"
#include "shader/properties/PropertyNameId.h"

namespace orrery {

void SetComputeValueForScript(ShaderProgramSet& set, const LabeledString& name, const float* values, int64_t count) {
  if (values == nullptr || count < 0) return;
  // No constant buffer holds more than this, so a larger value fits none
  // and the write ends at the first parameter of the name.
  const int64_t bytes = count * static_cast<int64_t>(sizeof(float));
  const int32_t byteCount =
      bytes > kMaxComputeConstantBufferBytes ? kMaxComputeConstantBufferBytes + 1 : static_cast<int32_t>(bytes);
  set.SetConstantValue(PropertyNameId(name.CStr()), byteCount, values);
}

}  // namespace orrery
