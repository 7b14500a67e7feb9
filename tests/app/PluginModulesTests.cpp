// Native plug-in modules: resolution through the base folder's plug-in
// folder, loading, registration and the device and render events, with a
// real plug-in library (helpers/TestNativePlugin.cc). Modules are never
// unloaded and the table belongs to the process, so every test loads its
// own copy of the library under a name of its own and reads that copy's
// records.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/PluginModules.h"
#include "app/display/OpenGLDeviceServices.h"
#include "app/platform/DynamicLibrary.h"
#include "app/platform/HelperProcess.h"
#include "app/platform/PlatformFiles.h"
#include "core/objects/ReportCapture.h"
#include "core/threads/ThreadIds.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"

namespace orrery::plugin_modules_tests {
namespace {

namespace fs = std::filesystem;
using testing::ReportCapture;

constexpr int32_t kScrambleEvent = 77;  // the plug-in's own state changes

struct DeviceEventRecord {
  void* handle;
  int32_t kind;
  int32_t event;
};

// The records of one loaded copy of the plug-in.
class PluginRecords {
 public:
  explicit PluginRecords(void* module) : module_(module) {}
  std::vector<DeviceEventRecord> DeviceEvents() const {
    auto count = reinterpret_cast<int32_t (*)()>(FindDynamicLibrarySymbol(module_, "TestPluginDeviceEventCount"));
    auto at = reinterpret_cast<int32_t (*)(int32_t, void**, int32_t*, int32_t*)>(
        FindDynamicLibrarySymbol(module_, "TestPluginDeviceEventAt"));
    std::vector<DeviceEventRecord> events;
    if (count == nullptr || at == nullptr) return events;
    for (int32_t i = 0; i < count(); ++i) {
      DeviceEventRecord record{};
      at(i, &record.handle, &record.kind, &record.event);
      events.push_back(record);
    }
    return events;
  }
  std::vector<std::pair<int32_t, uint32_t>> RenderEvents() const {
    auto count = reinterpret_cast<int32_t (*)()>(FindDynamicLibrarySymbol(module_, "TestPluginRenderEventCount"));
    auto at = reinterpret_cast<int32_t (*)(int32_t, int32_t*, uint32_t*)>(
        FindDynamicLibrarySymbol(module_, "TestPluginRenderEventAt"));
    std::vector<std::pair<int32_t, uint32_t>> events;
    if (count == nullptr || at == nullptr) return events;
    for (int32_t i = 0; i < count(); ++i) {
      int32_t id = 0;
      uint32_t thread = 0;
      at(i, &id, &thread);
      events.emplace_back(id, thread);
    }
    return events;
  }

 private:
  void* module_;
};

// A resolved path's text.
std::string Text(const LabeledString& path) { return std::string(path.View()); }

// A data folder of the test's own, the base folder while the test runs,
// with the plug-in copied into its plug-in folder under a name no other
// test uses.
class PluginModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedBase_ = std::string(GetBaseFolder().View());
    SetBaseFolder(data_.Path());
    fs::create_directories(PluginFolder());
    static int serial = 0;
    name_ = "lantern" + std::to_string(++serial);
    fs::copy_file(ORRERY_TEST_NATIVE_PLUGIN, PluginFolder() + "/" + name_ + ".so");
  }
  void TearDown() override {
    SetRenderDevice(nullptr);
    SetBaseFolder(savedBase_);
  }
  std::string PluginFolder() const { return data_.Path() + "/NativeModules"; }
  std::string LibraryPath() const { return PluginFolder() + "/" + name_ + ".so"; }

  test::ScopedTemporaryFolder data_;
  std::string savedBase_;
  std::string name_;
};

