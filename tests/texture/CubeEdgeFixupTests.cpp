// Cube-map edge fix-up: the cube geometry, corners and edges made to agree,
// the band of blended texels, and the smoothing of a cube texture's levels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "TextureTestSupport.h"
#include "core/objects/ReportCapture.h"
#include "texture/CubeEdgeFixup.h"

namespace orrery::texture_test::cube_edge_fixup_tests {
namespace {

using testing::ReportCapture;

enum Face { kPX = 0, kNX, kPY, kNY, kPZ, kNZ };
enum Side { kLeft = 0, kRight, kTop, kBottom };

// Six faces of side s and n channels, each filled by fill(face, x, y, c).
struct Cube {
  int32_t side;
  int32_t channels;
  std::array<std::vector<float>, 6> data;
  CubeFaceImage faces[6];

  template <class Fill>
  Cube(int32_t s, int32_t n, Fill fill) : side(s), channels(n) {
    for (int32_t f = 0; f < 6; ++f) {
      data[f].resize(static_cast<size_t>(s) * s * n);
      for (int32_t y = 0; y < s; ++y)
        for (int32_t x = 0; x < s; ++x)
          for (int32_t c = 0; c < n; ++c) data[f][(static_cast<size_t>(y) * s + x) * n + c] = fill(f, x, y, c);
      faces[f] = CubeFaceImage{s, s, n, data[f].data()};
    }
  }
  float& At(int32_t face, int32_t x, int32_t y, int32_t c = 0) {
    return data[face][(static_cast<size_t>(y) * side + x) * channels + c];
  }
};

// --- Geometry ---

struct NeighbourCase {
  const char* name;
  int32_t face, side, otherFace, otherSide;
};

class CubeGeometry : public ::testing::TestWithParam<NeighbourCase> {};

// Hand-read from the graphics APIs' cube-map face selection rule: the
// right edge of +X lies at z = -1, where -Z's left edge is; +Y's top edge
// lies at z = -1, where -Z's top edge is; and so on.
TEST_P(CubeGeometry, NeighboursFollowTheFaceSelection) {
  const NeighbourCase& c = GetParam();
  const CubeEdgeNeighbour n = GetCubeEdgeNeighbour(c.face, c.side);
  EXPECT_EQ(n.face, c.otherFace);
  EXPECT_EQ(n.side, c.otherSide);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CubeGeometry,
    ::testing::Values(NeighbourCase{"PositiveXRight", kPX, kRight, kNZ, kLeft},
                      NeighbourCase{"PositiveXLeft", kPX, kLeft, kPZ, kRight},
                      NeighbourCase{"PositiveXTop", kPX, kTop, kPY, kRight},
                      NeighbourCase{"PositiveYTop", kPY, kTop, kNZ, kTop},
                      NeighbourCase{"PositiveYBottom", kPY, kBottom, kPZ, kTop},
                      NeighbourCase{"NegativeYBottom", kNY, kBottom, kNZ, kBottom},
                      NeighbourCase{"NegativeXBottom", kNX, kBottom, kNY, kLeft},
                      NeighbourCase{"PositiveZBottom", kPZ, kBottom, kNY, kTop}),
    [](const ::testing::TestParamInfo<NeighbourCase>& info) { return std::string(info.param.name); });

TEST(CubeGeometryTables, EveryEdgeIsSharedBothWaysAndWalkedAsTheSidesAsk) {
  for (int32_t face = 0; face < 6; ++face) {
    for (int32_t side = 0; side < 4; ++side) {
      const CubeEdgeNeighbour n = GetCubeEdgeNeighbour(face, side);
      ASSERT_NE(n.face, face);
      const CubeEdgeNeighbour back = GetCubeEdgeNeighbour(n.face, n.side);
      EXPECT_EQ(back.face, face);
      EXPECT_EQ(back.side, side);
      EXPECT_EQ(back.reversed, n.reversed);
      // Equal sides, or left with bottom and right with top, meet from
      // opposite ends.
      EXPECT_EQ(n.reversed, side == n.side || side + n.side == 3) << face << " " << side;
    }
  }
  int32_t faceCount[8] = {};
  for (int32_t face = 0; face < 6; ++face) {
    for (int32_t corner = 0; corner < 4; ++corner) ++faceCount[GetCubeFaceCorner(face, corner)];
  }
  for (int32_t count : faceCount) EXPECT_EQ(count, 3) << "every cube corner is named by three faces";
}

// --- The fix-up ---

struct SingleTexelCase {
  const char* name;
  int32_t type;
  int32_t width;
};

class SingleTexelFaces : public ::testing::TestWithParam<SingleTexelCase> {};

TEST_P(SingleTexelFaces, AllTakeTheMeanOfTheSix) {
  Cube cube(1, 4, [](int32_t f, int32_t, int32_t, int32_t c) { return c == 0 ? 0.2f * f : 0.25f; });
  FixupCubeEdges(cube.faces, GetParam().type, GetParam().width);
  for (int32_t f = 0; f < 6; ++f) {
    EXPECT_NEAR(cube.At(f, 0, 0), 0.5f, 1e-6f);
    EXPECT_EQ(cube.At(f, 0, 0, 3), 0.25f);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SingleTexelFaces,
                         ::testing::Values(SingleTexelCase{"PullLinear", 1, 1}, SingleTexelCase{"PullHermite", 2, 5},
                                           SingleTexelCase{"AverageLinear", 3, 1},
                                           SingleTexelCase{"AverageHermite", 4, 100}),
                         [](const ::testing::TestParamInfo<SingleTexelCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(CubeEdgeFixup, TypeZeroAndWidthZeroChangeNothing) {
  auto fill = [](int32_t f, int32_t x, int32_t y, int32_t c) { return 0.1f * f + 0.01f * x + 0.001f * y + c; };
  for (auto [type, width] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{4, -3}, std::pair{9, 4}}) {
    Cube cube(8, 2, fill);
    const Cube original(8, 2, fill);
    FixupCubeEdges(cube.faces, type, width);
    EXPECT_EQ(cube.data, original.data) << type << " " << width;
  }
}

TEST(CubeEdgeFixup, ATwoByTwoLevelTakesTheCornerMeans) {
  // Every texel distinct: face f, texel (x, y) = f + 0.1 x + 0.2 y.
  auto fill = [](int32_t f, int32_t x, int32_t y, int32_t) { return f + 0.1f * x + 0.2f * y; };
  Cube cube(2, 1, fill);
  Cube original(2, 1, fill);
  FixupCubeEdges(cube.faces, kCubeFixupAverageHermite, 4);
  const int32_t xy[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int32_t corner = 0; corner < 8; ++corner) {
    float sum = 0.0f;
    std::vector<float> results;
    for (int32_t f = 0; f < 6; ++f) {
      for (int32_t k = 0; k < 4; ++k) {
        if (GetCubeFaceCorner(f, k) != corner) continue;
        sum += original.At(f, xy[k][0], xy[k][1]);
        results.push_back(cube.At(f, xy[k][0], xy[k][1]));
      }
    }
    ASSERT_EQ(results.size(), 3u);
    for (float value : results) EXPECT_FLOAT_EQ(value, sum / 3.0f) << "corner " << corner;
  }
}

struct NarrowBandCase {
  const char* name;
  int32_t side;
  int32_t width;
};

class NarrowBand : public ::testing::TestWithParam<NarrowBandCase> {};

TEST_P(NarrowBand, ChangesOnlyEdgeAndCornerTexels) {
  const NarrowBandCase& c = GetParam();
  auto fill = [](int32_t f, int32_t x, int32_t y, int32_t) { return f * 0.15f + 0.003f * x + 0.007f * y; };
  Cube cube(c.side, 1, fill);
  Cube original(c.side, 1, fill);
  FixupCubeEdges(cube.faces, kCubeFixupAverageHermite, c.width);
  for (int32_t f = 0; f < 6; ++f)
    for (int32_t y = 1; y < c.side - 1; ++y)
      for (int32_t x = 1; x < c.side - 1; ++x) EXPECT_EQ(cube.At(f, x, y), original.At(f, x, y));
  // And every edge texel now equals its partner across the edge.
  for (int32_t f = 0; f < 6; ++f) {
    const CubeEdgeNeighbour n = GetCubeEdgeNeighbour(f, kRight);
    for (int32_t k = 1; k < c.side - 1; ++k) {
      const int32_t along = n.reversed ? c.side - 1 - k : k;
      const int32_t ox = n.side == kLeft ? 0 : n.side == kRight ? c.side - 1 : along;
      const int32_t oy = n.side == kTop ? 0 : n.side == kBottom ? c.side - 1 : along;
      EXPECT_EQ(cube.At(f, c.side - 1, k), cube.At(n.face, ox, oy));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NarrowBand,
                         ::testing::Values(NarrowBandCase{"WidthOne", 16, 1}, NarrowBandCase{"SideThree", 3, 8},
                                           NarrowBandCase{"SideTwo", 2, 8}),
                         [](const ::testing::TestParamInfo<NarrowBandCase>& info) {
                           return std::string(info.param.name);
                         });

// Faces of one value each: +X 1.0 and -Z 0.0 meet at +X's right edge (mean
// 0.5). Half-way down that edge, far from the other sides, the texels of +X
// move towards the mean by the Hermite weight of (8 - j) / 8.
TEST(CubeEdgeFixup, TheBandBlendsByTheHermiteWeight) {
  auto fill = [](int32_t f, int32_t, int32_t, int32_t) { return f == kPX ? 1.0f : f == kNZ ? 0.0f : 0.5f; };
  Cube cube(64, 1, fill);
  FixupCubeEdges(cube.faces, kCubeFixupAverageHermite, 8);
  const int32_t row = 32;
  EXPECT_FLOAT_EQ(cube.At(kPX, 63, row), 0.5f);
  const float nextToEdge = 1.0f - 0.95703125f * 0.5f;  // j = 1: t = 7/8
  const float sevenIn = 1.0f - 0.04296875f * 0.5f;     // j = 7: t = 1/8
  EXPECT_FLOAT_EQ(cube.At(kPX, 62, row), nextToEdge);
  EXPECT_FLOAT_EQ(cube.At(kPX, 56, row), sevenIn);
  EXPECT_EQ(cube.At(kPX, 55, row), 1.0f);
  EXPECT_EQ(cube.At(kPX, 40, row), 1.0f);
  // The other side of the edge mirrors it.
  EXPECT_FLOAT_EQ(cube.At(kNZ, 1, row), 0.95703125f * 0.5f);
}

TEST(CubeEdgeFixup, AWidthAboveHalfTheSideActsAsHalfTheSide) {
  auto fill = [](int32_t f, int32_t x, int32_t y, int32_t c) { return 0.1f * f + 0.03f * x - 0.02f * y + c; };
  Cube wide(16, 2, fill);
  Cube half(16, 2, fill);
  FixupCubeEdges(wide.faces, kCubeFixupAverageHermite, 100);
  FixupCubeEdges(half.faces, kCubeFixupAverageHermite, 8);
  EXPECT_EQ(wide.data, half.data);
  Cube less(16, 2, fill);
  FixupCubeEdges(less.faces, kCubeFixupAverageHermite, 7);
  EXPECT_NE(less.data, half.data);
}

TEST(CubeEdgeFixup, PullTypesMoveInnerTexelsByTheEdgeTexelsOwnChange) {
  // +X: its right column 1.0, the rest 0.5; -Z: 0.0. The edge mean is 0.5.
  auto fill = [](int32_t f, int32_t x, int32_t, int32_t) {
    return f == kPX ? (x == 15 ? 1.0f : 0.5f) : f == kNZ ? 0.0f : 0.25f;
  };
  Cube pull(16, 1, fill);
  Cube average(16, 1, fill);
  FixupCubeEdges(pull.faces, kCubeFixupPullLinear, 4);
  FixupCubeEdges(average.faces, kCubeFixupAverageLinear, 4);
  // The edge texel moved by -0.5; the texel next to it by w = 3/4 of that.
  EXPECT_FLOAT_EQ(pull.At(kPX, 14, 8), 0.5f - 0.75f * 0.5f);
  // Averaging looks at the inner texel itself, already at the mean.
  EXPECT_FLOAT_EQ(average.At(kPX, 14, 8), 0.5f);
}

TEST(CubeEdgeFixup, AlphaIsSmoothedLikeColour) {
  auto fill = [](int32_t f, int32_t x, int32_t y, int32_t) { return 0.1f * f + 0.01f * x * y; };
  Cube cube(8, 4, fill);
  FixupCubeEdges(cube.faces, kCubeFixupAverageHermite, 3);
  for (int32_t f = 0; f < 6; ++f)
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(cube.At(f, x, y, 3), cube.At(f, x, y, 0));
}

// --- Cube textures ---

using CubeSmoothing = TextureFixture;

// A 4 x 4 RGBA cube with mip maps: face f's level 0 is red 40 f, with an
// asymmetric interior (green 200 at (1, 1) only).
CubeImageTexture* MakeCube(TextureFixture& fixture, CubeImageTexture* cube, TextureFormat format) {
  (void)fixture;
  EXPECT_TRUE(cube->InitCubeTexture(4, 4, format, kInitMipMaps));
  if (format != kFormatRGBA32) return cube;
  for (int32_t f = 0; f < 6; ++f) {
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        const float green = x == 1 && y == 1 ? 200 / 255.0f : 0.0f;
        cube->SetPixel(f, x, y, ColorRGBA(40 * f / 255.0f, green, 0, 1));
      }
  }
  cube->RebuildMipMaps();
  return cube;
}

TEST_F(CubeSmoothing, EdgesOfEveryLevelAgreeAndTheInteriorStays) {
  CubeImageTexture* cube = MakeCube(*this, Make<CubeImageTexture>("Sky box"), kFormatRGBA32);
  const size_t uploads = device->cubeUploads.size();
  ReportCapture reports;
  cube->SmoothEdges(1);
  EXPECT_EQ(device->cubeUploads.size(), uploads) << "smoothing itself uploads nothing";
  EXPECT_EQ(reports.Count(), 0u);
  // Interior texels are untouched and not flipped.
  for (int32_t f = 0; f < 6; ++f) {
    EXPECT_NEAR(cube->GetPixel(f, 1, 1).g, 200 / 255.0f, 1e-6f);
    EXPECT_EQ(cube->GetPixel(f, 2, 2).g, 0.0f);
  }
  // Level 0: +X's right edge equals -Z's left edge texel by texel.
  std::vector<ColorRGBA> px(16), nz(16);
  ASSERT_TRUE(cube->GetPixels(0, 0, 4, 4, 0, px.data(), kPX));
  ASSERT_TRUE(cube->GetPixels(0, 0, 4, 4, 0, nz.data(), kNZ));
  for (int32_t k = 1; k < 3; ++k) {
    EXPECT_NEAR(px[k * 4 + 3].r, nz[k * 4 + 0].r, 1.0f / 255.0f);
    EXPECT_NEAR(px[k * 4 + 3].r, (0 + 200) / 2 / 255.0f, 1.0f / 255.0f);
  }
  // The last level (1 x 1): every face holds the mean of the six.
  std::vector<ColorRGBA> last(1);
  for (int32_t f = 0; f < 6; ++f) {
    ASSERT_TRUE(cube->GetPixels(0, 0, 1, 1, 2, last.data(), f));
    EXPECT_NEAR(last[0].r, 100 / 255.0f, 1.5f / 255.0f) << f;
  }
}

TEST_F(CubeSmoothing, ABlockCompressedCubeIsReportedAndLeftAlone) {
  CubeImageTexture* cube = MakeCube(*this, Make<CubeImageTexture>("Packed sky"), kFormatDXT1);
  const std::vector<uint8_t> before(cube->GetPixelData(), cube->GetPixelData() + cube->GetPixelDataBytes());
  ReportCapture reports;
  cube->SmoothEdges(2);
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_NE(reports.Reports()[0].text.find("'Packed sky'"), std::string::npos);
  EXPECT_EQ(reports.Reports()[0].instanceId, cube->GetInstanceId());
  EXPECT_EQ(std::vector<uint8_t>(cube->GetPixelData(), cube->GetPixelData() + cube->GetPixelDataBytes()), before);
}

TEST_F(CubeSmoothing, ACubeWithoutMipMapsIsLeftAloneWithoutAReport) {
  CubeImageTexture* cube = Make<CubeImageTexture>("Flat sky");
  ASSERT_TRUE(cube->InitCubeTexture(4, 4, kFormatRGBA32, 0));
  for (int32_t f = 0; f < 6; ++f) cube->SetPixel(f, 0, 1, ColorRGBA(f / 6.0f, 0, 0, 1));
  const std::vector<uint8_t> before(cube->GetPixelData(), cube->GetPixelData() + cube->GetPixelDataBytes());
  ReportCapture reports;
  cube->SmoothEdges(2);
  EXPECT_EQ(reports.Count(), 0u);
  EXPECT_EQ(std::vector<uint8_t>(cube->GetPixelData(), cube->GetPixelData() + cube->GetPixelDataBytes()), before);
}

}  // namespace
}  // namespace orrery::texture_test::cube_edge_fixup_tests
