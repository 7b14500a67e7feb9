/*
 * Creates, resets, presents with and tears down a Direct3D 9 device. CreateD3D9RenderDevice loads
 * the runtime, fills the capability record and constructs the object, then ApplyD3D9DisplayMode
 * makes the Direct3D device; later mode changes come back through the same function and take its
 * reset branch. Begin, end and present skip their Direct3D calls while there is no device, and a
 * loss seen at Present sets a flag that RecoverD3D9Device clears. The free functions and the class
 * share gDevice, gPresentParameters and gLiveDevice. Default-pool resources and back-buffer
 * references must be released before a Reset, and cached state forgotten after it.
 */
#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"

#include <chrono>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "core/threads/ThreadIds.h"
#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "gfx/d3d/d3d9/D3D9ErrorText.h"
#include "gfx/d3d/d3d9/D3D9Formats.h"
#include "gfx/d3d/d3d9/win32/D3D9Direct3DAnswers.h"
#include "gfx/d3d/d3d9/win32/D3D9Programs.h"
#include "gfx/d3d/d3d9/win32/D3D9Runtime.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/DisplayManager.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery {

namespace {

D3D9DeviceState gDevice;
// The parameters of the last CreateDevice or Reset, reused by
// ResetD3D9Device.
D3DPRESENT_PARAMETERS gPresentParameters;
// The one device object, while it exists.
D3D9RenderDevice* gLiveDevice = nullptr;
D3D9BehaviorChooser gBehaviorChooser = nullptr;

// The device that executes commands: the real one behind a queue or the
// global one, else the device object itself (a device not yet published).
RenderDevice* ExecutingDevice() {
  if (RenderDevice* real = GetRealRenderDevice()) return real;
  return gLiveDevice;
}

// Null until CreateDevice has succeeded, so callers that can run earlier test the result first.
IDirect3DDevice9* Device() { return static_cast<IDirect3DDevice9*>(gDevice.device); }
IDirect3D9* Direct3D() { return static_cast<IDirect3D9*>(GetD3D9RuntimeState().direct3d); }

// T must be the interface the pointer was stored as, because the cast from void* is unchecked.
// Clearing the slot makes a second call do nothing.
template <typename T>
void ReleaseInto(void*& object) {
  if (object != nullptr) static_cast<T*>(object)->Release();
  object = nullptr;
}

// Only the two pointers are cleared; size, flags and format keep their old values.
void ReleaseTargetSurface(D3D9TargetSurface& target) {
  ReleaseInto<IDirect3DSurface9>(target.surface);
  ReleaseInto<IDirect3DTexture9>(target.texture);
}

// The frame queries of the present throttle, as Direct3D 9 event queries.
class DeviceFrameQueries final : public D3D9FrameQueries {
 public:
  // Zero stands for "no query": it is returned both before the device exists and when Direct3D
  // refuses the query. Otherwise the caller owns one reference and gives it back through Release.
  uintptr_t CreateEventQuery() override {
    IDirect3DQuery9* query = nullptr;
    if (Device() == nullptr) return 0;
    const HRESULT result = Device()->CreateQuery(D3DQUERYTYPE_EVENT, &query);
    if (FAILED(result) || query == nullptr) {
      LogPrintf("Direct3D 9: no frame query could be made: %s\n", D3D9ErrorText(result));
      return 0;
    }
    return reinterpret_cast<uintptr_t>(query);
  }
  // An event query has no begin, only an end; it signals once the GPU has passed this point in the
  // command stream.
  d3d9::Result Issue(uintptr_t query) override { return AsQuery(query)->Issue(D3DISSUE_END); }
  // With no buffer, GetData reports only the status: S_OK once the event has passed, S_FALSE while
  // it is pending. The flush flag submits the queued commands; without it a polling loop could
  // wait for an event still sitting in the command buffer.
  d3d9::Result Poll(uintptr_t query) override { return AsQuery(query)->GetData(nullptr, 0, D3DGETDATA_FLUSH); }
  void Release(uintptr_t query) override { AsQuery(query)->Release(); }
  void SleepOneMillisecond() override { Sleep(1); }
  // The steady clock cannot be set back, so differences between two readings are never negative.
  // The readings have no relation to the time of day.
  int64_t NowMilliseconds() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  static IDirect3DQuery9* AsQuery(uintptr_t query) { return reinterpret_cast<IDirect3DQuery9*>(query); }
};

DeviceFrameQueries gFrameQueries;

// Re-attaches the back buffer after a creation or a good reset: its colour
// surface, a depth surface of our own, both bound, depth testing on.
void AttachBackBuffer() {
  // Sizes and formats come from gPresentParameters, so that record must already describe the
  // device's current back buffer when this runs.
  IDirect3DDevice9* device = Device();
  if (device == nullptr) return;
  D3D9TargetSurface& colour = gDevice.backBufferColour;
  ReleaseTargetSurface(colour);
  IDirect3DSurface9* surface = nullptr;
  const HRESULT colourResult = device->GetRenderTarget(0, &surface);
  // A failure is logged but does not stop the function: the record then holds a null surface and
  // the depth surface is still made.
  if (FAILED(colourResult)) LogPrintf("Direct3D 9: the back buffer could not be read: %s\n", D3D9ErrorText(colourResult));
  // GetRenderTarget added a reference for the caller; the record takes it over, and
  // ReleaseBackBuffer gives it up.
  colour.surface = surface;
  colour.width = static_cast<int32_t>(gPresentParameters.BackBufferWidth);
  colour.height = static_cast<int32_t>(gPresentParameters.BackBufferHeight);
  colour.flags = kD3D9TargetIsBackBuffer;
  D3D9TargetSurface& depth = gDevice.backBufferDepth;
  ReleaseTargetSurface(depth);
  IDirect3DSurface9* depthSurface = nullptr;
  // Multisample type and quality are those of the back buffer, since Direct3D 9 requires a depth
  // surface to match the colour target it is used with. TRUE lets Direct3D discard the depth
  // contents when another depth surface is bound.
  const HRESULT depthResult = device->CreateDepthStencilSurface(
      gPresentParameters.BackBufferWidth, gPresentParameters.BackBufferHeight, gPresentParameters.AutoDepthStencilFormat,
      gPresentParameters.MultiSampleType, gPresentParameters.MultiSampleQuality, TRUE, &depthSurface, nullptr);
  if (SUCCEEDED(depthResult) && depthSurface != nullptr) {
    depth.surface = depthSurface;
    depth.width = colour.width;
    depth.height = colour.height;
    depth.flags = kD3D9TargetIsBackBuffer;
  } else {
    LogPrintf("Direct3D 9: no %u x %u depth surface of format %u could be made: %s\n",
              gPresentParameters.BackBufferWidth, gPresentParameters.BackBufferHeight,
              static_cast<unsigned>(gPresentParameters.AutoDepthStencilFormat), D3D9ErrorText(depthResult));
  }
  // The device object keeps its own record of what is bound, so the binding goes through it while
  // it exists. The direct calls serve only when there is no object.
  if (gLiveDevice != nullptr) {
    gLiveDevice->BindBackBufferAgain();
  } else {
    if (surface != nullptr) device->SetRenderTarget(0, surface);
    // A null depthSurface, left by a failed creation, unbinds depth.
    device->SetDepthStencilSurface(depthSurface);
  }
  // Direct3D turns depth testing on by default only when it makes the depth surface itself.
  // EnableAutoDepthStencil is FALSE here, so the state has to be set by hand.
  device->SetRenderState(D3DRS_ZENABLE, 1);
}

// References held to these surfaces make Reset fail, so both reset paths call this first.
void ReleaseBackBuffer() {
  ReleaseTargetSurface(gDevice.backBufferColour);
  ReleaseTargetSurface(gDevice.backBufferDepth);
}

void LogCreationParameters(uint32_t flags, const D3DPRESENT_PARAMETERS& parameters) {
  LogPrintf(
      "Direct3D 9: device creation with flags 0x%x, swap effect %u, presentation interval 0x%x, back buffer %u x %u "
      "of format %u (%u buffers), depth format %u, present flags 0x%x\n",
      flags, static_cast<unsigned>(parameters.SwapEffect), parameters.PresentationInterval,
      parameters.BackBufferWidth, parameters.BackBufferHeight, static_cast<unsigned>(parameters.BackBufferFormat),
      parameters.BackBufferCount, static_cast<unsigned>(parameters.AutoDepthStencilFormat), parameters.Flags);
}

// Without a shell hook the text goes to the log, so it is not lost.
void AppendLoaderErrorThroughShell(const char* text) {
  if (GetD3D9ShellHooks().appendLoaderError != nullptr)
    GetD3D9ShellHooks().appendLoaderError(text);
  else
    LogPrintf("%s\n", text);
}

}  // namespace


