// The Direct3D 9 device behind the command queue, without and with its
// render thread (a Win32 thread in this program): made through the front
// end's queue factory, multithread-safe for the render thread only, its
// frames drawn behind the queue, and device loss recovered through it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "D3D9DeviceFixture.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/TextureCombinerStage.h"

namespace {

class D3D9QueuedDevice : public D3D9Device {
 protected:
  // The device as the front end makes it for the flags (bit 0 the render
  // thread); the Direct3D 9 device behind it in real_.
  QueuedRenderDevice* CreateQueued(int32_t flags) {
    RegisterQueuedRenderDevice();
    front_ = CreateQueuedRenderDevice(kRendererD3D9, flags);
    SetQueuedRenderDeviceCreator(nullptr);
    auto* queued = dynamic_cast<QueuedRenderDevice*>(front_);
    if (queued != nullptr) real_ = static_cast<D3D9RenderDevice*>(queued->GetRealDevice());
    return queued;
  }
  void DestroyQueuedAndExpectNothingLeft() {
    front_->Destroy(true);
    front_ = nullptr;
    real_ = nullptr;
    EXPECT_EQ(gDevice.references, 0);
    EXPECT_EQ(gDevice.liveQueries, 0);
    EXPECT_EQ(gDirect3D.references, 0);
    EXPECT_EQ(GetD3D9RuntimeState().module, nullptr);
    EXPECT_EQ(GetD3D9DeviceState().device, nullptr);
  }
  void TearDown() override {
    if (front_ != nullptr) front_->Destroy(true);
    front_ = nullptr;
    D3D9Device::TearDown();
  }
  DeviceSelfReport AskReal() const {
    const D3D9DeviceState& state = GetD3D9DeviceState();
    return AskDevice(state.device, state.backBufferDepth.surface, state.backBufferColour.surface);
  }
  RenderDevice* front_ = nullptr;
  D3D9RenderDevice* real_ = nullptr;
};

class D3D9QueuedDeviceRoutes : public D3D9QueuedDevice, public ::testing::WithParamInterface<int32_t> {};

}  // namespace

// The device is made in the mode it runs in: multithread-safe for the
// render thread only; a frame's clear fills every pixel behind the queue.
TEST_P(D3D9QueuedDeviceRoutes, IsMultithreadSafeOnlyForItsRenderThreadAndDrawsBehindTheQueue) {
  const bool threaded = GetParam() == kCreateRenderThread;
  QueuedRenderDevice* queued = CreateQueued(GetParam());
  ASSERT_NE(queued, nullptr);
  ASSERT_NE(real_, nullptr);
  EXPECT_EQ(queued->IsThreaded(), threaded);
  EXPECT_EQ(GetRenderThreadingMode(), threaded ? 1 : 2);
  EXPECT_EQ(front_->GetRendererKind(), kRendererD3D9);
  EXPECT_EQ(front_->GetMaxQueuedFrames(), 1);
  front_->FlushAndWait();
  const DeviceSelfReport report = AskReal();
  ASSERT_TRUE(report.read);
  EXPECT_EQ((report.creationFlags & kCreateMultithreaded) != 0, threaded);
  EXPECT_NE(report.creationFlags & kCreateFpuPreserve, 0u);
  front_->BeginFrame();
  front_->Clear(kClearColor, kClearColour, 1.0f, 0);
  front_->EndFrame();
  EXPECT_EQ(front_->GetApiDeviceHandle(), GetD3D9DeviceState().device);
  const BackBufferPixels pixels = ReadD3D9BackBuffer(GetD3D9DeviceState().device);
  ASSERT_TRUE(pixels.read);
  EXPECT_EQ(WrongPixels(pixels, kClearColourArgb), 0);
  front_->PresentFrame();
  front_->FlushAndWait();
  EXPECT_EQ(CallsAmong(gDevice.calls, {"BeginScene", "Clear", "EndScene", "Present"}),
            (std::vector<std::string>{"BeginScene", "Clear(1,ff3366cc)", "EndScene", "Present"}));
  DestroyQueuedAndExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Routes, D3D9QueuedDeviceRoutes, ::testing::Values(0, kCreateRenderThread),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::string(info.param == 0 ? "QueueWithoutThread" : "RenderThread");
                         });

