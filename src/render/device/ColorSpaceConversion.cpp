/*
 * Converts colours between their stored sRGB encoding and the space the current setting asks for.
 * The two colour functions read the setting once per call, run r, g and b through the matching
 * channel curve and pass alpha through.
 */
#include "render/device/ColorSpaceConversion.h"

#include <cmath>

#include "core/time/ColorSpaceSetting.h"

namespace orrery {

namespace {
constexpr int kLinearColorSpace = 1;
constexpr float kDecodeThreshold = 0.04045f;
constexpr float kEncodeThreshold = 0.0031308f;
constexpr float kLinearSlope = 12.92f;
constexpr float kCurveOffset = 0.055f;
constexpr float kCurveScale = 1.055f;
constexpr float kCurveExponent = 2.4f;
}  // namespace

// Examples: 0.04 is on the straight part and gives about 0.0031, 0.5 gives about 0.214, and 2
// gives 2^2.4, about 5.28. Both upper branches give 1 at 1, so they meet there.
float GammaToLinearChannel(float x) {
  if (x >= 1.0f) return std::pow(x, kCurveExponent);
  if (x <= kDecodeThreshold) return x / kLinearSlope;
  return std::pow((x + kCurveOffset) / kCurveScale, kCurveExponent);
}

// Negative input becomes 0, so it does not survive a round trip.
float LinearToGammaChannel(float x) {
  if (x <= 0.0f) return 0.0f;
  if (x > 1.0f) return std::pow(x, 1.0f / kCurveExponent);
  if (x <= kEncodeThreshold) return x * kLinearSlope;
  return kCurveScale * std::pow(x, 1.0f / kCurveExponent) - kCurveOffset;
}

void ColorToActiveSpace(const float in[4], float out[4]) {
  const bool linear = GetColorSpaceSetting() == kLinearColorSpace;
  for (int i = 0; i < 3; ++i) out[i] = linear ? GammaToLinearChannel(in[i]) : in[i];
  out[3] = in[3];
}

void ColorFromActiveSpace(const float in[4], float out[4]) {
  const bool linear = GetColorSpaceSetting() == kLinearColorSpace;
  for (int i = 0; i < 3; ++i) out[i] = linear ? LinearToGammaChannel(in[i]) : in[i];
  out[3] = in[3];
}

}  // namespace orrery