D3D9DeviceState& GetD3D9DeviceState() { return gDevice; }

// The chooser is read only while the Direct3D device is being created; setting it later does not
// alter a device that exists.
void SetD3D9BehaviorChooserSeam(D3D9BehaviorChooser chooser) { gBehaviorChooser = chooser; }

D3D9RenderDevice* GetLiveD3D9Device() { return gLiveDevice; }

// --- The device object ---

D3D9RenderDevice::D3D9RenderDevice() : RenderDevice(kRendererD3D9) {
  // Direct3D 9's clip space has depth 0..1 and pixel centres half a pixel
  // off.
  SetClipSpaceFlags(false, true);
  lost_ = false;
  inScene_ = false;
  ResetRenderStates();
  ResetFixedFunctionState(false);
  ResetRecordedPrimitives();
  ForgetTextureBindings();
  quadIndexTable_.resize(static_cast<size_t>(kD3D9QuadTableQuads) * 6);
  // Quad 1, for example, has a = 4 and gives 5, 6, 4 and 6, 7, 4: two triangles that share the
  // edge 4-6. The last quad, 8191, reaches vertex 4 x 8191 + 3 = 32767, which still fits 16 bits.
  for (int32_t quad = 0; quad < kD3D9QuadTableQuads; ++quad) {
    const uint16_t a = static_cast<uint16_t>(4 * quad);
    uint16_t* out = quadIndexTable_.data() + 6 * quad;
    out[0] = static_cast<uint16_t>(a + 1);
    out[1] = static_cast<uint16_t>(a + 2);
    out[2] = a;
    out[3] = static_cast<uint16_t>(a + 2);
    out[4] = static_cast<uint16_t>(a + 3);
    out[5] = a;
  }
  RenderDevice::SetMaxQueuedFrames(1);
  // Set here, before the front end knows the device, because ApplyD3D9DisplayMode already needs
  // it: AttachBackBuffer binds through this pointer and ExecutingDevice falls back on it.
  gLiveDevice = this;
}

