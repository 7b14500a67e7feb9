// The alpha-test scene: recorded quads of one alpha, unlit, one column per
// compare function and one row per reference (DeviceScenes.h).
#include <cstdint>
#include <vector>

#include "DeviceScenes.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderStateCodes.h"

namespace orrery::test {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The quads' alpha (a byte value, so that every device holds it exactly)
// and the references below, equal to and above it.
constexpr float kQuadAlpha = 128.0f / 255.0f;
constexpr float kReferences[3] = {64.0f / 255.0f, 128.0f / 255.0f, 192.0f / 255.0f};

void DrawAlphaTestScene(RenderDevice& device) {
  BeginDeviceSceneFrame(device);
  device.SetViewMatrix(kIdentity);
  SetDeviceSceneProjection(device, kIdentity);
  device.SetWorldMatrix(kIdentity);
  for (int32_t function = kCompareOff; function <= kCompareAlways; ++function) {
    const BlendStateDesc desc{kBlendOne,   kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd,
                              kColorWriteRed | kColorWriteGreen | kColorWriteBlue, function, 0};
    const BlendStateHandle blend = device.CreateBlendState(&desc);
    for (int32_t row = 0; row < 3; ++row) {
      device.SetBlendState(blend, kReferences[row]);
      // Cells of 2/9 by 2/3 of the target with a gap around each.
      const float x0 = -1.0f + 2.0f * static_cast<float>(function) / 9.0f + 0.04f;
      const float x1 = x0 + 2.0f / 9.0f - 0.08f;
      const float y0 = -1.0f + 2.0f * static_cast<float>(row) / 3.0f + 0.08f;
      const float y1 = y0 + 2.0f / 3.0f - 0.16f;
      const float red = 0.2f + 0.08f * static_cast<float>(function), green = 0.3f + 0.3f * static_cast<float>(row);
      device.BeginRecordedPrimitives(kTopologyQuads);
      const float corners[4][2] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
      for (const auto& corner : corners) {
        device.SetRecordedColor(red, green, 0.6f, kQuadAlpha);
        device.AddRecordedVertex(corner[0], corner[1], 0.5f);
      }
      device.EndRecordedPrimitives();
    }
  }
  device.EndFrame();
}

}  // namespace

const std::vector<DeviceScene>& AlphaTestScenes() {
  static const std::vector<DeviceScene> scenes = {{"alphaTest", &DrawAlphaTestScene, 3, 0, true, false}};
  return scenes;
}

}  // namespace orrery::test
