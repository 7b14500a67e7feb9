/*
 * Binds render textures as shader write targets for scripts, after checking the index against what
 * the device offers, and works out the half-texel shift that some devices need.
 */
#include "bindings/RandomWriteTargetsHelpers.h"

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/RenderTargetTexture.h"

namespace orrery {

void SetRandomWriteTargetForScript(int32_t index, RenderTargetTexture* texture) {
  RenderDevice* device = GetRenderDevice();
  // Without a device the count is 0, so index 0 and above end in the report below instead of
  // reaching the device.
  const int32_t offered = device != nullptr ? GetGraphicsCapabilities().maxShaderWriteTargets : 0;
  if (index >= offered) {
    ReportErrorString(FormatString("Drawing.SetRandomWriteTarget: the device offers %d random-write targets, so "
                                   "index %d cannot be set",
                                   offered, index),
                      0, __FILE__, __LINE__, kReportError);
    return;
  }
  device->BindShaderWriteTexture(index, texture != nullptr ? texture->GetTextureId() : 0);
}

Vector2 RenderTargetTexelOffset(const RenderTargetTexture& texture) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr || !device->NeedsHalfPixelOffset()) return Vector2(0.0f, 0.0f);
  // For a texel size of 1/256 the shift is 1/512.
  return Vector2(texture.GetTexelSizeX() * 0.5f, texture.GetTexelSizeY() * 0.5f);
}

}  // namespace orrery