// A loss injected at Present, recovered through the queue: the render
// textures released once, on the main thread (the device's own loss
// handling runs on the render thread, which leaves them alone), the frame
// in progress ended before the reset and begun again after it.
TEST_F(D3D9QueuedDevice, RecoversFromDeviceLossOnTheRenderThreadAndBeginsTheFrameAgain) {
  ASSERT_NE(CreateQueued(kCreateRenderThread), nullptr);
  gDevice.presentResults.push_back(kErrDeviceLost);
  front_->BeginFrame();
  front_->EndFrame();
  front_->PresentFrame();
  front_->BeginFrame();
  front_->FlushAndWait();
  ASSERT_FALSE(front_->IsDeviceValid());
  gDevice.cooperativeLevelResults.push_back(kErrDeviceNotReset);
  const size_t before = gDevice.calls.size();
  EXPECT_TRUE(front_->HandleDeviceLoss());
  front_->FlushAndWait();
  EXPECT_TRUE(front_->IsDeviceValid());
  const std::vector<std::string> calls(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(before), gDevice.calls.end());
  EXPECT_EQ(CountEqual(calls, "release render textures"), 1u);
  EXPECT_EQ(CallsAmong(calls, {"TestCooperativeLevel", "Reset(96,64)", "BeginScene"}),
            (std::vector<std::string>{"TestCooperativeLevel", "Reset(96,64)", "BeginScene"}));
  EXPECT_TRUE(real_->IsInScene());
  front_->Clear(kClearColor, kClearColour, 1.0f, 0);
  front_->EndFrame();
  const BackBufferPixels pixels = ReadD3D9BackBuffer(front_->GetApiDeviceHandle());
  ASSERT_TRUE(pixels.read);
  EXPECT_EQ(WrongPixels(pixels, kClearColourArgb), 0);
  front_->PresentFrame();
  DestroyQueuedAndExpectNothingLeft();
}

// The present throttle behind the queue: each present issues one event
// query on the render thread, and never more than the device's cap are
// outstanding.
TEST_F(D3D9QueuedDevice, ThrottlesItsPresentsBehindTheQueue) {
  ASSERT_NE(CreateQueued(kCreateRenderThread), nullptr);
  for (int32_t frame = 0; frame < 4; ++frame) {
    front_->BeginFrame();
    front_->Clear(kClearColor, kClearColour, 1.0f, 0);
    front_->EndFrame();
    front_->PresentFrame();
  }
  front_->FlushAndWait();
  EXPECT_EQ(CountEqual(gDevice.calls, "Query.Issue"), 4u);
  EXPECT_LE(real_->OutstandingFrameQueries(), 2u);
  EXPECT_EQ(CountEqual(gDevice.calls, "Present"), 4u);
  DestroyQueuedAndExpectNothingLeft();
}

namespace {

// A combiner setup the drawing device refuses although the queue's own
// look at the colour words lets it through.
struct RefusedSetup {
  const char* name;
  TextureCombinerWord colour, alpha;
  bool pixelShader11;
  int32_t queueFlags;
};

class D3D9QueuedCombinerRefusals : public D3D9QueuedDevice, public ::testing::WithParamInterface<RefusedSetup> {};

const TextureCombinerWord kQueuedModulate =
    MakeCombinerWord(1, kCombinerTexture, kCombinerModulate, kCombinerPrevious);

}  // namespace

// The queued creation answers as the drawing device does, without and with
// the render thread (where the device answers on its thread while the
// creating thread waits): a setup it refuses (here for its alpha word) is
// refused by the queue too, with the device's one report, instead of
// handing out a handle whose pass draws nothing.
TEST_P(D3D9QueuedCombinerRefusals, AreRefusedByTheQueueAsByTheDevice) {
  const RefusedSetup& c = GetParam();
  ASSERT_NE(CreateQueued(c.queueFlags), nullptr);
  front_->FlushAndWait();
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const uint8_t saved = caps.hasPixelShader11;
  caps.hasPixelShader11 = c.pixelShader11 ? 1 : 0;
  TextureCombinerStage stage;
  stage.colorCombiner = c.colour;
  stage.alphaCombiner = c.alpha;
  EXPECT_TRUE(front_->IsCombinerStageSupported(static_cast<int32_t>(c.colour))) << "the colour word passes";
  gReports.clear();
  TextureCombinerHandle handle = reinterpret_cast<TextureCombinerHandle>(1);
  EXPECT_EQ(front_->CreateTextureCombiners(&handle, 1, &stage, nullptr, true, false), nullptr);
  EXPECT_EQ(handle, nullptr);
  front_->FlushAndWait();
  caps.hasPixelShader11 = saved;
  EXPECT_EQ(gReports.size(), 1u);
  // What the device accepts the queue still hands out.
  stage.alphaCombiner = kQueuedModulate;
  EXPECT_NE(front_->CreateTextureCombiners(&handle, 1, &stage, nullptr, true, false), nullptr);
  EXPECT_NE(handle, nullptr);
  front_->DestroyTextureCombiners(&handle);
  DestroyQueuedAndExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Setups, D3D9QueuedCombinerRefusals,
    ::testing::Values(
        RefusedSetup{"AnUnknownAlphaSourceQueued", kQueuedModulate,
                     MakeCombinerWord(1, kCombinerTexture, kCombinerModulate, 0x80), true, 0},
        RefusedSetup{"AnAlphaFormTheStagesLackQueued", kQueuedModulate,
                     MakeCombinerWord(2, kCombinerTexture, kCombinerReplace, 0), false, 0},
        RefusedSetup{"AnUnknownAlphaSourceOnTheRenderThread", kQueuedModulate,
                     MakeCombinerWord(1, kCombinerTexture, kCombinerModulate, 0x80), true, kCreateRenderThread},
        RefusedSetup{"AnAlphaFormTheStagesLackOnTheRenderThread", kQueuedModulate,
                     MakeCombinerWord(2, kCombinerTexture, kCombinerReplace, 0), false, kCreateRenderThread}),
    [](const ::testing::TestParamInfo<RefusedSetup>& info) { return std::string(info.param.name); });
