/*
 * Checks the decisions taken before a Direct3D 9 device is created: behaviour flags, adapter and
 * device type, and back-buffer sides. The flag rows share one parameterised test that turns a row
 * into caps and compares the choice. The adapter choice runs against a scripted adapter, so it
 * needs no real device. The remaining tests compare default values and clamped sizes.
 */
#include <gtest/gtest.h>

#include <limits>

#include <string>

#include "gfx/d3d/d3d9/D3D9DeviceCreation.h"
#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "gfx/d3d/d3d9/ScriptedD3D9Adapter.h"

namespace d3d9_device_creation_tests {

using namespace orrery;
using namespace orrery::d3d9;
using orrery::test::ScriptedD3D9Adapter;

namespace {

struct BehaviorCase {
  const char* name;
  uint32_t devCaps;
  uint32_t vertexShader;
  int32_t threadingMode;
  uint32_t flags;
  bool mixed;
};
class D3D9BehaviorFlags : public ::testing::TestWithParam<BehaviorCase> {};

}  // namespace

TEST_P(D3D9BehaviorFlags, FollowTheCapsAndTheRenderThreadingMode) {
  const BehaviorCase& c = GetParam();
  D3D9AdapterCaps caps;
  caps.devCaps = c.devCaps;
  caps.vertexShaderVersion = c.vertexShader;
  const D3D9BehaviorChoice choice = ChooseD3D9BehaviorFlags(caps, c.threadingMode);
  EXPECT_EQ(choice.flags, c.flags);
  EXPECT_EQ(choice.mixedVertexProcessing, c.mixed);
}

constexpr uint32_t kHw = kDevCapsHwTransformAndLight;
// With the hardware caps bit, vertex shader 1.1 and up gives 0x40 and anything below gives 0x80;
// without the bit the result is 0x20 even at version 3.0. Threading mode 1 adds 0x4, modes 0 and 2
// do not, and 0x2 is in every row.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D9BehaviorFlags,
    ::testing::Values(BehaviorCase{"HardwareDirect", kHw, VertexShaderVersion(3, 0), 0, 0x40 | 0x2, false},
                    BehaviorCase{"HardwareWorkerThread", kHw, VertexShaderVersion(3, 0), 1, 0x40 | 0x4 | 0x2, false},
                    BehaviorCase{"HardwareQueuedWithoutThread", kHw, VertexShaderVersion(3, 0), 2, 0x40 | 0x2, false},
                    BehaviorCase{"HardwareVertexShader11", kHw, VertexShaderVersion(1, 1), 0, 0x40 | 0x2, false},
                    BehaviorCase{"MixedBelowVertexShader11", kHw, VertexShaderVersion(1, 0), 0, 0x80 | 0x2, true},
                    BehaviorCase{"MixedWithoutVertexShaders", kHw, 0, 1, 0x80 | 0x4 | 0x2, true},
                    BehaviorCase{"Software", 0, VertexShaderVersion(3, 0), 0, 0x20 | 0x2, false}),
    [](const ::testing::TestParamInfo<BehaviorCase>& info) { return std::string(info.param.name); });

TEST(D3D9AdapterChoice, AMarkedLastAdapterIsTakenWithTheReferenceType) {
  ScriptedD3D9Adapter adapter;
  adapter.adapterCount = 3;
  adapter.SetDescription("Plain Adapter");
  D3D9AdapterChoice choice = ChooseD3D9Adapter(adapter, 1, kDeviceTypeHal);
  EXPECT_EQ(choice.adapterOrdinal, 1u);
  EXPECT_EQ(choice.deviceType, kDeviceTypeHal);
  // The request stays adapter 1 with the HAL type, but the marker in the description overrides
  // both: the result is ordinal 2, the last of three. The marker sits mid-text, so a substring is
  // enough.
  std::string description = "Software ";
  description.append(kReferenceAdapterMarker).append(" adapter");
  adapter.SetDescription(description.c_str());
  choice = ChooseD3D9Adapter(adapter, 1, kDeviceTypeHal);
  EXPECT_EQ(choice.adapterOrdinal, 2u);
  EXPECT_EQ(choice.deviceType, kDeviceTypeRef);
  EXPECT_LE(std::string(kReferenceAdapterMarker).size(), 7u);
}

TEST(D3D9DisplayModeOuts, StartAsFourFourFourAndZero) {
  const D3D9DisplayModeOuts outs;
  EXPECT_EQ(outs.colourBytes, 4);
  EXPECT_EQ(outs.desktopBytes, 4);
  EXPECT_EQ(outs.depthBytes, 4);
  EXPECT_EQ(outs.samples, 0);
  EXPECT_EQ(ClampD3D9BackBufferSize(0), 1);
  EXPECT_EQ(ClampD3D9BackBufferSize(-7), 1);
  EXPECT_EQ(ClampD3D9BackBufferSize(96), 96);
}

TEST(D3D9BackBufferSize, SizesFromSettingsAboveTheLargestSideAreCut) {
  EXPECT_EQ(ClampD3D9BackBufferSize(kLargestBackBufferSide), kLargestBackBufferSide);
  EXPECT_EQ(ClampD3D9BackBufferSize(kLargestBackBufferSide + 1), kLargestBackBufferSide);
  // The largest int32_t checks the cut at the end of the range, not just one step past the limit.
  EXPECT_EQ(ClampD3D9BackBufferSize(std::numeric_limits<int32_t>::max()), kLargestBackBufferSide);
}

}  // namespace d3d9_device_creation_tests
