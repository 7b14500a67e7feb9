// How the OpenGL-family devices turn the engine's light and material values
// into fixed-function lighting parameters; one set of numbers, so that the
// devices light a scene alike.
#pragma once

namespace orrery {

// OpenGL's shininess range is 0..128, the material's 0..1.
inline constexpr float kFixedShininessBound = 1.0f;
inline constexpr float kFixedShininessScale = 128.0f;
// Spot lights: half the cone angle is the cut-off; the exponent narrows
// with the angle (clamped to 0..128); other lights have no cut-off.
inline constexpr float kFixedSpotCutoffFactor = 0.5f;
inline constexpr float kFixedSpotExponentConstant = 30.0f;
inline constexpr float kFixedSpotExponentFactor = 0.25f;
inline constexpr float kFixedNoSpotCutoff = 180.0f;

}  // namespace orrery
