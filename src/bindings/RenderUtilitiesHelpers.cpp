/*
 * Connects script calls to the blit, light, shader limit and sky functions of the renderer. The
 * device is fetched per call, and without one the light setup and the limit setter do nothing. The
 * light setup replaces the whole set of lights, as slots it does not fill are switched off.
 */
#include "bindings/RenderUtilitiesHelpers.h"

#include <algorithm>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/time/ColorSpaceSetting.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/LightComponent.h"
#include "render/loop/RenderLoopServices.h"
#include "shader/assets/MaterialAsset.h"
#include "texture/MaterialBlit.h"
#include "texture/RenderTargetTexture.h"
#include "visibility/LevelRenderEnvironment.h"

namespace orrery {

void BlitMultiTapForScript(TextureBase* source, RenderTargetTexture* destination, MaterialAsset* material,
                           ScriptArrayView<Vector2> offsets) {
  // The blit reports a tap count outside what it draws.
  BlitMaterialMultiTap(source, destination, material, offsets.count, offsets.data);
}

void SetupVertexLightsForScript(const std::vector<LightComponent*>& lights) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  const ColorRGBA color = LevelAmbientColor(GetColorSpaceSetting() == 1);
  const float ambient[4] = {color.r, color.g, color.b, color.a};
  device->SetAmbientLight(ambient);
  int32_t set = 0;
  int32_t leftOut = 0;
  // The variable set is both the next free slot and the count of lights placed, so nulls leave no
  // gap. With ten entries, one of them null, eight are placed and one is left out, and the report
  // says nine were given.
  for (LightComponent* light : lights) {
    if (light == nullptr) continue;
    if (set == kMaxScriptVertexLights) {
      ++leftOut;
      continue;
    }
    light->SetOnDevice(*device, set++);
  }
  // Runs for an empty list too, where it starts at slot 0 and so clears the lights of an earlier
  // call.
  device->TurnOffLightsFrom(set);
  if (leftOut > 0) {
    ReportErrorString(FormatString("Drawing.SetupVertexLights: %d lights given; the device takes %d, the rest are "
                                   "left out",
                                   set + leftOut, kMaxScriptVertexLights),
                      0, __FILE__, __LINE__, kReportError);
  }
}

int32_t GetShaderLevelLimitForScript() {
  RenderDevice* device = GetRenderDevice();
  return device != nullptr ? device->GetShaderLevelLimit() : kMinShaderLevelLimit;
}

// Values outside the range move to its nearest end: 25 becomes 10 and -7 becomes -1.
void SetShaderLevelLimitForScript(int32_t limit) {
  if (RenderDevice* device = GetRenderDevice())
    device->SetShaderLevelLimit(std::clamp(limit, kMinShaderLevelLimit, kMaxShaderLevelLimit));
}

MaterialAsset* GetLevelSkyMaterialForScript() {
  // The static cast relies on the stored sky being a MaterialAsset, the type the setter below
  // accepts.
  return static_cast<MaterialAsset*>(GetLevelRenderEnvironment().GetSkyboxMaterial());
}

void SetLevelSkyMaterialForScript(MaterialAsset* material) { GetLevelRenderEnvironment().SetSkyboxMaterial(material); }

}  // namespace orrery