// Plug-ins are told first, while the device handle is still valid. Whatever was made from the
// device is released next, then the device, and the runtime last, since each depends on what
// follows it.
D3D9RenderDevice::~D3D9RenderDevice() {
  NotifyPluginDeviceEvent(gDevice.device, kRendererD3D9, kPluginDeviceShutdown);
  ReleaseFrameQueries();
  ReleaseSharedBuffers();
  ReleaseGeneratedShaders();
  ReleaseCombinerShaders();
  ReleaseTargets();
  ReleaseTextures();
  if (gDevice.deviceWindow != nullptr && gDevice.device != nullptr) {
    ReleaseBackBuffer();
    ReleaseInto<IDirect3DDevice9>(gDevice.device);
    gDevice.deviceWindow = nullptr;
  }
  UnloadD3D9Runtime();
  // With windowed true again, the next creation reads the desktop mode afresh instead of relying
  // on the one cleared below.
  gDevice.windowed = true;
  gDevice.desktopMode = D3D9DisplayModeRecord{};
  if (gLiveDevice == this) gLiveDevice = nullptr;
}

void* D3D9RenderDevice::GetApiDeviceHandle() { return gDevice.device; }

void D3D9RenderDevice::ReleaseFrameQueries() { throttle_.ReleaseAll(gFrameQueries); }

