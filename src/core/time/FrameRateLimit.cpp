/*
 * Decides from vertical sync, device and target rate whether the CPU limits frames, and to what
 * rate.
 */
#include "core/time/FrameRateLimit.h"

namespace orrery {

int32_t HonouredVSyncCount(int32_t deviceVSyncLimit, bool fullScreen, int32_t rendererKind) {
  if (!fullScreen && rendererKind == kRendererKindDirect3D9 && deviceVSyncLimit < 1) return 1;
  return deviceVSyncLimit;
}

bool AppliesCpuFrameRateLimit(int32_t vSyncCount, int32_t honouredVSyncCount) {
  // With 1 honoured, a count of 1 gives false; 0 and 2 give true.
  return !(vSyncCount > 0 && vSyncCount <= honouredVSyncCount);
}

float ChooseFrameRateLimit(int32_t vSyncCount, int32_t targetFrameRate, float refreshRate) {
  float rate = static_cast<float>(targetFrameRate);
  if (vSyncCount > 0) {
    const float refresh = refreshRate > 0.0f ? refreshRate : kDefaultRefreshRate;
    // 60 Hz with a count of 2 gives 30.
    rate = refresh / static_cast<float>(vSyncCount);
  }
  if (!(rate > 0.0f) || rate > kMaximumLimitedFrameRate) return kNoFrameRateLimit;
  return rate;
}

}  // namespace orrery
