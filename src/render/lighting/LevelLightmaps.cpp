/*
 * Forwards the render paths' lightmap questions and binding to a table of callbacks installed at
 * start-up. Each reader tests its own callback, so a partly filled table answers zero or false for
 * what it lacks.
 */
#include "render/lighting/LevelLightmaps.h"

#include "render/device/GraphicsCapabilities.h"

namespace orrery {

namespace {
LevelLightmapServices gServices;
}  // namespace

void SetLevelLightmapServices(const LevelLightmapServices& services) { gServices = services; }

const LevelLightmapServices& GetLevelLightmapServices() { return gServices; }

int32_t LevelLightmapSetCount() { return gServices.setCount != nullptr ? gServices.setCount() : 0; }

bool LevelLightmapSetIsUsable(int32_t index) {
  // Only negative indices are refused here; an index past the sets is caught by the null that
  // textureIds returns for it.
  if (index < 0 || gServices.textureIds == nullptr) return false;
  const uint32_t* ids = gServices.textureIds(index);
  return ids != nullptr && ids[0] != 0;
}

int32_t LevelLightmapsMode() { return gServices.lightmapsMode != nullptr ? gServices.lightmapsMode() : 0; }

bool LevelForwardLightmapOptionActive() {
  return gServices.forwardPathOptionActive != nullptr && gServices.forwardPathOptionActive();
}

bool ApplyLightmapSet(int32_t index, const float scaleOffset[4], bool setTextureMatrix) {
  if (gServices.bindLightmap == nullptr) return false;
  return gServices.bindLightmap(index, scaleOffset, setTextureMatrix);
}

bool ThreeUnitLightmapsAvailable() {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  return caps.maxTextureUnits >= 3 && caps.uploadDecodesAlphaScaledColor != 0;
}

void ClearLightmapSet() {
  // Scale 1 and offset 0 are an identity placement; index -1 selects no set.
  static constexpr float kUnplaced[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  ApplyLightmapSet(-1, kUnplaced, false);
}

}  // namespace orrery