// Needed after a creation or reset, when Direct3D holds its defaults and the cached values no
// longer describe it; a setter that trusted them would skip a call that is needed.
void D3D9RenderDevice::ForgetCachedState() {
  // Every cached value becomes unset, so that the next set of each reaches
  // Direct3D; Direct3D itself is only told while it has a usable device.
  ResetRenderStates();
  // The fixed-function state is sent in full by the next draw.
  ResetFixedFunctionState(true);
  ResetRecordedPrimitives();
  vertexProgramBound_ = pixelProgramBound_ = false;
  vertexShadow_.MarkAllUnset();
  pixelShadow_.MarkAllUnset();
  currentVertexShader_ = currentPixelShader_ = nullptr;
  appliedCombinerSerial_ = 0;
  for (D3D9Program*& bound : boundPrograms_) bound = nullptr;
  ForgetTextureBindings();
  // A lost device gets the bookkeeping above but no calls. HandleDeviceLoss depends on this, as it
  // comes here even when recovery has failed.
  if (lost_ || Device() == nullptr) return;
  // Makes the null shader pointers cached above true in Direct3D as well.
  Device()->SetVertexShader(nullptr);
  Device()->SetPixelShader(nullptr);
  RecomputeCullTable();
  // Direct3D accepts this switch only on a device created with mixed vertex processing.
  if (gDevice.mixedVertexProcessing) Device()->SetSoftwareVertexProcessing(FALSE);
  Device()->SetRenderState(D3DRS_LOCALVIEWER, 1);
}

void D3D9RenderDevice::BeginFrame() {
  if (lost_ || Device() == nullptr) return;
  const HRESULT result = Device()->BeginScene();
  if (FAILED(result)) {
    LogPrintf("Direct3D 9: BeginScene failed: %s\n", D3D9ErrorText(result));
    return;
  }
  // Set only after BeginScene has succeeded, so that EndFrame never ends a scene that was not
  // begun.
  inScene_ = true;
  SetInsideFrame(true);
}

void D3D9RenderDevice::EndFrame() {
  // Cleared before the early return, so the inside-frame mark goes away even when no scene was
  // opened.
  SetInsideFrame(false);
  if (!inScene_ || Device() == nullptr) return;
  Device()->EndScene();
  inScene_ = false;
}

void D3D9RenderDevice::PresentFrame() {
  if (lost_ || Device() == nullptr) return;
  const HRESULT result = Device()->Present(nullptr, nullptr, nullptr, nullptr);
  // Runs whatever Present returned. The cap is read anew on each call, so a changed limit applies
  // from the next present.
  throttle_.AfterPresent(gFrameQueries, GetMaxQueuedFrames());
  if (result == D3DERR_DEVICELOST || result == D3DERR_DRIVERINTERNALERROR) {
    LogPrintf("Direct3D 9: the device was lost at Present: %s\n", D3D9ErrorText(result));
    // From here BeginFrame and PresentFrame return at once, and IsDeviceValid answers false, until
    // recovery clears the flag.
    lost_ = true;
  }
}

// Releases what would block a reset, tries the recovery and reports whether the device is usable.
// A false result leaves the object intact, so the call can be repeated later.
bool D3D9RenderDevice::HandleDeviceLoss() {
  // Only the main thread releases the render textures; a call from another thread skips this step.
  if (IsCurrentThread(GetMainThreadId())) ReloadGraphicsResources(kReloadReleaseRenderTargets);
  {
    RenderThreadAccessScope access;
    ExecutingDevice()->FinishRendering();
  }
  const bool recovered = RecoverD3D9Device();
  // Comes after the recovery because a reset returns Direct3D to its defaults. If the device is
  // still lost, only the cached values are dropped.
  ForgetCachedState();
  return recovered;
}

// Releases resources and draws nothing. ResetD3D9Device does not call it, so whoever resets must
// have run it beforehand, as RecoverD3D9Device does.
void D3D9RenderDevice::FinishRendering() {
  // Everything in Direct3D's default pool, which a reset refuses to run
  // beside: the frame queries, the vertex buffers' dynamic streams, the
  // dynamic geometry and the shared index buffer.
  ReleaseFrameQueries();
  NotifyVertexBuffersLost();
  ReleaseDefaultPoolBuffers();
}

