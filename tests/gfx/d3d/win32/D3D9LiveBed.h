// Test support of the Direct3D 9 tests under Wine, reached through plain
// functions: a Win32 window with a non-square client area, a device made
// with given behaviour flags and present choice, and a read-back of its back
// buffer through Direct3D itself (GetRenderTargetData into a system-memory
// surface), independent of any read-back of the device's.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/d3d/d3d9/D3D9DisplayCombos.h"

namespace orrery::test {

inline constexpr int32_t kBedWindowWidth = 96;
inline constexpr int32_t kBedWindowHeight = 64;

// A window whose client area is kBedWindowWidth x kBedWindowHeight (HWND).
void* CreateBedWindow();
void DestroyBedWindow(void* window);
// The client size Win32 reports.
void BedWindowClientSize(void* window, int32_t* width, int32_t* height);

struct BackBufferPixels {
  bool read = false;
  uint32_t width = 0, height = 0, format = 0;
  std::vector<uint32_t> pixels;  // 32-bit formats only, row by row
};

// Reads the device's (IDirect3DDevice9) current render target through
// Direct3D itself.
BackBufferPixels ReadD3D9BackBuffer(void* device);

// What a device reports of itself, asked through Direct3D directly.
struct DeviceSelfReport {
  bool read = false;
  uint32_t creationFlags = 0;       // GetCreationParameters
  uint32_t creationDeviceType = 0;  // GetCreationParameters
  // The swap chain's GetPresentParameters.
  uint32_t backBufferFormat = 0, width = 0, height = 0, interval = 0, multiSample = 0, depthFormat = 0;
  uint32_t swapEffect = 0, backBufferCount = 0, refreshRate = 0;
  int32_t windowed = -1, autoDepthStencil = -1;
  void* window = nullptr;
  // GetDepthStencilSurface and GetRenderTarget(0), compared with the given
  // surfaces (IDirect3DSurface9).
  bool depthSurfaceIs = false;
  bool renderTargetIs = false;
  // The depth surface's size and format.
  uint32_t depthWidth = 0, depthHeight = 0, depthSurfaceFormat = 0;
};
DeviceSelfReport AskDevice(void* device, void* expectedDepthSurface, void* expectedRenderTarget);

struct LiveDeviceCycle {
  int32_t createResult = 0;
  uint32_t creationFlags = 0;  // GetCreationParameters
  uint32_t presentedBackBufferFormat = 0, presentedWidth = 0, presentedHeight = 0;
  uint32_t presentedInterval = 0, presentedMultiSample = 0;
  int32_t autoDepthStencil = -1;
  BackBufferPixels cleared;
  int32_t resetResult = 0;
  BackBufferPixels afterReset;
  uint32_t referencesLeft = 0;  // the device's count after its last Release
};

// Makes a windowed device on adapter 0 for the window with the flags and
// the choice, clears the back buffer to the colour (D3DCOLOR), presents,
// reads it back, resets to the second size, clears again, reads back, and
// releases everything.
LiveDeviceCycle RunLiveDeviceCycle(void* direct3d, void* window, uint32_t behaviorFlags,
                                   const D3D9PresentChoice& choice, uint32_t clearColour, uint32_t resetWidth,
                                   uint32_t resetHeight);

}  // namespace orrery::test
