/*
 * Drives live Direct3D 9 devices for the tests and hands back plain records, so callers need no
 * Windows types. One path makes a borderless window, creates a device on it, clears and reads the
 * back buffer, then resets to another size and repeats; the other questions a device the caller
 * already has. The cycle and the public read-back share one helper that copies the render target
 * into system memory. Surfaces and swap chains obtained on the way are released again, which the
 * reset in the cycle depends on.
 */
#include "gfx/d3d/win32/D3D9LiveBed.h"

#include <cstring>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery::test {

namespace {

const char kBedWindowClass[] = "OrreryTestBedWindow";

LRESULT CALLBACK BedWindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcA(window, message, w, l);
}

// Goes through a second surface because the processor cannot generally lock a render target
// directly. If getting the target, making the copy, the transfer or the lock fails, read stays
// false and the pixels stay empty, and the surfaces obtained so far are still released.
BackBufferPixels ReadBackBuffer(IDirect3DDevice9* device) {
  BackBufferPixels out;
  IDirect3DSurface9* target = nullptr;
  if (FAILED(device->GetRenderTarget(0, &target))) return out;
  D3DSURFACE_DESC desc{};
  target->GetDesc(&desc);
  IDirect3DSurface9* copy = nullptr;
  // GetRenderTargetData needs a system-memory destination of the target's exact size and format,
  // so all three values come from its description.
  if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                     nullptr))) {
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(device->GetRenderTargetData(target, copy)) &&
        SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      out.read = true;
      out.width = desc.Width;
      out.height = desc.Height;
      out.format = desc.Format;
      out.pixels.resize(size_t{desc.Width} * desc.Height);
      // Rows are copied one at a time because Pitch may be larger than a row's own bytes: at width
      // 96 a row takes 96 * 4 = 384 bytes, and any padding after it is skipped.
      for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(&out.pixels[size_t{y} * desc.Width], static_cast<const char*>(locked.pBits) + y * locked.Pitch,
                    desc.Width * 4);
      copy->UnlockRect();
    }
    copy->Release();
  }
  target->Release();
  return out;
}

}  // namespace

BackBufferPixels ReadD3D9BackBuffer(void* device) { return ReadBackBuffer(static_cast<IDirect3DDevice9*>(device)); }

// Sets read last, so a null device or a failed creation or swap-chain query returns with read
// false, perhaps with the creation fields already filled. A missing depth surface or render target
// does not count as a failure; its flag just stays false.
DeviceSelfReport AskDevice(void* deviceObject, void* expectedDepthSurface, void* expectedRenderTarget) {
  DeviceSelfReport report;
  IDirect3DDevice9* device = static_cast<IDirect3DDevice9*>(deviceObject);
  if (device == nullptr) return report;
  D3DDEVICE_CREATION_PARAMETERS creation{};
  if (FAILED(device->GetCreationParameters(&creation))) return report;
  report.creationFlags = creation.BehaviorFlags;
  report.creationDeviceType = creation.DeviceType;
  IDirect3DSwapChain9* swapChain = nullptr;
  if (FAILED(device->GetSwapChain(0, &swapChain))) return report;
  D3DPRESENT_PARAMETERS presented{};
  swapChain->GetPresentParameters(&presented);
  swapChain->Release();
  report.backBufferFormat = presented.BackBufferFormat;
  report.width = presented.BackBufferWidth;
  report.height = presented.BackBufferHeight;
  report.interval = presented.PresentationInterval;
  report.multiSample = presented.MultiSampleType;
  report.depthFormat = presented.AutoDepthStencilFormat;
  report.swapEffect = presented.SwapEffect;
  report.backBufferCount = presented.BackBufferCount;
  report.refreshRate = presented.FullScreen_RefreshRateInHz;
  report.windowed = presented.Windowed;
  report.autoDepthStencil = presented.EnableAutoDepthStencil;
  report.window = presented.hDeviceWindow;
  IDirect3DSurface9* depth = nullptr;
  if (SUCCEEDED(device->GetDepthStencilSurface(&depth)) && depth != nullptr) {
    // Only the addresses are compared. The getter added a reference to the surface, which the
    // Release below gives back.
    report.depthSurfaceIs = depth == expectedDepthSurface;
    D3DSURFACE_DESC desc{};
    depth->GetDesc(&desc);
    report.depthWidth = desc.Width;
    report.depthHeight = desc.Height;
    report.depthSurfaceFormat = desc.Format;
    depth->Release();
  }
  IDirect3DSurface9* target = nullptr;
  if (SUCCEEDED(device->GetRenderTarget(0, &target)) && target != nullptr) {
    report.renderTargetIs = target == expectedRenderTarget;
    target->Release();
  }
  report.read = true;
  return report;
}

