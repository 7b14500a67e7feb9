/*
 * Loads the Direct3D 9 module by name, makes the Direct3D object from its entry point and answers
 * capability questions from it. LoadD3D9Runtime fills one shared state in order: module, object,
 * adapter ordinal, then format combinations, with ReleaseAndFree undoing a load that stops part
 * way. FillD3D9GraphicsCapsFromRuntime needs that state, so it must follow a successful load, and
 * it leaves the device caps in a second static block. Seams have to be set before loading, because
 * they are read while the load runs.
 */
#include "gfx/d3d/d3d9/win32/D3D9Runtime.h"

#include "core/log/Log.h"
#include "gfx/d3d/d3d9/D3D9Capabilities.h"
#include "gfx/d3d/d3d9/D3D9ErrorText.h"
#include "gfx/d3d/d3d9/win32/D3D9Direct3DAnswers.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery {

namespace {

D3D9RuntimeSeams gSeams;
D3D9RuntimeState gState;
// Kept outside D3D9RuntimeState because the header names no Win32 or Direct3D type; callers
// receive it as an untyped pointer.
D3DCAPS9 gCaps;

using Direct3DCreate9Entry = IDirect3D9*(WINAPI*)(UINT);

// The cast brings back the WINAPI calling convention, which a plain void pointer cannot carry.
void* CallEntryPoint(void* entryPoint, uint32_t sdkVersion) {
  return reinterpret_cast<Direct3DCreate9Entry>(entryPoint)(sdkVersion);
}

// The object goes before the module, since the code of its Release lies inside that module. Both
// pointers are cleared, so a second call does nothing.
void ReleaseAndFree() {
  if (gState.direct3d != nullptr) static_cast<IDirect3D9*>(gState.direct3d)->Release();
  gState.direct3d = nullptr;
  if (gState.module != nullptr) FreeLibrary(static_cast<HMODULE>(gState.module));
  gState.module = nullptr;
}

}  // namespace

void SetD3D9RuntimeSeams(const D3D9RuntimeSeams& seams) { gSeams = seams; }
const D3D9RuntimeSeams& GetD3D9RuntimeSeams() { return gSeams; }
D3D9RuntimeState& GetD3D9RuntimeState() { return gState; }

bool LoadD3D9Runtime(uint32_t deviceType) {
  gState.deviceType = deviceType;
  HMODULE module = LoadLibraryA(gSeams.moduleName);
  if (module == nullptr) {
    LogPrintf("Direct3D 9: the runtime module %s could not be loaded\n", gSeams.moduleName);
    return false;
  }
  gState.module = module;
  FARPROC entry = GetProcAddress(module, gSeams.entryPointName);
  if (entry == nullptr) {
    LogPrintf("Direct3D 9: the runtime module has no %s\n", gSeams.entryPointName);
    ReleaseAndFree();
    return false;
  }
  void* (*create)(void*, uint32_t) = gSeams.create != nullptr ? gSeams.create : &CallEntryPoint;
  gState.direct3d = create(reinterpret_cast<void*>(entry), d3d9::kRuntimeSdkVersion);
  if (gState.direct3d == nullptr) {
    LogPrintf("Direct3D 9: %s gave no Direct3D object\n", gSeams.entryPointName);
    ReleaseAndFree();
    return false;
  }
  D3D9Direct3DAnswers answers(gState.direct3d);
  if (gState.adapterOrdinal >= answers.GetAdapterCount()) gState.adapterOrdinal = 0;
  D3D9DisplayModeRecord mode;
  const d3d9::Result modeResult = answers.GetAdapterDisplayMode(gState.adapterOrdinal, &mode);
  if (!d3d9::Succeeded(modeResult)) {
    LogPrintf("Direct3D 9: the display mode of adapter %u could not be read: %s\n", gState.adapterOrdinal,
              D3D9ErrorText(modeResult));
    ReleaseAndFree();
    return false;
  }
  // The display mode's format serves as both adapter and back-buffer format, and the last argument
  // asks for a windowed device.
  const d3d9::Result typeResult =
      answers.CheckDeviceType(gState.adapterOrdinal, deviceType, mode.format, mode.format, true);
  if (!d3d9::Succeeded(typeResult)) {
    LogPrintf("Direct3D 9: adapter %u has no windowed device of type %u for format %u: %s\n", gState.adapterOrdinal,
              deviceType, mode.format, D3D9ErrorText(typeResult));
    ReleaseAndFree();
    return false;
  }
  if (!EnumerateD3D9DisplayCombos(gState.combos, answers, gState.adapterOrdinal, deviceType)) {
    LogPrintf("Direct3D 9: adapter %u offers no usable format combination\n", gState.adapterOrdinal);
    gState.combos = D3D9DisplayComboList{};
    ReleaseAndFree();
    return false;
  }
  return true;
}

void UnloadD3D9Runtime() {
  gState.combos = D3D9DisplayComboList{};
  ReleaseAndFree();
}

bool FillD3D9GraphicsCapsFromRuntime(GraphicsCapabilities& caps) {
  if (gState.direct3d == nullptr) return false;
  IDirect3D9* direct3d = static_cast<IDirect3D9*>(gState.direct3d);
  // A failed query zeroes the block instead of ending the call, so no values from an earlier
  // adapter or load remain in it.
  if (FAILED(direct3d->GetDeviceCaps(gState.adapterOrdinal, static_cast<D3DDEVTYPE>(gState.deviceType), &gCaps)))
    gCaps = D3DCAPS9{};
  D3D9Direct3DAnswers answers(gState.direct3d);
  D3D9CapsQuery query;
  query.adapter = &answers;
  query.adapterOrdinal = gState.adapterOrdinal;
  query.deviceType = gState.deviceType;
  // The combinations enumerated at load supply this format, another reason the load must come
  // first.
  query.adapterFormat = gState.combos.preferredAdapterFormat;
  query.monitor = answers.GetAdapterMonitor(gState.adapterOrdinal);
  D3D9AdapterCaps corrected;
  if (!FillD3D9GraphicsCaps(caps, query, &corrected)) return false;
  // The vendor corrections may lower the vertex-shader version the other
  // device code reads from the kept block.
  gCaps.VertexShaderVersion = corrected.vertexShaderVersion;
  return true;
}

const void* GetD3D9RuntimeCapsBlock() { return &gCaps; }

}  // namespace orrery
