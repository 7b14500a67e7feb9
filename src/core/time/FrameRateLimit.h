// The rules by which the frame tick chooses the rate that the frame time
// manager's limiter holds (FrameTimeManager::LimitFrameRate). They are pure
// functions of the quality level's vertical-sync count, what the presenting
// device does by itself, the display's refresh rate and the target frame
// rate set by scripts, so the frame tick hands in what it reads from its
// managers.
#pragma once

#include <cstdint>

namespace orrery {

// Rates above this mean no limit.
inline constexpr float kMaximumLimitedFrameRate = 1000.0f;
// The rate that makes the limiter wait not at all.
inline constexpr float kNoFrameRateLimit = 0.0f;
// The refresh rate assumed for a display that reports none.
inline constexpr float kDefaultRefreshRate = 60.0f;
// The renderer kind of Direct3D 9, whose windowed presents honour one
// vertical sync by themselves.
inline constexpr int32_t kRendererKindDirect3D9 = 1;

// The largest vertical-sync count the presenting device honours by itself:
// the device's own limit, at least 1 for windowed Direct3D 9.
int32_t HonouredVSyncCount(int32_t deviceVSyncLimit, bool fullScreen, int32_t rendererKind);

// Whether the CPU limit applies: always, except when the vertical-sync count
// is above 0 and not above what the device honours itself.
bool AppliesCpuFrameRateLimit(int32_t vSyncCount, int32_t honouredVSyncCount);

// The rate to limit to: the refresh rate (60 when it is 0 or less) divided
// by the vertical-sync count when that is above 0, else the target frame
// rate; a rate of 0 or less, or above the maximum, gives kNoFrameRateLimit.
float ChooseFrameRateLimit(int32_t vSyncCount, int32_t targetFrameRate, float refreshRate);

}  // namespace orrery