// This device captures no state (its capability record says so).
bool D3D9RenderDevice::BeginStateCapture(int32_t) { return false; }
bool D3D9RenderDevice::EndStateCapture(StateCaptureRecord*) { return false; }

void D3D9RenderDevice::DestroyComputeProgram(ComputeProgramHandle* program) {
  if (program != nullptr) *program = nullptr;
}
void D3D9RenderDevice::CreateComputeConstantBuffers(int32_t count, const int32_t[], ComputeConstantBufferHandle out[]) {
  // A null array or a count of zero or less writes nothing; otherwise every handle becomes null,
  // so none is left uninitialised for the caller.
  for (int32_t i = 0; out != nullptr && i < count; ++i) out[i] = nullptr;
}

// --- Creation, display-mode changes, resets, recovery ---

RenderDevice* CreateD3D9RenderDevice(bool useReferenceDevice) {
  if (!LoadD3D9Runtime(useReferenceDevice ? d3d9::kDeviceTypeRef : d3d9::kDeviceTypeHal)) return nullptr;
  // The capability record is filled before the device object exists.
  if (!FillD3D9GraphicsCapsFromRuntime(GetGraphicsCapabilities())) {
    LogPrintf("Direct3D 9: the adapter's capabilities could not be read\n");
    UnloadD3D9Runtime();
    return nullptr;
  }
  D3D9RenderDevice* device = ORRERY_NEW(D3D9RenderDevice, kLabelDeviceObjects);
  if (device == nullptr) {
    UnloadD3D9Runtime();
    return nullptr;
  }
  // Without a display manager the window stays null and the size 0 x 0, which ApplyD3D9DisplayMode
  // then clamps.
  void* window = nullptr;
  int32_t width = 0, height = 0;
  if (DisplayManager* display = GetDisplayManager()) {
    window = display->GetNativeWindowHandle();
    width = display->GetWidth();
    height = display->GetHeight();
  }
  D3D9DisplayModeOuts outs;
  if (!ApplyD3D9DisplayMode(*device, window, width, height, 0, false, 0, 0, outs)) {
    // The destructor unloads the runtime, which is why this path, unlike the two failures above,
    // does not do so itself.
    device->Destroy(true);
    return nullptr;
  }
  return device;
}

void RegisterD3D9RenderDevice() {
  SetRenderDeviceCreator(kRendererD3D9, &CreateD3D9RenderDevice);
  // The factories are read, changed in one field and written back, so those registered for other
  // renderers are kept.
  GpuProgramFactories factories = GetGpuProgramFactories();
  factories.d3d9 = &CreateD3D9Program;
  SetGpuProgramFactories(factories);
  SetD3D9DisplayModeChange(&ApplyD3D9DisplayModeOfDevice);
}

bool ApplyD3D9DisplayModeOfDevice(void* window, int32_t width, int32_t height, int32_t refreshRate, bool fullScreen,
                                  int32_t vSyncCount, int32_t antiAliasing, D3D9DisplayModeOuts& outs) {
  // Gives the caller defined values even when there is no device to change.
  outs = D3D9DisplayModeOuts{};
  if (gLiveDevice == nullptr) {
    LogPrintf("Direct3D 9: no device for the display-mode change\n");
    return false;
  }
  return ApplyD3D9DisplayMode(*gLiveDevice, window, width, height, refreshRate, fullScreen, vSyncCount, antiAliasing,
                              outs);
}

