// Fog drawn on Wine's Direct3D 11 runtime: a quad fogged per vertex in each
// mode, its fog vector and colour from ComputeFogConstants (the values the
// device uploads), gives at a pixel the colour the fog formulas give there
// (linear (end - d) / (end - start), exponential e^-(density d), squared
// e^-(density d)^2, d the eye distance), computed in plain arithmetic per
// vertex and interpolated to the pixel's centre.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "gfx/d3d/d3d11/D3D11ConstantBuffers.h"
#include "gfx/d3d/d3d11/TokenSamplePrograms.h"
#include "gfx/d3d/d3d11/win32/TokenProgramsOnWine.h"

namespace orrery::gfx_test::d3d11_fog_tokens_wine_tests {
namespace {

namespace samples = token_sample_programs;

constexpr float kStart = 0.5f, kEnd = 4.0f, kDensity = 0.6f;
constexpr float kFogColour[4] = {0.9f, 0.8f, 0.1f, 1.0f};
constexpr uint8_t kColourBytes[4] = {51, 102, 204, 255};
constexpr float kCorners[4][2] = {{-1.5f, -1.5f}, {1.5f, -1.5f}, {1.5f, 1.5f}, {-1.5f, 1.5f}};
constexpr float kDepth = 0.5f;
constexpr uint32_t kSide = 8;

float Factor(int32_t mode, float x, float y) {
  const float d = std::sqrt(x * x + y * y + kDepth * kDepth);
  switch (mode) {
    case 1: return std::clamp((kEnd - d) / (kEnd - kStart), 0.0f, 1.0f);
    case 2: return std::exp(-kDensity * d);
    default: return std::exp(-(kDensity * d) * (kDensity * d));
  }
}

class FogTokenDraws : public ::testing::TestWithParam<int32_t> {};

TEST_P(FogTokenDraws, GiveTheFogFormulas) {
  const int32_t mode = GetParam();
  std::vector<uint8_t> vertexProgram, pixelProgram;
  ASSERT_TRUE(samples::FogVertexProgram(mode, vertexProgram));
  ASSERT_TRUE(samples::FogPixelProgram(pixelProgram));
  float fog[8];
  d3d11::ComputeFogConstants(mode, kFogColour, kStart, kEnd, kDensity, fog);
  std::vector<float> constants(4 * samples::kVertexVectors, 0.0f);
  for (uint32_t i = 0; i < 4; ++i) {
    constants[4 * i + i] = 1.0f;
    constants[4 * (4 + i) + i] = 1.0f;
    constants[4 * 9 + i] = fog[i];       // the pixel program's fog colour
    constants[4 * 62 + i] = fog[4 + i];  // the vertex program's fog vector
  }
  std::vector<test::TokenColourVertex> vertices;
  for (const auto& corner : kCorners)
    vertices.push_back({{corner[0], corner[1], kDepth}, {kColourBytes[0], kColourBytes[1], kColourBytes[2],
                                                         kColourBytes[3]}});
  std::vector<uint8_t> rgba;
  std::string failure;
  ASSERT_TRUE(test::DrawWithTokenPrograms(vertexProgram, pixelProgram, constants, vertices, {0, 1, 2, 0, 2, 3}, kSide,
                                          kSide, rgba, &failure))
      << failure;
  // Pixels inside triangle 0, 1, 2: the factor interpolated from its
  // vertices' factors by the pixel centre's barycentric coordinates.
  for (const auto& pixel : {std::array<uint32_t, 2>{4, 4}, {6, 6}, {7, 1}, {1, 7}}) {
    const float x = (static_cast<float>(pixel[0]) + 0.5f) / kSide * 2.0f - 1.0f;
    const float y = 1.0f - (static_cast<float>(pixel[1]) + 0.5f) / kSide * 2.0f;
    const float wc = (y + 1.5f) / 3.0f;
    const float wb = (x + 1.5f) / 3.0f - wc;
    const float wa = 1.0f - wb - wc;
    const float f = wa * Factor(mode, kCorners[0][0], kCorners[0][1]) + wb * Factor(mode, kCorners[1][0], kCorners[1][1]) +
                    wc * Factor(mode, kCorners[2][0], kCorners[2][1]);
    const size_t at = (static_cast<size_t>(pixel[1]) * kSide + pixel[0]) * 4;
    for (size_t i = 0; i < 3; ++i) {
      const float colour = kColourBytes[i] / 255.0f;
      EXPECT_NEAR(rgba[at + i], std::lround((colour * f + kFogColour[i] * (1.0f - f)) * 255.0f), 2)
          << "pixel " << pixel[0] << ", " << pixel[1] << " channel " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FogTokenDraws, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return info.param == 1 ? "Linear" : info.param == 2 ? "Exponential" : "SquaredExponential";
                         });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_fog_tokens_wine_tests
