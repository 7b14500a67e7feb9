// The Direct3D 11 device's capability rules: plain code over what the
// runtime answered (the adapter's description, the obtained feature level,
// the multisample answers, the timer queries), filling the shared record
// once before the device object exists.
#pragma once

#include <cstdint>
#include <string>

namespace orrery {

struct GraphicsCapabilities;

// What the runtime answered, gathered by the Winelib runtime code.
struct D3D11AdapterAnswers {
  std::string description;  // the adapter's description, UTF-8
  uint32_t vendorId = 0;
  uint32_t deviceId = 0;
  uint64_t dedicatedVideoMemory = 0;  // bytes
  uint32_t featureLevel = 0;
  // Bit n: sample count n has a quality level, for R8G8B8A8_UNORM and for
  // its sRGB form.
  uint32_t sampleMask = 0;
  uint32_t srgbSampleMask = 0;
  bool timerQueries = false;
};

// The capability level of a feature level: 9_2 1, 9_3 2, 10_0 3, 10_1 4,
// 11_0 5, anything else 0.
int32_t D3D11CapabilityLevel(uint32_t featureLevel);

// The level tables (index: capability level 0-5).
struct D3D11LevelLimits {
  int32_t shaderLevel;
  int32_t maxAnisotropy;
  int32_t maxTextureSize;  // also the largest render texture
  int32_t maxCubeMapSize;
  int32_t maxRenderTargets;
};
const D3D11LevelLimits& D3D11LimitsForLevel(int32_t capabilityLevel);
// The lowest capability level at which each of the 20 render-texture
// formats is offered (entries 7 and 9 are not set by this table); a value
// above 5 means never.
int32_t D3D11RenderTextureMinimumLevel(int32_t renderTextureFormat);

// The vendor name of a PCI vendor id (the table's, or a text with the id).
std::string D3D11VendorName(uint32_t vendorId);
// The API version text of a feature level.
std::string D3D11ApiVersionText(uint32_t featureLevel);

// The sample count a swap chain is made with: a request above 1 is lowered
// one by one while its bit in the mask is clear; below 1 it is 1.
int32_t LowerD3D11SampleCount(int32_t requested, uint32_t sampleMask);

// Fills the record's fields the device knows; writes the five log lines.
// The feature-level seam and the record's feature tier get the capability
// level.
void FillD3D11Capabilities(GraphicsCapabilities& caps, const D3D11AdapterAnswers& answers);

}  // namespace orrery
