// What the first display-mode change decides before CreateDevice: the
// behaviour flags, the adapter and device type (a marked last adapter asks
// for the reference rasteriser), the window size and the present
// parameters.
#pragma once

#include <cstdint>

#include "gfx/d3d/d3d9/D3D9AdapterAnswers.h"
#include "gfx/d3d/d3d9/D3D9DeviceNames.h"

namespace orrery {

struct D3D9BehaviorChoice {
  uint32_t flags = 0;
  bool mixedVertexProcessing = false;
};
// renderThreadingMode: 0 direct, 1 queued with a worker thread, 2 queued
// without one; only mode 1 makes the device multithread-safe.
D3D9BehaviorChoice ChooseD3D9BehaviorFlags(const D3D9AdapterCaps& caps, int32_t renderThreadingMode);

struct D3D9AdapterChoice {
  uint32_t adapterOrdinal = 0;
  uint32_t deviceType = d3d9::kDeviceTypeHal;
};
// The last adapter with the marker in its description is taken with the
// reference device type; otherwise the stored choice stays.
D3D9AdapterChoice ChooseD3D9Adapter(D3D9AdapterAnswers& adapter, uint32_t storedOrdinal, uint32_t storedDeviceType);

// The four values the display-mode change hands back before anything else
// (colour, desktop and depth bytes, samples).
struct D3D9DisplayModeOuts {
  int32_t colourBytes = 4;
  int32_t desktopBytes = 4;
  int32_t depthBytes = 4;
  int32_t samples = 0;
};

// The shell's start-up error services, installed by the shell (a lower
// layer never calls the shell): a failure of the reference device is fatal.
// Without them the text is logged and creation fails.
struct D3D9ShellHooks {
  void (*appendLoaderError)(const char* text) = nullptr;
  // Does not return in the player.
  void (*showFatalErrorAndExit)(const char* text) = nullptr;
};
void SetD3D9ShellHooks(const D3D9ShellHooks& hooks);
const D3D9ShellHooks& GetD3D9ShellHooks();

// The device's display-mode change as the display manager calls it: window
// (a Win32 window), size, refresh rate, full screen, the quality level's
// vertical-sync count and anti-aliasing, and the four outs. Only a program
// with the Direct3D 9 device has one (it installs it when it registers the
// device); null elsewhere.
using D3D9DisplayModeChange = bool (*)(void* window, int32_t width, int32_t height, int32_t refreshRate,
                                       bool fullScreen, int32_t vSyncCount, int32_t antiAliasing,
                                       D3D9DisplayModeOuts& outs);
void SetD3D9DisplayModeChange(D3D9DisplayModeChange change);
D3D9DisplayModeChange GetD3D9DisplayModeChange();

// Window sizes from settings: below 1 becomes 1, above the largest side the
// largest side.
inline int32_t ClampD3D9BackBufferSize(int32_t size) {
  return size < 1 ? 1 : size > d3d9::kLargestBackBufferSide ? d3d9::kLargestBackBufferSide : size;
}

}  // namespace orrery
