// Steady frames of the sample content take nothing from the heap: once the
// first frames have grown the camera's lists, the cull results and the
// batcher to what the scene needs, the render of each further frame (the
// camera registry's walk, culling, the entry lists and their sort, the
// light lists, pass set-up and the draws) runs on what it has. Counted over
// 100 frames on the null device and on the desktop OpenGL device (Mesa,
// SDL's offscreen driver), each in a process of its own (the object world
// starts once per process).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/levels/BackgroundLoader.h"
#include "app/levels/ContentLoadOperation.h"
#include "app/levels/LevelLoadState.h"
#include "app/platform/PlatformFiles.h"
#include "app/wiring/ObjectWorldServices.h"
#include "app/wiring/PlayerClassEntries.h"
#include "core/memory/MemoryManager.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "core/objects/LoadedObjectQueue.h"
#include "mesh/MeshRendererComponent.h"
#include "objectstore/ObjectWorldNames.h"
#include "objectstore/ObjectWorldShutdown.h"
#include "objectstore/ObjectWorldStartup.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "render/RendererScene.h"
#include "render/camera/CameraServices.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/properties/RendererPropertyBlockServices.h"

namespace orrery::steady_frame_allocation_tests {
namespace {

constexpr int32_t kWarmUpFrames = 10;
constexpr int32_t kCountedFrames = 100;

void RenderFrame() {
  RenderScreenCameras();
  GetRendererScene().AgeVisibility();
}

void SampleFramesTakeNothingFromTheHeap(RendererKind kind) {
  SetBaseFolder(ORRERY_TEST_SAMPLE_DATA);
  InstallPlayerClassEntrySources();
  InstallObjectWorldServices();
  InstallMeshRenderServices();
  InstallRendererPropertyBlockServices();
  CreatePlayerObjectStore(LabeledString(std::string_view(ORRERY_TEST_SAMPLE_DATA)));
  CoreRuntimeInit();
  ASSERT_EQ(PreloadEarlyManagers(kGlobalManagersFileName), "");
  ForceRendererKind(kind);
  ASSERT_TRUE(GraphicsStartup(0));
  ASSERT_NE(GetRenderDevice(), nullptr);
  ASSERT_EQ(GetRenderDevice()->GetRendererKind(), kind);
  ASSERT_EQ(LoadGlobalManagers(kGlobalManagersFileName), "");
  LoadedObjectQueue empty;
  RebindManagerTable(empty);
  ContentLoadOperation* operation = QueueFirstContentLoad();
  GetBackgroundLoader().WaitForAll();
  ASSERT_TRUE(operation->IsDone());
  operation->Release();
  ProcessPendingSceneRenderers();
  ASSERT_GE(GetRendererScene().GetEntryCount(), 4) << (std::fprintf(stderr, "the sample has %d drawn entries\n",
                                                                    GetRendererScene().GetEntryCount()), "");

  for (int32_t i = 0; i < kWarmUpFrames; ++i) RenderFrame();
  const uint64_t glCallsBefore = gl::TotalCallCount();
  const uint64_t before = HeapAllocationsOfThisThread();
  for (int32_t i = 0; i < kCountedFrames; ++i) RenderFrame();
  const uint64_t taken = HeapAllocationsOfThisThread() - before;
  // On OpenGL the frames did reach the driver.
  if (kind == kRendererOpenGL) {
    const uint64_t calls = gl::TotalCallCount() - glCallsBefore;
    std::fprintf(stderr, "%llu OpenGL calls in %d frames\n", static_cast<unsigned long long>(calls), kCountedFrames);
    EXPECT_GT(calls, 10u * kCountedFrames);
  }
  // The child's report goes to the error stream, which the death test shows.
  if (taken != 0) std::fprintf(stderr, "%llu heap blocks taken in %d steady frames\n",
                               static_cast<unsigned long long>(taken), kCountedFrames);
  EXPECT_EQ(taken, 0u) << taken << " heap blocks taken in " << kCountedFrames << " steady frames";

  DestroyBackgroundLoader();
  EngineCleanup();
  DestroyObjectStore();
  DestroyRenderDevice();
}

struct DeviceCase {
  const char* name;
  RendererKind kind;
};

class SteadySampleFrames : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(SteadySampleFrames, TakeNothingFromTheHeap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const RendererKind kind = GetParam().kind;
  EXPECT_EXIT(
      {
        SampleFramesTakeNothingFromTheHeap(kind);
        std::fflush(stdout);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Devices, SteadySampleFrames,
                         ::testing::Values(DeviceCase{"Null", kRendererNull},
                                           DeviceCase{"DesktopOpenGL", kRendererOpenGL}),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::steady_frame_allocation_tests
