// Quad geometry of particles: corners of each mode against hand-computed
// positions, the rotation's sense, the size limit under both projections,
// stretching by relative velocity, the tile rectangles, the normal bend, the
// bytes of one written vertex, and the sort by depth and age with the render
// values moving along.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "particles/ParticleBuffer.h"
#include "particles/render/ParticleQuads.h"
#include "particles/render/ParticleRenderValues.h"

namespace orrery::particle_quad_tests {
namespace {

// Checks quad building and particle sorting on the CPU, with no render device involved. The
// geometry tests build a fixture of particles, take a setup with an identity view, and compare the
// vertices that come back, four per particle in particle order, with values worked out by hand.
// The sorting tests reorder a fixture in place and check that the buffer and its render values
// still agree. With the identity view, world and view coordinates are equal, so a smaller z means
// farther from the camera.
void ExpectVectorNear(const Vector3& got, const Vector3& want, float tolerance = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

// n particles at the given positions with size, rotation and colour i-based.
struct QuadFixture {
  ParticleBuffer buffer;
  ParticleRenderValues values;
  explicit QuadFixture(const std::vector<Vector3>& positions, float size = 2.0f) {
    const uint32_t n = static_cast<uint32_t>(positions.size());
    // GoogleTest's fatal assertions return from the function and cannot be used in a constructor,
    // so these are the non-fatal kind.
    EXPECT_TRUE(buffer.Resize(n));
    EXPECT_TRUE(values.Reserve(n));
    for (uint32_t i = 0; i < n; ++i) {
      buffer.position[i] = positions[i];
      buffer.velocity[i] = Vector3(0, 0, 0);
      buffer.animatedVelocity[i] = Vector3(0, 0, 0);
      buffer.rotation[i] = 0.0f;
      buffer.size[i] = size;
      // Red carries the particle's index, so a particle can be recognised after it has been moved.
      // It wraps to 0 at index 246.
      buffer.color[i] = ColorRGBA32(static_cast<uint8_t>(10 + i), 20, 30, 40);
      buffer.randomSeed[i] = i;
      buffer.startLifetime[i] = 4.0f;
      // The time left falls by one per particle, so particle i has age i: particle 2 has 2 of its
      // 4 seconds left.
      buffer.lifetime[i] = 4.0f - static_cast<float>(i);
      values.colors[i] = buffer.color[i];
      values.sizes[i] = size;
    }
  }
};

ParticleDrawSetup SetupFor(int32_t mode, float bend = 1.0f, int32_t columns = 1, int32_t rows = 1) {
  ParticleDrawSetup setup;
  ComputeQuadSetup(Matrix4x4::Identity(), mode, bend, columns, rows, setup);
  // No size limit in the geometry cases: an orthographic limit far above.
  SetSizeLimit(true, 1000.0f, 1.0f, 1.0f, setup);
  return setup;
}

std::vector<ParticleVertex> Write(const ParticleDrawSetup& setup, QuadFixture& f) {
  // Room for four corners of each particle, cut down afterwards to what was really written. A
  // setup that writes nothing therefore gives an empty vector.
  std::vector<ParticleVertex> out(4 * f.buffer.Count());
  const uint32_t written = WriteQuads(setup, Matrix4x4::Identity(), Matrix4x4::Identity(), f.buffer, f.values, 0,
                                      f.buffer.Count(), out.data());
  out.resize(4 * written);
  return out;
}

TEST(QuadGeometry, ABillboardOfSizeTwoAtTenInFrontHasTheHandComputedCorners) {
  QuadFixture f({Vector3(0, 0, -10)});
  const std::vector<ParticleVertex> v = Write(SetupFor(kRenderBillboard), f);
  ASSERT_EQ(v.size(), 4u);
  // Size 2 gives a half size of 1 around the centre. The corners run top left, top right, bottom
  // right, bottom left, and later tests index them in this order.
  ExpectVectorNear(v[0].position, Vector3(-1, 1, -10));
  ExpectVectorNear(v[1].position, Vector3(1, 1, -10));
  ExpectVectorNear(v[2].position, Vector3(1, -1, -10));
  ExpectVectorNear(v[3].position, Vector3(-1, -1, -10));
  // The whole texture without tiles.
  EXPECT_EQ(v[0].uv[0], 0.0f);
  // The top edge has texture coordinate 1 and the bottom edge 0, so v grows upwards.
  EXPECT_EQ(v[0].uv[1], 1.0f);
  EXPECT_EQ(v[2].uv[0], 1.0f);
  EXPECT_EQ(v[2].uv[1], 0.0f);
}

TEST(QuadGeometry, APositiveRotationTurnsTheBillboardClockwiseAsTheCameraSeesIt) {
  QuadFixture f({Vector3(0, 0, -10)});
  f.buffer.rotation[0] = 0.3f;
  const std::vector<ParticleVertex> v = Write(SetupFor(kRenderBillboard), f);
  // The camera looks down -z with x right and y up: clockwise is a falling
  // angle. The top-left corner starts at 135 degrees.
  const float angle = std::atan2(v[0].position.y, v[0].position.x);
  // The particle is on the view axis, so a corner's x and y are its offset from the centre. The
  // angle falls from about 2.356 to 2.056 radians, and the unchanged distance below shows that the
  // turn does not scale the quad.
  EXPECT_NEAR(angle, 2.35619449f - 0.3f, 1e-5f);
  EXPECT_NEAR(std::hypot(v[0].position.x, v[0].position.y), std::sqrt(2.0f), 1e-5f);
}

TEST(QuadGeometry, TheSizeLimitGrowsWithDistanceUnderPerspectiveAndIsConstantUnderOrthographic) {
  // Size 100 is above every limit used here, so the measured width is the limit itself.
  QuadFixture f({Vector3(0, 0, -10), Vector3(0, 0, -20), Vector3(0, 0, -2)}, 100.0f);
  ParticleDrawSetup perspective = SetupFor(kRenderBillboard);
  // Viewport 2 wide at a near plane at 1, at most half of it.
  SetSizeLimit(false, 2.0f, 1.0f, 0.5f, perspective);
  std::vector<ParticleVertex> v = Write(perspective, f);
  // The limit is viewport width times fraction, scaled by depth over the near distance: 2 x 0.5 x
  // 10 / 1 = 10. At depth 20 it is 20, and at depth 2 it is 2.
  EXPECT_NEAR(v[1].position.x - v[0].position.x, 10.0f, 1e-4f);
  EXPECT_NEAR(v[5].position.x - v[4].position.x, 20.0f, 1e-4f);
  EXPECT_NEAR(v[9].position.x - v[8].position.x, 2.0f, 1e-4f);
  ParticleDrawSetup ortho = SetupFor(kRenderBillboard);
  // An orthographic view has no scaling with depth, so the limit is 2 x 0.5 = 1 for all three
  // particles.
  SetSizeLimit(true, 2.0f, 1.0f, 0.5f, ortho);
  v = Write(ortho, f);
  for (int p = 0; p < 3; ++p) EXPECT_NEAR(v[4 * p + 1].position.x - v[4 * p].position.x, 1.0f, 1e-5f) << p;
  // A particle below the limit keeps its size.
  f.values.sizes[2] = 0.5f;
  // The third particle owns vertices 8 to 11. Its size of 0.5 is under the limit of 1 and must
  // come through unchanged.
  v = Write(ortho, f);
  EXPECT_NEAR(v[9].position.x - v[8].position.x, 0.5f, 1e-5f);
}

TEST(QuadGeometry, AStretchedParticleWithoutRelativeVelocityIsAZeroLengthQuadAcrossTheDefaultSide) {
  QuadFixture f({Vector3(1, 2, -10)});
  const std::vector<ParticleVertex> v = Write(SetupFor(kRenderStretched), f);
  // With size 2 the half size is 1, so the default side vector is added and subtracted unscaled.
  // Corners 0 and 1 coincide, as do 2 and 3, which leaves a line without area.
  ExpectVectorNear(v[0].position, Vector3(1 + kStretchedQuadDefaultSide.x, 2 + kStretchedQuadDefaultSide.y, -10));
  ExpectVectorNear(v[1].position, v[0].position);
  ExpectVectorNear(v[3].position, Vector3(1 - kStretchedQuadDefaultSide.x, 2 - kStretchedQuadDefaultSide.y, -10));
  ExpectVectorNear(v[2].position, v[3].position);
}

TEST(QuadGeometry, AStretchedParticlesLengthIsSizeTimesLengthStretchPlusSpeedStretchTimesRelativeSpeed) {
  QuadFixture f({Vector3(0, 0, -10)});
  f.buffer.velocity[0] = Vector3(3, 0, 0);
  ParticleDrawSetup setup = SetupFor(kRenderStretched);
  setup.lengthStretch = 2.0f;
  setup.speedStretch = 0.5f;
  std::vector<ParticleVertex> v = Write(setup, f);
  // Head at the particle, tail behind it along -velocity: 2 x 2 + 0.5 x 3.
  EXPECT_NEAR(v[0].position.x - v[1].position.x, 5.5f, 1e-5f);
  // Width 2 x h across the velocity.
  EXPECT_NEAR(std::fabs(v[0].position.y - v[3].position.y), 2.0f, 1e-5f);
  // The camera's velocity is taken off: relative velocity (2, 0, 0).
  setup.cameraSpeedStretch = 1.0f;
  // The camera moves along with the particle at speed 1, so 3 - 1 = 2 is left and the length
  // becomes 2 x 2 + 0.5 x 2 = 5.
  setup.cameraVelocityView = Vector3(1, 0, 0);
  v = Write(setup, f);
  EXPECT_NEAR(v[0].position.x - v[1].position.x, 5.0f, 1e-5f);
}

TEST(QuadGeometry, HorizontalQuadsLieInTheWorldsHorizontalPlaneAndVerticalOnesStandUpright) {
  QuadFixture f({Vector3(0.5f, -1, -10)});
  std::vector<ParticleVertex> v = Write(SetupFor(kRenderHorizontal), f);
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(v[c].position.y, -1.0f, 1e-6f) << c;
  // Half size is 1, so the corner is the particle's position plus A itself: 0.5 - 1 = -0.5 in x,
  // with y and z unchanged.
  ExpectVectorNear(v[0].position, Vector3(-0.5f, -1, -10));  // P + h A, A = (-1, 0, 0)
  ExpectVectorNear(v[1].position, Vector3(0.5f, -1, -9));    // P + h B, B = (0, 0, 1)
  v = Write(SetupFor(kRenderVertical), f);
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(v[c].position.z, -10.0f, 1e-6f) << c;
  ExpectVectorNear(v[1].position, Vector3(0.5f, 0, -10));  // P + h B, B = (0, 1, 0)
}

TEST(QuadGeometry, TenTilesInFiveColumnsAtAQuarterSelectColumnTwoRowZeroWithHalfBlend) {
  ParticleDrawSetup setup = SetupFor(kRenderBillboard, 1.0f, 5, 2);
  setup.hasTileFrames = true;
  TileRectangle tile, next;
  float blend = 0.0f;
  // A quarter of 10 tiles is 2.5: tile 2 blended half way into tile 3. Tile 2 spans 0.4 to 0.6
  // across, and row 0 is the upper half of the sheet because v grows upwards.
  TileRectanglesOf(setup, 0.25f, tile, next, blend);
  EXPECT_FLOAT_EQ(tile.left, 0.4f);
  EXPECT_FLOAT_EQ(tile.right, 0.6f);
  EXPECT_FLOAT_EQ(tile.bottom, 0.5f);
  EXPECT_FLOAT_EQ(tile.top, 1.0f);
  EXPECT_FLOAT_EQ(next.left, 0.6f);
  EXPECT_FLOAT_EQ(blend, 0.5f);
}

TEST(QuadGeometry, HugeSheetsAndNaNFramesStayInsideTheSheet) {
  // The product of these two counts does not fit in 32 bits, so this covers the tile arithmetic at
  // its extreme.
  ParticleDrawSetup setup = SetupFor(kRenderBillboard, 1.0f, 2147483647, 2147483647);
  setup.hasTileFrames = true;
  for (float frame : {0.0f, 0.999999f, std::nanf(""), -3.0f, 7.0f}) {
    TileRectangle tile, next;
    // Starts outside the accepted range, so the check that blend is at least 0 also fails if the
    // function never writes it.
    float blend = -1.0f;
    TileRectanglesOf(setup, frame, tile, next, blend);
    EXPECT_TRUE(std::isfinite(tile.left) && std::isfinite(tile.bottom) && std::isfinite(blend)) << frame;
    EXPECT_GE(tile.left, 0.0f);
    EXPECT_LE(tile.right, 1.0f + 1e-6f);
    EXPECT_GE(blend, 0.0f);
    EXPECT_LT(blend, 1.0f);
  }
}

TEST(QuadGeometry, BendZeroGivesSphericalNormalsAndAQuarterTurnFlatOnes) {
  QuadFixture f({Vector3(0, 0, -10)});
  std::vector<ParticleVertex> v = Write(SetupFor(kRenderBillboard, 0.0f), f);
  // Along the corner directions, unit length.
  ExpectVectorNear(v[0].normal, Vector3(-0.70710678f, 0.70710678f, 0));
  ExpectVectorNear(v[2].normal, Vector3(0.70710678f, -0.70710678f, 0));
  v = Write(SetupFor(kRenderBillboard, 1.0f), f);
  for (int c = 0; c < 4; ++c) ExpectVectorNear(v[c].normal, Vector3(0, 0, 1));
}

TEST(QuadGeometry, OneWrittenVertexHoldsItsFieldsInOrderInFiftyTwoBytes) {
  for (bool exchanged : {false, true}) {
    QuadFixture f({Vector3(0, 0, -10)});
    // Red and blue are swapped in the render values, not by the writer. The test expects the four
    // colour bytes to be copied in the order they are given.
    if (exchanged) f.values.colors[0] = ColorRGBA32(30, 20, 10, 40);
    ParticleDrawSetup setup = SetupFor(kRenderBillboard, 0.0f, 2, 2);
    setup.hasTileFrames = true;
    ASSERT_TRUE(f.values.frames.Reserve(1));
    // Tile frames are a separate array that has to be sized before it is indexed; the setup's flag
    // above makes the writer read it.
    f.values.frames.Resize(1);
    f.values.frames[0] = 0.375f;  // tile 1.5: column 1, row 0, blend 0.5
    const std::vector<ParticleVertex> v = Write(setup, f);
    uint8_t bytes[52];
    // Copying into a byte array lets fields be read at fixed offsets whatever the struct's members
    // are called, so a reordered or padded vertex fails here.
    std::memcpy(bytes, &v[0], 52);
    auto floatAt = [&bytes](int offset) {
      float x;
      std::memcpy(&x, bytes + offset, 4);
      return x;
    };
    EXPECT_FLOAT_EQ(floatAt(0), -1.0f);
    EXPECT_FLOAT_EQ(floatAt(4), 1.0f);
    EXPECT_FLOAT_EQ(floatAt(8), -10.0f);
    EXPECT_NEAR(floatAt(12), -0.70710678f, 1e-6f);
    EXPECT_NEAR(floatAt(16), 0.70710678f, 1e-6f);
    EXPECT_NEAR(floatAt(20), 0.0f, 1e-6f);
    const uint8_t rgba[4] = {10, 20, 30, 40};
    const uint8_t bgra[4] = {30, 20, 10, 40};
    EXPECT_EQ(std::memcmp(bytes + 24, exchanged ? bgra : rgba, 4), 0) << exchanged;
    EXPECT_FLOAT_EQ(floatAt(28), 0.5f);  // left of column 1
    EXPECT_FLOAT_EQ(floatAt(32), 1.0f);  // top of row 0
    EXPECT_FLOAT_EQ(floatAt(36), 0.0f);  // next tile 2: column 0, row 1
    // The next tile is in row 1, the lower half of the sheet, so the top edge of this corner is at
    // 0.5.
    EXPECT_FLOAT_EQ(floatAt(40), 0.5f);
    EXPECT_FLOAT_EQ(floatAt(44), 0.5f);
    EXPECT_EQ(floatAt(48), 0.0f);
  }
}

TEST(QuadGeometry, ARenderModeOutsideTheQuadModesWritesNothing) {
  QuadFixture f({Vector3(0, 0, -10)});
  for (int32_t mode : {-1, static_cast<int>(kRenderMeshInstance), 5, 1000}) {
    // The setup is computed for a valid mode and only then changed, so the unusual mode reaches
    // WriteQuads alone.
    ParticleDrawSetup setup = SetupFor(kRenderBillboard);
    setup.renderMode = mode;
    EXPECT_TRUE(Write(setup, f).empty()) << mode;
  }
}

// --- Sorting ---

TEST(ParticleSort, DepthSortDrawsTheFarthestFirstAndTheRenderValuesFollow) {
  QuadFixture f({Vector3(0, 0, -5), Vector3(0, 0, -20), Vector3(0, 0, -1), Vector3(1, 1, -12)});
  // The result is true for small sorts: four particles need 4 x 8 + 3 = 35 bytes, below the 2000
  // byte bound tested further down.
  EXPECT_TRUE(SortParticles(Matrix4x4::Identity(), f.buffer, kSortByDepth, &f.values));
  const float want[] = {-20, -12, -5, -1};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(f.buffer.position[i].z, want[i]) << i;
    // Each colour still belongs to its particle (the buffer's own copy moved
    // with it).
    EXPECT_EQ(f.values.colors[i], f.buffer.color[i]) << i;
  }
}

TEST(ParticleSort, AgeSortsYoungestOrOldestFirst) {
  for (int32_t mode : {static_cast<int>(kSortYoungestFirst), static_cast<int>(kSortOldestFirst)}) {
    QuadFixture f({Vector3(0, 0, -1), Vector3(0, 0, -2), Vector3(0, 0, -3), Vector3(0, 0, -4)});
    // Times left of 4, 3, 2, 1 become 2, 3, 4, 1. Without the swap the ages would already rise
    // from 0 to 3, and a sort to youngest first that did nothing would pass.
    std::swap(f.buffer.lifetime[0], f.buffer.lifetime[2]);  // ages 2, 1, 0, 3
    // Each size is set to its particle's age, so a render value that did not move with its
    // particle shows up as a mismatch after the sort.
    for (uint32_t i = 0; i < 4; ++i) f.values.sizes[i] = f.buffer.startLifetime[i] - f.buffer.lifetime[i];
    SortParticles(Matrix4x4::Identity(), f.buffer, mode, &f.values);
    for (uint32_t i = 1; i < 4; ++i) {
      const float before = f.buffer.startLifetime[i - 1] - f.buffer.lifetime[i - 1];
      const float after = f.buffer.startLifetime[i] - f.buffer.lifetime[i];
      // Strict comparisons are possible because the four ages all differ.
      if (mode == kSortYoungestFirst) EXPECT_LT(before, after);
      else EXPECT_GT(before, after);
      EXPECT_EQ(f.values.sizes[i], after);
    }
  }
}

TEST(ParticleSort, KeyPairsLiveOnTheStackBelowTwoThousandBytes) {
  for (uint32_t n : {249u, 250u, 3000u}) {
    std::vector<Vector3> positions;
    // 7919 is a prime that divides none of these counts, so the products modulo n visit each depth
    // from 0 to n - 1 once, in scrambled order.
    for (uint32_t i = 0; i < n; ++i) positions.push_back(Vector3(0, 0, -static_cast<float>((i * 7919u) % n)));
    QuadFixture f(positions);
    // 249 particles need 1995 bytes and return true; 250 need 2003 and return false. The two
    // counts sit on either side of the bound.
    EXPECT_EQ(SortParticles(Matrix4x4::Identity(), f.buffer, kSortByDepth, &f.values), n * 8 + 3 < 2000) << n;
    for (uint32_t i = 1; i < n; ++i) ASSERT_LE(f.buffer.position[i - 1].z, f.buffer.position[i].z) << n;
  }
}

TEST(ParticleSort, NaNAndHugePositionsAndUnknownModesSortWithoutFault) {
  QuadFixture f({Vector3(0, 0, std::nanf("")), Vector3(0, 0, -1e30f), Vector3(0, 0, 1e30f), Vector3(0, 0, -3)});
  SortParticles(Matrix4x4::Identity(), f.buffer, kSortByDepth, &f.values);
  // Only the two ends are fixed: the farthest comes first and the one at +1e30 last. The order of
  // the NaN particle and the one at -3 between them is left open.
  EXPECT_EQ(f.buffer.position[0].z, -1e30f);
  EXPECT_EQ(f.buffer.position[3].z, 1e30f);
  const Vector3 before = f.buffer.position[1];
  SortParticles(Matrix4x4::Identity(), f.buffer, 9, &f.values);
  SortParticles(Matrix4x4::Identity(), f.buffer, -1, nullptr);
  // Unknown modes must leave the order alone, with or without render values. The bytes are
  // compared because this slot may hold the NaN position, which is not equal to itself.
  EXPECT_EQ(std::memcmp(&f.buffer.position[1], &before, sizeof(Vector3)), 0);
}

}  // namespace
}  // namespace orrery::particle_quad_tests
