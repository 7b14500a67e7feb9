/*
 * Computes light attenuation from a normalized distance, without shared state.
 */
#include "render/lighting/LightFalloff.h"

#include "render/lighting/LightComponent.h"

namespace orrery {

namespace {
constexpr float kFadeStart = 0.8f;
constexpr double kFadeOffset = 0.8;
constexpr double kFadeWidth = 0.2;
}  // namespace

float ComputeLightAttenuation(float x) {
  if (x > 1.0f) return 0.0f;
  const float a = 1.0f / (1.0f + kLightAttenuationConstant * x);
  if (x < kFadeStart) return a;
  // At x = 0.9, a is 1 / 23.5, halved to about 0.021.
  return static_cast<float>(a * (1.0 - (x - kFadeOffset) / kFadeWidth));
}

}  // namespace orrery
