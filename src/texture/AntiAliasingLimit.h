// How many anti-aliasing samples the back buffer may have in the video
// memory the device reports.
#pragma once

#include <cstdint>

namespace orrery {

// The share of the reported video memory that a multisampled back buffer
// (with its depth buffer, its resolved copy and the desktop's front buffer)
// may take.
inline constexpr double kAntiAliasingVideoMemoryShare = 0.5;

// 0 when the device allows no anti-aliasing (GraphicsCapabilities'
// hasMultisample clear) or none is asked for; otherwise the requested sample
// count, halved while the estimate exceeds the budget; a result of 1 is
// returned as 0. Sizes and byte counts below 1 count as 1 (the window) and 0
// (the formats).
int32_t LimitAntiAliasingToMemory(int32_t width, int32_t height, int32_t backBufferBytes, int32_t desktopBytes,
                                  int32_t depthBytes, int32_t requestedSamples);

// The estimate in bytes for a sample count (saturating).
int64_t EstimateAntiAliasedBackBufferBytes(int32_t width, int32_t height, int32_t backBufferBytes,
                                           int32_t desktopBytes, int32_t depthBytes, int32_t samples);

}  // namespace orrery
