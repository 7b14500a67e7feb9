// The lighting term drawn on Wine's Direct3D 11 runtime: a quad lit per
// vertex by one light (directional, point with attenuation, spot, beyond
// its range) gives at a pixel the colour the lighting formula gives there,
// computed below in plain arithmetic for each vertex (ambient x ambient
// light + emission + max(N . L, 0) x diffuse x light colour x attenuation,
// clamped) and interpolated to the pixel's centre.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "gfx/d3d/d3d11/TokenSamplePrograms.h"
#include "gfx/d3d/d3d11/win32/TokenProgramsOnWine.h"

namespace orrery::gfx_test::d3d11_lighting_tokens_wine_tests {
namespace {

namespace samples = token_sample_programs;
using Vec4 = std::array<float, 4>;

struct LightCase {
  const char* name;
  Vec4 position;   // w 0: a direction toward the light
  Vec4 spot;       // cone offset, cone scale, quadratic attenuation, range squared
  Vec4 direction;  // the cone's axis, pointing from the lit point toward the light
};

constexpr Vec4 kColour = {1.0f, 0.5f, 0.25f, 1.0f};
constexpr Vec4 kDiffuse = {0.8f, 0.6f, 0.4f, 0.7f};
constexpr Vec4 kAmbient = {0.5f, 0.5f, 0.5f, 1.0f};
constexpr Vec4 kAmbientLight = {0.2f, 0.1f, 0.0f, 1.0f};
constexpr Vec4 kEmission = {0.05f, 0.0f, 0.1f, 0.0f};
constexpr float kNormal[3] = {0.0f, 0.0f, 2.0f};  // not of unit length: the program normalises it
constexpr float kCorners[4][2] = {{-1.5f, -1.5f}, {1.5f, -1.5f}, {1.5f, 1.5f}, {-1.5f, 1.5f}};
constexpr float kDepth = 0.5f;
constexpr uint32_t kSide = 8;

float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The lit colour of a vertex at (x, y, kDepth), clamped.
Vec4 LitColour(const LightCase& light, float x, float y) {
  const float position[3] = {x, y, kDepth};
  float l[3];
  for (int i = 0; i < 3; ++i) l[i] = light.position[i] - position[i] * light.position[3];
  const float distance2 = Dot3(l, l);
  const float length = std::sqrt(distance2);
  for (float& v : l) v /= length;
  const float spot = std::clamp((std::max(Dot3(l, light.direction.data()), 0.0f) - light.spot[0]) * light.spot[1],
                                0.0f, 1.0f);
  float attenuation = spot / (light.spot[2] * distance2 + 1.0f);
  if (light.position[3] != 0.0f && distance2 > light.spot[3]) attenuation = 0.0f;
  const float n[3] = {0.0f, 0.0f, 1.0f};
  const float lambert = std::max(Dot3(n, l), 0.0f);
  Vec4 out;
  for (int i = 0; i < 3; ++i) {
    const float term = std::clamp(lambert * kDiffuse[i] * kColour[i] * attenuation, 0.0f, 1.0f);
    out[i] = std::clamp(kAmbient[i] * kAmbientLight[i] + kEmission[i] + term, 0.0f, 1.0f);
  }
  out[3] = kDiffuse[3];
  return out;
}

// The colour at the centre of pixel (px, py) of the kSide x kSide target,
// inside triangle 0, 1, 2 of the quad: the vertices' colours weighted by
// the pixel's barycentric coordinates.
Vec4 Expected(const LightCase& light, uint32_t px, uint32_t py) {
  const float x = (static_cast<float>(px) + 0.5f) / kSide * 2.0f - 1.0f;
  const float y = 1.0f - (static_cast<float>(py) + 0.5f) / kSide * 2.0f;
  const float(&a)[2] = kCorners[0];
  const float(&b)[2] = kCorners[1];
  const float(&c)[2] = kCorners[2];
  const float area = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
  const float wb = ((x - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (y - a[1])) / area;
  const float wc = ((b[0] - a[0]) * (y - a[1]) - (x - a[0]) * (b[1] - a[1])) / area;
  const float wa = 1.0f - wb - wc;
  const Vec4 ca = LitColour(light, a[0], a[1]), cb = LitColour(light, b[0], b[1]), cc = LitColour(light, c[0], c[1]);
  Vec4 out;
  for (int i = 0; i < 4; ++i) out[i] = wa * ca[i] + wb * cb[i] + wc * cc[i];
  return out;
}

class LightTermColours : public ::testing::TestWithParam<LightCase> {};

TEST_P(LightTermColours, AreTheLightingFormulas) {
  const LightCase& light = GetParam();
  std::vector<uint8_t> vertexProgram, pixelProgram;
  ASSERT_TRUE(samples::DiffuseLitVertexProgram(1, vertexProgram));
  ASSERT_TRUE(samples::ColourPixelProgram(pixelProgram));
  std::vector<float> constants(4 * samples::kVertexVectors, 0.0f);
  const auto set = [&constants](uint32_t vector, const Vec4& value) {
    for (uint32_t i = 0; i < 4; ++i) constants[4 * vector + i] = value[i];
  };
  for (uint32_t i = 0; i < 4; ++i) {
    constants[4 * i + i] = 1.0f;        // c0-c3: the projection of the identity
    constants[4 * (4 + i) + i] = 1.0f;  // c4-c7: model-view, the identity
  }
  set(9, kAmbientLight);
  set(10, kColour);
  set(18, light.position);
  set(26, light.spot);
  set(34, light.direction);
  set(42, kDiffuse);
  set(43, kAmbient);
  set(45, kEmission);
  std::vector<float> vertices;
  for (const auto& corner : kCorners)
    vertices.insert(vertices.end(), {corner[0], corner[1], kDepth, kNormal[0], kNormal[1], kNormal[2]});
  const test::TokenLayoutElement layout[2] = {{"POSITION", 0, test::kTokenFormatR32G32B32Float, 0},
                                              {"NORMAL", 0, test::kTokenFormatR32G32B32Float, 12}};
  std::vector<uint8_t> rgba;
  std::string failure;
  ASSERT_TRUE(test::DrawWithTokenProgramsAndLayout(
      vertexProgram, pixelProgram, constants, layout, 2, vertices.data(),
      static_cast<uint32_t>(vertices.size() * sizeof(float)), 6 * sizeof(float), {0, 1, 2, 0, 2, 3}, kSide, kSide,
      rgba, &failure))
      << failure;
  // Pixels inside triangle 0, 1, 2 (below the diagonal from bottom left to top right).
  for (const auto& pixel : {std::array<uint32_t, 2>{4, 4}, {6, 6}, {7, 1}}) {
    const Vec4 expected = Expected(light, pixel[0], pixel[1]);
    const size_t at = (static_cast<size_t>(pixel[1]) * kSide + pixel[0]) * 4;
    for (size_t i = 0; i < 4; ++i)
      EXPECT_NEAR(rgba[at + i], std::lround(expected[i] * 255.0f), 2)
          << "pixel " << pixel[0] << ", " << pixel[1] << " channel " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lights, LightTermColours,
    ::testing::Values(
        // No cone: offset -1 and scale 1 give a spot factor of 1.
        LightCase{"Directional", {0.0f, 0.6f, 0.8f, 0.0f}, {-1.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}},
        LightCase{"PointWithAttenuation", {0.5f, -0.5f, 3.0f, 1.0f}, {-1.0f, 1.0f, 0.15f, 100.0f}, {0, 0, 1, 0}},
        LightCase{"PointBeyondItsRange", {0.5f, -0.5f, 3.0f, 1.0f}, {-1.0f, 1.0f, 0.15f, 4.0f}, {0, 0, 1, 0}},
        LightCase{"SpotCone", {0.0f, 0.0f, 2.5f, 1.0f}, {0.5f, 2.0f, 0.0f, 100.0f}, {0.0f, 0.0f, 1.0f, 0.0f}}),
    [](const ::testing::TestParamInfo<LightCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_lighting_tokens_wine_tests
