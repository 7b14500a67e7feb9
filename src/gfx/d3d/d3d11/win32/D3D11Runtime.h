// The process-wide Direct3D 11 objects: the runtime module, the device and
// its immediate context, the DXGI factory, the compiler library's entry
// points below feature level 10_0, and the swap chain with its sample
// count and present interval. This header includes no Win32 header:
// Direct3D objects are handed over untyped.
#pragma once

#include <cstdint>

#include "gfx/d3d/d3d11/D3D11Capabilities.h"
#include "gfx/d3d/d3d11/D3D11DeviceNames.h"

namespace orrery {

struct GraphicsCapabilities;

// How the runtime is reached: module and entry names, the compiler
// library's name, the feature levels asked for, and a hook that may put
// wrappers around the device, the context and the factory once they are
// acquired (taking over their references). Tests hand in missing names,
// other level arrays and recording wrappers.
struct D3D11RuntimeSeams {
  const char* moduleName = d3d11::kRuntimeModuleName;
  const char* entryPointName = d3d11::kRuntimeEntryPointName;
  const char* compilerModuleName = d3d11::kCompilerModuleName;
  const char* const* compilerEntryPointNames = d3d11::kCompilerEntryPointNames;
  const uint32_t* featureLevels = d3d11::kFeatureLevels;
  uint32_t featureLevelCount = d3d11::kFeatureLevelCount;
  void (*wrap)(void** device, void** context, void** factory) = nullptr;
};
void SetD3D11RuntimeSeams(const D3D11RuntimeSeams& seams);
const D3D11RuntimeSeams& GetD3D11RuntimeSeams();

struct D3D11RuntimeState {
  void* module = nullptr;          // HMODULE of the runtime
  void* compilerModule = nullptr;  // HMODULE of the compiler library
  void* device = nullptr;          // ID3D11Device
  void* context = nullptr;         // ID3D11DeviceContext
  void* factory = nullptr;         // IDXGIFactory
  uint32_t featureLevel = 0;
  int32_t capabilityLevel = 0;
  void* compilerEntries[d3d11::kCompilerEntryPointCount] = {};
  void* swapChain = nullptr;  // IDXGISwapChain
  int32_t swapChainSamples = -1;  // -1: no swap chain made yet
  uint32_t presentInterval = 0;
  // The two sample masks of the capability steps.
  uint32_t sampleMask = 0;
  uint32_t srgbSampleMask = 0;
};
D3D11RuntimeState& GetD3D11RuntimeState();

// Loads the runtime, creates the device and context at the first feature
// level of the array the adapter offers, acquires the factory and below
// 10_0 loads the compiler library; each failure logs one line and releases
// everything.
bool InitD3D11Runtime();
// Leaves full screen and releases the swap chain, clears and flushes the
// context, releases context, device and factory, frees the modules.
void ShutdownD3D11Runtime();

// Asks the runtime what the capability rules read (the adapter's
// description, the multisample masks, the timer queries).
bool GatherD3D11AdapterAnswers(D3D11AdapterAnswers& answers);

// Gives a Direct3D object (ID3D11DeviceChild or IDXGIObject) a debug name
// (Direct3D's debug-object-name private data); nothing for null.
void SetD3D11DebugName(void* deviceChild, const char* name);
void SetDxgiDebugName(void* dxgiObject, const char* name);

// Whether the sampler tables' filter and address values are Direct3D's
// (they are computed, so the compiler cannot compare them).
bool D3D11SamplerValuesMatch();

}  // namespace orrery