TEST_F(PluginModulesTest, AMissingLibraryComesBackUnchangedAndNothingIsLoaded) {
  const size_t before = GetPluginModuleCount();
  ReportCapture reports;
  const char* name = "candle";
  EXPECT_EQ(Text(ResolvePluginPath(name)), "");
  EXPECT_EQ(Text(ResolveNativeLibrary(name)), name);
  EXPECT_EQ(ResolveAndLoadNativeLibrary(name), nullptr);
  EXPECT_EQ(GetPluginModuleCount(), before);
  EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(PluginModulesTest, AFoundLibraryIsLoadedRegisteredAndItsPathReturned) {
  const size_t before = GetPluginModuleCount();
  const std::string path = Text(ResolveNativeLibrary(name_.c_str()));
  EXPECT_EQ(path, LibraryPath());
  ASSERT_EQ(GetPluginModuleCount(), before + 1);
  const PluginModule entry = GetPluginModule(before);
  EXPECT_NE(entry.module, nullptr);
  EXPECT_NE(entry.deviceEvent, nullptr);
  EXPECT_NE(entry.renderEvent, nullptr);
  // The runtime's loader gets the same module for the same name.
  EXPECT_EQ(ResolveAndLoadNativeLibrary(name_.c_str()), entry.module);
  EXPECT_EQ(GetPluginModuleCount(), before + 1);
  auto combine = reinterpret_cast<int32_t (*)(int32_t, int32_t)>(FindDynamicLibrarySymbol(entry.module, "TestPluginCombine"));
  ASSERT_NE(combine, nullptr);
  EXPECT_EQ(combine(4, 2), 4002);
}

// Two script threads resolving at the same time each get their own
// library's path, never the other's.
TEST_F(PluginModulesTest, ThreadsResolvingAtOnceEachGetTheirOwnPath) {
  const std::string other = name_ + "b";
  fs::copy_file(ORRERY_TEST_NATIVE_PLUGIN, PluginFolder() + "/" + other + ".so");
  const std::string names[2] = {name_, other};
  std::atomic<int32_t> wrong[2] = {0, 0};
  std::atomic<bool> go{false};
  auto resolve = [&](int32_t which) {
    const std::string expected = PluginFolder() + "/" + names[which] + ".so";
    while (!go.load()) {
    }
    for (int32_t i = 0; i < 3000; ++i) {
      if (Text(ResolvePluginPath(names[which].c_str())) != expected) ++wrong[which];
    }
  };
  std::thread first(resolve, 0);
  std::thread second(resolve, 1);
  go.store(true);
  first.join();
  second.join();
  EXPECT_EQ(wrong[0].load(), 0);
  EXPECT_EQ(wrong[1].load(), 0);
}

TEST_F(PluginModulesTest, RegisteringAModuleTwiceGivesTheFirstIndexAndCallsNothing) {
  NullRenderDevice device;
  SetRenderDevice(&device);
  void* module = LoadPluginLibrary(LibraryPath().c_str());
  ASSERT_NE(module, nullptr);
  const int32_t first = RegisterPluginModule(module);
  ASSERT_GE(first, 0);
  PluginRecords records(module);
  ASSERT_EQ(records.DeviceEvents().size(), 1u);
  EXPECT_EQ(RegisterPluginModule(module), first);
  EXPECT_EQ(records.DeviceEvents().size(), 1u);
  EXPECT_EQ(RegisterPluginModule(nullptr), -1);
}

TEST_F(PluginModulesTest, AModuleRegisteredWithADeviceHearsItIsAvailable) {
  NullRenderDevice device;
  SetRenderDevice(&device);
  void* module = ResolveAndLoadNativeLibrary(name_.c_str());
  ASSERT_NE(module, nullptr);
  const std::vector<DeviceEventRecord> events = PluginRecords(module).DeviceEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, kPluginDeviceAvailable);
  EXPECT_EQ(events[0].kind, device.GetRendererKind());
  EXPECT_EQ(events[0].handle, device.GetApiDeviceHandle());
}

TEST_F(PluginModulesTest, AModuleRegisteredBeforeAnyDeviceNeverHearsItIsAvailable) {
  SetRenderDevice(nullptr);
  void* module = ResolveAndLoadNativeLibrary(name_.c_str());
  ASSERT_NE(module, nullptr);
  NullRenderDevice device;
  SetRenderDevice(&device);
  // A device now exists; the module is registered already.
  EXPECT_EQ(RegisterPluginModule(module), static_cast<int32_t>(GetPluginModuleCount()) - 1);
  EXPECT_TRUE(PluginRecords(module).DeviceEvents().empty());
  // Later device events reach it.
  NotifyPluginsDeviceEvent(device.GetApiDeviceHandle(), device.GetRendererKind(), kPluginDeviceBeforeReset);
  const std::vector<DeviceEventRecord> events = PluginRecords(module).DeviceEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, kPluginDeviceBeforeReset);
}

