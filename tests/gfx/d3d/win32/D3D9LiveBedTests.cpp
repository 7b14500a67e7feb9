// The device's presentation choice and behaviour flags made live on Wine's
// Direct3D 9 for the bed's 96 x 64 window: the back buffer holds the clear
// colour in every pixel as Direct3D reads it back, a reset takes another
// size, and the creation flags follow the render-threading mode.
#include <gtest/gtest.h>

#include <string>

#include "gfx/d3d/d3d9/D3D9DeviceCreation.h"
#include "gfx/d3d/d3d9/win32/D3D9Direct3DAnswers.h"
#include "gfx/d3d/d3d9/win32/D3D9Runtime.h"
#include "gfx/d3d/win32/D3D9LiveBed.h"

using namespace orrery;
using namespace orrery::d3d9;
using namespace orrery::test;

namespace {

class D3D9LiveBed : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    SetD3D9RuntimeSeams(D3D9RuntimeSeams{});
    ASSERT_TRUE(LoadD3D9Runtime(kDeviceTypeHal));
    window_ = CreateBedWindow();
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    DestroyBedWindow(window_);
    UnloadD3D9Runtime();
  }
  void* window_ = nullptr;
};

}  // namespace

TEST_P(D3D9LiveBed, ClearsTheWholeBackBufferAndResetsToAnotherSize) {
  int32_t width = 0, height = 0;
  BedWindowClientSize(window_, &width, &height);
  ASSERT_EQ(width, kBedWindowWidth);
  ASSERT_EQ(height, kBedWindowHeight);
  D3D9RuntimeState& state = GetD3D9RuntimeState();
  D3D9Direct3DAnswers answers(state.direct3d);
  D3D9DisplayModeRecord desktop;
  ASSERT_EQ(answers.GetAdapterDisplayMode(0, &desktop), kOk);
  D3D9PresentChoice choice;
  ChooseD3D9PresentSettings(state.combos, width, height, desktop.format, true, 0, 0, choice);
  D3D9AdapterCaps caps;
  ASSERT_EQ(answers.GetDeviceCaps(0, kDeviceTypeHal, &caps), kOk);
  const int32_t mode = GetParam();
  const D3D9BehaviorChoice behavior = ChooseD3D9BehaviorFlags(caps, mode);
  const uint32_t colour = 0xFF3366CCu;
  const LiveDeviceCycle cycle = RunLiveDeviceCycle(state.direct3d, window_, behavior.flags, choice, colour, 40, 30);
  ASSERT_EQ(cycle.createResult, kOk);
  EXPECT_NE(cycle.creationFlags & kCreateHardwareVertexProcessing, 0u);
  EXPECT_NE(cycle.creationFlags & kCreateFpuPreserve, 0u);
  EXPECT_EQ((cycle.creationFlags & kCreateMultithreaded) != 0, mode == 1);
  // The swap chain holds what the choice made: A8R8G8B8 on Wine's X8R8G8B8
  // desktop, immediate presentation, no multisampling, no automatic depth.
  EXPECT_EQ(cycle.presentedBackBufferFormat, kFormatA8R8G8B8);
  EXPECT_EQ(cycle.presentedWidth, 96u);
  EXPECT_EQ(cycle.presentedHeight, 64u);
  EXPECT_EQ(cycle.presentedInterval, kPresentIntervalImmediate);
  EXPECT_EQ(cycle.presentedMultiSample, 0u);
  EXPECT_EQ(cycle.autoDepthStencil, 0);
  ASSERT_TRUE(cycle.cleared.read);
  EXPECT_EQ(cycle.cleared.width, 96u);
  EXPECT_EQ(cycle.cleared.height, 64u);
  int wrong = 0;
  for (uint32_t pixel : cycle.cleared.pixels) wrong += pixel != colour ? 1 : 0;
  EXPECT_EQ(wrong, 0) << "pixels not the clear colour; first " << std::hex << cycle.cleared.pixels[0];
  ASSERT_EQ(cycle.resetResult, kOk);
  ASSERT_TRUE(cycle.afterReset.read);
  EXPECT_EQ(cycle.afterReset.width, 40u);
  EXPECT_EQ(cycle.afterReset.height, 30u);
  wrong = 0;
  for (uint32_t pixel : cycle.afterReset.pixels) wrong += pixel != (colour ^ 0x00FFFFFFu) ? 1 : 0;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(cycle.referencesLeft, 0u);
}

INSTANTIATE_TEST_SUITE_P(RenderThreadingModes, D3D9LiveBed, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::string(info.param == 0 ? "Direct" : info.param == 1 ? "WorkerThread" : "QueuedWithoutThread");
                         });
