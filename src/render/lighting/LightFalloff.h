// The distance falloff of point and spot lights as the built-in
// light-attenuation texture holds it, with the lights' own attenuation
// constant (LightComponent.h).
#pragma once

namespace orrery {

// x: the distance over the range, 0..1: 1 / (1 + K x) until the fade
// start, then faded linearly to 0 at x = 1; 0 beyond.
float ComputeLightAttenuation(float normalizedDistance);

}  // namespace orrery
