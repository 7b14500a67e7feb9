/*
 * Estimates the memory of a multisampled back buffer and lowers the sample count until the
 * estimate fits a share of the reported video memory. The limit calls the estimate once per
 * candidate count.
 */
#include "texture/AntiAliasingLimit.h"

#include <algorithm>
#include <limits>

#include "render/device/GraphicsCapabilities.h"

namespace orrery {

int64_t EstimateAntiAliasedBackBufferBytes(int32_t width, int32_t height, int32_t backBufferBytes,
                                           int32_t desktopBytes, int32_t depthBytes, int32_t samples) {
  // Widened before multiplying, so large window sizes cannot overflow 32 bits.
  const int64_t pixels = int64_t{std::max(width, 1)} * int64_t{std::max(height, 1)};
  // No pixel format is wider than 16 bytes; 64 bounds the products.
  const int64_t colour = std::clamp(backBufferBytes, 0, 64);
  const int64_t depth = std::clamp(depthBytes, 0, 64);
  const int64_t desktop = std::clamp(desktopBytes, 0, 64);
  const int64_t sampleCount = std::max(samples, 1);
  // Multisampled colour and depth, the resolved colour, the front buffer;
  // sizes come from settings, so a product beyond the range saturates.
  const int64_t perPixel = sampleCount * (colour + depth) + colour + desktop;
  // Compares by division because the product itself could overflow.
  if (perPixel != 0 && pixels > std::numeric_limits<int64_t>::max() / perPixel)
    return std::numeric_limits<int64_t>::max();
  return pixels * perPixel;
}

int32_t LimitAntiAliasingToMemory(int32_t width, int32_t height, int32_t backBufferBytes, int32_t desktopBytes,
                                  int32_t depthBytes, int32_t requestedSamples) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (caps.hasMultisample == 0 || requestedSamples <= 1) return 0;
  const double budget = static_cast<double>(std::max(caps.videoMemoryMB, 0.0f)) * 1024.0 * 1024.0 *
                        kAntiAliasingVideoMemoryShare;
  // At 1920 x 1080 with 4 bytes for each format, 8 samples need 72 bytes a pixel, or 149,299,200.
  // With 256 MB the budget is 134,217,728, so the count drops to 4, whose 82,944,000 fit.
  int32_t samples = requestedSamples;
  while (samples > 1 && static_cast<double>(EstimateAntiAliasedBackBufferBytes(
                            width, height, backBufferBytes, desktopBytes, depthBytes, samples)) > budget) {
    samples /= 2;
  }
  return samples <= 1 ? 0 : samples;
}

}  // namespace orrery