void* CreateBedWindow() {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = &BedWindowProcedure;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kBedWindowClass;
  RegisterClassA(&windowClass);  // a second registration fails harmlessly
  // A caption would keep the window wider than the bed's size (Win32's
  // smallest captioned window), so the window has none.
  RECT rect{0, 0, kBedWindowWidth, kBedWindowHeight};
  // WS_POPUP has no border or caption, so the rectangle stays 96 x 64. The style here must match
  // the one given to CreateWindowExA, or the client area would come out another size.
  AdjustWindowRect(&rect, WS_POPUP, FALSE);
  HWND window = CreateWindowExA(0, kBedWindowClass, "Orrery test bed", WS_POPUP, 0, 0,
                                rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  if (window != nullptr) ShowWindow(window, SW_SHOWNOACTIVATE);
  return window;
}

void DestroyBedWindow(void* window) {
  if (window != nullptr) DestroyWindow(static_cast<HWND>(window));
}

void BedWindowClientSize(void* window, int32_t* width, int32_t* height) {
  RECT rect{};
  GetClientRect(static_cast<HWND>(window), &rect);
  *width = rect.right - rect.left;
  *height = rect.bottom - rect.top;
}

// When creation fails the other fields keep their defaults, and referencesLeft is then 0 as well,
// so check createResult before reading anything else.
LiveDeviceCycle RunLiveDeviceCycle(void* direct3dObject, void* window, uint32_t behaviorFlags,
                                   const D3D9PresentChoice& choice, uint32_t clearColour, uint32_t resetWidth,
                                   uint32_t resetHeight) {
  LiveDeviceCycle cycle;
  IDirect3D9* direct3d = static_cast<IDirect3D9*>(direct3dObject);
  int32_t width = 0, height = 0;
  BedWindowClientSize(window, &width, &height);
  D3DPRESENT_PARAMETERS parameters{};
  // Matching the client area keeps a windowed Present from stretching the picture.
  parameters.BackBufferWidth = static_cast<UINT>(width);
  parameters.BackBufferHeight = static_cast<UINT>(height);
  parameters.BackBufferFormat = static_cast<D3DFORMAT>(choice.backBufferFormat);
  parameters.BackBufferCount = 1;
  parameters.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(choice.multiSampleType);
  parameters.MultiSampleQuality = choice.multiSampleQuality;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.hDeviceWindow = static_cast<HWND>(window);
  parameters.Windowed = TRUE;
  parameters.EnableAutoDepthStencil = FALSE;
  parameters.PresentationInterval = choice.presentationInterval;
  IDirect3DDevice9* device = nullptr;
  cycle.createResult = direct3d->CreateDevice(0, D3DDEVTYPE_HAL, static_cast<HWND>(window), behaviorFlags,
                                              &parameters, &device);
  if (FAILED(cycle.createResult) || device == nullptr) return cycle;
  D3DDEVICE_CREATION_PARAMETERS creation{};
  device->GetCreationParameters(&creation);
  cycle.creationFlags = creation.BehaviorFlags;
  IDirect3DSwapChain9* swapChain = nullptr;
  if (SUCCEEDED(device->GetSwapChain(0, &swapChain))) {
    D3DPRESENT_PARAMETERS presented{};
    swapChain->GetPresentParameters(&presented);
    cycle.presentedBackBufferFormat = presented.BackBufferFormat;
    cycle.presentedWidth = presented.BackBufferWidth;
    cycle.presentedHeight = presented.BackBufferHeight;
    cycle.presentedInterval = presented.PresentationInterval;
    cycle.presentedMultiSample = presented.MultiSampleType;
    cycle.autoDepthStencil = presented.EnableAutoDepthStencil;
    swapChain->Release();
  }
  device->BeginScene();
  // A count of 0 with no rectangles clears the whole viewport. Only the target flag is given
  // because the device has no depth surface, so the depth and stencil values are ignored.
  device->Clear(0, nullptr, D3DCLEAR_TARGET, clearColour, 1.0f, 0);
  device->EndScene();
  // Read before Present, since D3DSWAPEFFECT_DISCARD leaves the back buffer's contents undefined
  // afterwards.
  cycle.cleared = ReadBackBuffer(device);
  device->Present(nullptr, nullptr, nullptr, nullptr);
  D3DPRESENT_PARAMETERS resized = parameters;
  resized.BackBufferWidth = resetWidth;
  resized.BackBufferHeight = resetHeight;
  // Reset fails while references to the back buffer or other default-pool resources are held, so
  // the swap chain and the read-back surfaces must be released by now.
  cycle.resetResult = device->Reset(&resized);
  if (SUCCEEDED(cycle.resetResult)) {
    device->BeginScene();
    // Inverts the three colour channels and keeps alpha, so 0xFF3366CC becomes 0xFFCC9933 and
    // pixels left from the first clear cannot pass for the second.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, clearColour ^ 0x00FFFFFFu, 1.0f, 0);
    device->EndScene();
    cycle.afterReset = ReadBackBuffer(device);
  }
  // Reached after a failed reset too. A count above 0 means something still holds the device.
  cycle.referencesLeft = device->Release();
  return cycle;
}

}  // namespace orrery::test
