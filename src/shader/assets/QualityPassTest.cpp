/*
 * Checks a pass's requirement mask against one flag, read through a function pointer that the
 * release store and acquire load hand over between threads.
 */
#include "shader/assets/QualityPassTest.h"

#include <atomic>

#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/runtime/ShaderObject.h"

namespace orrery {
namespace {

std::atomic<QualityPassFlagSource> gFlagSource{nullptr};

}  // namespace

void SetQualityPassFlagSource(QualityPassFlagSource source) { gFlagSource.store(source, std::memory_order_release); }

bool IsQualityPassFlagSet() {
  const QualityPassFlagSource source = gFlagSource.load(std::memory_order_acquire);
  return source != nullptr && source();
}

bool IsPassEnabledForQuality(int32_t passIndex, MaterialAsset& material) {
  uint32_t requirement = 0;
  if (ShaderAsset* shader = material.GetShader(); shader != nullptr && shader->GetCompiled() != nullptr)
    if (const SubShader* active = shader->GetCompiled()->GetActiveSubShader(); active != nullptr)
      if (const ShaderPass* pass = active->GetPass(passIndex); pass != nullptr) requirement = pass->qualityRequirement;
  const uint32_t flags = IsQualityPassFlagSet() ? 1u : 0u;
  // Requirement 0 passes with any flag, since (f & 0) == 0. Requirement 1 needs the flag set.
  // Requirement 2 fails either way, because f is at most 1.
  return (flags & requirement) == requirement;
}

}  // namespace orrery
