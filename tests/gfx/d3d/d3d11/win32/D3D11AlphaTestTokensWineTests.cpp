// The alpha test drawn on Wine's Direct3D 11 runtime: for every compare
// function and an alpha below, equal to and above the reference, the pixel
// is drawn exactly where the comparison written out below with C++'s own
// operators passes, and left at the clear colour where it fails.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gfx/d3d/d3d11/TokenSamplePrograms.h"
#include "gfx/d3d/d3d11/win32/TokenProgramsOnWine.h"

namespace orrery::gfx_test::d3d11_alpha_test_tokens_wine_tests {
namespace {

namespace samples = token_sample_programs;

// Draws a quad over a 4 by 4 target for each pair of compare function and alpha that Cases lists,
// then reads the centre pixel back. Passes gives the expected answer from the same kReference that
// the draw puts in its constants, so both sides compare with one number. The values 0.25, 0.5 and
// 0.75 are exact in a float, which lets the equal case rest on == without a tolerance.
constexpr float kReference = 0.5f;

bool Passes(int32_t function, float alpha) {
  switch (function) {
    case 0: return true;
    case 1: return false;
    case 2: return alpha < kReference;
    case 3: return alpha == kReference;
    case 4: return alpha <= kReference;
    case 5: return alpha > kReference;
    case 6: return alpha != kReference;
    case 7: return alpha >= kReference;
    default: return true;
  }
}

struct AlphaCase {
  int32_t function;
  float alpha;
};

class AlphaTestDraws : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(AlphaTestDraws, DrawWhereTheComparisonPasses) {
  const AlphaCase& c = GetParam();
  const float colour[4] = {0.2f, 0.4f, 0.6f, c.alpha};
  std::vector<uint8_t> vertexProgram, pixelProgram;
  ASSERT_TRUE(samples::UnlitVertexProgram(vertexProgram));
  ASSERT_TRUE(samples::AlphaTestPixelProgram(c.function, colour, pixelProgram));
  std::vector<float> constants(4 * samples::kVertexVectors, 0.0f);
  // Writes the identity matrix into vectors 0 to 3 (floats 0, 5, 10 and 15), so the corners reach
  // clip space unchanged.
  for (uint32_t i = 0; i < 4; ++i) constants[4 * i + i] = 1.0f;
  // The pixel program is built without the reference; it goes in the first float of vector 8,
  // index 32.
  constants[4 * 8] = kReference;
  std::vector<test::TokenColourVertex> vertices;
  // Corners at 1.5 lie outside the clip range of -1 to 1, so the quad covers the whole target.
  const float corners[4][2] = {{-1.5f, -1.5f}, {1.5f, -1.5f}, {1.5f, 1.5f}, {-1.5f, 1.5f}};
  for (const auto& corner : corners) vertices.push_back({{corner[0], corner[1], 0.5f}, {255, 255, 255, 255}});
  std::vector<uint8_t> rgba;
  std::string failure;
  ASSERT_TRUE(test::DrawWithTokenPrograms(vertexProgram, pixelProgram, constants, vertices, {0, 1, 2, 0, 2, 3}, 4, 4,
                                          rgba, &failure))
      << failure;
  const size_t centre = (2 * 4 + 2) * 4;
  if (Passes(c.function, c.alpha)) {
    // Exact bytes: 0.2 times 255 is 51; alpha 0.25 gives 63.75, rounded to 64, and 0.5 gives
    // 127.5, rounded to 128.
    EXPECT_EQ(rgba[centre + 0], 51);
    EXPECT_EQ(rgba[centre + 1], 102);
    EXPECT_EQ(rgba[centre + 2], 153);
    EXPECT_EQ(rgba[centre + 3], std::lround(c.alpha * 255.0f));
  } else {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rgba[centre + static_cast<size_t>(i)], 0) << "channel " << i;
  }
}

std::vector<AlphaCase> Cases() {
  std::vector<AlphaCase> cases;
  // Runs to 8, one past the functions Passes names, to cover its default, which passes.
  for (int32_t function = 0; function <= 8; ++function)
    for (float alpha : {0.25f, kReference, 0.75f}) cases.push_back({function, alpha});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryFunction, AlphaTestDraws, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<AlphaCase>& info) {
                           const float a = info.param.alpha;
                           return "Function" + std::to_string(info.param.function) +
                                  (a < kReference ? "Below" : a == kReference ? "Equal" : "Above");
                         });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_alpha_test_tokens_wine_tests
