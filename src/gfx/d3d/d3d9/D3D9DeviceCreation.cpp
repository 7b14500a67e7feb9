/*
 * Derives device behaviour flags from the adapter's caps, picks the adapter and device type from
 * the last adapter's description, and holds the process-wide hooks and display-mode callback,
 * which are null until installed.
 */
#include "gfx/d3d/d3d9/D3D9DeviceCreation.h"

#include <cstring>

#include "gfx/d3d/d3d9/D3D9DeviceNames.h"

namespace orrery {

using namespace d3d9;

namespace {
D3D9ShellHooks gShellHooks;
D3D9DisplayModeChange gDisplayModeChange = nullptr;
}  // namespace

void SetD3D9ShellHooks(const D3D9ShellHooks& hooks) { gShellHooks = hooks; }
const D3D9ShellHooks& GetD3D9ShellHooks() { return gShellHooks; }
void SetD3D9DisplayModeChange(D3D9DisplayModeChange change) { gDisplayModeChange = change; }
D3D9DisplayModeChange GetD3D9DisplayModeChange() { return gDisplayModeChange; }

D3D9BehaviorChoice ChooseD3D9BehaviorFlags(const D3D9AdapterCaps& caps, int32_t renderThreadingMode) {
  D3D9BehaviorChoice choice;
  const bool hwTnl = (caps.devCaps & kDevCapsHwTransformAndLight) != 0;
  if (hwTnl && ShaderVersionNumber(caps.vertexShaderVersion) >= ShaderVersion(1, 1))
    choice.flags = kCreateHardwareVertexProcessing;
  else if (hwTnl)
    choice.flags = kCreateMixedVertexProcessing;
  else
    choice.flags = kCreateSoftwareVertexProcessing;
  // Compared while flags holds the processing bit alone; once the bits below are added, the
  // equality would fail.
  choice.mixedVertexProcessing = choice.flags == kCreateMixedVertexProcessing;
  if (renderThreadingMode == 1) choice.flags |= kCreateMultithreaded;
  choice.flags |= kCreateFpuPreserve;
  return choice;
}

D3D9AdapterChoice ChooseD3D9Adapter(D3D9AdapterAnswers& adapter, uint32_t storedOrdinal, uint32_t storedDeviceType) {
  D3D9AdapterChoice choice{storedOrdinal, storedDeviceType};
  const uint32_t count = adapter.GetAdapterCount();
  // With no adapters, count - 1 would wrap to 0xFFFFFFFF, so the stored choice is returned first.
  if (count == 0) return choice;
  D3D9AdapterIdentity last;
  if (!Succeeded(adapter.GetAdapterIdentifier(count - 1, 0, &last))) return choice;
  // strstr needs a terminator, which a description filling the whole buffer would lack.
  last.description[sizeof(last.description) - 1] = '\0';
  if (std::strstr(last.description, kReferenceAdapterMarker) != nullptr) {
    // With three adapters, a marker on the last gives ordinal 2, whatever ordinal was stored.
    choice.adapterOrdinal = count - 1;
    choice.deviceType = kDeviceTypeRef;
  }
  return choice;
}

}  // namespace orrery
