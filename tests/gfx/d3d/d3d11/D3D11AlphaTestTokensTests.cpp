// The alpha test of the generated pixel programs: the tokens of every
// compare function as tables written from the token format (off and
// always write nothing, never discards every pixel), functions outside the
// codes refused with nothing written, and a program per function passing
// vkd3d's translation and spirv-val.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/d3d/d3d11/D3D11AlphaTestTokens.h"
#include "gfx/d3d/d3d11/TokenSamplePrograms.h"
#include "gfx/d3d/d3d11/Vkd3dCheck.h"

namespace orrery::gfx_test::d3d11_alpha_test_tokens_tests {
namespace {

namespace d = d3d11;
using Words = std::vector<uint32_t>;

// r0.wwww and cb0[8].xxxx as sources, then discard_nz r1.x.
#define ALPHA 0x00100FF6, 0
#define REFERENCE 0x00208006, 0, 8
#define DISCARD 0x0304000D, 0x00100006, 1

struct AlphaCase {
  const char* name;
  int32_t function;
  Words expected;
};
class AlphaTestTokens : public ::testing::TestWithParam<AlphaCase> {};
TEST_P(AlphaTestTokens, WritesTheFailingComparisonAndTheDiscard) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypePixel);
  bool reference = false;
  ASSERT_TRUE(d::EmitAlphaTest(b, GetParam().function, 1, &reference));
  EXPECT_EQ(b.Instructions(), GetParam().expected);
  EXPECT_EQ(reference, GetParam().function >= 2 && GetParam().function <= 7);
}
INSTANTIATE_TEST_SUITE_P(
    Functions, AlphaTestTokens,
    ::testing::Values(AlphaCase{"Off", 0, {}}, AlphaCase{"Never", 1, {0x0304000D, 0x00004001, 0xFFFFFFFF}},
                      // ge r1.x, r0.w, c8.x
                      AlphaCase{"Less", 2, {0x0800001D, 0x00100012, 1, ALPHA, REFERENCE, DISCARD}},
                      // ne r1.x, r0.w, c8.x
                      AlphaCase{"Equal", 3, {0x08000039, 0x00100012, 1, ALPHA, REFERENCE, DISCARD}},
                      // lt r1.x, c8.x, r0.w
                      AlphaCase{"LessEqual", 4, {0x08000031, 0x00100012, 1, REFERENCE, ALPHA, DISCARD}},
                      // ge r1.x, c8.x, r0.w
                      AlphaCase{"Greater", 5, {0x0800001D, 0x00100012, 1, REFERENCE, ALPHA, DISCARD}},
                      // eq r1.x, r0.w, c8.x
                      AlphaCase{"NotEqual", 6, {0x08000018, 0x00100012, 1, ALPHA, REFERENCE, DISCARD}},
                      // lt r1.x, r0.w, c8.x
                      AlphaCase{"GreaterEqual", 7, {0x08000031, 0x00100012, 1, ALPHA, REFERENCE, DISCARD}},
                      AlphaCase{"Always", 8, {}}),
    [](const ::testing::TestParamInfo<AlphaCase>& info) { return std::string(info.param.name); });

#undef ALPHA
#undef REFERENCE
#undef DISCARD

TEST(AlphaTestTokensRefusal, FunctionsOutsideTheCodesWriteNothing) {
  for (int32_t function : {-1, 9, 1000}) {
    d::ShaderTokenBuilder b;
    b.Begin(4, 0, d::kProgramTypePixel);
    bool reference = false;
    EXPECT_FALSE(d::EmitAlphaTest(b, function, 1, &reference)) << function;
    EXPECT_TRUE(b.Instructions().empty()) << function;
    EXPECT_FALSE(reference);
  }
}

class AlphaTestPrograms : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    const std::string missing = vkd3d_check::MissingTool();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
};
TEST_P(AlphaTestPrograms, BecomeValidSpirv) {
  const float colour[4] = {0.2f, 0.4f, 0.6f, 0.5f};
  std::vector<uint8_t> container;
  ASSERT_TRUE(token_sample_programs::AlphaTestPixelProgram(GetParam(), colour, container));
  EXPECT_EQ(vkd3d_check::CheckWithVkd3d(container), "");
}
INSTANTIATE_TEST_SUITE_P(EveryFunction, AlphaTestPrograms, ::testing::Range(0, 9),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return "Function" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_alpha_test_tokens_tests