// One function serves both creation and later changes: gDevice.device being null selects creation.
// True means the settings were taken over, which includes a device found lost during the reset;
// the caller must ask IsLost to tell the two apart.
bool ApplyD3D9DisplayMode(D3D9RenderDevice& device, void* window, int32_t width, int32_t height, int32_t refreshRate,
                          bool fullScreen, int32_t vSyncCount, int32_t antiAliasing, D3D9DisplayModeOuts& outs) {
  outs = D3D9DisplayModeOuts{};
  width = ClampD3D9BackBufferSize(width);
  height = ClampD3D9BackBufferSize(height);
  D3D9RuntimeState& runtime = GetD3D9RuntimeState();
  IDirect3D9* direct3d = Direct3D();
  if (direct3d == nullptr) {
    LogPrintf("Direct3D 9: no runtime is loaded for the display-mode change\n");
    return false;
  }
  D3D9Direct3DAnswers answers(direct3d);
  // gDevice.windowed still describes the mode before this change. In full screen the adapter would
  // report the mode set by this program, so the desktop mode last read while windowed is kept and
  // used.
  if (gDevice.windowed) {
    D3D9DisplayModeRecord desktop;
    const d3d9::Result result = answers.GetAdapterDisplayMode(runtime.adapterOrdinal, &desktop);
    if (!d3d9::Succeeded(result)) {
      LogPrintf("Direct3D 9: the desktop mode of adapter %u could not be read: %s\n", runtime.adapterOrdinal,
                D3D9ErrorText(result));
      return false;
    }
    gDevice.desktopMode = desktop;
  }
  D3DPRESENT_PARAMETERS parameters;
  std::memset(&parameters, 0, sizeof(parameters));
  parameters.BackBufferWidth = static_cast<UINT>(width);
  parameters.BackBufferHeight = static_cast<UINT>(height);
  parameters.BackBufferCount = 1;
  // Direct3D 9 allows a multisampled back buffer only with the discard swap effect.
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.hDeviceWindow = static_cast<HWND>(window);
  parameters.Windowed = fullScreen ? FALSE : TRUE;
  // AttachBackBuffer makes the depth surface instead. AutoDepthStencilFormat, filled in below, is
  // ignored by Direct3D in this case and merely carries the chosen format to that function.
  parameters.EnableAutoDepthStencil = FALSE;
  // Refresh rates come from settings: a negative one asks for the default.
  parameters.FullScreen_RefreshRateInHz = fullScreen && refreshRate > 0 ? static_cast<UINT>(refreshRate) : 0;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  // Where the capability record rules out full-screen anti-aliasing, the request is replaced by 1;
  // a windowed request passes unchanged.
  const int32_t aa = fullScreen && caps.noFullScreenAntiAliasing != 0 ? 1 : antiAliasing;
  D3D9PresentChoice choice;
  ChooseD3D9PresentSettings(runtime.combos, width, height, gDevice.desktopMode.format, !fullScreen, vSyncCount, aa,
                            choice);
  parameters.BackBufferFormat = static_cast<D3DFORMAT>(choice.backBufferFormat);
  parameters.AutoDepthStencilFormat = static_cast<D3DFORMAT>(choice.depthFormat);
  parameters.PresentationInterval = choice.presentationInterval;
  parameters.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(choice.multiSampleType);
  parameters.MultiSampleQuality = choice.multiSampleQuality;
  // Bits become bytes: a 32-bit format gives 4, a 16-bit one 2.
  outs.colourBytes = D3D9FormatBits(choice.backBufferFormat) / 8;
  outs.desktopBytes = D3D9FormatBits(gDevice.desktopMode.format) / 8;
  outs.depthBytes = D3D9FormatBits(choice.depthFormat) / 8;
  // The maskable types are numbered by their samples, so D3DMULTISAMPLE_4_SAMPLES gives 4 and no
  // multisampling gives 0. For the non-maskable type the quality level is reported instead.
  outs.samples = static_cast<int32_t>(choice.multiSampleType == d3d9::kMultisampleNonMaskable
                                          ? choice.multiSampleQuality
                                          : choice.multiSampleType);
  gDevice.depthFormat = choice.depthFormat;
  device.SetTargetSize(width, height);

  if (gDevice.device == nullptr) {
    const D3D9AdapterChoice adapter = ChooseD3D9Adapter(answers, runtime.adapterOrdinal, runtime.deviceType);
    D3D9AdapterCaps adapterCaps;
    CopyD3D9AdapterCaps(GetD3D9RuntimeCapsBlock(), &adapterCaps);
    const D3D9BehaviorChoice behavior = gBehaviorChooser != nullptr
                                            ? gBehaviorChooser(adapterCaps, GetRenderThreadingMode())
                                            : ChooseD3D9BehaviorFlags(adapterCaps, GetRenderThreadingMode());
    // Stored before ForgetCachedState runs at the end, which reads it to decide whether the
    // software-processing switch may be used.
    gDevice.mixedVertexProcessing = behavior.mixedVertexProcessing;
    gDevice.adapterCaps = adapterCaps;
    IDirect3DDevice9* created = nullptr;
    const HRESULT result = direct3d->CreateDevice(adapter.adapterOrdinal, static_cast<D3DDEVTYPE>(adapter.deviceType),
                                                  static_cast<HWND>(window), behavior.flags, &parameters, &created);
    if (FAILED(result) || created == nullptr) {
      LogCreationParameters(behavior.flags, parameters);
      LogPrintf("Direct3D 9: CreateDevice failed: %s\n", D3D9ErrorText(result));
      if (created != nullptr) created->Release();
      // Only a failed reference device is also reported through the shell, whose hook may end the
      // program; for other device types the caller just gets false.
      if (adapter.deviceType == d3d9::kDeviceTypeRef) {
        AppendLoaderErrorThroughShell(d3d9::kReferenceDeviceFailedText);
        if (GetD3D9ShellHooks().showFatalErrorAndExit != nullptr)
          GetD3D9ShellHooks().showFatalErrorAndExit(d3d9::kReferenceDeviceFailedText);
      }
      return false;
    }
    // The reference from CreateDevice passes to gDevice, and the destructor releases it.
    gDevice.device = created;
    gDevice.windowed = parameters.Windowed != FALSE;
    // Timer queries work where both query kinds can be made (a null out
    // pointer asks without making one).
    const HRESULT frequency = created->CreateQuery(D3DQUERYTYPE_TIMESTAMPFREQ, nullptr);
    const HRESULT stamp = created->CreateQuery(D3DQUERYTYPE_TIMESTAMP, nullptr);
    GetGraphicsCapabilities().hasTimerQueries = SUCCEEDED(frequency) && SUCCEEDED(stamp) ? 1 : 0;
  } else {
    // The open scene is closed for the reset and remembered, so that a mode change in the middle
    // of a frame can carry on with a new scene afterwards.
    const bool wasInScene = device.IsInScene();
    if (wasInScene) {
      Device()->EndScene();
      device.SetInScene(false);
    }
    // Direct3D refuses a reset while resources of its default pool live:
    // the render textures go first (their owners make them again), then
    // what the device keeps there itself, as for a lost device.
    if (IsCurrentThread(GetMainThreadId())) ReloadGraphicsResources(kReloadReleaseRenderTargets);
    {
      RenderThreadAccessScope access;
      if (RenderDevice* executing = ExecutingDevice()) executing->FinishRendering();
    }
    ReleaseBackBuffer();
    NotifyPluginDeviceEvent(gDevice.device, kRendererD3D9, kPluginDeviceBeforeReset);
    // Reset may write into the structure it is given. The copy keeps the requested values intact
    // for gPresentParameters.
    D3DPRESENT_PARAMETERS copy = parameters;
    const HRESULT result = Device()->Reset(&copy);
    // A lost device is no failure here: the new settings are still recorded below, and the reset
    // is completed later by the recovery.
    if (FAILED(result) && result != D3DERR_DEVICELOST) {
      ReportError(FormatString(d3d9::kResetFailedFormat, D3D9ErrorText(result)).CStr(), 0, __FILE__, __LINE__,
                  kReportError);
      return false;
    }
    if (result == D3DERR_DEVICELOST) {
      LogPrintf("Direct3D 9: the device was lost at Reset\n");
      device.SetLost(true);
    }
    NotifyPluginDeviceEvent(gDevice.device, kRendererD3D9, kPluginDeviceAfterReset);
    gDevice.windowed = copy.Windowed != FALSE;
    // The scene is reopened only on a device that is not lost; if BeginScene fails, the in-scene
    // flag stays false and EndFrame has nothing to end.
    if (wasInScene && !device.IsLost() && SUCCEEDED(Device()->BeginScene())) device.SetInScene(true);
  }
  // Must precede AttachBackBuffer, which takes its sizes and formats from here. It is also what
  // ResetD3D9Device uses later, so a device lost during this change comes back with the new
  // settings. A failed reset has returned earlier and leaves the previous record in place.
  gPresentParameters = parameters;
  gDevice.deviceWindow = window;
  // The back buffer is not attached while the device is lost; ResetD3D9Device does that once a
  // reset succeeds.
  if (device.IsLost()) return true;
  AttachBackBuffer();
  // A new device, or one a reset has returned to Direct3D's defaults.
  device.ForgetCachedState();
  return true;
}

