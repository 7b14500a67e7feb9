/*
 * Loads the Direct3D 11 runtime module, creates the device, its context and its DXGI factory, and
 * keeps them in one state that other code reaches by reference. InitD3D11Runtime takes module
 * names, entry points and feature levels from the seams, so they have to be in place before it
 * runs. A step that fails after the module is loaded ends in Fail, which gives back what was
 * gained so far. GatherD3D11AdapterAnswers needs the finished device, and ShutdownD3D11Runtime
 * takes everything down in reverse dependency order.
 */
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"

#include <cstring>

#include "core/log/Log.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>

namespace orrery {

namespace {

D3D11RuntimeSeams gSeams;
// Owns one reference to each interface stored in it, and the loaded modules. Code that reads the
// pointers only borrows them.
D3D11RuntimeState gState;

template <typename Interface>
void ReleaseInto(void*& object) {
  if (object != nullptr) static_cast<Interface*>(object)->Release();
  object = nullptr;
}

// The compiler entry points lie inside the compiler module, so they are cleared with it; a call
// through one after the unload would crash.
void FreeModules() {
  if (gState.compilerModule != nullptr) FreeLibrary(static_cast<HMODULE>(gState.compilerModule));
  gState.compilerModule = nullptr;
  for (void*& entry : gState.compilerEntries) entry = nullptr;
  if (gState.module != nullptr) FreeLibrary(static_cast<HMODULE>(gState.module));
  gState.module = nullptr;
}

// The interfaces go before the modules, because Release runs code inside the runtime module. Null
// fields are skipped, so this works after a start that stopped halfway. The swap chain is not
// handled here; ShutdownD3D11Runtime releases it first.
void ReleaseAll() {
  ReleaseInto<ID3D11DeviceContext>(gState.context);
  ReleaseInto<ID3D11Device>(gState.device);
  ReleaseInto<IDXGIFactory>(gState.factory);
  FreeModules();
  gState.featureLevel = 0;
  gState.capabilityLevel = 0;
}

bool Fail() {
  ReleaseAll();
  return false;
}

// device -> IDXGIDevice -> adapter -> factory; the two in the middle are
// released at once.
IDXGIFactory* FactoryOfDevice(ID3D11Device* device) {
  // A swap chain has to come from the factory that the device itself belongs to, so that one is
  // looked up instead of creating a new one. The caller owns the returned reference.
  IDXGIDevice* dxgiDevice = nullptr;
  if (FAILED(device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(&dxgiDevice))) || dxgiDevice == nullptr)
    return nullptr;
  IDXGIAdapter* adapter = nullptr;
  HRESULT result = dxgiDevice->GetParent(IID_IDXGIAdapter, reinterpret_cast<void**>(&adapter));
  // Released whether or not GetParent succeeded, so that neither path leaks it.
  dxgiDevice->Release();
  if (FAILED(result) || adapter == nullptr) return nullptr;
  IDXGIFactory* factory = nullptr;
  result = adapter->GetParent(IID_IDXGIFactory, reinterpret_cast<void**>(&factory));
  adapter->Release();
  return SUCCEEDED(result) ? factory : nullptr;
}

}  // namespace

void SetD3D11RuntimeSeams(const D3D11RuntimeSeams& seams) { gSeams = seams; }
const D3D11RuntimeSeams& GetD3D11RuntimeSeams() { return gSeams; }
D3D11RuntimeState& GetD3D11RuntimeState() { return gState; }

