// Native halves of the render utility entries: multi-tap blits, the
// device's vertex lights, the shader level limit and the level's sky
// material.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Vector2.h"
#include "bindings/frame/BindingFrame.h"

namespace orrery {

class LightComponent;
class MaterialAsset;
class ObjectBase;
class RenderTargetTexture;
class TextureBase;

// The most lights the device takes at once; further ones are left out
// with one report.
inline constexpr int32_t kMaxScriptVertexLights = 8;
// The range the shader level limit is clamped into (-1: none).
inline constexpr int32_t kMinShaderLevelLimit = -1;
inline constexpr int32_t kMaxShaderLevelLimit = 10;

void BlitMultiTapForScript(TextureBase* source, RenderTargetTexture* destination, MaterialAsset* material,
                           ScriptArrayView<Vector2> offsets);
// The level's ambient light, then each light given (nulls skipped) in
// consecutive device slots; the slots after them are turned off.
void SetupVertexLightsForScript(const std::vector<LightComponent*>& lights);
// -1 without a device.
int32_t GetShaderLevelLimitForScript();
void SetShaderLevelLimitForScript(int32_t limit);
MaterialAsset* GetLevelSkyMaterialForScript();
void SetLevelSkyMaterialForScript(MaterialAsset* material);

}  // namespace orrery
