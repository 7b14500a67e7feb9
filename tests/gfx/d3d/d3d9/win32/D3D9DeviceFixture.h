// The fixture of the Direct3D 9 device tests: the device made through the
// real entry, CreateRenderDevice(1), on Wine's adapter with the recording
// wrappers of IDirect3D9 and IDirect3DDevice9 in between, the log, reports,
// plug-in events and shell calls recorded. Each test unit that includes it
// has its own copy of the recorders.
#pragma once

#include <gtest/gtest.h>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>
#include "core/log/Log.h"
#include "core/threads/PlatformThread.h"
#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"
#include "gfx/d3d/d3d9/win32/D3D9Runtime.h"
#include "gfx/d3d/d3d9/win32/RecordingDirect3D9.h"
#include "gfx/d3d/win32/D3D9LiveBed.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/DisplayManager.h"

using namespace orrery;
using namespace orrery::d3d9;
using namespace orrery::test;

namespace {

// The bed's display manager: the bed window and its client size.
class BedDisplayManager final : public DisplayManager {
 public:
  int32_t GetWidth() const override { return width; }
  int32_t GetHeight() const override { return height; }
  void* GetNativeWindowHandle() const override { return window; }
  void* window = nullptr;
  int32_t width = kBedWindowWidth;
  int32_t height = kBedWindowHeight;
};
BedDisplayManager* gDisplay = nullptr;

Direct3D9Script gDirect3D;
Direct3DDevice9Script gDevice;
std::vector<std::string> gLogLines;
std::vector<std::string> gReports;
std::vector<std::string> gShellCalls;
std::vector<void*> gPluginDevices;

inline void* WrappedCreate(void* entryPoint, uint32_t sdkVersion) {
  return WrapDirect3D9(CallDirect3DCreate9(entryPoint, sdkVersion), &gDirect3D);
}
inline void RecordLine(int, const char* format, va_list arguments) {
  char line[1024];
  std::vsnprintf(line, sizeof(line), format, arguments);
  gLogLines.push_back(line);
}
inline void RecordReport(const LabeledString& text, int32_t, const char*, int32_t, ReportFlags, InstanceId, int32_t) {
  gReports.push_back(text.CStr());
}
// Every event joins the device's call list, so that its place among the
// Direct3D calls shows.
inline void RecordPluginEvent(void* device, int32_t kind, int32_t event) {
  gDevice.calls.push_back("plugin(" + std::to_string(kind) + "," + std::to_string(event) + ")");
  gPluginDevices.push_back(device);
}
inline void RecordReleaseRenderTargets() { gDevice.calls.push_back("release render textures"); }
// The base constructor makes the built-in texture bindings: the moment the
// device object is constructed, recorded among the adapter's calls.
inline void RecordConstruction(BuiltinShaderValues& values) {
  gDirect3D.calls.push_back("device object constructed");
  GetDefaultDeviceShaderServices().createBuiltinTextures(values);
}
inline void RecordAppendLoaderError(const char* text) { gShellCalls.push_back(std::string("loader error: ") + text); }
inline void RecordFatal(const char* text) { gShellCalls.push_back(std::string("fatal: ") + text); }

inline size_t CountContaining(const std::vector<std::string>& lines, const std::string& what) {
  size_t count = 0;
  for (const std::string& line : lines) count += line.find(what) != std::string::npos ? 1 : 0;
  return count;
}
inline size_t CountEqual(const std::vector<std::string>& lines, const std::string& what) {
  size_t count = 0;
  for (const std::string& line : lines) count += line == what ? 1 : 0;
  return count;
}

const float kClearColour[4] = {0.2f, 0.4f, 0.8f, 1.0f};
constexpr uint32_t kClearColourArgb = 0xFF3366CCu;

inline int32_t WrongPixels(const BackBufferPixels& pixels, uint32_t colour) {
  int32_t wrong = 0;
  for (uint32_t pixel : pixels.pixels) wrong += pixel != colour ? 1 : 0;
  return wrong;
}

class D3D9Device : public testing::Test {
 protected:
  void SetUp() override {
    gDirect3D = Direct3D9Script{};
    gDevice = Direct3DDevice9Script{};
    gDirect3D.device = &gDevice;
    gLogLines.clear();
    gReports.clear();
    gShellCalls.clear();
    gPluginDevices.clear();
    SetLogLineHook(&RecordLine);
    SetReportListenerHook(&RecordReport);
    D3D9RuntimeSeams seams;
    seams.create = &WrappedCreate;
    SetD3D9RuntimeSeams(seams);
    window_ = CreateBedWindow();
    ASSERT_NE(window_, nullptr);
    SetDisplayManagerFactory([]() -> DisplayManager* { return gDisplay = new BedDisplayManager; });
    CreateDisplayManager();
    gDisplay->window = window_;
    // The services the process had are put back at the end: a program that
    // runs other tests in the same process keeps what they installed.
    servicesFound_ = &GetDeviceShaderServices();
    services_ = GetDefaultDeviceShaderServices();
    services_.createBuiltinTextures = &RecordConstruction;
    SetDeviceShaderServices(&services_);
    SetPluginDeviceEventHook(&RecordPluginEvent);
    resourceHooks_ = GraphicsResourceHooks{};
    resourceHooks_.releaseAllRenderTargetTextures = &RecordReleaseRenderTargets;
    SetGraphicsResourceHooks(&resourceHooks_);
    D3D9ShellHooks shell;
    shell.appendLoaderError = &RecordAppendLoaderError;
    shell.showFatalErrorAndExit = &RecordFatal;
    SetD3D9ShellHooks(shell);
    SetRenderThreadingMode(0);
    RegisterD3D9RenderDevice();
  }
  void TearDown() override {
    if (device_ != nullptr) device_->Destroy(true);
    device_ = nullptr;
    SetRenderDeviceCreator(kRendererD3D9, nullptr);
    SetD3D9DisplayModeChange(nullptr);
    SetRenderThreadingMode(0);
    SetD3D9ShellHooks(D3D9ShellHooks{});
    SetGraphicsResourceHooks(nullptr);
    SetPluginDeviceEventHook(nullptr);
    SetDeviceShaderServices(servicesFound_);
    DestroyDisplayManager();
    SetDisplayManagerFactory(nullptr);
    gDisplay = nullptr;
    DestroyBedWindow(window_);
    SetD3D9RuntimeSeams(D3D9RuntimeSeams{});
    SetReportListenerHook(nullptr);
    SetLogLineHook(nullptr);
  }
  // The device through the front end's entry, as the player makes it.
  D3D9RenderDevice* Create() {
    device_ = static_cast<D3D9RenderDevice*>(CreateRenderDevice(kRendererD3D9, false));
    return device_;
  }
  void* Handle() const { return device_ != nullptr ? device_->GetApiDeviceHandle() : nullptr; }
  DeviceSelfReport Ask() const {
    const D3D9DeviceState& state = GetD3D9DeviceState();
    return AskDevice(Handle(), state.backBufferDepth.surface, state.backBufferColour.surface);
  }
  void DestroyAndExpectNothingLeft() {
    device_->Destroy(true);
    device_ = nullptr;
    // The wrappers' counts end at zero, Wine's device has no other
    // reference, no event query lives, and the runtime is unloaded.
    EXPECT_EQ(gDevice.references, 0);
    EXPECT_EQ(gDevice.wrappedReferencesLeft, 0);
    EXPECT_EQ(gDevice.liveQueries, 0);
    EXPECT_EQ(gDirect3D.references, 0);
    EXPECT_TRUE(gDirect3D.releasedWrapped);
    EXPECT_EQ(GetD3D9RuntimeState().module, nullptr);
    EXPECT_EQ(GetD3D9RuntimeState().direct3d, nullptr);
    EXPECT_EQ(GetD3D9DeviceState().device, nullptr);
  }

  void* window_ = nullptr;
  D3D9RenderDevice* device_ = nullptr;
  DeviceShaderServices services_{};
  const DeviceShaderServices* servicesFound_ = nullptr;
  GraphicsResourceHooks resourceHooks_{};
};

}  // namespace
