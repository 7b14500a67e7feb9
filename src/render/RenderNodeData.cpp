/*
 * Holds the shared half of every drawable node and the helpers that drawing code calls around it.
 * Bounds are pulled: a reader asks for them, a set dirty byte triggers the virtual refresh, and
 * the stored box is then returned until something is marked again. The shader helpers reach the
 * material side through one process-wide table of function pointers, and a null entry there skips
 * that step.
 */
#include "render/RenderNodeData.h"

#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/time/ColorSpaceSetting.h"
#include "render/RenderNames.h"
#include "render/device/ColorSpaceConversion.h"
#include "render/device/RenderDevice.h"

namespace orrery {

namespace {

RendererShaderServices gShaderServices;

}  // namespace

RenderNodeData::RenderNodeData(uint8_t nodeKind) : kind(nodeKind) {}

void RenderNodeData::Render(int32_t subsetIndex, const PassChannelSet* channels) {
  (void)subsetIndex;
  (void)channels;
}

const CenterExtentBox& RenderNodeData::GetWorldBounds() {
  if (transformDirty != 0 || boundsDirty != 0) {
    UpdateWorldBounds();
    // Cleared after the refresh, because RendererBase::UpdateWorldBounds reads both bytes to
    // decide what to rebuild.
    transformDirty = 0;
    boundsDirty = 0;
  }
  return worldBounds;
}

void RenderNodeData::SetLightmapIndex(int32_t index) {
  if (index == -1) {
    lightmapIndex = kNoLightmap;
  } else if (index >= 0 && index <= 255) {
    // 254 is stored as given, yet HasLightmap answers false for it, since it equals
    // kUnusableLightmap.
    lightmapIndex = static_cast<uint8_t>(index);
  } else {
    lightmapIndex = kNoLightmap;
    ReportError(kLightmapIndexOutOfRangeText, 0, __FILE__, __LINE__, kReportError);
  }
}

ColorRGBA ColorToActiveSpace(const ColorRGBA& color) {
  if (GetColorSpaceSetting() != 1) return color;
  const float in[4] = {color.r, color.g, color.b, color.a};
  float out[4];
  ColorToActiveSpace(in, out);
  return ColorRGBA(out[0], out[1], out[2], out[3]);
}

void SetPerObjectShaderFactors(RenderDevice& device, float lodFade, float inverseScale) {
  device.SetInverseUniformScale(inverseScale);
  float* vector = device.GetBuiltinValues().inverseUniformScale;
  vector[0] = 0.0f;
  vector[1] = 0.0f;
  vector[2] = lodFade;
  vector[3] = inverseScale;
  // A fade of exactly 1 switches the keyword off; 0.5, for example, switches it on.
  if (gShaderServices.setLodFadeKeyword != nullptr) gShaderServices.setLodFadeKeyword(lodFade != kNoLodFade);
}

bool ApplyRendererPropertyOverrides(const RenderNodeData& node, ObjectBase* material, const void* shader,
                                    int32_t techniqueIndex) {
  if (node.propertyOverrides == nullptr) return false;
  if (gShaderServices.applyPropertyOverrides != nullptr) {
    gShaderServices.applyPropertyOverrides(*node.propertyOverrides, material, shader, techniqueIndex);
  }
  // True means that the node has overrides, even if no service was installed to write them.
  return true;
}

LineFillModeScope::LineFillModeScope(RenderDevice& device, bool wireframe)
    : device_(device), previous_(device.GetLineFillMode()) {
  device_.SetLineFillMode(wireframe);
}

LineFillModeScope::~LineFillModeScope() { device_.SetLineFillMode(previous_); }

void SetRendererShaderServices(const RendererShaderServices& services) { gShaderServices = services; }
const RendererShaderServices& GetRendererShaderServices() { return gShaderServices; }

}  // namespace orrery
