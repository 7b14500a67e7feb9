// The texture-stage record both OpenGL ES devices hand out for a pass's
// fixed-function stages, and the resolution of its stages against a
// property sheet into device texture records and constant colours.
#pragma once

#include <algorithm>
#include <cstdint>

#include "render/device/DeviceShaderServices.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/ShaderValueEvaluation.h"
#include "render/device/TextureCombinerStage.h"

namespace orrery {

struct GlesTextureStageSetup {
  int32_t count;
  const TextureCombinerStage* stages;
};

// Resolves at most `units` stages; the number resolved.
inline int32_t ResolveGlesTextureStages(const GlesTextureStageSetup& setup, const MaterialPropertySheet* sheet,
                                        int32_t units, DeviceTextureRecord* records, CombinerExtraValue* colours) {
  const int32_t count = std::min(setup.count, units);
  const DeviceShaderServices& services = GetDeviceShaderServices();
  for (int32_t i = 0; i < count; ++i) {
    const TextureCombinerStage& stage = setup.stages[i];
    records[i] = {};
    if (services.writeTextureRecord != nullptr) services.writeTextureRecord(sheet, stage.textureProperty, 2, &records[i]);
    EvaluateShaderValueVector(&stage.constantColor, sheet, colours[i].color);
  }
  return count;
}

}  // namespace orrery
