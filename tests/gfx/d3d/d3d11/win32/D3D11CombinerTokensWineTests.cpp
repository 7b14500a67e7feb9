// The combiner code drawn on Wine's Direct3D 11 runtime: a pixel program
// of one unit's stages (previous colour, texture colour and the unit's
// constant given, the primary colour from the vertices) gives the colour
// the fixed-function formulas give, worked out by hand in the table below
// (each stage clamped to 0..1), not by any code of ours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/d3d/d3d11/TokenSamplePrograms.h"
#include "gfx/d3d/d3d11/win32/TokenProgramsOnWine.h"
#include "render/device/TextureCombinerStage.h"

namespace orrery::gfx_test::d3d11_combiner_tokens_wine_tests {
namespace {

namespace samples = token_sample_programs;

// The values every case reads: unit 5, so that its constant is vector 5,
// clear of the vertex program's matrix in vectors 0-3.
constexpr uint32_t kUnit = 5;
constexpr float kPrevious[4] = {0.5f, 0.25f, 0.75f, 1.0f};
constexpr float kTexture[4] = {0.6f, 0.2f, 1.0f, 0.4f};
constexpr float kConstant[4] = {0.1f, 0.9f, 0.5f, 0.3f};
constexpr uint8_t kPrimaryBytes[4] = {51, 102, 153, 204};  // 0.2, 0.4, 0.6, 0.8

constexpr int32_t P = kCombinerPrevious, T = kCombinerTexture, C = kCombinerConstant, V = kCombinerPrimary;
constexpr int32_t A = kCombinerAlphaBit, N = kCombinerOneMinusBit;

constexpr uint32_t W(int32_t scale, int32_t first, int32_t operation, int32_t last) {
  return MakeCombinerWord(scale, first, operation, last);
}

struct ColourCase {
  const char* name;
  std::vector<samples::CombinerWords> stages;
  float expected[4];
};

class CombinerColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(CombinerColours, AreTheFixedFunctionFormulas) {
  const ColourCase& c = GetParam();
  std::vector<uint8_t> vertexProgram, pixelProgram;
  ASSERT_TRUE(samples::UnlitVertexProgram(vertexProgram));
  ASSERT_TRUE(samples::CombinerChainPixelProgram(c.stages, kUnit, kPrevious, kTexture, pixelProgram));
  std::vector<float> constants(4 * samples::kVertexVectors, 0.0f);
  for (int i = 0; i < 4; ++i) constants[static_cast<size_t>(5 * i)] = 1.0f;
  for (int i = 0; i < 4; ++i) constants[4 * kUnit + static_cast<size_t>(i)] = kConstant[i];
  std::vector<test::TokenColourVertex> vertices;
  const float corners[4][2] = {{-1.5f, -1.5f}, {1.5f, -1.5f}, {1.5f, 1.5f}, {-1.5f, 1.5f}};
  for (const auto& corner : corners)
    vertices.push_back({{corner[0], corner[1], 0.5f}, {kPrimaryBytes[0], kPrimaryBytes[1], kPrimaryBytes[2],
                                                       kPrimaryBytes[3]}});
  std::vector<uint8_t> rgba;
  std::string failure;
  ASSERT_TRUE(test::DrawWithTokenPrograms(vertexProgram, pixelProgram, constants, vertices, {0, 1, 2, 0, 2, 3}, 8, 8,
                                          rgba, &failure))
      << failure;
  const size_t centre = (4 * 8 + 4) * 4;
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(rgba[centre + static_cast<size_t>(i)], std::lround(c.expected[i] * 255.0f), 2) << "channel " << i;
}

std::vector<ColourCase> Cases() {
  const auto same = [](uint32_t word) { return std::vector<samples::CombinerWords>{{word, word}}; };
  return {
      {"ModulateTextureByPrevious", same(W(1, T, kCombinerModulate, P)), {0.30f, 0.05f, 0.75f, 0.40f}},
      {"AddClamps", same(W(1, T, kCombinerAdd, P)), {1.0f, 0.45f, 1.0f, 1.0f}},
      {"AddSigned", same(W(1, T, kCombinerAddSigned, P)), {0.6f, 0.0f, 1.0f, 0.9f}},
      {"SubtractFromOneMinusTexture", same(W(1, T | N, kCombinerSubtract, P)), {0.0f, 0.55f, 0.0f, 0.0f}},
      {"BlendByTheConstantsAlpha", same(W(1, T, kCombinerInterpolate, P)), {0.53f, 0.235f, 0.825f, 0.82f}},
      {"ModulatePrimaryTimesTwo", same(W(2, T, kCombinerModulate, V)), {0.24f, 0.16f, 1.0f, 0.64f}},
      {"ModulateConstantTimesFour", same(W(4, C, kCombinerModulate, P)), {0.2f, 0.9f, 1.0f, 1.0f}},
      {"Dot3IntoAlpha", same(W(1, T, kCombinerDot3Rgba, P)), {0.8f, 0.8f, 0.8f, 0.8f}},
      {"Dot3KeepsTheFirstOperandsAlpha", same(W(1, T, kCombinerDot3, P)), {0.8f, 0.8f, 0.8f, 0.4f}},
      {"MultiplyAddByTheConstant", same(W(1, T, kCombinerMultiplyAddMark | C, P)), {0.56f, 0.43f, 1.0f, 1.0f}},
      {"MultiplySubtract", same(W(1, T, kCombinerMultiplySubtractMark | V, C)), {0.02f, 0.0f, 0.1f, 0.02f}},
      {"MultiplyAddSigned", same(W(1, T, kCombinerMultiplyAddSignedMark | C, P)), {0.06f, 0.0f, 0.75f, 0.62f}},
      {"InterpolateByThePrimaryAlpha", same(W(1, T, kCombinerInterpolateMark | V, P)), {0.58f, 0.21f, 0.95f, 0.52f}},
      {"SeparateColourAndAlpha",
       {{W(1, T, kCombinerModulate, P), W(1, C | A, kCombinerReplace, 0)}},
       {0.30f, 0.05f, 0.75f, 0.3f}},
      {"AlphaOperandInTheColour", same(W(1, T | A, kCombinerModulate, P)), {0.2f, 0.1f, 0.3f, 0.4f}},
      // The first stage's sum is clamped before the second subtracts the
      // constant: unclamped it would give (1, 0, 1, 1).
      {"EachStageIsClamped",
       {{W(1, T, kCombinerAdd, P), W(1, T, kCombinerAdd, P)}, {W(1, P, kCombinerSubtract, C), W(1, P, kCombinerSubtract, C)}},
       {0.9f, 0.0f, 0.5f, 0.7f}},
  };
}

INSTANTIATE_TEST_SUITE_P(Formulas, CombinerColours, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_combiner_tokens_wine_tests