// On false the state holds no interface and no module.
bool InitD3D11Runtime() {
  HMODULE module = LoadLibraryA(gSeams.moduleName);
  if (module == nullptr) {
    LogPrintf("Direct3D 11: the runtime module %s could not be loaded\n", gSeams.moduleName);
    return false;
  }
  gState.module = module;
  auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(
      reinterpret_cast<void*>(GetProcAddress(module, gSeams.entryPointName)));
  if (create == nullptr) {
    LogPrintf("Direct3D 11: the runtime module has no %s\n", gSeams.entryPointName);
    return Fail();
  }
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  D3D_FEATURE_LEVEL obtained = static_cast<D3D_FEATURE_LEVEL>(0);
  // The single-threaded flag turns off the runtime's own locking, so device calls must not come
  // from two threads at once.
  const HRESULT result =
      create(nullptr, static_cast<D3D_DRIVER_TYPE>(d3d11::kDriverTypeHardware), nullptr,
             d3d11::kCreateDeviceSingleThreaded, reinterpret_cast<const D3D_FEATURE_LEVEL*>(gSeams.featureLevels),
             gSeams.featureLevelCount, d3d11::kRuntimeSdkVersion, &device, &obtained, &context);
  // The pointers are still local here, so Fail would not see them and they are released by hand.
  if (FAILED(result) || device == nullptr || context == nullptr) {
    LogPrintf("Direct3D 11: the device could not be created (0x%08x)\n", static_cast<unsigned>(result));
    if (context != nullptr) context->Release();
    if (device != nullptr) device->Release();
    return Fail();
  }
  gState.device = device;
  gState.context = context;
  gState.featureLevel = static_cast<uint32_t>(obtained);
  gState.capabilityLevel = D3D11CapabilityLevel(gState.featureLevel);
  gState.factory = FactoryOfDevice(device);
  if (gState.factory == nullptr) {
    LogPrintf("Direct3D 11: the device's DXGI factory could not be reached\n");
    return Fail();
  }
  // The hook gets the addresses of the three fields and can replace the pointers. Later code uses
  // and releases whatever it leaves there.
  if (gSeams.wrap != nullptr) gSeams.wrap(&gState.device, &gState.context, &gState.factory);
  // From feature level 10.0 on the compiler library is not needed, and the start is complete.
  if (gState.featureLevel >= d3d11::kFeatureLevel10_0) return true;
  HMODULE compiler = LoadLibraryA(gSeams.compilerModuleName);
  if (compiler != nullptr) {
    for (int32_t i = 0; i < d3d11::kCompilerEntryPointCount; ++i)
      gState.compilerEntries[i] =
          reinterpret_cast<void*>(GetProcAddress(compiler, gSeams.compilerEntryPointNames[i]));
  }
  // The module stays loaded while its entry points are in use, and is freed
  // with the runtime.
  gState.compilerModule = compiler;
  // Only these two entry points are required; others may be null. The module is already stored in
  // the state, so Fail frees it.
  if (compiler == nullptr || gState.compilerEntries[d3d11::kCompilerCompileEntry] == nullptr ||
      gState.compilerEntries[d3d11::kCompilerRequiredEntry] == nullptr) {
    // Logged before Fail, which sets featureLevel back to 0.
    LogPrintf("Direct3D 11: feature level %x needs the compiler library %s with %s and %s\n", gState.featureLevel,
              gSeams.compilerModuleName, gSeams.compilerEntryPointNames[d3d11::kCompilerCompileEntry],
              gSeams.compilerEntryPointNames[d3d11::kCompilerRequiredEntry]);
    return Fail();
  }
  return true;
}

// DXGI does not allow a swap chain to be released while it is fullscreen, so it is switched to
// windowed first.
void ShutdownD3D11Runtime() {
  if (gState.swapChain != nullptr) {
    IDXGISwapChain* swapChain = static_cast<IDXGISwapChain*>(gState.swapChain);
    swapChain->SetFullscreenState(FALSE, nullptr);
    ReleaseInto<IDXGISwapChain>(gState.swapChain);
  }
  gState.swapChainSamples = -1;
  if (gState.context != nullptr) {
    ID3D11DeviceContext* context = static_cast<ID3D11DeviceContext*>(gState.context);
    // Clearing drops the context's hold on bound objects, and the flush lets their delayed
    // destruction happen before the device goes.
    context->ClearState();
    context->Flush();
  }
  ReleaseAll();
  gState.sampleMask = gState.srgbSampleMask = 0;
  gState.presentInterval = 0;
}

