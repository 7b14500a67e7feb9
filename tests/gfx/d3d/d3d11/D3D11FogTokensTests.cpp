// Fog in the generated programs: the vertex factor of each mode and the
// pixel blend as tables written from the token format, modes outside 0..3
// refused with nothing written, and the fogged pair of each mode passing
// vkd3d's translation and spirv-val.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/d3d/d3d11/D3D11FogTokens.h"
#include "gfx/d3d/d3d11/TokenSamplePrograms.h"
#include "gfx/d3d/d3d11/Vkd3dCheck.h"

namespace orrery::gfx_test::d3d11_fog_tokens_tests {
namespace {

namespace d = d3d11;
using Words = std::vector<uint32_t>;

// dp3 r1.x, r0.xyzx, r0.xyzx; sqrt r1.x, r1.xxxx
#define DISTANCE 0x07000010, 0x00100012, 1, 0x00100246, 0, 0x00100246, 0, 0x0500004B, 0x00100012, 1, 0x00100006, 1
// mul r1.x, r1.xxxx, cb0[62].xxxx
#define DENSITY 0x08000038, 0x00100012, 1, 0x00100006, 1, 0x00208006, 0, 62
// exp_sat o1.x, -r1.xxxx
#define EXP 0x06002019, 0x00102012, 1, 0x80100006, 0x41, 1

struct FogCase {
  const char* name;
  int32_t mode;
  Words expected;
};
class VertexFogTokens : public ::testing::TestWithParam<FogCase> {};
TEST_P(VertexFogTokens, WriteTheFactorOfTheMode) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypeVertex);
  ASSERT_TRUE(d::EmitVertexFog(b, GetParam().mode, 0, 1, 1));
  EXPECT_EQ(b.Instructions(), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Modes, VertexFogTokens,
    ::testing::Values(FogCase{"Off", 0, {}},
                      // mad_sat o1.x, r1.xxxx, cb0[62].zzzz, cb0[62].wwww
                      FogCase{"Linear", 1,
                              {DISTANCE, 0x0B002032, 0x00102012, 1, 0x00100006, 1, 0x00208AA6, 0, 62, 0x00208FF6, 0,
                               62}},
                      FogCase{"Exponential", 2, {DISTANCE, DENSITY, EXP}},
                      // mul r1.x, r1.xxxx, r1.xxxx between
                      FogCase{"SquaredExponential", 3,
                              {DISTANCE, DENSITY, 0x07000038, 0x00100012, 1, 0x00100006, 1, 0x00100006, 1, EXP}}),
    [](const ::testing::TestParamInfo<FogCase>& info) { return std::string(info.param.name); });

#undef DISTANCE
#undef DENSITY
#undef EXP

TEST(VertexFogTokensRefusal, ModesOutsideTheTableWriteNothing) {
  for (int32_t mode : {-1, 4, 99}) {
    d::ShaderTokenBuilder b;
    b.Begin(4, 0, d::kProgramTypeVertex);
    EXPECT_FALSE(d::EmitVertexFog(b, mode, 0, 1, 1)) << mode;
    EXPECT_TRUE(b.Instructions().empty()) << mode;
  }
}

TEST(PixelFogTokens, BlendTowardTheFogColour) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypePixel);
  d::EmitPixelFog(b, 1);
  // add r0.xyz, r0.xyzx, -cb0[9].xyzx; mad r0.xyz, r0.xyzx, v1.xxxx, cb0[9].xyzx
  EXPECT_EQ(b.Instructions(), (Words{0x09000000, 0x00100072, 0, 0x00100246, 0, 0x80208246, 0x41, 0, 9, 0x0A000032,
                                     0x00100072, 0, 0x00100246, 0, 0x00101006, 1, 0x00208246, 0, 9}));
}

class FogPrograms : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    const std::string missing = vkd3d_check::MissingTool();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
};
TEST_P(FogPrograms, BecomeValidSpirv) {
  std::vector<uint8_t> vertex, pixel;
  ASSERT_TRUE(token_sample_programs::FogVertexProgram(GetParam(), vertex));
  ASSERT_TRUE(token_sample_programs::FogPixelProgram(pixel));
  EXPECT_EQ(vkd3d_check::CheckWithVkd3d(vertex), "");
  EXPECT_EQ(vkd3d_check::CheckWithVkd3d(pixel), "");
}
INSTANTIATE_TEST_SUITE_P(EveryMode, FogPrograms, ::testing::Range(1, 4),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return "Mode" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_fog_tokens_tests
