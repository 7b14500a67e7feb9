// The process-wide Direct3D 9 runtime: the module, the Direct3D object, the
// adapter and its combinations. This header includes no Win32 header.
#pragma once

#include <cstdint>

#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "gfx/d3d/d3d9/D3D9DisplayCombos.h"

namespace orrery {

struct GraphicsCapabilities;

// How the runtime is reached: the module's name, its entry point's name,
// and what makes the Direct3D object from the entry point (null: call it
// with the SDK version). Tests hand in missing names, an entry that gives
// null, or one that wraps the real object to record and script its answers.
struct D3D9RuntimeSeams {
  const char* moduleName = d3d9::kRuntimeModuleName;
  const char* entryPointName = d3d9::kRuntimeEntryPointName;
  void* (*create)(void* entryPoint, uint32_t sdkVersion) = nullptr;
};
void SetD3D9RuntimeSeams(const D3D9RuntimeSeams& seams);
const D3D9RuntimeSeams& GetD3D9RuntimeSeams();

struct D3D9RuntimeState {
  void* module = nullptr;    // HMODULE
  void* direct3d = nullptr;  // IDirect3D9
  // The -display option's value; an ordinal at or beyond the adapter count
  // becomes 0 at load (a negative option value arrives as a huge one).
  uint32_t adapterOrdinal = 0;
  uint32_t deviceType = d3d9::kDeviceTypeHal;
  D3D9DisplayComboList combos;
};
D3D9RuntimeState& GetD3D9RuntimeState();

// Loads the module, makes the Direct3D object, checks the adapter and
// enumerates its combinations; each failing step logs one line, undoes what
// was done and gives false.
bool LoadD3D9Runtime(uint32_t deviceType);
// Frees the combinations, releases the Direct3D object, frees the module.
void UnloadD3D9Runtime();

// Fills the shared record from the loaded runtime's adapter and keeps the
// adapter's D3DCAPS9 with the runtime state.
bool FillD3D9GraphicsCapsFromRuntime(GraphicsCapabilities& caps);
// The kept D3DCAPS9 block (valid after FillD3D9GraphicsCapsFromRuntime).
const void* GetD3D9RuntimeCapsBlock();

}  // namespace orrery