// Fails only without a device. An adapter query that fails leaves its answers at their defaults.
bool GatherD3D11AdapterAnswers(D3D11AdapterAnswers& answers) {
  ID3D11Device* device = static_cast<ID3D11Device*>(gState.device);
  if (device == nullptr) return false;
  answers = D3D11AdapterAnswers{};
  answers.featureLevel = gState.featureLevel;
  IDXGIDevice* dxgiDevice = nullptr;
  if (SUCCEEDED(device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(&dxgiDevice))) && dxgiDevice) {
    IDXGIAdapter* adapter = nullptr;
    if (SUCCEEDED(dxgiDevice->GetAdapter(&adapter)) && adapter != nullptr) {
      DXGI_ADAPTER_DESC desc;
      if (SUCCEEDED(adapter->GetDesc(&desc))) {
        char text[1024];
        // With a length of -1 the terminator is converted and counted too: a three-letter ASCII
        // name gives 4, and 3 characters are kept. On failure the result is 0 and the description
        // stays empty.
        const int written = WideCharToMultiByte(CP_UTF8, 0, desc.Description, -1, text, sizeof(text), nullptr, nullptr);
        if (written > 0) answers.description.assign(text, static_cast<size_t>(written - 1));
        answers.vendorId = desc.VendorId;
        answers.deviceId = desc.DeviceId;
        answers.dedicatedVideoMemory = desc.DedicatedVideoMemory;
      }
      adapter->Release();
    }
    dxgiDevice->Release();
  }
  // The sample count itself is the bit number: support for 4 samples sets bit 4, the value 16.
  // Plain and sRGB formats are asked separately, with levels reset in between so that no old
  // answer carries over.
  for (const int32_t count : d3d11::kSampleCountCandidates) {
    UINT levels = 0;
    if (SUCCEEDED(device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, count, &levels)) && levels > 0)
      answers.sampleMask |= 1u << count;
    levels = 0;
    if (SUCCEEDED(device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, count, &levels)) &&
        levels > 0)
      answers.srgbSampleMask |= 1u << count;
  }
  gState.sampleMask = answers.sampleMask;
  gState.srgbSampleMask = answers.srgbSampleMask;
  // Support is tested by making one query of each kind and releasing both at once. Timing needs
  // the pair, because the disjoint query gives the frequency for the time stamps.
  D3D11_QUERY_DESC query = {D3D11_QUERY_TIMESTAMP_DISJOINT, 0};
  ID3D11Query* disjoint = nullptr;
  ID3D11Query* stamp = nullptr;
  const bool madeDisjoint = SUCCEEDED(device->CreateQuery(&query, &disjoint)) && disjoint != nullptr;
  query.Query = D3D11_QUERY_TIMESTAMP;
  const bool madeStamp = SUCCEEDED(device->CreateQuery(&query, &stamp)) && stamp != nullptr;
  if (disjoint != nullptr) disjoint->Release();
  if (stamp != nullptr) stamp->Release();
  answers.timerQueries = madeDisjoint && madeStamp;
  return true;
}

// A null object is ignored, so callers can pass on a view whose creation failed. The length leaves
// out the terminator.
void SetD3D11DebugName(void* deviceChild, const char* name) {
  if (deviceChild == nullptr || name == nullptr) return;
  static_cast<ID3D11DeviceChild*>(deviceChild)
      ->SetPrivateData(WKPDID_D3DDebugObjectName, static_cast<UINT>(std::strlen(name)), name);
}

// DXGI objects do not derive from ID3D11DeviceChild, so they need this separate cast.
void SetDxgiDebugName(void* dxgiObject, const char* name) {
  if (dxgiObject == nullptr || name == nullptr) return;
  static_cast<IDXGIObject*>(dxgiObject)
      ->SetPrivateData(WKPDID_D3DDebugObjectName, static_cast<UINT>(std::strlen(name)), name);
}

}  // namespace orrery
