// Colour-space conversion of colours set on materials: colours are authored
// and stored sRGB-encoded; while the colour-space setting is linear (1) the
// values that reach a property sheet are decoded to linear, and getters
// encode them back.
#pragma once

namespace orrery {

// The sRGB decoding curve of IEC 61966-2-1 below 1; at 1 and above the
// curve's exponent applied directly (no offset and scale).
float GammaToLinearChannel(float x);
// 0 at or below 0, the sRGB encoding curve up to 1, the curve's power above.
float LinearToGammaChannel(float x);

// r, g and b decoded (or encoded) when the colour-space setting is linear;
// alpha unchanged; otherwise the colour is copied.
void ColorToActiveSpace(const float in[4], float out[4]);
void ColorFromActiveSpace(const float in[4], float out[4]);

}  // namespace orrery
