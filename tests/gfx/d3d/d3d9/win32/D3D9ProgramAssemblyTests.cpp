// The fog variants the Direct3D 9 device patches from model-3 texts are
// texts Wine's D3DX assembler takes, for every fog mode.
#include <gtest/gtest.h>

#include <string>

#include "gfx/d3d/d3d9/D3D9ProgramText.h"
#include "gfx/d3d/d3d9/win32/ShaderAssembly.h"

using namespace orrery::d3d9;
using namespace orrery::test;

namespace {

// Feeds hand-written model-3 texts to the D3DX assembler, first as they stand and then after the
// fog patchers have rewritten them. The plain test shows that the inputs assemble by themselves,
// so a failure in the parameterised test points at the patching. The vertex patch takes no mode
// while the pixel patch is told which one to apply, so the parameterised test runs once for each
// of the values 1 to 3.
const char* const kVertexText =
    "vs_3_0\n"
    "dcl_position v0\n"
    "dcl_texcoord v1\n"
    "dcl_position o0\n"
    "dcl_texcoord o1\n"
    "dp4 r0.x, v0, c0\n"
    "dp4 r0.y, v0, c1\n"
    "dp4 r0.z, v0, c2\n"
    "dp4 r0.w, v0, c3\n"
    "mov o0, r0\n"
    "mov o1, v1\n";

const char* const kPixelText =
    "ps_3_0\n"
    "def c5, 0.5, 0.5, 0.5, 1\n"
    "dcl_texcoord v1\n"
    "mul r0, v1, c5\n"
    "mov oC0, r0\n";

class D3D9FogVariantAssembly : public ::testing::TestWithParam<int32_t> {};

}  // namespace

TEST(D3D9FogVariantTexts, OurModel3TextsAssembleAsTheyAre) {
  std::string message;
  EXPECT_TRUE(AssemblesWithD3DX(kVertexText, &message)) << message;
  EXPECT_TRUE(AssemblesWithD3DX(kPixelText, &message)) << message;
  // An error comes with the assembler's message.
  EXPECT_FALSE(AssemblesWithD3DX("ps_3_0\nfrobnicate r0\n", &message));
  EXPECT_FALSE(message.empty());
}

TEST_P(D3D9FogVariantAssembly, ThePatchedVertexAndPixelProgramsAssemble) {
  std::string vertex, pixel, message;
  ASSERT_TRUE(PatchVertexFogVariant(kVertexText, vertex));
  EXPECT_TRUE(AssemblesWithD3DX(vertex, &message)) << message << "\n" << vertex;
  // The pixel patch is handed the first register above those the text defines. Here the text
  // defines c5, so the highest is 5 and the patch starts at 6, leaving c5 intact.
  const int32_t firstFree = HighestDefinedConstant(kPixelText) + 1;
  ASSERT_TRUE(PatchPixelFogVariant(kPixelText, GetParam(), firstFree, pixel));
  EXPECT_TRUE(AssemblesWithD3DX(pixel, &message)) << message << "\n" << pixel;
}

INSTANTIATE_TEST_SUITE_P(FogModes, D3D9FogVariantAssembly, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::string(info.param == 1   ? "Linear"
                                              : info.param == 2 ? "Exponential"
                                                                : "SquaredExponential");
                         });
