/*
 * Times sections on the microsecond clock and keeps two decaying sums, one of the time between
 * Stops and one of the busy share. Start opens a section, Exclude gathers the spans to leave out,
 * and Stop computes the figure and clears the exclusion state for the next section. GetUsage
 * returns what the last Stop computed.
 */
#include "audio/engine/diag/CpuUsageMeter.h"

#include "audio/engine/io/AudioPlatform.h"

namespace orrery {

void CpuUsageMeter::Start() {
  MicrosecondTimer(&startTime_);
  enabled_ = 1;
}

void CpuUsageMeter::Exclude(bool entering) {
  lastExcludeArgument_ = entering ? 1 : 0;
  if (enabled_ == 0) return;
  if (entering) {
    if (exclusionNesting_ == 0) MicrosecondTimer(&exclusionStart_);
    ++exclusionNesting_;
    return;
  }
  if (exclusionNesting_ <= 0) return;
  if (--exclusionNesting_ == 0) {
    MicrosecondTimer(&exclusionEnd_);
    // Clock differences are taken modulo 2^32, so a wrapped clock still
    // gives the right span; a span of more than half the range is a clock
    // that went backwards.
    const uint32_t span = exclusionEnd_ - exclusionStart_;
    if (span != 0 && span < 0x80000000u) excludedTime_ += span;
  }
}

void CpuUsageMeter::Stop(float smoothingPercent) {
  const float h = smoothingPercent * kPercentToFraction;
  uint32_t now = 0;
  MicrosecondTimer(&now);
  const uint32_t sincePrevious = now - previousStopTime_;
  const float elapsed = sincePrevious < 0x80000000u ? static_cast<float>(sincePrevious) : 0.0f;
  interval_ = elapsed + h * interval_;
  busy_ = h * busy_;
  const uint32_t sinceStart = now - startTime_;
  if (enabled_ != 0 && sinceStart != 0 && sinceStart < 0x80000000u) {
    // With a weight of 0.95 and a steady 10000 µs between Stops, interval_ settles at 200000 and
    // the denominator at 10000. A busy time of 2000 µs then adds 20 per Stop, so busy_ settles at
    // 400 and usage_ at 20.
    const float denominator = (1.0f - h) * interval_;
    if (denominator > 0.0f) {
      const float busyTime = sinceStart > excludedTime_ ? static_cast<float>(sinceStart - excludedTime_) : 0.0f;
      busy_ += busyTime / denominator * kFullScale;
    }
  }
  lastStopTime_ = now;
  lastStopTimeCopy_ = now;
  previousStopTime_ = now;
  excludedTime_ = 0;
  exclusionNesting_ = 0;
  enabled_ = 0;
  usage_ = (1.0f - h) * busy_;
}

AudioResult CpuUsageMeter::GetUsage(float* usage) const {
  if (usage == nullptr) return kAudioInvalidArgument;
  *usage = usage_;
  return kAudioOk;
}

}  // namespace orrery
