// The deferred-lighting path's per-object stencil marks, the stencil bits of
// the layers lights leave out, and the half depth of a box along the view
// axis that decides whether an object lies beyond the shadow distance.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/math/Matrix4x4.h"
#include "core/math/Vector3.h"
#include "render/loop/DeferredRenderPath.h"

namespace orrery::deferred_path_tests {
namespace {

struct ReferenceCase {
  const char* name;
  bool lightmappedOrProbeLit;
  bool inShadowRange;
  int32_t layerBit;
  int32_t expected;
};

class StencilReferences : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(StencilReferences, MarkDrawnUnlightmappedFarAndLayerBits) {
  const ReferenceCase& c = GetParam();
  EXPECT_EQ(DeferredStencilReference(c.lightmappedOrProbeLit, c.inShadowRange, c.layerBit), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, StencilReferences,
    ::testing::Values(ReferenceCase{"PlainInRange", false, true, 0, 3},
                      ReferenceCase{"LightmappedInRange", true, true, 0, 1},
                      ReferenceCase{"PlainBeyondShadows", false, false, 0, 7},
                      ReferenceCase{"LightmappedBeyondShadows", true, false, 0, 5},
                      ReferenceCase{"PlainOnFirstExcludedLayer", false, true, 8, 11},
                      ReferenceCase{"LightmappedBeyondOnFourthLayer", true, false, 64, 69}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

TEST(LightLayerStencil, TheFourLowestExcludedLayersGetBitsThreeToSixAndTheRestNone) {
  // Layers 2, 5, 9, 17 and 30 are left out by some light.
  const uint32_t excluded = (1u << 2) | (1u << 5) | (1u << 9) | (1u << 17) | (1u << 30);
  LightLayerStencilMap map;
  BuildLightLayerStencilMap(excluded, map);
  EXPECT_EQ(map.count, 5);
  EXPECT_EQ(map.layerMask, excluded);
  EXPECT_EQ(map.BitOfLayer(2), 1 << 3);
  EXPECT_EQ(map.BitOfLayer(5), 1 << 4);
  EXPECT_EQ(map.BitOfLayer(9), 1 << 5);
  EXPECT_EQ(map.BitOfLayer(17), 1 << 6);
  // The fifth such layer gets no bit: every light lights its objects.
  EXPECT_EQ(map.BitOfLayer(30), 0);
  EXPECT_EQ(map.BitOfLayer(0), 0);
  EXPECT_EQ(map.BitOfLayer(-1), 0);
  EXPECT_EQ(map.BitOfLayer(32), 0);
}

TEST(LightLayerStencil, NoExcludedLayerGivesNoBits) {
  LightLayerStencilMap map;
  BuildLightLayerStencilMap(0, map);
  EXPECT_EQ(map.count, 0);
  for (int32_t layer = 0; layer < 32; ++layer) EXPECT_EQ(map.BitOfLayer(layer), 0) << layer;
}

TEST(ProjectedBoxDepth, IsTheBoxHalfDepthAlongTheViewAxis) {
  const Vector3 extent(1.0f, 2.0f, 3.0f);
  // Looking down -z: the z extent.
  Matrix4x4 view = Matrix4x4::Identity();
  view.m[10] = -1.0f;
  EXPECT_FLOAT_EQ(GetProjectedBoxDepth(view, extent), 3.0f);
  // Turned 90 degrees about y: the x extent.
  Matrix4x4 turned = Matrix4x4::Identity();
  turned.m[0] = 0.0f;
  turned.m[2] = 1.0f;
  turned.m[8] = -1.0f;
  turned.m[10] = 0.0f;
  EXPECT_FLOAT_EQ(GetProjectedBoxDepth(turned, extent), 1.0f);
  // Turned 45 degrees: both extents, each by the axis' share.
  const float s = std::sqrt(0.5f);
  Matrix4x4 diagonal = Matrix4x4::Identity();
  diagonal.m[0] = s;
  diagonal.m[2] = s;
  diagonal.m[8] = -s;
  diagonal.m[10] = s;
  EXPECT_NEAR(GetProjectedBoxDepth(diagonal, extent), s * 1.0f + s * 3.0f, 1e-5f);
}

}  // namespace
}  // namespace orrery::deferred_path_tests
