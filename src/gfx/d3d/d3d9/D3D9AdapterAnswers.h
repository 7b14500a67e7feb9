// The questions the Direct3D 9 device asks of its adapter, as plain records
// of our own: the Winelib runtime answers them through IDirect3D9, tests
// answer them from tables. Everything that decides from the answers
// (combinations, presentation choice, capabilities) is plain code over
// this interface.
#pragma once

#include <cstdint>

#include "gfx/d3d/d3d9/D3D9Values.h"

namespace orrery {

struct D3D9DisplayModeRecord {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t refreshRate = 0;
  d3d9::Format format = 0;
};

// The members of D3DCAPS9 the device decides with.
struct D3D9AdapterCaps {
  uint32_t caps2 = 0;
  uint32_t presentationIntervals = 0;
  uint32_t devCaps = 0;
  uint32_t primitiveMiscCaps = 0;
  uint32_t rasterCaps = 0;
  uint32_t vertexProcessingCaps = 0;
  uint32_t srcBlendCaps = 0;
  uint32_t destBlendCaps = 0;
  uint32_t textureCaps = 0;
  uint32_t textureFilterCaps = 0;
  uint32_t textureAddressCaps = 0;
  uint32_t maxTextureWidth = 0;
  uint32_t maxTextureHeight = 0;
  uint32_t maxAnisotropy = 0;
  uint32_t stencilCaps = 0;
  uint32_t textureOpCaps = 0;
  uint32_t maxSimultaneousTextures = 0;
  uint32_t maxActiveLights = 0;
  uint32_t vertexShaderVersion = 0;
  uint32_t pixelShaderVersion = 0;
  uint32_t declTypes = 0;
  uint32_t numSimultaneousRTs = 0;
};

struct D3D9AdapterIdentity {
  char driver[512] = {};
  char description[512] = {};
  uint32_t vendorId = 0;
  uint32_t deviceId = 0;
  // DriverVersion's two 32-bit halves.
  uint32_t driverVersionHigh = 0;
  uint32_t driverVersionLow = 0;
};

class D3D9AdapterAnswers {
 public:
  virtual ~D3D9AdapterAnswers() = default;
  virtual uint32_t GetAdapterCount() = 0;
  virtual uint32_t GetAdapterModeCount(uint32_t adapter, d3d9::Format format) = 0;
  virtual d3d9::Result EnumAdapterModes(uint32_t adapter, d3d9::Format format, uint32_t index,
                                        D3D9DisplayModeRecord* mode) = 0;
  virtual d3d9::Result GetAdapterDisplayMode(uint32_t adapter, D3D9DisplayModeRecord* mode) = 0;
  virtual d3d9::Result GetDeviceCaps(uint32_t adapter, uint32_t deviceType, D3D9AdapterCaps* caps) = 0;
  virtual d3d9::Result GetAdapterIdentifier(uint32_t adapter, uint32_t flags, D3D9AdapterIdentity* identity) = 0;
  virtual d3d9::Result CheckDeviceType(uint32_t adapter, uint32_t deviceType, d3d9::Format adapterFormat,
                                       d3d9::Format backBufferFormat, bool windowed) = 0;
  virtual d3d9::Result CheckDeviceFormat(uint32_t adapter, uint32_t deviceType, d3d9::Format adapterFormat,
                                         uint32_t usage, uint32_t resourceType, d3d9::Format format) = 0;
  virtual d3d9::Result CheckDepthStencilMatch(uint32_t adapter, uint32_t deviceType, d3d9::Format adapterFormat,
                                              d3d9::Format renderTargetFormat, d3d9::Format depthFormat) = 0;
  // qualityLevels may be null.
  virtual d3d9::Result CheckDeviceMultiSampleType(uint32_t adapter, uint32_t deviceType, d3d9::Format surfaceFormat,
                                                  bool windowed, uint32_t type, uint32_t* qualityLevels) = 0;
};

}  // namespace orrery
