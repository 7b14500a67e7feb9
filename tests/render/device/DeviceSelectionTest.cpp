/*
 * Drives the start-up choice of a render device through a scripted environment and a recording
 * factory, then checks smaller device helpers. The fixture publishes its scenario through a global
 * and installs the environment and the factory; Select parses the options before it creates the
 * device. Each attempt reaches the factory, which logs kind and flags, so a test reads the order
 * of fallbacks from the log and the outcome from the global device, the errors and the threading
 * mode. Tests without the fixture must take out the devices, creators and hooks they install.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/time/ColorSpaceSetting.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery::device_selection_test {
namespace {

using testing::RecordingRenderDevice;

// A scripted start-up environment and device factories.
struct Scenario {
  std::set<std::string> options;
  int32_t processors = 4;
  bool modeOptionsAbsent = true;
  // While this is false the environment reports null settings, so a test that edits `settings`
  // must set it as well.
  bool hasSettings = false;
  RendererAppSettings settings = {1, 0, 1};
  std::set<RendererKind> available;
  std::vector<std::pair<RendererKind, int32_t>> attempts;  // (kind, flags) through the queue factory
  std::vector<std::string> errors;
};
// The environment callbacks take no context argument, so they reach the running test's scenario
// through this pointer. They dereference it unchecked: it must be set before a selection runs.
Scenario* gScenario = nullptr;

bool HasOption(const char* name) { return gScenario->options.count(name) != 0; }
bool ModeOptionsAbsent() { return gScenario->modeOptionsAbsent; }
const RendererAppSettings* Settings() { return gScenario->hasSettings ? &gScenario->settings : nullptr; }
int32_t Processors() { return gScenario->processors; }
void AppendError(const char* message) { gScenario->errors.push_back(message); }

RenderDevice* MakeIfAvailable(RendererKind kind) {
  if (gScenario->available.count(kind) == 0) return nullptr;
  return ORRERY_NEW(RecordingRenderDevice, kLabelDeviceObjects, kind);
}

// The queue factory records the flags it was given and makes the device.
RenderDevice* QueueFactory(RendererKind kind, int32_t flags) {
  // Logged before the device is made, so a failed attempt counts too: three entries can mean two
  // refusals and one device.
  gScenario->attempts.emplace_back(kind, flags);
  RenderDevice* device = MakeIfAvailable(kind);
  // A failed creation or the no-queue flag gives mode 0; otherwise the low flag bit gives 1 and
  // its absence 2. The no-queue flag is tested first, so it wins when both are set.
  SetRenderThreadingMode(device == nullptr ? 0 : ((flags & kCreateWithoutQueue) != 0 ? 0 : ((flags & 1) ? 1 : 2)));
  return device;
}

class DeviceSelection : public ::testing::Test {
 protected:
  DeviceSelection()
      : savedCaps_(GetGraphicsCapabilities()),
        savedColorSpace_(GetColorSpaceSetting()),
        savedThreadingMode_(GetRenderThreadingMode()) {
    gScenario = &scenario;
    environment_ = {HasOption, ModeOptionsAbsent, Settings, Processors, AppendError};
    SetRendererStartupEnvironment(&environment_);
    SetQueuedRenderDeviceCreator(QueueFactory);
    GetRendererOptions() = RendererOptions();
  }
  ~DeviceSelection() override {
    // The device goes first, while the environment, the factory and the scenario it was made with
    // are still in place; the scenario pointer is cleared last.
    DestroyRenderDevice();
    SetQueuedRenderDeviceCreator(nullptr);
    SetRendererStartupEnvironment(nullptr);
    GetRendererOptions() = RendererOptions();
    // Device creation sets the run's colour space and threading mode, and
    // tests change the capabilities it reads: later tests in this process
    // must see none of it.
    SetColorSpaceSetting(savedColorSpace_);
    SetRenderThreadingMode(savedThreadingMode_);
    GetGraphicsCapabilities() = savedCaps_;
    gScenario = nullptr;
  }
  // Parses on every call, so options changed between two selections take effect. Tests that select
  // twice destroy the first device in between.
  bool Select() {
    ParseRendererOptions();
    return SelectAndCreateRenderDevice();
  }
  Scenario scenario;
  RendererStartupEnvironment environment_;
  // A copy by value: the getter hands out the live capabilities, which tests change through a
  // reference, and the destructor assigns this copy back.
  const GraphicsCapabilities savedCaps_;
  const int32_t savedColorSpace_;
  const int32_t savedThreadingMode_;
};

// The environment only says whether an option is present, so "later" means later in the parser's
// own order, not on the command line: with both present, GLES 2 replaces Direct3D 9.
TEST_F(DeviceSelection, LaterKindOptionWins) {
  scenario.options = {kOptionForceD3D9, kOptionForceGles2};
  ParseRendererOptions();
  EXPECT_EQ(GetRendererOptions().forcedKind, kRendererGles2);
}

TEST_F(DeviceSelection, DirectModeOptionWinsOverTheRenderThreadOption) {
  scenario.options = {kOptionDirectRendering, kOptionRenderThread, kOptionQueueWithoutThread};
  ParseRendererOptions();
  EXPECT_EQ(GetRendererOptions().threadingRequest, kThreadingDirect);
}

TEST_F(DeviceSelection, ForcedKindIsCreatedFirst) {
  scenario.options = {kOptionForceD3D11};
  scenario.available = {kRendererD3D11, kRendererD3D9};
  ASSERT_TRUE(Select());
  EXPECT_EQ(GetRenderDevice()->GetRendererKind(), kRendererD3D11);
  ASSERT_EQ(scenario.attempts.size(), 1u);
  EXPECT_EQ(scenario.attempts[0].second & kCreateWithoutQueue, 0);  // Direct3D keeps the queue
}

TEST_F(DeviceSelection, ForcedOpenGLRunsWithoutTheQueueEvenWithARenderThread) {
  scenario.options = {kOptionForceOpenGL, kOptionRenderThread};
  scenario.available = {kRendererOpenGL};
  ASSERT_TRUE(Select());
  ASSERT_EQ(scenario.attempts.size(), 1u);
  EXPECT_EQ(scenario.attempts[0].first, kRendererOpenGL);
  EXPECT_NE(scenario.attempts[0].second & kCreateWithoutQueue, 0);
}

// GLES 2 is refused, then Direct3D 9, then OpenGL succeeds: three attempts. The no-queue flag of
// the forced kind stays on for the fallbacks, whereas an OpenGL fallback without a forced kind
// gets the render thread.
TEST_F(DeviceSelection, FailedForcedGlesLeavesTheFallbacksWithoutTheQueue) {
  scenario.options = {kOptionForceGles2};
  scenario.available = {kRendererOpenGL};
  ASSERT_TRUE(Select());
  ASSERT_EQ(scenario.attempts.size(), 3u);
  EXPECT_EQ(scenario.attempts[1].first, kRendererD3D9);
  EXPECT_EQ(scenario.attempts[2].first, kRendererOpenGL);
  for (const auto& attempt : scenario.attempts) EXPECT_NE(attempt.second & kCreateWithoutQueue, 0);
  EXPECT_TRUE(scenario.errors.empty());  // a failed forced kind is not fatal
}

TEST_F(DeviceSelection, OpenGLFallbackRunsBehindTheQueueOnARenderThread) {
  scenario.available = {kRendererOpenGL};
  ASSERT_TRUE(Select());
  ASSERT_EQ(scenario.attempts.size(), 2u);
  EXPECT_EQ(scenario.attempts[1].first, kRendererOpenGL);
  EXPECT_EQ(scenario.attempts[1].second, kCreateRenderThread);
  EXPECT_EQ(GetRenderThreadingMode(), 1);
}

TEST_F(DeviceSelection, OneProcessorRunsNoRenderThreadUnlessAsked) {
  scenario.processors = 1;
  scenario.available = {kRendererOpenGL};
  ASSERT_TRUE(Select());
  // No flags still means a queue, only without its own thread: the factory sets mode 2 for them.
  EXPECT_EQ(scenario.attempts.back().second, 0);
  DestroyRenderDevice();
  scenario.attempts.clear();
  scenario.options = {kOptionRenderThread};
  ASSERT_TRUE(Select());
  EXPECT_EQ(scenario.attempts.back().second, kCreateRenderThread);
}

TEST_F(DeviceSelection, SettingsAndModeOptionsDecideTheAutomaticThread) {
  scenario.hasSettings = true;
  scenario.settings.multithreadedRendering = 0;
  scenario.available = {kRendererD3D9};
  ASSERT_TRUE(Select());
  EXPECT_EQ(scenario.attempts.back().second, 0);
  DestroyRenderDevice();
  scenario.attempts.clear();
  // The setting now allows the thread, so the mode option alone must be what keeps it off.
  scenario.settings.multithreadedRendering = 1;
  scenario.modeOptionsAbsent = false;
  ASSERT_TRUE(Select());
  EXPECT_EQ(scenario.attempts.back().second, 0);
}

TEST_F(DeviceSelection, PreferredDirect3D11FallsBackToDirect3D9WithoutError) {
  scenario.hasSettings = true;
  scenario.settings.preferDirect3D11 = 1;
  scenario.available = {kRendererD3D9};
  ASSERT_TRUE(Select());
  EXPECT_EQ(GetRenderDevice()->GetRendererKind(), kRendererD3D9);
  ASSERT_EQ(scenario.attempts.size(), 2u);
  EXPECT_EQ(scenario.attempts[0].first, kRendererD3D11);
  EXPECT_TRUE(scenario.errors.empty());
}

// OpenGL is available and still not tried: a failed reference device ends the selection after one
// attempt, with its own error instead of the one for no device at all.
TEST_F(DeviceSelection, ReferenceDeviceFailureIsFatalAtOnce) {
  scenario.options = {kOptionReferenceDevice};
  scenario.available = {kRendererOpenGL};
  EXPECT_FALSE(Select());
  EXPECT_EQ(GetRenderDevice(), nullptr);
  ASSERT_EQ(scenario.attempts.size(), 1u);
  EXPECT_NE(scenario.attempts[0].second & kCreateReferenceDevice, 0);
  ASSERT_EQ(scenario.errors.size(), 1u);
  EXPECT_EQ(scenario.errors[0], kReferenceDeviceError);
}

TEST_F(DeviceSelection, NoDeviceAtAllIsAStartUpError) {
  EXPECT_FALSE(Select());
  EXPECT_FALSE(HasRenderDevice());
  ASSERT_EQ(scenario.errors.size(), 1u);
  EXPECT_EQ(scenario.errors[0], kNoDeviceError);
}

TEST_F(DeviceSelection, WindowlessModeForcesTheNullKindWithoutQueue) {
  scenario.available = {kRendererNull, kRendererD3D9};
  ParseRendererOptions();
  // Forced after the parse and before the creation, which is why Select is not used here. Direct3D
  // 9 is also available, so getting the null kind shows that the force decided.
  ForceRendererKind(kRendererNull);
  ASSERT_TRUE(SelectAndCreateRenderDevice());
  EXPECT_EQ(GetRenderDevice()->GetRendererKind(), kRendererNull);
  ASSERT_EQ(scenario.attempts.size(), 1u);
  EXPECT_NE(scenario.attempts[0].second & kCreateWithoutQueue, 0);
}

TEST_F(DeviceSelection, ColourSpaceFollowsTheLinearCapability) {
  scenario.hasSettings = true;
  scenario.settings.colorSpace = 1;
  scenario.available = {kRendererD3D9};
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  // The settings ask for colour space 1 in both rounds; only the capability changes, so the first
  // round must fall back to 0.
  caps.hasLinearRendering = 0;
  ASSERT_TRUE(Select());
  EXPECT_EQ(GetColorSpaceSetting(), 0);
  DestroyRenderDevice();
  caps.hasLinearRendering = 1;
  ASSERT_TRUE(Select());
  EXPECT_EQ(GetColorSpaceSetting(), 1);
}

TEST(DeviceCreation, KindsWithoutACreatorMakeNothingAndTheQueueSeamRunsDirectly) {
  EXPECT_EQ(CreateRenderDevice(9, false), nullptr);
  EXPECT_EQ(CreateRenderDevice(-1, false), nullptr);
  SetRenderDeviceCreator(kRendererNull, [](bool) -> RenderDevice* {
    return ORRERY_NEW(RecordingRenderDevice, kLabelDeviceObjects, kRendererNull);
  });
  // Set to 1 so that the 0 expected below must come from the call, which runs directly although a
  // render thread is asked for.
  SetRenderThreadingMode(1);
  RenderDevice* device = CreateQueuedRenderDevice(kRendererNull, kCreateRenderThread);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(GetRenderThreadingMode(), 0);
  device->Destroy(true);
  SetRenderDeviceCreator(kRendererNull, nullptr);
}

TEST(RenderThreadAccess, NoClaimWithoutAQueueOrOnTheOwnerThread) {
  RecordingRenderDevice global;
  SetRenderDevice(&global);
  {
    RenderThreadAccessScope scope;
    EXPECT_TRUE(scope.NoClaimNeeded());
  }
  RecordingRenderDevice real;
  RecordRealRenderDevice(&real);
  {
    RenderThreadAccessScope scope;  // this thread recorded itself as owner
    EXPECT_TRUE(scope.NoClaimNeeded());
  }
  EXPECT_EQ(global.claims, 0);
  std::thread other([] {
    RenderThreadAccessScope scope;
    EXPECT_FALSE(scope.NoClaimNeeded());
  });
  // Joining first makes sure the scope on the other thread has closed, so the claim and its return
  // are both counted before they are read.
  other.join();
  EXPECT_EQ(global.claims, 1);
  EXPECT_EQ(global.returns, 1);
  EXPECT_EQ(GetRealRenderDevice(), &real);
  RecordRealRenderDevice(nullptr);
  EXPECT_EQ(GetRealRenderDevice(), &global);
  SetRenderDevice(nullptr);
}

TEST(FrameScopes, OpenedInsideAFrameNeitherBeginsNorEnds) {
  RecordingRenderDevice device;
  SetRenderDevice(&device);
  {
    FrameScope scope;
    EXPECT_TRUE(scope.Began());
    EXPECT_TRUE(device.IsInsideFrame());
    FrameScope inner;
    EXPECT_FALSE(inner.Began());
  }
  // The inner scope closes first and must leave the frame open; a single pair of calls shows that
  // just the outer scope began and ended it.
  EXPECT_EQ(device.calls, (std::vector<std::string>{"BeginFrame", "EndFrame"}));
  device.deviceValid = false;
  {
    FrameScope scope;
    EXPECT_FALSE(scope.IsDeviceValid());
  }
  SetRenderDevice(nullptr);
}

std::vector<std::string> gReloadSteps;

TEST(GraphicsResources, ReloadRunsTexturesThenShadersThenRenderTargets) {
  static const GraphicsResourceHooks hooks = {
      [] { gReloadSteps.push_back("textures"); }, [] { gReloadSteps.push_back("shaders"); },
      [] { gReloadSteps.push_back("targets"); },
      [](int32_t eventId, void (*around)(bool)) {
        around(true);
        gReloadSteps.push_back("plugin" + std::to_string(eventId));
        around(false);
      }};
  gReloadSteps.clear();  // a repeated run starts from nothing recorded
  SetGraphicsResourceHooks(&hooks);
  // 7 sets the low three bits and runs all three steps; the render target flag below runs its step
  // alone.
  ReloadGraphicsResources(7);
  EXPECT_EQ(gReloadSteps, (std::vector<std::string>{"textures", "shaders", "targets"}));
  gReloadSteps.clear();
  ReloadGraphicsResources(kReloadReleaseRenderTargets);
  EXPECT_EQ(gReloadSteps, (std::vector<std::string>{"targets"}));

  RecordingRenderDevice device;
  SetRenderDevice(&device);
  IssuePluginRenderEvent(5);
  // The plugin hook calls `around` twice, with true before the event and false after it, and two
  // forgets are expected from the device.
  EXPECT_EQ(device.forgetCount, 2);
  SetRenderDevice(nullptr);
  SetGraphicsResourceHooks(nullptr);
  gReloadSteps.clear();
}

}  // namespace
}  // namespace orrery::device_selection_test
