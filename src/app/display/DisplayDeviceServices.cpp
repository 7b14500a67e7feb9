/*
 * Passes the display manager's requests on to the global render device, the OpenGL context
 * functions and the installed Direct3D calls. The device is fetched anew for each request, so
 * those meant for it do nothing while there is none, and GetKind answers kRendererNone. In an
 * OpenGL screen change the device is claimed for the switch and returned, then render targets are
 * released, the context is recreated and resources are reloaded. GetDisplayDeviceServices chooses
 * between installed services and the shared default.
 */
#include "app/display/DisplayDeviceServices.h"

#include "app/platform/GLContextWindow.h"
#include "app/settings/ShellSettings.h"
#include "core/log/Log.h"
#include "gfx/d3d/d3d11/D3D11DisplayHooks.h"
#include "gfx/d3d/d3d9/D3D9DeviceCreation.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {
DisplayDeviceServices* gInstalledServices = nullptr;
}  // namespace

RendererKind DisplayDeviceServices::GetKind() {
  RenderDevice* device = GetRenderDevice();
  return device != nullptr ? device->GetRendererKind() : kRendererNone;
}

bool DisplayDeviceServices::HasDevice() { return HasRenderDevice(); }

void DisplayDeviceServices::ClaimDevice() {
  if (RenderDevice* device = GetRenderDevice()) device->ClaimDeviceForThread();
}

void DisplayDeviceServices::ReturnDevice() {
  if (RenderDevice* device = GetRenderDevice()) device->ReturnDeviceFromThread();
}

void DisplayDeviceServices::SetScreenSize(int32_t width, int32_t height) {
  if (RenderDevice* device = GetRenderDevice()) device->SetScreenSize(width, height);
}

void DisplayDeviceServices::ForgetCachedState() {
  if (RenderDevice* device = GetRenderDevice()) device->ForgetCachedState();
}

void DisplayDeviceServices::SetFlipProjectionY(bool flip) {
  if (RenderDevice* device = GetRenderDevice()) device->SetFlipProjectionY(flip);
}

void DisplayDeviceServices::SetScreenBufferInfo(int32_t width, int32_t height, int32_t colorBytes,
                                                int32_t frontBytes, int32_t depthBytes, int32_t samples) {
  if (RenderDevice* device = GetRenderDevice()) {
    device->UpdateBackBufferEstimate(width, height, colorBytes, frontBytes, depthBytes, samples);
  }
}

void DisplayDeviceServices::SetCameraScreenRect(float, float, float, float) {}

// The OpenGL device sets this flag for drivers too old to switch the
// display (its only use).
bool DisplayDeviceServices::IsFullScreenUnavailable() { return GetGraphicsCapabilities().oldDriverFlag != 0; }

void DisplayDeviceServices::ReleaseAllRenderTargetTextures() { ReloadGraphicsResources(kReloadReleaseRenderTargets); }

bool DisplayDeviceServices::RecreateWindowGLContext(WindowHandle window, int32_t width, int32_t height,
                                                    int32_t wantedSamples, int32_t& samples) {
  // The contexts change hands on this thread: with a render thread, it
  // gives the device over for the time being.
  RenderThreadAccessScope scope;
  // The old context goes before the new one is made, so after a failed creation the window has
  // none.
  ReleaseWindowGLContext();
  // The vertical-sync count is read from the quality settings at each recreation, while the wanted
  // sample count comes from the caller.
  return CreateWindowGLContext(window, width, height, wantedSamples, samples, GetQualityVSyncCount()) != nullptr;
}

// Call this after RecreateWindowGLContext has succeeded: the uploads and programs have to land in
// the new context.
void DisplayDeviceServices::ReloadTexturesAndShaders() { ReloadGraphicsResources(kReloadTextures | kReloadShaders); }

bool DisplayDeviceServices::ApplyD3D9DisplayMode(void* window, int32_t width, int32_t height, int32_t refreshRate,
                                                 bool fullScreen, int32_t vSyncCount, int32_t antiAliasing,
                                                 int32_t outs[4]) {
  // Starts with the struct's own defaults and is copied to outs on every path, so the caller gets
  // four values even when no change function is installed.
  D3D9DisplayModeOuts values;
  bool applied = false;
  if (D3D9DisplayModeChange change = GetD3D9DisplayModeChange()) {
    applied = change(window, width, height, refreshRate, fullScreen, vSyncCount, antiAliasing, values);
  } else {
    LogPrintf("Direct3D 9 is not available in this program: the display mode cannot be applied\n");
  }
  outs[0] = values.colourBytes;
  outs[1] = values.desktopBytes;
  outs[2] = values.depthBytes;
  outs[3] = values.samples;
  return applied;
}

bool DisplayDeviceServices::SetUpD3D11SwapChain(void* window, int32_t width, int32_t height, int32_t refreshRate,
                                                bool fullScreen, int32_t presentInterval, int32_t sampleCount,
                                                int32_t outs[4]) {
  if (GetD3D11SwapChainCalls().setUpSwapChain != nullptr)
    return GetD3D11SwapChainCalls().setUpSwapChain(window, width, height, refreshRate, fullScreen, presentInterval,
                                                   sampleCount, outs);
  // An installed function fills outs itself; these values serve the case where there is none.
  outs[0] = outs[1] = outs[2] = 4;
  outs[3] = 0;
  LogPrintf("Direct3D 11 is not available in this program: the swap chain cannot be set up\n");
  return false;
}

void DisplayDeviceServices::ResizeD3D11SwapChainBuffers(int32_t width, int32_t height) {
  // Unlike the set-up, a resize without an installed function is dropped without a log line.
  if (GetD3D11SwapChainCalls().resizeSwapChainBuffers != nullptr)
    GetD3D11SwapChainCalls().resizeSwapChainBuffers(width, height);
}

DisplayDeviceServices& GetGlobalDisplayDeviceServices() {
  // Made on the first call and shared from then on. The class has no fields, so the instance
  // carries no state between calls.
  static DisplayDeviceServices services;
  return services;
}

// The pointer alone is kept: the caller still owns the services and must pass null before
// destroying them. A display manager that already exists is not switched over.
void SetDisplayDeviceServices(DisplayDeviceServices* services) { gInstalledServices = services; }

DisplayDeviceServices& GetDisplayDeviceServices() {
  return gInstalledServices != nullptr ? *gInstalledServices : GetGlobalDisplayDeviceServices();
}

}  // namespace orrery
