// The adapter's answers read through Direct3D 9 itself (IDirect3D9). This
// header includes no Win32 header: the object is handed over untyped.
#pragma once

#include "gfx/d3d/d3d9/D3D9AdapterAnswers.h"

namespace orrery {

class D3D9Direct3DAnswers final : public D3D9AdapterAnswers {
 public:
  // direct3d is an IDirect3D9; the caller keeps its reference.
  explicit D3D9Direct3DAnswers(void* direct3d) : direct3d_(direct3d) {}

  uint32_t GetAdapterCount() override;
  uint32_t GetAdapterModeCount(uint32_t adapter, d3d9::Format format) override;
  d3d9::Result EnumAdapterModes(uint32_t adapter, d3d9::Format format, uint32_t index,
                                D3D9DisplayModeRecord* mode) override;
  d3d9::Result GetAdapterDisplayMode(uint32_t adapter, D3D9DisplayModeRecord* mode) override;
  d3d9::Result GetDeviceCaps(uint32_t adapter, uint32_t deviceType, D3D9AdapterCaps* caps) override;
  d3d9::Result GetAdapterIdentifier(uint32_t adapter, uint32_t flags, D3D9AdapterIdentity* identity) override;
  d3d9::Result CheckDeviceType(uint32_t adapter, uint32_t deviceType, d3d9::Format adapterFormat,
                               d3d9::Format backBufferFormat, bool windowed) override;
  d3d9::Result CheckDeviceFormat(uint32_t adapter, uint32_t deviceType, d3d9::Format adapterFormat, uint32_t usage,
                                 uint32_t resourceType, d3d9::Format format) override;
  d3d9::Result CheckDepthStencilMatch(uint32_t adapter, uint32_t deviceType, d3d9::Format adapterFormat,
                                      d3d9::Format renderTargetFormat, d3d9::Format depthFormat) override;
  d3d9::Result CheckDeviceMultiSampleType(uint32_t adapter, uint32_t deviceType, d3d9::Format surfaceFormat,
                                          bool windowed, uint32_t type, uint32_t* qualityLevels) override;

  // GetAdapterMonitor: the monitor handle the video-memory query takes.
  const void* GetAdapterMonitor(uint32_t adapter);

 private:
  void* direct3d_;
};

// The plain caps record of a D3DCAPS9 block (for the device's own copy and
// for tests that read caps through Direct3D directly).
void CopyD3D9AdapterCaps(const void* d3dcaps9, D3D9AdapterCaps* caps);

}  // namespace orrery