// Expects the default-pool resources to be gone already; it releases only the back buffer's own
// surfaces. It neither clears the lost flag nor forgets cached state: RecoverD3D9Device does the
// first and HandleDeviceLoss the second.
bool ResetD3D9Device() {
  if (Device() == nullptr) return false;
  LogPrintf("Direct3D 9: resetting the device\n");
  ReleaseBackBuffer();
  NotifyPluginDeviceEvent(gDevice.device, kRendererD3D9, kPluginDeviceBeforeReset);
  // A copy again, so that repeated attempts all start from the same stored request.
  D3DPRESENT_PARAMETERS copy = gPresentParameters;
  const HRESULT result = Device()->Reset(&copy);
  D3D9RenderDevice* device = gLiveDevice;
  if (FAILED(result) && result != D3DERR_DEVICELOST) {
    ReportError(FormatString(d3d9::kResetFailedFormat, D3D9ErrorText(result)).CStr(), 0, __FILE__, __LINE__,
                kReportError);
    return false;
  }
  if (result == D3DERR_DEVICELOST) {
    LogPrintf("Direct3D 9: the device is still lost after Reset\n");
    if (device != nullptr) device->SetLost(true);
    gDevice.windowed = copy.Windowed != FALSE;
    return false;
  }
  NotifyPluginDeviceEvent(gDevice.device, kRendererD3D9, kPluginDeviceAfterReset);
  AttachBackBuffer();
  gDevice.windowed = copy.Windowed != FALSE;
  return true;
}

