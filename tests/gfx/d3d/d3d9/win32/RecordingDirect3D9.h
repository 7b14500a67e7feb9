// A forwarding wrapper of our own around Wine's IDirect3D9: it records every
// call by name and answers chosen calls with chosen results, forwarding the
// rest. Handed to the runtime through its creation seam. No Win32 header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/d3d/d3d9/win32/RecordingDirect3DDevice9.h"

namespace orrery::test {

struct Direct3D9Script {
  // Non-zero: the answer of every such call instead of Wine's.
  int32_t displayModeResult = 0;
  int32_t deviceTypeResult = 0;
  // The adapter reports no modes (nothing to enumerate).
  bool noModes = false;
  // Non-empty: the description the last adapter reports.
  std::string lastAdapterDescription;
  // Formats CheckDeviceFormat answers as not available (D3DERR_NOTAVAILABLE)
  // for every usage and resource type: an adapter that lacks them.
  std::vector<uint32_t> missingFormats;
  // Bits GetDeviceCaps clears from the adapter's TextureCaps and
  // TextureFilterCaps.
  uint32_t clearedTextureCaps = 0;
  uint32_t clearedTextureFilterCaps = 0;
  // Non-zero: CreateDevice answers it without making a device.
  int32_t createDeviceResult = 0;
  // Set: CreateDevice hands out Wine's device wrapped with this script.
  Direct3DDevice9Script* device = nullptr;
  // CreateDevice is recorded as "CreateDevice(adapter,type,flags)".
  std::vector<std::string> calls;
  // The wrapper's reference count, and whether it released Wine's object.
  int32_t references = 0;
  bool releasedWrapped = false;
};

// Wraps the IDirect3D9 (taking over its reference); the wrapper starts with
// one reference.
void* WrapDirect3D9(void* direct3d, Direct3D9Script* script);
// The real Direct3DCreate9 behind an entry point, for the runtime's seam.
void* CallDirect3DCreate9(void* entryPoint, uint32_t sdkVersion);

}  // namespace orrery::test
