/*
 * Draws one triangle for each program variant of the loaded shaders, so the device meets them
 * before real rendering does. WarmupAllShaders fills the triangle, saves the matrices and passes
 * each compiled shader to WarmupShaderPasses, which chooses a variant set per pass and selects
 * variants through the global keyword mask. A single WarmUpRun is shared by all shaders, so a pass
 * or set used by several of them is handled once.
 */
#include "shader/assets/ShaderWarmUp.h"

#include <cstring>
#include <vector>

#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/time/RealtimeClock.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/GpuProgram.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/VertexChannelLayout.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/runtime/ProgramVariant.h"
#include "shader/runtime/ShaderKeywords.h"
#include "shader/runtime/ShaderObject.h"

namespace orrery {

namespace {

// The triangle every variant is drawn with: three vertices of the six
// standard channels, all zero.
constexpr uint32_t kWarmUpChannelMask = 63;
constexpr int32_t kWarmUpVertexCount = 3;
constexpr const char* kWarmUpLogFormat = "Shaders warmed up: %d shaders, %d variants drawn, %.3f s\n";

struct WarmUpRun {
  RenderDevice& device;
  DynamicVertexBufferBase& triangle;
  std::vector<const ShaderPass*> passesSeen;
  std::vector<const ProgramVariantSet*> setsSeen;
  // Kept apart from setsSeen: both stages of a pass are prepared before one of them is drawn, so a
  // common list would make the draw loop skip sets that were only prepared.
  std::vector<const ProgramVariantSet*> setsPrepared;
};

// Asks and records in one call: the first query for an item returns false and adds it, so call it
// only when the item is handled right after.
template <class T>
bool SeenBefore(std::vector<const T*>& seen, const T* item) {
  for (const T* earlier : seen)
    if (earlier == item) return true;
  seen.push_back(item);
  return false;
}

void Draw(WarmUpRun& run, ShaderPass& pass, const MaterialPropertySheet* sheet) {
  // Without a channel layout from Apply nothing is drawn.
  if (const VertexBatchLayout* channels = pass.Apply(sheet)) run.triangle.DrawChunk(*channels);
}

// Every variant of every set of the pass under every fog mode, once per run.
void PrepareFogForms(WarmUpRun& run, const ShaderPass& pass) {
  for (const ProgramVariantSet* set : pass.stages) {
    if (set == nullptr || SeenBefore(run.setsPrepared, set)) continue;
    for (int32_t index = 0; index < set->GetCount(); ++index) {
      ProgramVariant* variant = set->GetVariant(index);
      GpuProgram* program = variant != nullptr ? variant->GetProgram() : nullptr;
      if (program == nullptr) continue;
      for (int32_t mode = 0; mode < kGpuProgramVariantCount; ++mode) run.device.PrepareGpuProgramLayout(program, mode);
    }
  }
}

int32_t WarmupShaderPasses(WarmUpRun& run, const ShaderObject& shader) {
  const ShaderKeywordMask savedMask = GetGlobalKeywordMask();
  const MaterialPropertySheet* sheet = shader.GetDefaultProperties();
  int32_t draws = 0;
  for (const SubShader* sub : shader.subShaders) {
    if (sub == nullptr) continue;
    for (ShaderPass* pass : sub->passes) {
      // SeenBefore stands last so that passes of other kinds are not recorded.
      if (pass == nullptr || pass->kind != kPassNormal || SeenBefore(run.passesSeen, pass)) continue;
      PrepareFogForms(run, *pass);
      const ProgramVariantSet* vertex = pass->stages[kVertexProgramStage];
      const ProgramVariantSet* fragment = pass->stages[kFragmentProgramStage];
      const ProgramVariantSet* set = fragment;
      // With 12 vertex and 8 fragment variants the vertex set gives 12 draws; with 8 each the
      // fragment set is kept.
      if (vertex != nullptr && (fragment == nullptr || vertex->GetCount() > fragment->GetCount())) set = vertex;
      if (set == nullptr) {
        Draw(run, *pass, sheet);
        ++draws;
        continue;
      }
      if (SeenBefore(run.setsSeen, set)) continue;
      for (int32_t index = 0; index < set->GetCount(); ++index) {
        // Set before Draw, so that the pass is applied under this variant's keywords.
        SetGlobalKeywordMask(set->GetMask(index));
        Draw(run, *pass, sheet);
        ++draws;
      }
    }
  }
  SetGlobalKeywordMask(savedMask);
  return draws;
}

}  // namespace

ShaderWarmUpCounts WarmupAllShaders() {
  ShaderWarmUpCounts counts;
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return counts;
  const double started = ReadRealtimeSeconds();
  DynamicVertexBufferBase* triangle = device->GetDynamicVertexBuffer();
  void* vertices = nullptr;
  if (triangle == nullptr ||
      !triangle->GetChunk(kWarmUpChannelMask, kWarmUpVertexCount, 0, kDynamicTriangleStrip, &vertices, nullptr))
    return counts;
  // Written between GetChunk and ReleaseChunk, while the memory is ours. Three equal vertices give
  // a triangle without area.
  std::memset(vertices, 0, static_cast<size_t>(VertexDefaultStride(kWarmUpChannelMask)) * kWarmUpVertexCount);
  triangle->ReleaseChunk(kWarmUpVertexCount, 0);

  DeviceMatrixSnapshot matrices;
  // Captured before the projection is replaced; the early returns above have no matrices to
  // restore.
  matrices.Capture(*device);
  LoadUnitOrthoMatrix(*device);

  WarmUpRun run{*device, *triangle, {}, {}, {}};
  std::vector<InstanceId> ids;
  FindObjectIdsOfClass(ShaderAsset::kClassId, &ids, true);
  for (InstanceId id : ids) {
    auto* shader = static_cast<ShaderAsset*>(ResolveHandle(id));
    // An id may resolve to nothing, and a shader may have no compiled data; neither is counted.
    if (shader == nullptr || shader->GetCompiled() == nullptr) continue;
    ++counts.shaders;
    counts.variants += WarmupShaderPasses(run, *shader->GetCompiled());
  }
  LogPrintf(kWarmUpLogFormat, counts.shaders, counts.variants, ReadRealtimeSeconds() - started);
  matrices.Restore(*device);
  return counts;
}

}  // namespace orrery
