/*
 * Resets the frame statistics and derives the back-buffer memory estimate from its size and format
 * fields.
 */
#include "render/device/DeviceFrameStats.h"

#include <cstring>

namespace orrery {

void BackBufferEstimate::Reset() {
  width = 64;
  height = 64;
  frontBytesPerPixel = 4;
  colorBytesPerPixel = 4;
  depthBytesPerPixel = 4;
  sampleCount = 0;
  Recompute();
}

// Call after changing an input field. The start values give 64 x 64 x ((4 + 4) x 1 + 4) = 49152
// bytes; four samples give 147456.
void BackBufferEstimate::Recompute() {
  const int64_t samples = sampleCount > 1 ? sampleCount : 1;
  bytes = static_cast<int64_t>(width) * height *
          ((static_cast<int64_t>(colorBytesPerPixel) + depthBytesPerPixel) * samples + frontBytesPerPixel);
}

void DeviceFrameStats::Reset() {
  std::memset(this, 0, sizeof(*this));
  // Must follow the memset, which would otherwise wipe the start values.
  backBuffer.Reset();
}

void DeviceFrameStats::ResetCounters() { std::memset(&counters, 0, sizeof(counters)); }

}  // namespace orrery