// Names that content gives and libraries the loader rejects: one report each
// naming the library and the reason, and the runtime's call then fails as
// for a missing library.
TEST_F(PluginModulesTest, RefusedNamesAndRejectedLibrariesAreReportedOnceEach) {
  // A text file under a library's name, and the plug-in with its machine
  // field changed to another architecture's (AArch64).
  std::ofstream(PluginFolder() + "/notes.so") << "not a library\n";
  {
    std::ifstream in(ORRERY_TEST_NATIVE_PLUGIN, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 20u);
    bytes[18] = static_cast<char>(183);
    bytes[19] = 0;
    std::ofstream(PluginFolder() + "/foreign.so", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  LabeledString textReason;
  ASSERT_EQ(LoadDynamicLibrary((PluginFolder() + "/notes.so").c_str(), &textReason), nullptr);
  LabeledString foreignReason;
  ASSERT_EQ(LoadDynamicLibrary((PluginFolder() + "/foreign.so").c_str(), &foreignReason), nullptr);

  // What was reported is remembered for the whole process: run again in the
  // same process, ".." was reported by the first run and is not reported
  // again; the escaping name is a new one in each run.
  static int runs = 0;
  const bool firstRun = runs++ == 0;
  const size_t before = GetPluginModuleCount();
  ReportCapture reports;
  struct Case {
    std::string name;
    std::string expected;  // a part of the report
  };
  const Case cases[] = {{"notes", std::string(textReason.View())},
                        {"foreign", std::string(foreignReason.View())},
                        {"../escape" + std::to_string(runs), "not a plain file name"},
                        {"..", "not a plain file name"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveAndLoadNativeLibrary(c.name.c_str()), nullptr) << c.name;
    EXPECT_EQ(ResolveAndLoadNativeLibrary(c.name.c_str()), nullptr) << c.name;  // asked again: no second report
  }
  const size_t reported = firstRun ? 4u : 3u;
  ASSERT_EQ(reports.Count(), reported);
  for (size_t i = 0; i < reported; ++i) {
    EXPECT_NE(reports.Reports()[i].text.find(cases[i].name), std::string::npos) << reports.Reports()[i].text;
    EXPECT_NE(reports.Reports()[i].text.find(cases[i].expected), std::string::npos) << reports.Reports()[i].text;
  }
  EXPECT_EQ(GetPluginModuleCount(), before);
}

// ---------------------------------------------------------------------------
// The desktop OpenGL device behind the command queue with its render thread.

BlendStateHandle WritingBlend(RenderDevice& d) {
  BlendStateDesc desc = {};
  desc.sourceBlend = desc.sourceBlendAlpha = kBlendOne;
  desc.destinationBlend = desc.destinationBlendAlpha = kBlendZero;
  desc.colorWriteMask = 15;
  return d.CreateBlendState(&desc);
}

DepthStateHandle AlwaysDepth(RenderDevice& d) {
  DepthStateDesc desc = {};
  desc.depthWrite = 0;
  desc.compareFunction = kCompareAlways;
  return d.CreateDepthState(&desc);
}

void Quad(RenderDevice& d, float x0, float y0, float x1, float y1, const float c[4]) {
  d.BeginRecordedPrimitives(kTopologyQuads);
  d.SetRecordedColor(c[0], c[1], c[2], c[3]);
  d.AddRecordedVertex(x0, y0, 0);
  d.AddRecordedVertex(x1, y0, 0);
  d.AddRecordedVertex(x1, y1, 0);
  d.AddRecordedVertex(x0, y1, 0);
  d.EndRecordedPrimitives();
}

// Renders into a 48 x 32 target: a blue clear, a green quad on the left
// half, the plug-in's render event that turns colour writes and the depth
// test against the player, then a red quad on the right half with the same
// state objects as before. Returns the pixels.
std::vector<uint8_t> DrawAroundARenderEvent(RenderDevice& d) {
  constexpr int32_t kWidth = 48;
  constexpr int32_t kHeight = 32;
  constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  int32_t colorTexture = 0;
  d.CreateTextureId(&colorTexture);
  TargetSurfaceHandle color = nullptr;
  TargetSurfaceHandle depth = nullptr;
  d.CreateColorTargetSurface(&color, colorTexture, kWidth, kHeight, 1, 0, 2, 0);
  d.CreateDepthTargetSurface(&depth, 0, kWidth, kHeight, 2, 0);
  d.BindTargetSurfacesSimple(1, &color, depth, 0);
  d.SetScreenSize(kWidth, kHeight);
  d.BeginFrame();
  d.SetViewport(0, 0, kWidth, kHeight);
  d.SetProjectionMatrix(kIdentity);
  d.SetViewMatrix(kIdentity);
  d.SetWorldMatrix(kIdentity);
  const BlendStateHandle blend = WritingBlend(d);
  const DepthStateHandle always = AlwaysDepth(d);
  d.SetBlendState(blend, 0.0f);
  d.SetDepthState(always);
  d.TurnOffFog();
  d.SetLightingState(false, false, 0);
  const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  d.Clear(kClearColor | kClearDepth, blue, 1.0f, 0);
  const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  Quad(d, -1.0f, -1.0f, 0.0f, 1.0f, green);

  IssuePluginRenderEvent(kScrambleEvent);

  d.SetBlendState(blend, 0.0f);
  d.SetDepthState(always);
  const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  Quad(d, 0.0f, -1.0f, 1.0f, 1.0f, red);
  d.EndFrame();

  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth * kHeight * 4), 0);
  EXPECT_TRUE(d.CopyPixelsToImage(0, 0, kWidth, kHeight, reinterpret_cast<ImageReference*>(pixels.data())));
  d.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  d.DestroyTargetSurface(&color);
  d.DestroyTargetSurface(&depth);
  return pixels;
}

