// Detail patch meshes against a generator written here from the rules
// alone (its own xorshift steps and seeding, its own 8 x 8 Bayer table,
// its own turn about the vertical axis): every vertex, colour, texture
// coordinate, corner offset and index of a patch in each mode, the
// determinism, the dither counts, the bounds of quads and the vertex limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TerrainTestSupport.h"
#include "core/math/RandomGeneratorStates.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ReportCapture.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshTypes.h"
#include "render/device/GraphicsCapabilities.h"
#include "terrain/DetailPatchMesh.h"
#include "terrain/DetailScratch.h"
#include "terrain/GradientNoise.h"
#include "terrain/TerrainDetailGrid.h"
#include "terrain/TerrainNames.h"

namespace orrery::terrain_test::detail_patch_mesh_tests {
namespace {

using testing::ReportCapture;

// The classic 8 x 8 ordered-dither matrix, row = x, column = y.
constexpr int kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                              {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                              {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                              {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// The mask with 7 repeats the table every 8 samples in both directions. Adding a half keeps the
// result strictly inside 0 to 1: entry 0 gives 0.0078125 and entry 63 gives 0.9921875.
float Dither(int x, int y) { return (static_cast<float>(kBayer[x & 7][y & 7]) + 0.5f) / 64.0f; }

struct XorShift {
  uint32_t s[4];
  // Each word is derived from the one before, with unsigned wrap-around. Seed 0 gives 0, 1,
  // 1812433254 and so on, so the state is not all zeros, a state that xorshift could never leave.
  void Seed(uint32_t seed) {
    s[0] = seed;
    for (int k = 1; k < 4; ++k) s[k] = 1812433253u * s[k - 1] + 1u;
  }
  // Advances the state by one step and maps the low 23 bits to 0 to 1, both ends included. t must
  // be taken before s[0] is overwritten, and the last line reads the old s[3], which by then also
  // sits in s[2].
  float Unit() {
    const uint32_t t = s[0] ^ (s[0] << 11);
    s[0] = s[1], s[1] = s[2], s[2] = s[3];
    s[3] = s[3] ^ (s[3] >> 19) ^ t ^ (t >> 8);
    return static_cast<float>(s[3] & 0x7FFFFFu) / 8388607.0f;
  }
};

// The dither shifts the scaled density by -1.23 to +1.23 before the cast drops the fraction. A
// density of 3 at scale 1 thus gives 1 to 4 copies. The result can be negative: density 1 at scale
// 0 gives -1 in the weakest cell, so callers must treat anything below 1 as none.
int Count(int d, float f, int x, int y) {
  return static_cast<int>(static_cast<float>(d) * f + (Dither(x, y) - 0.5f) * 2.5f);
}

// Clamps first and then rounds to nearest: 1.2 gives 255 and 0.5 gives 128. std::fmax returns the
// other operand for a NaN, so a NaN becomes 0.
uint8_t Byte(float c) {
  c = std::fmin(std::fmax(c, 0.0f), 1.0f);
  return static_cast<uint8_t>(c * 255.0f + 0.5f);
}

// One expected vertex. In mode 0 the four vertices of a quad share one position and their corner
// offsets are in tangent; in the other modes position is final and tangent stays zero.
struct RefVertex {
  Vector3 position, normal;
  uint8_t color[4];
  Vector2 uv0, uv1;
  Vector4 tangent;
};

// The largest sizes are gathered in mode 0 only, for the bounds test. maxWidth is a half width,
// while maxHeight is a full height.
struct RefMesh {
  std::vector<RefVertex> vertices;
  std::vector<uint16_t> indices;
  float maxWidth = 0, maxHeight = 0;
};

// The generation written out from its rules.
RefMesh Reference(const TerrainDetailGrid& grid, const Heightfield& heightfield, int px, int py, Vector3 size,
                  int mode, float f, bool swap) {
  RefMesh out;
  const int n = grid.patchesPerSide, s = grid.samplesPerPatch;
  // Patches are stored row by row, px + py * n. The random seed further down uses the other order,
  // px * n + py, so the two must not be merged.
  const DetailPatch& patch = grid.patches[static_cast<size_t>(px + py * n)];
  // The estimate: whole layers capped.
  int estimate = 0;
  // The estimate must skip the same layers as the fill below: ids beyond the prototypes, other
  // modes, and prototypes without vertices. Otherwise its cap would not fit what the fill writes.
  for (size_t i = 0; i < patch.layerIds.size(); ++i) {
    if (patch.layerIds[i] >= grid.prototypes.size()) continue;
    const DetailLayerPrototype& p = grid.prototypes[patch.layerIds[i]];
    if (p.meshMode != mode || p.meshVertices.empty()) continue;
    const int pv = static_cast<int>(p.meshVertices.size());
    long sum = 0;
    for (int y = 0; y < s; ++y)
      for (int x = 0; x < s; ++x) {
        // Densities are laid out by the layer's place in the patch, then y, then x. The place is
        // i, not the layer id, which only selects the prototype.
        const int d = patch.densities[i * s * s + y * s + x];
        // Negative counts are left out; added in, they would take copies away from other samples.
        if (d != 0 && Count(d, f, x, y) > 0) sum += Count(d, f, x, y);
      }
    // The division keeps whole copies only. With 1,000 vertices a copy and nothing estimated yet,
    // a sum of 52 is cut to 50 copies, or 50,000 vertices.
    estimate += static_cast<int>(std::min<long>(sum, (50000 - estimate) / pv)) * pv;
  }
  // The state has no meaning until Seed is called, which happens anew for each sample with a
  // density.
  XorShift random;
  for (size_t i = 0; i < patch.layerIds.size(); ++i) {
    if (patch.layerIds[i] >= grid.prototypes.size()) continue;
    const DetailLayerPrototype& p = grid.prototypes[patch.layerIds[i]];
    if (p.meshMode != mode || p.meshVertices.empty()) continue;
    const int pv = static_cast<int>(p.meshVertices.size());
    for (int y = 0; y < s; ++y) {
      for (int x = 0; x < s; ++x) {
        const int d = patch.densities[i * s * s + y * s + x];
        if (d == 0) continue;
        // Seeding from patch, layer place and sample makes a sample's copies independent of what
        // was generated before it. Patch (1, 2) with 4 patches a side, first layer, x = 3 and y =
        // 0 gives 1013 * 6 + 3 = 6081.
        random.Seed(1013u * static_cast<uint32_t>(px * n + py) + static_cast<uint32_t>(i * s * s + y * s + x));
        const int written = static_cast<int>(out.vertices.size());
        // The room left caps the density before the dither is added, so the count can still exceed
        // it by one. With room for one copy in the strongest cell, 1 + 1.23 gives 2, and the
        // estimate's cap on the next line brings it back to 1.
        int count = Count(std::min(d, (50000 - written) / pv), f, x, y);
        count = std::min(count, (estimate - written) / pv);
        for (int k = 0; k < count; ++k) {
          const float ns = static_cast<float>(n * s);
          // The draws have a fixed order, u first, then v, then the angle; changing it would move
          // all copies. With 4 patches of 8 samples, px = 1 and x = 3 put u between 0.34375 and
          // 0.375.
          const float u = static_cast<float>(px) / n + x / ns + random.Unit() / ns;
          const float v = static_cast<float>(py) / n + y / ns + random.Unit() / ns;
          const Vector3 at(size.x * u, heightfield.GetInterpolatedHeight(u, v), size.z * v);
          // Brings the noise from around -1 to 1 into 0 to 1. One t drives both the colour and the
          // size of a copy. It is not clamped here: Byte clamps the colours, but the scales take
          // it as it comes.
          const float t = (GradientNoise2D(at.x * p.noiseScale, at.z * p.noiseScale) + 1.0f) / 2.0f;
          const uint8_t tint[4] = {Byte(p.noiseHighColor.r * t + p.noiseLowColor.r * (1 - t)),
                                   Byte(p.noiseHighColor.g * t + p.noiseLowColor.g * (1 - t)),
                                   Byte(p.noiseHighColor.b * t + p.noiseLowColor.b * (1 - t)),
                                   Byte(p.noiseHighColor.a * t + p.noiseLowColor.a * (1 - t))};
          float angle = 0;
          // A quad draws no angle, so it uses two random numbers a copy and the other modes three.
          if (mode != 0) angle = random.Unit() * 6.28318530717958647692f;
          // w is half the width because the corners reach it to either side. For scales 0.5 to 1.5
          // wide and 0.8 to 2.0 high, t = 0.5 gives w = 0.5 and h = 1.4.
          const float w = 0.5f * (p.minScaleXZ + t * (p.maxScaleXZ - p.minScaleXZ));
          const float h = p.minScaleY + t * (p.maxScaleY - p.minScaleY);
          if (mode == 0) out.maxWidth = std::max(out.maxWidth, w), out.maxHeight = std::max(out.maxHeight, h);
          const float sxz = p.minScaleXZ * (1 - t) + p.maxScaleXZ * t, sy = p.minScaleY * (1 - t) + p.maxScaleY * t;
          const float c = std::cos(angle), sn = std::sin(angle);
          // Turns about the vertical axis and leaves y alone. At a quarter turn (1, 0, 0) becomes
          // (0, 0, -1).
          const auto turn = [&](const Vector3& a) { return Vector3(a.x * c + a.z * sn, a.y, -a.x * sn + a.z * c); };
          // Bottom left, top left, top right, bottom right, in the order of the quad prototype's
          // vertices. Indexed by the vertex number in mode 0, so a prototype in that mode must
          // have exactly four vertices.
          const float corners[4][2] = {{-w, 0}, {-w, h}, {w, h}, {w, 0}};
          for (int j = 0; j < pv; ++j) {
            RefVertex r{};
            const ColorRGBA32 pc = p.meshColors[static_cast<size_t>(j)];
            const uint8_t proto[4] = {pc.r, pc.g, pc.b, pc.a};
            uint8_t m[4];
            // Adding one to the tint lets 255 act as exactly one: 256 * 200 >> 8 is 200 again.
            // Without it a white tint would darken the prototype's colour.
            for (int b = 0; b < 4; ++b) m[b] = static_cast<uint8_t>(((tint[b] + 1) * proto[b]) >> 8);
            r.color[0] = swap ? m[2] : m[0], r.color[1] = m[1], r.color[2] = swap ? m[0] : m[2], r.color[3] = m[3];
            r.uv0 = p.meshUvs[static_cast<size_t>(j)];
            r.uv1 = Vector2(u, v);
            if (mode == 0) {
              r.position = at;
              r.tangent = Vector4(corners[j][0], corners[j][1], 0, 1);
              r.normal = heightfield.GetInterpolatedNormal(u, v);
            } else {
              const Vector3 local = p.meshVertices[static_cast<size_t>(j)];
              r.position = at + turn(Vector3(local.x * sxz, local.y * sy, local.z * sxz));
              // A prototype without normals of its own points straight up; the turn leaves that
              // vector as it is.
              const Vector3 own = static_cast<size_t>(j) < p.meshNormals.size() ? p.meshNormals[static_cast<size_t>(j)]
                                                                                : Vector3(0, 1, 0);
              r.normal = mode == 2 ? heightfield.GetInterpolatedNormal(u, v) : turn(own);
            }
            out.vertices.push_back(r);
          }
          // Indices are moved past the vertices written before this sample and the copies placed
          // in it. The 50,000-vertex limit keeps the sum below 65,536, so the cast to 16 bits
          // loses nothing.
          for (uint16_t index : p.meshIndices) out.indices.push_back(static_cast<uint16_t>(index + written + k * pv));
        }
      }
    }
  }
  return out;
}

// Reads vertex i of one channel by its stride. Copying the bytes avoids any demand on alignment; T
// must match what the channel stores, since nothing here checks it.
template <class T>
T Channel(const MeshAsset& mesh, int channel, uint32_t i) {
  T value;
  std::memcpy(&value, mesh.GetChannelPointer(channel) + static_cast<size_t>(i) * mesh.GetChannelStride(channel),
              sizeof(T));
  return value;
}

std::vector<uint16_t> Indices(const MeshAsset& mesh) {
  std::vector<uint16_t> out(mesh.GetIndexCount());
  if (!out.empty()) std::memcpy(out.data(), mesh.GetIndexBuffer().data(), out.size() * 2);
  return out;
}

void ExpectNear(const Vector3& a, const Vector3& b, float tolerance, const char* what, size_t i) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what << " " << i;
  EXPECT_NEAR(a.y, b.y, tolerance) << what << " " << i;
  EXPECT_NEAR(a.z, b.z, tolerance) << what << " " << i;
}

// Fixture with a terrain of 33 x 33 heights and a detail grid over it. It owns the meshes that its
// tests generate.
class DetailMeshTest : public TerrainTest {
 protected:
  void SetUp() override {
    TerrainTest::SetUp();
    terrain_ = Terrain(33);
    Heightfield& heightfield = terrain_->GetHeightfield();
    heightfield.SetSize(size_);
    // A slope and a bump: heights and normals differ everywhere.
    std::vector<float> heights(33 * 33);
    for (int y = 0; y < 33; ++y)
      for (int x = 0; x < 33; ++x)
        heights[static_cast<size_t>(y * 33 + x)] =
            0.2f + 0.01f * x + 0.1f * std::sin(0.3f * y) * std::cos(0.2f * x);
    heightfield.SetHeights(0, 0, 33, 33, heights.data(), false);
    grid_ = &terrain_->GetDetailGrid();
    // 32 samples a side in patches of 8 gives 4 x 4 patches, so patch coordinates run from 0 to 3.
    grid_->SetResolution(32, 8);
  }
  void TearDown() override {
    // The meshes are freed before the base class tears down. Generate records only non-null ones,
    // so no check is needed here.
    for (MeshAsset* mesh : meshes_) DestroyObjectAndFree(mesh);
    TerrainTest::TearDown();
  }
  MeshAsset* Generate(int px, int py, int mode, float f) {
    MeshAsset* mesh = grid_->GeneratePatchMesh(px, py, size_, -1, mode, f);
    if (mesh != nullptr) meshes_.push_back(mesh);
    return mesh;
  }
  // Prototypes set straight (as a refresh leaves them): a quad, a turned
  // four-vertex mesh with its own normals, the same on the terrain's
  // normals, and a quad in mode 1 (no normals).
  void UsePrototypes() {
    DetailLayerPrototype quad;
    quad.meshMode = 0;
    quad.minScaleXZ = 0.5f, quad.maxScaleXZ = 1.5f, quad.minScaleY = 0.8f, quad.maxScaleY = 2.0f;
    quad.noiseScale = 0.37f;
    quad.noiseHighColor = ColorRGBA(1.2f, 0.5f, 0.1f, 1.0f);  // red clamped
    // The blue of -0.3 reaches the lower clamp: blended with the high colour's 0.1 it stays
    // negative while t is below 0.75.
    quad.noiseLowColor = ColorRGBA(0.1f, 0.9f, -0.3f, 0.6f);
    quad.meshVertices = {Vector3(-0.5f, 0, 0), Vector3(-0.5f, 1, 0), Vector3(0.5f, 1, 0), Vector3(0.5f, 0, 0)};
    quad.meshColors = {ColorRGBA32(160, 160, 160, 0), ColorRGBA32::White(), ColorRGBA32::White(),
                       ColorRGBA32(160, 160, 160, 0)};
    quad.meshUvs = {Vector2(0.1f, 0.2f), Vector2(0.1f, 0.4f), Vector2(0.3f, 0.4f), Vector2(0.3f, 0.2f)};
    quad.meshIndices = {0, 1, 2, 2, 3, 0};
    DetailLayerPrototype pebble;
    pebble.meshMode = 1;
    pebble.minScaleXZ = 0.7f, pebble.maxScaleXZ = 1.3f, pebble.minScaleY = 0.4f, pebble.maxScaleY = 0.9f;
    pebble.noiseScale = 0.21f;
    pebble.meshVertices = {Vector3(0.3f, 0, 0.1f), Vector3(0, 0.5f, 0.2f), Vector3(-0.2f, 0.1f, 0.4f),
                           Vector3(0.1f, 0.2f, -0.3f)};
    pebble.meshNormals = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), Vector3(0.6f, 0.8f, 0)};
    pebble.meshColors = {ColorRGBA32(200, 100, 50, 255), ColorRGBA32(10, 20, 30, 40), ColorRGBA32::White(),
                         ColorRGBA32(0, 255, 128, 7)};
    pebble.meshUvs = {Vector2(0, 0), Vector2(1, 0), Vector2(0, 1), Vector2(1, 1)};
    pebble.meshIndices = {0, 1, 2, 0, 2, 3};
    DetailLayerPrototype ground = pebble;
    ground.meshMode = 2;
    DetailLayerPrototype flatInMeshMode = quad;
    flatInMeshMode.meshMode = 1;
    grid_->prototypes = {quad, pebble, ground, flatInMeshMode};
    // Marks the list set by hand as current, in keeping with the state a refresh would leave.
    grid_->prototypesDirty = 0;
  }
  // Gives a rectangle of samples one density in one layer, in terrain-wide sample coordinates. The
  // ASSERT leaves only this helper on failure; the calling test runs on.
  void Paint(int layer, int x, int y, int w, int h, int value) {
    std::vector<int32_t> values(static_cast<size_t>(w * h), value);
    ASSERT_TRUE(grid_->SetDetailLayer(x, y, w, h, layer, values.data(), values.size()));
  }
  // Varied densities over patch (1, 2) for all four layers.
  void PaintPatch() {
    // Samples where 3x + 5y + layer divides by 4 stay empty, which exercises the skip of zero
    // densities; the rest get 1 to 9. In layer 0, x = 1 and y = 0 get 1 + 7 = 8. The patch starts
    // at sample (8, 16).
    for (int layer = 0; layer < 4; ++layer)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          if ((x * 3 + y * 5 + layer) % 4 != 0) Paint(layer, 8 + x, 16 + y, 1, 1, 1 + (x * 7 + y * 11 + layer) % 9);
  }
  void ExpectMatches(const MeshAsset& mesh, const RefMesh& want, int mode) {
    // Fatal, because the loop below runs to the mesh's vertex count and uses it to index the
    // expected vertices.
    ASSERT_EQ(mesh.GetVertexCount(), want.vertices.size());
    // 63 is 31 with one more bit. Only quads carry the tangent channel, which is why it is read in
    // mode 0 alone.
    EXPECT_EQ(mesh.GetChannelMask(), mode == 0 ? 63u : 31u);
    EXPECT_EQ(Indices(mesh), want.indices);
    const bool swapped = mesh.AreColorsSwizzled();
    for (uint32_t i = 0; i < mesh.GetVertexCount(); ++i) {
      const RefVertex& r = want.vertices[i];
      ExpectNear(Channel<Vector3>(mesh, kChannelPosition, i), r.position, 2e-3f, "position", i);
      ExpectNear(Channel<Vector3>(mesh, kChannelNormal, i), r.normal, 1e-4f, "normal", i);
      const Vector2 uv0 = Channel<Vector2>(mesh, kChannelTexCoord0, i), uv1 = Channel<Vector2>(mesh, kChannelTexCoord1, i);
      EXPECT_EQ(uv0.x, r.uv0.x) << i;
      EXPECT_EQ(uv0.y, r.uv0.y) << i;
      EXPECT_NEAR(uv1.x, r.uv1.x, 1e-6f) << i;
      EXPECT_NEAR(uv1.y, r.uv1.y, 1e-6f) << i;
      uint8_t bytes[4];
      std::memcpy(bytes, mesh.GetChannelPointer(kChannelColor) + i * mesh.GetChannelStride(kChannelColor), 4);
      (void)swapped;
      // One step of difference is allowed, as float rounding in the blend can tip a byte either
      // way.
      for (int b = 0; b < 4; ++b) EXPECT_NEAR(bytes[b], r.color[b], 1) << "colour " << i << " byte " << b;
      if (mode == 0) {
        const Vector4 t = Channel<Vector4>(mesh, kChannelTangent, i);
        EXPECT_NEAR(t.x, r.tangent.x, 1e-4f) << i;
        EXPECT_NEAR(t.y, r.tangent.y, 1e-4f) << i;
      }
    }
  }

  Vector3 size_ = Vector3(120.0f, 30.0f, 90.0f);
  TerrainDataAsset* terrain_ = nullptr;
  TerrainDetailGrid* grid_ = nullptr;
  std::vector<MeshAsset*> meshes_;
};

TEST(DetailDither, IsTheOrderedDitherTableAndTheCountsFollowIt) {
  const float* table = DetailDitherTable();
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y) {
      EXPECT_FLOAT_EQ(table[x * 8 + y], Dither(x, y)) << x << "," << y;
      // Asking 16 and 8 samples further on must give the same entry, which shows the table
      // repeating.
      EXPECT_FLOAT_EQ(DetailDitherValue(x + 16, y + 8), Dither(x, y));
      EXPECT_EQ(DetailInstanceCount(3, 1.0f, x, y), Count(3, 1.0f, x, y));
    }
}

// a is the instance's colour byte, b the prototype's, and want the byte of their product.
struct ModulateCase {
  uint8_t a, b, want;
};

TEST(DetailColors, ModulationIsOneMoreThanTheInstanceTimesThePrototypeOver256) {
  const ModulateCase cases[] = {{0, 0, 0},     {255, 255, 255}, {0, 255, 0},     {255, 0, 0},   {127, 200, 100},
                                {254, 128, 127}, {64, 64, 16},  {1, 255, 1},     {128, 2, 1},   {200, 160, 125}};
  for (const ModulateCase& c : cases) {
    // The channels get different prototype bytes, so a mix-up between them would show: green is
    // multiplied by 0 and alpha by 255. For the case 200 x 160 red is 201 * 160 = 32160, shifted
    // down to 125.
    const ColorRGBA32 m = ModulateDetailColor(ColorRGBA32(c.a, c.a, c.a, c.a), ColorRGBA32(c.b, 0, c.b, 255));
    EXPECT_EQ(m.r, c.want) << int(c.a) << " x " << int(c.b);
    EXPECT_EQ(m.g, 0);
    EXPECT_EQ(m.b, c.want);
    EXPECT_EQ(m.a, static_cast<uint8_t>(((c.a + 1) * 255) >> 8));
  }
  EXPECT_EQ(DetailColorByte(-0.5f), 0);
  EXPECT_EQ(DetailColorByte(1.5f), 255);
  // A NaN must end up at the lower bound, since converting one to an integer type is undefined.
  EXPECT_EQ(DetailColorByte(std::nanf("")), 0);
  EXPECT_EQ(DetailColorByte(0.5f), 128);
  EXPECT_EQ(ClampDetailDensityScale(std::nanf("")), 0.0f);
  EXPECT_EQ(ClampDetailDensityScale(-1.0f), 0.0f);
  EXPECT_EQ(ClampDetailDensityScale(3.0f), 1.0f);
}

struct ModeCase {
  const char* name;
  int mode;
  float f;
  bool swap;
};

class DetailMeshModes : public DetailMeshTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DetailMeshModes, EveryVertexIsWhereTheRulesPutIt) {
  const ModeCase& c = GetParam();
  // Written for both values and before the mesh is generated, so no case depends on what an
  // earlier one left behind.
  GetGraphicsCapabilities().bgraVertexColors = c.swap ? 1 : 0;
  UsePrototypes();
  PaintPatch();
  MeshAsset* mesh = Generate(1, 2, c.mode, c.f);
  const RefMesh want = Reference(*grid_, terrain_->GetHeightfield(), 1, 2, size_, c.mode, c.f, c.swap);
  // Without this an empty reference could match an empty result and the case would prove nothing.
  // At density scale 0 the strong dither cells still have to give copies.
  ASSERT_FALSE(want.vertices.empty());
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetObjectFlags(), kDetailObjectFlags);
  EXPECT_NE(mesh->GetInstanceId(), 0);
  ASSERT_EQ(mesh->GetSubMeshCount(), 1u);
  ExpectMatches(*mesh, want, c.mode);
}

