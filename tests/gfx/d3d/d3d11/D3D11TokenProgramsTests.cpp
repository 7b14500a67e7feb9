// Whole programs written with the token builder, checked by tools nobody
// here wrote: vkd3d's compiler turns each container into SPIR-V (refusing
// a wrong checksum or a token stream it cannot read) and spirv-val checks
// the result for Vulkan 1.0. Without the two tools the cases are skipped
// with a message naming what is missing. The unlit vertex program is also
// read back instruction by instruction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/d3d/d3d11/D3D11LightingTokens.h"
#include "gfx/d3d/d3d11/D3D11TexCoordTokens.h"
#include "gfx/d3d/d3d11/D3D11TokenBuilder.h"
#include "gfx/d3d/d3d11/DxbcContainer.h"
#include "gfx/d3d/d3d11/Vkd3dCheck.h"
#include "gfx/d3d/d3d11/TokenSamplePrograms.h"


namespace orrery::gfx_test::d3d11_token_programs_tests {
namespace {

namespace d = d3d11;
namespace samples = token_sample_programs;


struct ProgramCase {
  const char* name;
  bool (*make)(std::vector<uint8_t>&);
};
bool MakeUnlitVertex(std::vector<uint8_t>& out) { return samples::UnlitVertexProgram(out); }
bool MakeOneLight(std::vector<uint8_t>& out) { return samples::DiffuseLitVertexProgram(1, out); }
bool MakeEightLights(std::vector<uint8_t>& out) { return samples::DiffuseLitVertexProgram(8, out); }

class TokenProgramsPassVkd3d : public ::testing::TestWithParam<ProgramCase> {
 protected:
  void SetUp() override {
    const std::string missing = vkd3d_check::MissingTool();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
};

TEST_P(TokenProgramsPassVkd3d, BecomeValidSpirv) {
  std::vector<uint8_t> container;
  ASSERT_TRUE(GetParam().make(container));
  ASSERT_TRUE(d::HasValidDxbcChecksum(container.data(), container.size()));
  EXPECT_EQ(vkd3d_check::CheckWithVkd3d(container), "");
}

// The check above refuses what it should: the same container with one
// checksum byte changed.
TEST_P(TokenProgramsPassVkd3d, AreRefusedWithADamagedChecksum) {
  std::vector<uint8_t> container;
  ASSERT_TRUE(GetParam().make(container));
  container[d::kDxbcChecksumOffset + 7] ^= 0x40;
  EXPECT_NE(vkd3d_check::CheckWithVkd3d(container).find("checksum"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Samples, TokenProgramsPassVkd3d,
                         ::testing::Values(ProgramCase{"UnlitVertex", &MakeUnlitVertex},
                                           ProgramCase{"LitVertexWithFog", &samples::LitVertexProgram},
                                           ProgramCase{"OneLightDiffuse", &MakeOneLight},
                                           ProgramCase{"EightLightsDiffuse", &MakeEightLights},
                                           ProgramCase{"SphereMapCoordinates", &samples::SphereMapVertexProgram},
                                           ProgramCase{"ColourPixel", &samples::ColourPixelProgram},
                                           ProgramCase{"TexturedPixel", &samples::TexturedPixelProgram},
                                           ProgramCase{"ModifiersPixel", &samples::ModifiersPixelProgram}),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

// The opcodes of the instructions after the declarations.
std::vector<uint32_t> InstructionOpcodes(const std::vector<uint32_t>& tokens) {
  std::vector<uint32_t> opcodes;
  for (size_t at = 0; at < tokens.size();) {
    const uint32_t length = (tokens[at] >> 24) & 0x7f;
    if (length == 0) break;
    opcodes.push_back(tokens[at] & 0x7ff);
    at += length;
  }
  return opcodes;
}

TEST(TokenPrograms, TheUnlitVertexProgramIsTheColourMoveAndFiveInstructions) {
  d::ShaderTokenBuilder builder;
  std::vector<uint8_t> container;
  ASSERT_TRUE(samples::UnlitVertexProgram(container, &builder));
  // mov_sat, then mul, mad, mad, mad and ret
  EXPECT_EQ(InstructionOpcodes(builder.Instructions()),
            (std::vector<uint32_t>{0x36, 0x38, 0x32, 0x32, 0x32, 0x3E}));
  EXPECT_EQ(builder.Instructions()[0], 0x05002036u);  // mov_sat o0.xyzw, v1.xyzw
  EXPECT_EQ(builder.TempCount(), 1u);
  // The last mad writes o1 from c3 and v0.wwww.
  const std::vector<uint32_t>& in = builder.Instructions();
  const std::vector<uint32_t> lastMad(in.end() - 11, in.end() - 1);
  EXPECT_EQ(lastMad, (std::vector<uint32_t>{0x0A000032, 0x001020F2, 1, 0x00208E46, 0, 3, 0x00101FF6, 0, 0x00100E46,
                                            0}));
}

TEST(TokenPrograms, ALightTermBeginsWithTheLightVectorAndStopsAtEightLights) {
  d::ShaderTokenBuilder builder;
  builder.Begin(4, 0, d::kProgramTypeVertex);
  const d::LightTermRegisters registers;
  ASSERT_TRUE(d::EmitLightDiffuseTerm(builder, 3, registers));
  // mad r3.xyz, -r0.xyzx, cb0[21].wwww, cb0[21].xyzx
  const std::vector<uint32_t> first(builder.Instructions().begin(), builder.Instructions().begin() + 12);
  EXPECT_EQ(first, (std::vector<uint32_t>{0x0C000032, 0x00100072, 3, 0x80100246, 0x41, 0, 0x00208FF6, 0, 21,
                                          0x00208246, 0, 21}));
  // Ends adding the term to r2.xyz.
  const std::vector<uint32_t>& in = builder.Instructions();
  EXPECT_EQ(std::vector<uint32_t>(in.end() - 7, in.end()),
            (std::vector<uint32_t>{0x07000000, 0x00100072, 2, 0x00100246, 2, 0x00100246, 5}));
  EXPECT_EQ(builder.TempCount(), 6u);
  const size_t before = builder.Instructions().size();
  EXPECT_FALSE(d::EmitLightDiffuseTerm(builder, 8, registers));
  EXPECT_EQ(builder.Instructions().size(), before);
}

TEST(TokenPrograms, SphereMapCoordinatesBeginWithTheSquaredLengthAndEndWithTheOffset) {
  d::ShaderTokenBuilder builder;
  builder.Begin(4, 0, d::kProgramTypeVertex);
  d::EmitSphereMapCoordinates(builder, 3, 4);
  const std::vector<uint32_t>& in = builder.Instructions();
  // dp2 r4.w, r3.xyxx, r3.xyxx
  EXPECT_EQ(std::vector<uint32_t>(in.begin(), in.begin() + 7),
            (std::vector<uint32_t>{0x0700000F, 0x00100082, 4, 0x00100046, 3, 0x00100046, 3}));
  // add r4.xy, r4.xyxx, l(h, h, 0, 0)
  EXPECT_EQ(std::vector<uint32_t>(in.end() - 10, in.end()),
            (std::vector<uint32_t>{0x0A000000, 0x00100032, 4, 0x00100046, 4, 0x00004002, 0x3F000000, 0x3F000000, 0,
                                   0}));
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_token_programs_tests
