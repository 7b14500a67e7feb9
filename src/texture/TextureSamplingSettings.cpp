/*
 * Turns stored sampler settings into the values the device receives. The anisotropy limits are
 * process-wide and read on each call, so a changed limit reaches a texture only when its settings
 * are applied again.
 */
#include "texture/TextureSamplingSettings.h"

#include <algorithm>

#include "core/log/Log.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

int32_t gAnisotropyMinimum = 1;
int32_t gAnisotropyMaximum = 16;

}  // namespace

void TextureSamplingSettings::Clamp() {
  filterMode = std::clamp(filterMode, kFilterPoint, kFilterTrilinear);
  wrapMode = std::clamp(wrapMode, kWrapRepeat, kWrapClamp);
}

int32_t TextureSamplingSettings::EffectiveAnisotropy() const {
  if (anisoLevel == 0 || filterMode == kFilterPoint) return 1;
  // The upper bound is raised to the minimum because std::clamp needs ordered bounds: with limits
  // 4 and 2, a level of 8 becomes 4.
  return std::clamp(anisoLevel, gAnisotropyMinimum, std::max(gAnisotropyMinimum, gAnisotropyMaximum));
}

void TextureSamplingSettings::ApplyToDevice(int32_t textureId, int32_t dimension, bool hasMipMaps,
                                            int32_t colorSpace) const {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  // A local copy, so the pointer handed to the device is valid only during the call.
  const uint8_t colorSpaceByte = static_cast<uint8_t>(colorSpace);
  device->ApplySamplerSettings(textureId, dimension, filterMode, wrapMode, EffectiveAnisotropy(), hasMipMaps,
                               &colorSpaceByte);
}

void SetAnisotropyLimits(int32_t minimum, int32_t maximum) {
  gAnisotropyMinimum = minimum;
  gAnisotropyMaximum = maximum;
  // Reporting follows the store, so GetAnisotropyLimits returns even reported values.
  if (minimum <= 0) ReportError("The minimum anisotropic filtering level must be at least 1", 0, __FILE__, __LINE__, kReportError);
  if (maximum > 16) ReportError("The maximum anisotropic filtering level must be at most 16", 0, __FILE__, __LINE__, kReportError);
}

void GetAnisotropyLimits(int32_t* minimum, int32_t* maximum) {
  if (minimum != nullptr) *minimum = gAnisotropyMinimum;
  if (maximum != nullptr) *maximum = gAnisotropyMaximum;
}

}  // namespace orrery
