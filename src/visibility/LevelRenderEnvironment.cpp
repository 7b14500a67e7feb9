#include "visibility/LevelRenderEnvironment.h"

#include <algorithm>
#include <cmath>

#include "render/GlobalFogMode.h"
#include "render/device/BuiltinShaderValues.h"
#include "render/device/ColorSpaceConversion.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"

namespace orrery {

namespace {

// The built-in vector the passes' default fog colour names.
constexpr int32_t kFogColorBuiltinIndex = 116;

LightGlowRefreshHook gGlowRefresh = nullptr;

float ClampUnit(float value) {
  if (!(value > 0.0f)) return 0.0f;  // negatives and NaN
  return std::min(value, 1.0f);
}

}  // namespace

void LevelRenderEnvironment::Reset() {
  *this = LevelRenderEnvironment();
  ApplyFog();
}

void LevelRenderEnvironment::SetFogEnabled(bool enabled) {
  fogEnabled_ = enabled;
  ApplyFog();
}

void LevelRenderEnvironment::SetFogMode(int32_t mode) {
  fogMode_ = mode;
  ApplyFog();
}

void LevelRenderEnvironment::SetFogColor(const ColorRGBA& color) {
  fogColor_ = color;
  ApplyFog();
}

void LevelRenderEnvironment::SetFogDensity(float density) {
  fogDensity_ = density;
  ApplyFog();
}

void LevelRenderEnvironment::SetFogStartDistance(float distance) {
  fogStartDistance_ = distance;
  ApplyFog();
}

void LevelRenderEnvironment::SetFogEndDistance(float distance) {
  fogEndDistance_ = distance;
  ApplyFog();
}

void LevelRenderEnvironment::SetAmbientLight(const ColorRGBA& color) {
  ambientLight_ = color;
  ApplyFog();
}

void LevelRenderEnvironment::SetHaloIntensity(float value) {
  haloIntensity_ = value;
  if (gGlowRefresh != nullptr) gGlowRefresh();
}

void LevelRenderEnvironment::SetFlareIntensity(float value) {
  flareIntensity_ = value;
  if (gGlowRefresh != nullptr) gGlowRefresh();
}

void LevelRenderEnvironment::ApplyFog() const {
  SetGlobalFogMode(fogEnabled_ ? fogMode_ : 0);
  const float start = fogEnabled_ ? fogStartDistance_ : kFogOffStart;
  const float end = fogEnabled_ ? fogEndDistance_ : kFogOffEnd;
  const float density = fogEnabled_ ? fogDensity_ : 0.0f;
  if (MaterialPropertySheet* sheet = GetGlobalPropertySheet()) {
    sheet->SetFloat(MakePropertyNameId(kFogStartValueName), start);
    sheet->SetFloat(MakePropertyNameId(kFogEndValueName), end);
    sheet->SetFloat(MakePropertyNameId(kFogDensityValueName), density);
  }
  const float color[4] = {fogColor_.r, fogColor_.g, fogColor_.b, fogColor_.a};
  ColorToActiveSpace(color, ProcessBuiltinShaderValues().vectors[kFogColorBuiltinIndex]);
}

float LevelRenderEnvironment::GetFogFactor(float distance) const {
  if (!fogEnabled_) return 0.0f;
  const float x = fogDensity_ * distance;
  return 1.0f - std::exp(-(x * x));
}

void LevelRenderEnvironment::CheckConsistency() {
  fogDensity_ = ClampUnit(fogDensity_);
  haloIntensity_ = ClampUnit(haloIntensity_);
}

LevelRenderEnvironment& GetLevelRenderEnvironment() {
  static LevelRenderEnvironment environment;
  return environment;
}

void SetLightGlowRefreshHook(LightGlowRefreshHook hook) { gGlowRefresh = hook; }

}  // namespace orrery