INSTANTIATE_TEST_SUITE_P(Cases, DetailMeshModes,
                         ::testing::Values(ModeCase{"Quads", 0, 1.0f, false}, ModeCase{"QuadsHalfDensity", 0, 0.5f, false},
                                           ModeCase{"QuadsSwappedColours", 0, 1.0f, true},
                                           ModeCase{"TurnedMeshes", 1, 1.0f, false},
                                           ModeCase{"TurnedMeshesSwappedColours", 1, 0.7f, true},
                                           ModeCase{"MeshesOnGroundNormals", 2, 1.0f, false},
                                           ModeCase{"MeshesAtDensityScaleZero", 2, 0.0f, false}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(DetailMeshTest, ThePatchGivesTheSameBytesWhateverWasGeneratedBefore) {
  UsePrototypes();
  PaintPatch();
  // Layer 1 is spread over the whole terrain so that patch (0, 0) also yields a mesh between the
  // two runs, in the same mode.
  Paint(1, 0, 0, 32, 32, 2);
  MeshAsset* first = Generate(1, 2, 1, 1.0f);
  ASSERT_NE(first, nullptr);
  // Taken as a copy before the other patches are generated, so a later change to the first mesh's
  // data could not hide a difference.
  const std::vector<uint8_t> bytes(first->GetVertexData().GetData(),
                                   first->GetVertexData().GetData() + first->GetVertexData().GetDataSize());
  Generate(0, 0, 1, 1.0f);
  Generate(3, 3, 2, 0.3f);
  Generate(2, 1, 0, 1.0f);
  MeshAsset* again = Generate(1, 2, 1, 1.0f);
  ASSERT_NE(again, nullptr);
  const std::vector<uint8_t> other(again->GetVertexData().GetData(),
                                   again->GetVertexData().GetData() + again->GetVertexData().GetDataSize());
  EXPECT_EQ(bytes, other);
  EXPECT_EQ(Indices(*first), Indices(*again));
}

TEST_F(DetailMeshTest, EachCellPlacesTheCountItsDitherEntryGivesAndAtScaleZeroOnlyTheStrongestCells) {
  UsePrototypes();
  Paint(0, 0, 0, 8, 8, 3);
  for (float f : {1.0f, 0.0f}) {
    MeshAsset* mesh = Generate(0, 0, 0, f);
    // Counts blades for each sample. If no mesh comes back the counts stay 0 and are still
    // compared with what the dither table asks for.
    std::vector<int> perCell(64, 0);
    if (mesh != nullptr)
      for (uint32_t i = 0; i < mesh->GetVertexCount(); i += 4) {
        // One vertex in four is enough, as the corners of a blade share the second texture
        // coordinate. Multiplied by the 32 samples a side and cut to an integer, it names the
        // sample the blade came from.
        const Vector2 uv1 = Channel<Vector2>(*mesh, kChannelTexCoord1, i);
        const int x = static_cast<int>(uv1.x * 32.0f), y = static_cast<int>(uv1.y * 32.0f);
        ASSERT_TRUE(x >= 0 && x < 8 && y >= 0 && y < 8);
        ++perCell[static_cast<size_t>(x * 8 + y)];
      }
    int strong = 0;
    for (int x = 0; x < 8; ++x)
      for (int y = 0; y < 8; ++y) {
        const int want = std::max(0, static_cast<int>(3.0f * f + (Dither(x, y) - 0.5f) * 2.5f));
        EXPECT_EQ(perCell[static_cast<size_t>(x * 8 + y)], want) << "scale " << f << " cell " << x << "," << y;
        if (f == 0.0f && (Dither(x, y) - 0.5f) * 2.5f >= 1.0f) ++strong;
      }
    if (f == 0.0f) {
      // At scale 0 only a dither offset of 1 or more leaves a copy. That needs a dither value of
      // at least 0.9, which the six entries 58 to 63 reach.
      EXPECT_EQ(strong, 6);
    }
  }
}

TEST_F(DetailMeshTest, QuadBoundsAreTheCentresRaisedAndGrownByTheLargestBlade) {
  UsePrototypes();
  PaintPatch();
  MeshAsset* mesh = Generate(1, 2, 0, 1.0f);
  ASSERT_NE(mesh, nullptr);
  const RefMesh want = Reference(*grid_, terrain_->GetHeightfield(), 1, 2, size_, 0, 1.0f, false);
  // Starts inside out, so the first vertex sets both corners.
  Vector3 low(1e9f, 1e9f, 1e9f), high(-1e9f, -1e9f, -1e9f);
  for (const RefVertex& v : want.vertices) {
    low = Vector3(std::min(low.x, v.position.x), std::min(low.y, v.position.y), std::min(low.z, v.position.z));
    high = Vector3(std::max(high.x, v.position.x), std::max(high.y, v.position.y), std::max(high.z, v.position.z));
  }
  // The box holds blade centres at ground level, so it must grow for the blades. With a largest
  // half width of 0.6 and height of 1.8 it grows 1.8 sideways, and its centre and vertical extent
  // both gain 0.9. The bottom stays at the lowest centre and the top rises by 1.8.
  const float m = std::max(want.maxWidth, want.maxHeight), lift = 0.5f * want.maxHeight;
  const CenterExtentBox& box = mesh->GetLocalBounds();
  ExpectNear(box.center, (low + high) * 0.5f + Vector3(0, lift, 0), 2e-3f, "centre", 0);
  ExpectNear(box.extent, (high - low) * 0.5f + Vector3(m, lift, m), 2e-3f, "extent", 0);
}

// 1,000 vertices a copy: 50 copies are the 50,000-vertex limit. The first
// sample places 49; the limit then binds inside the layer, where a sample
// of the strongest dither cell would add two where one fits. The
// estimate sized the buffers for 50: the fill stops there.
TEST_F(DetailMeshTest, TheVertexLimitStopsAThousandVertexPrototypeAtFiftyCopies) {
  DetailLayerPrototype big;
  big.meshMode = 1;
  for (int i = 0; i < 1000; ++i) {
    big.meshVertices.push_back(Vector3(0.001f * i, 0, 0));
    big.meshNormals.push_back(Vector3(0, 1, 0));
    big.meshColors.push_back(ColorRGBA32::White());
    big.meshUvs.push_back(Vector2(0, 0));
  }
  // Makes 333 triangles, or 999 indices. The last one uses vertices 996 to 998, so vertex 999 is
  // in no triangle and the highest index of a copy is 998.
  for (int i = 0; i + 2 < 1000; i += 3) big.meshIndices.insert(big.meshIndices.end(), {uint16_t(i), uint16_t(i + 1), uint16_t(i + 2)});
  grid_->prototypes = {big};
  int sx = 0, sy = 0;
  for (int x = 0; x < 8; ++x) {
    for (int y = 0; y < 8; ++y) {
      // Finds the cell with the largest entry, 63 at (7, 0). It lies in the same row as (0, 0) and
      // after it, so it is filled second.
      if (Dither(x, y) > Dither(sx, sy)) sx = x, sy = y;
    }
  }
  ASSERT_GE((Dither(sx, sy) - 0.5f) * 2.5f, 1.0f);
  // The weakest cell takes 1.23 away: 51 - 1.23 is 49.77, cut to 49. This leaves room for exactly
  // one more copy.
  ASSERT_EQ(Count(51, 1.0f, 0, 0), 49);
  Paint(0, 0, 0, 1, 1, 51);
  Paint(0, sx, sy, 1, 1, 255);
  // The two samples ask for 49 and 256 copies, 305 in all, and the estimate cuts that to 50.
  const DetailMeshCounts estimate = grid_->EstimatePatchMesh(grid_->patches[0], 1, 1.0f);
  EXPECT_EQ(estimate.vertexCount, 50000);
  MeshAsset* mesh = Generate(0, 0, 1, 1.0f);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetVertexCount(), 50000u);
  EXPECT_EQ(mesh->GetIndexCount(), 50u * 999u);
  // A dense patch stops at 50 as well.
  Paint(0, 0, 0, 8, 8, 255);
  MeshAsset* dense = Generate(0, 0, 1, 1.0f);
  ASSERT_NE(dense, nullptr);
  EXPECT_EQ(dense->GetVertexCount(), 50000u);
  const std::vector<uint16_t> indices = Indices(*dense);
  // The 50th copy starts at vertex 49,000, and its highest used vertex is 998. A wrapped 16-bit
  // index or a 51st copy would change this maximum.
  EXPECT_EQ(*std::max_element(indices.begin(), indices.end()), 49 * 1000 + 998);
}

// The seven flat arrays of a fill: on the stack for one blade, on the
// heap for a dense patch.
TEST_F(DetailMeshTest, FillArraysLiveOnTheStackWhenSmallAndOnTheHeapWhenLarge) {
  UsePrototypes();
  // The sample matters: at (0, 1) the dither adds about 0.02 and density 1 gives one blade, while
  // at (0, 0) it would take 1.23 away and leave none.
  Paint(0, 0, 1, 1, 1, 1);  // sample (0, 1): one blade
  // The counters are compared by difference, since the meshes of other tests may have raised them
  // already.
  DetailScratchCounts before = GetDetailScratchCounts();
  ASSERT_NE(Generate(0, 0, 0, 1.0f), nullptr);
  DetailScratchCounts after = GetDetailScratchCounts();
  EXPECT_EQ(after.onStack - before.onStack, 7);
  EXPECT_EQ(after.onHeap - before.onHeap, 0);
  // A different patch, so the single blade plays no part. Density 9 gives 7 to 10 blades in each
  // of the 64 samples.
  Paint(0, 8, 0, 8, 8, 9);
  before = GetDetailScratchCounts();
  ASSERT_NE(Generate(1, 0, 0, 1.0f), nullptr);
  after = GetDetailScratchCounts();
  EXPECT_EQ(after.onHeap - before.onHeap, 7);
  EXPECT_EQ(after.onStack - before.onStack, 0);
}

TEST_F(DetailMeshTest, QuadModeSkipsPrototypesOfOtherThanFourVerticesWithOneReport) {
  UsePrototypes();
  // The extra vertex gets its colour and texture coordinate too, so the vertex count is the only
  // thing out of order.
  DetailLayerPrototype five = grid_->prototypes[0];
  five.meshVertices.push_back(Vector3(0, 2, 0));
  five.meshColors.push_back(ColorRGBA32::White());
  five.meshUvs.push_back(Vector2(0, 0));
  grid_->prototypes.push_back(five);
  Paint(4, 0, 0, 8, 8, 4);
  ReportCapture reports;
  EXPECT_EQ(Generate(0, 0, 0, 1.0f), nullptr);
  // The second attempt must fail in the same way but add no report, or a bad prototype would
  // report again with each patch built.
  EXPECT_EQ(Generate(0, 0, 0, 1.0f), nullptr);
  EXPECT_EQ(reports.CountContaining("not 4"), 1u);
  // The quad layer beside it still draws.
  Paint(0, 0, 0, 8, 8, 4);
  EXPECT_NE(Generate(0, 0, 0, 1.0f), nullptr);
}

TEST_F(DetailMeshTest, APatchWithoutAMatchingLayerGivesNoMesh) {
  UsePrototypes();
  Paint(1, 0, 0, 8, 8, 4);
  // Layer 1 is the mode 1 prototype, so modes 0 and 2 find nothing in a patch that does have
  // densities. The third call has the right mode but an unpainted patch.
  EXPECT_EQ(Generate(0, 0, 0, 1.0f), nullptr);
  EXPECT_EQ(Generate(0, 0, 2, 1.0f), nullptr);
  EXPECT_EQ(Generate(1, 0, 1, 1.0f), nullptr);
  EXPECT_NE(Generate(0, 0, 1, std::nanf("")), nullptr);  // NaN is 0: the strong cells stay
  // -1 and 4 lie just outside the valid patch coordinates 0 to 3. They must give null rather than
  // index the patch array.
  EXPECT_EQ(Generate(-1, 0, 1, 1.0f), nullptr);
  EXPECT_EQ(Generate(0, 4, 1, 1.0f), nullptr);
}

}  // namespace
}  // namespace orrery::terrain_test::detail_patch_mesh_tests
