// The waveshaping distortion unit: every sample bent by the soft-clipping
// curve y = (1 + k) x / (1 + k |x|), whose steepness k follows one level.
#pragma once

#include <cstdint>

#include "audio/engine/dsp/DspUnitHelpers.h"
#include "audio/engine/plugin/PluginDescriptions.h"

namespace orrery {

inline constexpr int32_t kDspTypeDistortion = 8;
// The steepness used at level 1: the curve is then a hard clip to within
// 1/kDistortionMaxShaping of full scale.
inline constexpr float kDistortionMaxShaping = 1.0e9f;

struct DistortionFields {
  DspParam level;
};

// k for a level: 2 level / (1 - level) below 1, kDistortionMaxShaping at or above.
float DistortionShaping(float level);
// The curve for one sample; inputs beyond full scale (infinities too) stay
// inside (-1 - 1/k, 1 + 1/k).
float DistortionCurve(float x, float k);

const DspDescription* GetDistortionDescription();

}  // namespace orrery
