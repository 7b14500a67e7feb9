// A smoothed share of real time spent in a measured section: Start at its
// beginning, Stop at its end; waiting inside can be excluded. The figure is
// an exponentially weighted average on the scale 0..100 (percent).
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

class CpuUsageMeter {
 public:
  // Turns the smoothing percentage into a weight, and the share into the
  // reported scale.
  static constexpr float kPercentToFraction = 0.01f;
  static constexpr float kFullScale = 100.0f;

  CpuUsageMeter() = default;

  void Start();
  // entering true opens an excluded span (nested spans count once), false
  // closes one; only while the meter runs.
  void Exclude(bool entering);
  // Ends the section and folds it into the figure with weight
  // smoothingPercent / 100 for the history (95 usually).
  void Stop(float smoothingPercent);
  AudioResult GetUsage(float* usage) const;

 private:
  uint32_t startTime_ = 0;
  uint32_t lastStopTime_ = 0;
  uint32_t exclusionStart_ = 0;
  uint32_t exclusionEnd_ = 0;
  uint32_t previousStopTime_ = 0;
  uint32_t lastStopTimeCopy_ = 0;
  float busy_ = 0.0f;
  float interval_ = 0.0f;
  uint32_t spare_ = 0;
  float usage_ = 0.0f;
  uint8_t lastExcludeArgument_ = 0;
  uint32_t excludedTime_ = 0;
  int32_t exclusionNesting_ = 0;
  uint8_t enabled_ = 0;
};

}  // namespace orrery