TEST_F(PluginModulesTest, RenderEventsRunOnTheRenderThreadAndTheNextDrawIsStillRight) {
  static const GraphicsResourceHooks hooks{nullptr, nullptr, nullptr, &NotifyPluginsRenderEvent};
  SetGraphicsResourceHooks(&hooks);
  InstallPluginModuleHooks();
  const GlWindowContextService* savedContextService = GetGlWindowContextService();
  InstallOpenGLDeviceServices();
  RenderDevice* real = CreateOpenGLRenderDevice();
  ASSERT_NE(real, nullptr);
  RenderDevice* device = WrapInQueuedRenderDevice(real, true);
  ASSERT_NE(device, nullptr);
  SetRenderDevice(device);
  void* mainContext = GetGlWindowContextService()->getMainContext();

  void* module = ResolveAndLoadNativeLibrary(name_.c_str());
  ASSERT_NE(module, nullptr);
  PluginRecords records(module);
  const std::vector<uint8_t> pixels = DrawAroundARenderEvent(*device);
  const uint32_t renderThread = GetRenderThreadOwner();

  SetRenderDevice(nullptr);
  device->Destroy(true);
  SetRenderThreadingMode(kThreadingDirect);
  SetGlWindowContextService(savedContextService);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SetPluginDeviceEventHook(nullptr);
  SetGraphicsResourceHooks(nullptr);

  // Told of the device at registration and of its shutdown, with the
  // OpenGL device's main context and kind.
  const std::vector<DeviceEventRecord> events = records.DeviceEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, kPluginDeviceAvailable);
  EXPECT_EQ(events[1].event, kPluginDeviceShutdown);
  for (const DeviceEventRecord& e : events) {
    EXPECT_EQ(e.kind, kRendererOpenGL);
    EXPECT_EQ(e.handle, mainContext);
  }
  EXPECT_NE(mainContext, nullptr);

  // The render event ran once, on the render thread.
  const auto renderEvents = records.RenderEvents();
  ASSERT_EQ(renderEvents.size(), 1u);
  EXPECT_EQ(renderEvents[0].first, kScrambleEvent);
  EXPECT_EQ(renderEvents[0].second, renderThread);
  EXPECT_NE(renderEvents[0].second, GetCurrentThreadId());

  // Left green from before the event, right red from after it.
  ASSERT_EQ(pixels.size(), 48u * 32u * 4u);
  auto pixel = [&](int x, int y) { return &pixels[static_cast<size_t>((y * 48 + x) * 4)]; };
  for (int y : {2, 16, 29}) {
    EXPECT_EQ(pixel(10, y)[0], 0) << y;
    EXPECT_EQ(pixel(10, y)[1], 255) << y;
    EXPECT_EQ(pixel(10, y)[2], 0) << y;
    EXPECT_EQ(pixel(37, y)[0], 255) << y;
    EXPECT_EQ(pixel(37, y)[1], 0) << y;
    EXPECT_EQ(pixel(37, y)[2], 0) << y;
  }
}

}  // namespace
}  // namespace orrery::plugin_modules_tests
