// One time line as every subsystem reads it: the frame time line, the
// fixed-step time line, and the active copy of one of them.
#pragma once

namespace orrery {

struct TimeRecord {
  double time = 0.0;          // seconds
  double previousTime = 0.0;  // time before the last advance
  float delta = 0.0f;         // seconds of the last advance
  float smoothDelta = 0.0f;   // delta smoothed over recent frames
  float smoothWeight = 0.0f;  // running weight of the smoothing
  float inverseDelta = 0.0f;  // 1 / delta, or 1 for a delta too small to invert
};

}  // namespace orrery
