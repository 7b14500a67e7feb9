#include "shader/assets/ShaderWarmUp.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "core/log/Log.h"
#include "core/math/Matrix4x4.h"
#include "core/objects/InstanceIdTable.h"
#include "render/device/GpuProgram.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/runtime/ProgramVariant.h"
#include "shader/runtime/ShaderObject.h"

namespace orrery {

namespace {

// Each stage set of the pass once: passes are shared between sub-shaders
// (fallbacks) and sets between passes.
int32_t PreparePass(RenderDevice& device, const ShaderPass& pass, std::vector<const ProgramVariantSet*>& seen) {
  int32_t prepared = 0;
  for (const ProgramVariantSet* set : pass.stages) {
    if (set == nullptr) continue;
    bool already = false;
    for (const ProgramVariantSet* earlier : seen) already = already || earlier == set;
    if (already) continue;
    seen.push_back(set);
    for (int32_t index = 0; index < set->GetCount(); ++index) {
      ProgramVariant* variant = set->GetVariant(index);
      GpuProgram* program = variant != nullptr ? variant->GetProgram() : nullptr;
      if (program == nullptr) continue;
      for (int32_t mode = 0; mode < kGpuProgramVariantCount; ++mode) device.PrepareGpuProgramLayout(program, mode);
      ++prepared;
    }
  }
  return prepared;
}

}  // namespace

ShaderWarmUpCounts PrecompileAllShaderVariants() {
  ShaderWarmUpCounts counts;
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return counts;
  const auto started = std::chrono::steady_clock::now();
  float view[16];
  float world[16];
  float projection[16];
  std::memcpy(view, device->GetViewMatrix(), sizeof(view));
  std::memcpy(world, device->GetWorldMatrix(), sizeof(world));
  std::memcpy(projection, device->GetProjectionMatrix(), sizeof(projection));
  Matrix4x4 unit;
  unit.SetOrtho(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 100.0f);
  device->SetProjectionMatrix(unit.m);
  const Matrix4x4 identity = Matrix4x4::Identity();
  device->SetViewMatrix(identity.m);
  device->SetWorldMatrix(identity.m);

  std::vector<ObjectBase*> shaders;
  FindObjectsOfClass(ShaderAsset::kClassId, &shaders, true);
  std::vector<const ProgramVariantSet*> seen;
  for (ObjectBase* object : shaders) {
    const ShaderObject* compiled = static_cast<ShaderAsset*>(object)->GetCompiled();
    if (compiled == nullptr) continue;
    ++counts.shaders;
    for (const SubShader* sub : compiled->subShaders) {
      if (sub == nullptr) continue;
      for (const ShaderPass* pass : sub->passes) {
        if (pass != nullptr) counts.variants += PreparePass(*device, *pass, seen);
      }
    }
  }

  device->SetProjectionMatrix(projection);
  device->SetViewMatrix(view);
  device->SetWorldMatrix(world);
  const double milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  LogPrintf("Shaders warmed up: %d shaders, %d program variants, %.1f ms\n", counts.shaders, counts.variants,
            milliseconds);
  return counts;
}

}  // namespace orrery
