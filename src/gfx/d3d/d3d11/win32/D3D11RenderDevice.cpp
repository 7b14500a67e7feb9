/*
 * Creates, resets, presents and destroys the Direct3D 11 device, and keeps its projection.
 * Creation starts the runtime, reads the adapter's answers into the capability record and only
 * then makes the device object, whose destructor ends by shutting the runtime down. The
 * constructor also enters the object as the live device, through which the plain functions
 * registered for the swap chain reach it. One reset routine serves both the constructor and later
 * requests to forget cached state, so a new device and a reset one start from the same remembered
 * values.
 */
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "gfx/d3d/d3d11/D3D11Capabilities.h"
#include "gfx/d3d/d3d11/D3D11DeviceNames.h"
#include "gfx/d3d/d3d11/D3D11DisplayHooks.h"
#include "gfx/d3d/d3d11/win32/D3D11Draws.h"
#include "gfx/d3d/d3d11/win32/D3D11Programs.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/IndexHelpers.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/TextureCombinerStage.h"
#include "texture/DisplayManager.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>

namespace orrery {

namespace {

// Not owned: the constructor sets it and the destructor clears it.
D3D11RenderDevice* gLiveDevice = nullptr;


ID3D11DeviceContext* Context() { return static_cast<ID3D11DeviceContext*>(GetD3D11RuntimeState().context); }

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

// ReportPending indexes the names by the group's value, so a group added without a name would be
// read past the table's end.
static_assert(sizeof(d3d11::kPendingGroupNames) / sizeof(d3d11::kPendingGroupNames[0]) ==
                  static_cast<size_t>(D3D11PendingGroup::kCount),
              "one name per group of pending operations");

D3D11RenderDevice* GetLiveD3D11Device() { return gLiveDevice; }

D3D11RenderDevice::D3D11RenderDevice() : RenderDevice(kRendererD3D11) {
  // Direct3D 11's clip space has depth 0..1 and pixel centres on the
  // integer-plus-half grid (no half-pixel offset).
  SetClipSpaceFlags(false, false);
  SetShaderLevelLimit(-1);
  // ResetDynamicState leaves this table alone, so it is filled here; 0 is a valid buffer index,
  // hence -1 for none.
  for (auto& stage : builtinBuffers_) std::fill(std::begin(stage), std::end(stage), -1);
  // Several members (the device projection, fog values, bound slots and texture matrices) have no
  // initializer in the class and get their first values from this call.
  ResetDynamicState();
  gLiveDevice = this;
}

D3D11RenderDevice::~D3D11RenderDevice() {
  // Plug-ins are told first, while the device handle passed to them still exists.
  NotifyPluginDeviceEvent(GetD3D11RuntimeState().device, kRendererD3D11, kPluginDeviceShutdown);
  ReleaseDynamicGeometry();
  ReleaseFixedPrograms();
  ReleaseDrawState();
  ReleaseStateObjects();
  ReleaseStructuredBuffers();
  ReleaseTextures();
  ReleaseResolveCache();
  ReleaseBackBufferViews();
  // Stays behind the releases above, which give back objects made from the runtime's device.
  ShutdownD3D11Runtime();
  // The comparison keeps a newer device registered when an older one is destroyed after it was
  // made.
  if (gLiveDevice == this) gLiveDevice = nullptr;
}

void* D3D11RenderDevice::GetApiDeviceHandle() { return GetD3D11RuntimeState().device; }

// Each group owns one bit of reportedGroups_: kTextures has value 3, so its bit is 8, and a second
// call finds it set and returns without a message. ResetDynamicState does not clear the bits.
void D3D11RenderDevice::ReportPending(D3D11PendingGroup group) {
  const uint32_t bit = 1u << static_cast<uint32_t>(group);
  if ((reportedGroups_ & bit) != 0) return;
  reportedGroups_ |= bit;
  ReportError(FormatString(d3d11::kPendingGroupFormat, d3d11::kPendingGroupNames[static_cast<uint32_t>(group)]).CStr(),
              0, __FILE__, __LINE__, kReportError);
}

// Forgets what was applied without releasing anything: the built state objects, textures and
// samplers stay in their maps and can be used again.
void D3D11RenderDevice::ResetDynamicState() {
  ResetStoredMatrices();
  std::memcpy(deviceProjection_, kIdentity, sizeof(deviceProjection_));
  // Sets the three low bits, among them the 4 that SetProjectionMatrix raises.
  transformDirty_ = 7;
  fogModeSet_ = -1;
  for (float& value : fogValues_) value = kD3D11UnsetFogValue;
  currentRaster_ = nullptr;
  currentDepth_ = nullptr;
  currentStencil_ = nullptr;
  appliedBlend_ = nullptr;
  blendApplied_ = false;
  appliedRasterizer_ = nullptr;
  appliedDepthStencil_ = nullptr;
  appliedStencilReference_ = kD3D11UnsetStencilReference;
  rasterizerDirty_ = true;
  depthStencilDirty_ = true;
  for (int32_t stage = 0; stage < kD3D11ShaderStages; ++stage) {
    for (int32_t slot = 0; slot < kD3D11StageSlots; ++slot) {
      boundTextures_[stage][slot] = -1;
      boundSamplers_[stage][slot] = -1;
      boundSamplerObjects_[stage][slot] = nullptr;
    }
    boundCounts_[stage] = 0;
  }
  for (int32_t unit = 0; unit < 8; ++unit) std::memcpy(textureMatrices_[unit], kIdentity, sizeof(kIdentity));
  // The key starts again (vertex colour missing); the block keeps its values.
  d3d11::ResetFixedFunctionKey(&fixed_.key);
  // Still null when the constructor runs this.
  if (drawState_ != nullptr) {
    // The context's shaders, layout, topology and buffers are set again by
    // the next draw.
    drawState_->shadersApplied = false;
    drawState_->appliedLayout = nullptr;
    drawState_->appliedTopology = 0;
    drawState_->constantBuffers.ForgetApplied();
  }
  // The context is really cleared of its graphics shaders here, to agree with the forgotten state
  // above; the compute shader stays as it is.
  if (ID3D11DeviceContext* context = Context()) {
    context->VSSetShader(nullptr, nullptr, 0);
    context->PSSetShader(nullptr, nullptr, 0);
    context->GSSetShader(nullptr, nullptr, 0);
    context->HSSetShader(nullptr, nullptr, 0);
    context->DSSetShader(nullptr, nullptr, 0);
  }
}

void D3D11RenderDevice::ForgetCachedState() { ResetDynamicState(); }

// Gives -1 for a stage or slot out of range as well as for a slot forgotten by a reset, so the two
// cannot be told apart.
int32_t D3D11RenderDevice::BoundTextureId(int32_t stage, int32_t slot) const {
  if (stage < 0 || stage >= kD3D11ShaderStages || slot < 0 || slot >= kD3D11StageSlots) return -1;
  return boundTextures_[stage][slot];
}
int32_t D3D11RenderDevice::BoundSamplerTextureId(int32_t stage, int32_t slot) const {
  if (stage < 0 || stage >= kD3D11ShaderStages || slot < 0 || slot >= kD3D11StageSlots) return -1;
  return boundSamplers_[stage][slot];
}

void D3D11RenderDevice::BeginFrame() { SetInsideFrame(true); }
void D3D11RenderDevice::EndFrame() { SetInsideFrame(false); }

void D3D11RenderDevice::PresentFrame() {
  D3D11RuntimeState& runtime = GetD3D11RuntimeState();
  // A device can exist before its swap chain does; there is nothing to present then.
  if (runtime.swapChain == nullptr) return;
  static_cast<IDXGISwapChain*>(runtime.swapChain)->Present(runtime.presentInterval, 0);
}

void D3D11RenderDevice::FinishRendering() {
  // Flush submits the queued commands and returns without waiting for the GPU to finish them.
  if (ID3D11DeviceContext* context = Context()) context->Flush();
}

void D3D11RenderDevice::FlushAndWait() { FinishRendering(); }

void D3D11RenderDevice::SetProjectionMatrix(const float projection[16]) {
  StoreProjectionMatrix(projection);
  std::memcpy(deviceProjection_, projection, sizeof(deviceProjection_));
  // Converts the device's own copy in place, so GetProjectionMatrix still returns the matrix as
  // the caller gave it.
  ConvertProjectionForDevice(deviceProjection_, false, projectionFlipped_);
  transformDirty_ |= 4;
}

// View times world, both stored by columns. With pure translations of 5 (view) and 2 (world) along
// x, out[12] is 1 * 2 + 0 + 0 + 5 * 1 = 7. The inputs are read while the result is written, so out
// must not overlap the stored matrices.
void D3D11RenderDevice::GetWorldViewMatrix(float out[16]) {
  const float* view = StoredViewMatrix();
  const float* world = StoredWorldMatrix();
  for (int32_t column = 0; column < 4; ++column) {
    for (int32_t row = 0; row < 4; ++row) {
      float sum = 0.0f;
      for (int32_t k = 0; k < 4; ++k) sum += view[k * 4 + row] * world[column * 4 + k];
      out[column * 4 + row] = sum;
    }
  }
}

// --- The groups later work gives this device ---

DynamicVertexBufferBase* D3D11RenderDevice::GetDynamicVertexBuffer() {
  return DynamicBuffer();
}


// --- Creation and registration ---

RenderDevice* CreateD3D11RenderDevice(bool) {
  if (!InitD3D11Runtime()) return nullptr;
  // The capability record is filled before the device object exists.
  D3D11AdapterAnswers answers;
  // From here on the runtime is up, so each failing path has to shut it down before returning
  // null.
  if (!GatherD3D11AdapterAnswers(answers)) {
    LogPrintf("Direct3D 11: the adapter's answers could not be read\n");
    ShutdownD3D11Runtime();
    return nullptr;
  }
  FillD3D11Capabilities(GetGraphicsCapabilities(), answers);
  FillD3D11ComputeCapabilities();
  D3D11RenderDevice* device = ORRERY_NEW(D3D11RenderDevice, kLabelDeviceObjects);
  // An existing device does this in its destructor; without one nobody else would.
  if (device == nullptr) ShutdownD3D11Runtime();
  return device;
}

namespace {

bool SetUpSwapChainOfDevice(void* window, int32_t width, int32_t height, int32_t refreshRate, bool fullScreen,
                            int32_t presentInterval, int32_t sampleCount, int32_t outs[4]) {
  if (gLiveDevice == nullptr) {
    // The outs are filled even on failure, with the same 4, 4, 4 and 0 that SetUpSwapChain gives,
    // so the caller never reads unset values.
    outs[0] = outs[1] = outs[2] = 4;
    outs[3] = 0;
    LogPrintf("Direct3D 11: no device for the swap chain\n");
    return false;
  }
  return gLiveDevice->SetUpSwapChain(window, width, height, refreshRate, fullScreen, presentInterval, sampleCount,
                                     outs);
}

void ResizeSwapChainBuffersOfDevice(int32_t width, int32_t height) {
  if (gLiveDevice != nullptr) gLiveDevice->ResizeSwapChainBuffers(width, height);
}

}  // namespace

// Makes no device. The swap-chain functions look up the live device when called, so they can be
// registered before one exists.
void RegisterD3D11RenderDevice() {
  SetRenderDeviceCreator(kRendererD3D11, &CreateD3D11RenderDevice);
  D3D11SwapChainCalls calls;
  calls.setUpSwapChain = &SetUpSwapChainOfDevice;
  calls.resizeSwapChainBuffers = &ResizeSwapChainBuffersOfDevice;
  SetD3D11SwapChainCalls(calls);
  RegisterD3D11ProgramFactory();
}

}  // namespace orrery
