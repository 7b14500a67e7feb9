// SEAM (the lights of the render pipeline are not built yet): the distance
// falloff of point and spot lights that the built-in light-attenuation
// texture samples. The lights' own Part replaces the constants with theirs.
#pragma once

namespace orrery {

// Quadratic attenuation constant K of the lights: 1 / (1 + K d^2 / range^2).
inline constexpr float kLightAttenuationK = 25.0f;

// x: the normalised distance 0..1: 1 / (1 + K x) until a fade start, then
// faded linearly to 0 at x = 1; 0 beyond.
float ComputeLightAttenuation(float normalizedDistance);

}  // namespace orrery