// Three outcomes of the cooperative-level test matter: still lost returns false with nothing
// touched, ready for reset goes through ResetD3D9Device, and success means no reset is needed and
// only the back buffer's surface is read again. Other errors return false.
bool RecoverD3D9Device() {
  if (Device() == nullptr) return false;
  LogPrintf("Direct3D 9: trying to recover the lost device\n");
  const HRESULT level = Device()->TestCooperativeLevel();
  D3D9RenderDevice* device = gLiveDevice;
  if (level == D3DERR_DEVICELOST) {
    LogPrintf("Direct3D 9: the device is still lost\n");
    return false;
  }
  if (level == D3DERR_DEVICENOTRESET) {
    LogPrintf("Direct3D 9: the device can be reset\n");
    LogPrintf("Direct3D 9: releasing what a reset invalidates\n");
    {
      RenderThreadAccessScope access;
      if (RenderDevice* executing = ExecutingDevice()) executing->FinishRendering();
    }
    if (!ResetD3D9Device()) return false;
    if (device != nullptr) device->SetLost(false);
  } else if (FAILED(level)) {
    return false;
  }
  LogPrintf("Direct3D 9: the device is back\n");
  // The back buffer's surface is read again.
  ReleaseInto<IDirect3DSurface9>(gDevice.backBufferColour.surface);
  IDirect3DSurface9* surface = nullptr;
  if (SUCCEEDED(Device()->GetRenderTarget(0, &surface))) gDevice.backBufferColour.surface = surface;
  gDevice.backBufferColour.flags |= kD3D9TargetIsBackBuffer;
  // Covers the path without a reset, where the flag set at Present would otherwise remain and keep
  // frames from starting.
  if (device != nullptr) device->SetLost(false);
  return true;
}

}  // namespace orrery
