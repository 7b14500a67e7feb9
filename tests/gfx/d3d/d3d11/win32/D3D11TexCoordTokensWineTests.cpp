// Sphere-map coordinates drawn on Wine's Direct3D 11 runtime, written out
// as a colour: a quad whose vertices carry different normals gives at a
// pixel the coordinates of the sphere-map formula (R = 2 (N . V) N - V,
// m = 2 |R + (0, 0, 1)|, u = R.x / m + 1/2, v = R.y / m + 1/2), computed per
// vertex in plain arithmetic, passed through a texture matrix and
// interpolated to the pixel's centre.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "gfx/d3d/d3d11/TokenSamplePrograms.h"
#include "gfx/d3d/d3d11/win32/TokenProgramsOnWine.h"

namespace orrery::gfx_test::d3d11_tex_coord_tokens_wine_tests {
namespace {

namespace samples = token_sample_programs;
using Vec3 = std::array<float, 3>;

constexpr float kCorners[4][2] = {{-1.5f, -1.5f}, {1.5f, -1.5f}, {1.5f, 1.5f}, {-1.5f, 1.5f}};
constexpr Vec3 kNormals[4] = {{0.3f, -0.2f, 1.0f}, {-0.4f, 0.1f, 0.8f}, {0.2f, 0.5f, 1.0f}, {0.0f, 0.0f, 1.0f}};
// Eye position z: the camera looks down -z, the quad lies in front of it.
constexpr float kDepth = -2.0f;
constexpr uint32_t kSide = 8;
// The texture matrix (columns): u' = 0.8 u + 0.1, v' = v.
constexpr float kTextureMatrix[16] = {0.8f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.1f, 0, 0, 1};

std::array<float, 2> SphereCoordinates(int corner) {
  const Vec3 p = {kCorners[corner][0], kCorners[corner][1], kDepth};
  Vec3 n = kNormals[corner];
  const float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (float& c : n) c /= nl;
  const float pl = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  const Vec3 v = {-p[0] / pl, -p[1] / pl, -p[2] / pl};
  const float nv = n[0] * v[0] + n[1] * v[1] + n[2] * v[2];
  const Vec3 r = {2 * nv * n[0] - v[0], 2 * nv * n[1] - v[1], 2 * nv * n[2] - v[2]};
  const float m = 2.0f * std::sqrt(r[0] * r[0] + r[1] * r[1] + (r[2] + 1) * (r[2] + 1));
  const float u = r[0] / m + 0.5f, t = r[1] / m + 0.5f;
  return {0.8f * u + 0.1f, t};
}

TEST(SphereMapTokenDraws, GiveTheSphereMapCoordinates) {
  std::vector<uint8_t> vertexProgram, pixelProgram;
  ASSERT_TRUE(samples::SphereMapVertexProgram(vertexProgram));
  ASSERT_TRUE(samples::ColourPixelProgram(pixelProgram));
  std::vector<float> constants(4 * samples::kVertexVectors, 0.0f);
  // c0-c3: a projection that keeps x and y and maps the quad's depth into
  // the clip range (z' = 0.5, w' = 1); c4-c7 the identity model-view.
  constants[0] = 1.0f;
  constants[5] = 1.0f;
  constants[4 * 3 + 2] = 0.5f;
  constants[4 * 3 + 3] = 1.0f;
  for (uint32_t i = 0; i < 4; ++i) constants[4 * (4 + i) + i] = 1.0f;
  for (uint32_t i = 0; i < 16; ++i) constants[4 * 46 + i] = kTextureMatrix[i];
  std::vector<float> vertices;
  for (int i = 0; i < 4; ++i)
    vertices.insert(vertices.end(), {kCorners[i][0], kCorners[i][1], kDepth, kNormals[i][0], kNormals[i][1],
                                     kNormals[i][2]});
  const test::TokenLayoutElement layout[2] = {{"POSITION", 0, test::kTokenFormatR32G32B32Float, 0},
                                              {"NORMAL", 0, test::kTokenFormatR32G32B32Float, 12}};
  std::vector<uint8_t> rgba;
  std::string failure;
  ASSERT_TRUE(test::DrawWithTokenProgramsAndLayout(
      vertexProgram, pixelProgram, constants, layout, 2, vertices.data(),
      static_cast<uint32_t>(vertices.size() * sizeof(float)), 6 * sizeof(float), {0, 1, 2, 0, 2, 3}, kSide, kSide,
      rgba, &failure))
      << failure;
  const std::array<float, 2> a = SphereCoordinates(0), b = SphereCoordinates(1), c = SphereCoordinates(2);
  for (const auto& pixel : {std::array<uint32_t, 2>{4, 4}, {6, 6}, {7, 1}, {1, 7}}) {
    const float x = (static_cast<float>(pixel[0]) + 0.5f) / kSide * 2.0f - 1.0f;
    const float y = 1.0f - (static_cast<float>(pixel[1]) + 0.5f) / kSide * 2.0f;
    const float wc = (y + 1.5f) / 3.0f;
    const float wb = (x + 1.5f) / 3.0f - wc;
    const float wa = 1.0f - wb - wc;
    const size_t at = (static_cast<size_t>(pixel[1]) * kSide + pixel[0]) * 4;
    for (size_t i = 0; i < 2; ++i) {
      const float expected = std::clamp(wa * a[i] + wb * b[i] + wc * c[i], 0.0f, 1.0f);
      EXPECT_NEAR(rgba[at + i], std::lround(expected * 255.0f), 2)
          << "pixel " << pixel[0] << ", " << pixel[1] << " coordinate " << i;
    }
    EXPECT_EQ(rgba[at + 2], 0);
    EXPECT_EQ(rgba[at + 3], 255);
  }
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_tex_coord_tokens_wine_tests
