// The heightfield: resolution and patch addressing, stored heights and
// their reads, interpolation and normals against the tests' own sums, patch
// errors and ranges, delayed edits and lookups across neighbouring
// terrains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "TerrainTestSupport.h"
#include "terrain/Heightfield.h"
#include "terrain/TerrainNames.h"

namespace orrery::terrain_test::heightfield_tests {
namespace {

// Pending marker in the delayed-edit test: a patch whose error has not been recomputed reports
// infinity. Infinity compares equal to itself, so plain == and EXPECT_NE can detect it.
constexpr float kInf = std::numeric_limits<float>::infinity();

// --- Resolution -------------------------------------------------------------

struct ResolutionCase {
  int32_t requested;
  int32_t rounded;
};

class RoundResolutionTest : public ::testing::TestWithParam<ResolutionCase> {};

// Every row fits one rule: divide by 17 dropping the remainder, go up to the next power of two
// held within 2 to 256, then multiply by 16 and add 1. So 50 gives 2 and 33 samples, while 51
// gives 3, then 4, and 65. The switch from 560 to 561 is the same step at 32 and 33. Negative and
// huge requests end at 33 and 4097.
TEST_P(RoundResolutionTest, RoundsToTwoToTheKTimesSixteenPlusOne) {
  EXPECT_EQ(Heightfield::RoundResolution(GetParam().requested), GetParam().rounded);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, RoundResolutionTest,
                         ::testing::Values(ResolutionCase{0, 33}, ResolutionCase{16, 33}, ResolutionCase{33, 33},
                                           ResolutionCase{34, 33}, ResolutionCase{50, 33}, ResolutionCase{51, 65},
                                           ResolutionCase{65, 65}, ResolutionCase{100, 129},
                                           ResolutionCase{513, 513}, ResolutionCase{560, 513},
                                           ResolutionCase{561, 1025}, ResolutionCase{4097, 4097},
                                           ResolutionCase{-7, 33}, ResolutionCase{1 << 30, 4097}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameterised name, so the sign of -7 is spelled out and the digits
                           // come from the absolute value.
                           return "From" + std::string(info.param.requested < 0 ? "Minus" : "") +
                                  std::to_string(std::abs(info.param.requested));
                         });

class HeightfieldTest : public TerrainTest {};

// 100 rounds to 129 samples, which is 8 patches of 16 cells per side plus the closing sample.
// Levels 0 to 3 then hold 64 + 16 + 4 + 1 = 85 patches. GetLevels gives the index of the coarsest
// level, so loops over levels include it.
TEST_F(HeightfieldTest, SetResolutionMakesAFlatGridWithEveryPatchAndTellsTheUsers) {
  TerrainDataAsset* terrain = Terrain(33);
  EntityObject* user = Listener();
  // The user has to be registered before the resolution changes, since the test expects that one
  // call to reach it.
  terrain->AddUser(user);
  Heightfield& field = terrain->GetHeightfield();
  field.SetResolution(100);
  EXPECT_EQ(field.GetWidth(), 129);
  EXPECT_EQ(field.GetHeight(), 129);
  EXPECT_EQ(field.GetLevels(), 3);
  EXPECT_EQ(field.GetSamples().size(), 129u * 129u);
  EXPECT_TRUE(std::all_of(field.GetSamples().begin(), field.GetSamples().end(), [](int16_t s) { return s == 0; }));
  EXPECT_EQ(field.GetPatchCount(), 85);
  EXPECT_EQ(field.GetPatchErrors(), std::vector<float>(85, 0.0f));
  // Ranges hold two floats per patch, lowest then highest, hence 170 entries for 85 patches.
  EXPECT_EQ(field.GetPatchRanges(), std::vector<float>(170, 0.0f));
  EXPECT_EQ(field.GetPatchIndex(0, 0, 3), 84);
  // Offsets 0, 64, 80, 84; rows of 8, 4, 2 and 1 patches.
  const int32_t offsets[] = {0, 64, 80, 84};
  for (int32_t level = 0; level <= 3; ++level) {
    const int32_t side = 8 >> level;
    EXPECT_EQ(field.GetPatchesPerSide(level), side);
    for (int32_t py = 0; py < side; ++py)
      for (int32_t px = 0; px < side; ++px)
        EXPECT_EQ(field.GetPatchIndex(px, py, level), offsets[level] + py * side + px) << px << "," << py << "," << level;
  }
  // Rebuilding the whole grid is announced once, not once per patch or level.
  ASSERT_EQ(HeardChanges().size(), 1u);
  EXPECT_EQ(HeardChanges()[0].flags, kTerrainChangedHeights);
  EXPECT_EQ(HeardChanges()[0].entity, user->GetInstanceId());
}

// --- Heights ------------------------------------------------------------------

struct StoredValueCase {
  // Becomes the suffix of the test name, so it must be unique within the table and free of
  // punctuation.
  const char* name;
  float value;
  int16_t stored;
};

// TerrainTest is already a GoogleTest fixture, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class StoredHeightTest : public TerrainTest, public ::testing::WithParamInterface<StoredValueCase> {};

TEST_P(StoredHeightTest, StoresTheRoundedScaledValueClampedIntoTheSampleRange) {
  Heightfield& field = Terrain(33)->GetHeightfield();
  const float value = GetParam().value;
  ASSERT_TRUE(field.SetHeights(3, 4, 1, 1, &value, false));
  // Storage keeps all y of one x together: sample (x, y) sits at x * width + y, here 3 * 33 + 4 =
  // 103. Swapping the two would read a different sample.
  EXPECT_EQ(field.GetSamples()[3 * 33 + 4], GetParam().stored);
}

// The scale is 32766, so 0.5 stores exactly 16383. The two halfway rows fix the rounding
// direction: 2.5 must give 3, where rounding ties to even would give 2. NaN has to become 0
// explicitly, because converting NaN or an out-of-range float to an integer is undefined in C++.
INSTANTIATE_TEST_SUITE_P(
    Values, StoredHeightTest,
    ::testing::Values(StoredValueCase{"One", 1.0f, 32766}, StoredValueCase{"AboveOne", 1.5f, 32766},
                      StoredValueCase{"FarAbove", 1.0e9f, 32766}, StoredValueCase{"Negative", -0.25f, 0},
                      StoredValueCase{"Zero", 0.0f, 0}, StoredValueCase{"Half", 0.5f, 16383},
                      // 1.5 / 32766 and 2.5 / 32766 scale back to exactly halfway values.
                      StoredValueCase{"HalfwayUp", 1.5f / 32766.0f, 2}, StoredValueCase{"HalfwayUp2", 2.5f / 32766.0f, 3},
                      StoredValueCase{"JustBelowHalf", 1.49f / 32766.0f, 1},
                      StoredValueCase{"NaN", std::numeric_limits<float>::quiet_NaN(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// If float division and multiplication did not return exactly 1.5 and 2.5, the halfway rows would
// test values slightly off the tie and say nothing about how ties round.
TEST_F(HeightfieldTest, HalfwayScaledValuesAreExactlyHalfway) {
  // The table's halfway cases rely on the scaled float being exact.
  EXPECT_EQ(1.5f / 32766.0f * 32766.0f, 1.5f);
  EXPECT_EQ(2.5f / 32766.0f * 32766.0f, 2.5f);
}

TEST_F(HeightfieldTest, SingleSampleReadsClampToTheGrid) {
  Heightfield& field = Terrain(33)->GetHeightfield();
  const float value = 0.75f;
  ASSERT_TRUE(field.SetHeights(0, 32, 1, 1, &value, false));
  // GetHeight without arguments is the number of samples along y, so the request is (-5, 43) and
  // clamps to (0, 32). 0.75 * 32766 is 24574.5, which rounds to 24575. The scale does not appear
  // because the height scale is still 1.
  EXPECT_FLOAT_EQ(field.GetHeight(-5, field.GetHeight() + 10), std::round(0.75f * 32766.0f) / 32766.0f);
  // The adjoining sample is still zero, which shows that the read above clamped to column 0
  // exactly and that the edit wrote one sample only.
  EXPECT_EQ(field.GetHeight(1, 32), 0.0f);
}

// Callers pass regions with x running fastest, while the samples are stored with y running
// fastest. The region is 7 by 3 so that a missing transposition between the two layouts shows up.
TEST_F(HeightfieldTest, HeightsRoundTripInRowsOfConstantY) {
  Heightfield& field = Terrain(65)->GetHeightfield();
  field.SetSize(Vector3(64.0f, 20.0f, 32.0f));
  // A region that is not square, off the origin.
  const int32_t xBase = 5, yBase = 9, xCount = 7, yCount = 3;
  std::vector<float> values(xCount * yCount);
  // Each value is a whole number of storage steps and differs from all others in the region,
  // because j stays below 100. A swapped index therefore changes a result, and rounding does not.
  for (int32_t j = 0; j < yCount; ++j)
    for (int32_t i = 0; i < xCount; ++i) values[j * xCount + i] = static_cast<float>(100 * i + j + 1) / 32766.0f;
  ASSERT_TRUE(field.SetHeights(xBase, yBase, xCount, yCount, values.data(), false));
  for (int32_t j = 0; j < yCount; ++j)
    for (int32_t i = 0; i < xCount; ++i)
      EXPECT_EQ(field.GetSamples()[(xBase + i) * 65 + (yBase + j)], 100 * i + j + 1);
  std::vector<float> read(xCount * yCount, -1.0f);
  ASSERT_TRUE(field.GetHeights(xBase, yBase, xCount, yCount, read.data()));
  // Exact equality holds because whole steps survive storage unchanged. The height size of 20 does
  // not enter here: GetHeights returns the same normalised values that SetHeights takes, whereas
  // GetHeight returns world heights. At i = 2, j = 1 the stored value is 202.
  EXPECT_EQ(read, values);
  // World heights scale by size.y.
  EXPECT_FLOAT_EQ(field.GetHeight(xBase + 2, yBase + 1), 20.0f * 202.0f / 32766.0f);
  // A region past the grid is refused.
  EXPECT_FALSE(field.GetHeights(60, 0, 6, 1, read.data()));
  // Regions are refused where single reads clamp. The read above would need x = 65 when the last
  // index is 64, and this write starts at y = -1.
  EXPECT_FALSE(field.SetHeights(0, -1, 1, 1, values.data(), false));
}

// 65 samples make 64 cells, so the horizontal scales are 128 / 64 = 2 and 32 / 64 = 0.5, while the
// vertical scale is the full height of 30. Changing the size must also settle errors that a
// delayed edit left pending, since errors are in world units.
TEST_F(HeightfieldTest, SetSizeSetsTheScaleAndRecomputesEveryPatch) {
  TerrainDataAsset* terrain = Terrain(65);
  Heightfield& field = terrain->GetHeightfield();
  const float raised = 1.0f;
  ASSERT_TRUE(field.SetHeights(1, 1, 1, 1, &raised, true));  // errors pending
  // The listener joins after the delayed edit, so the single change it hears comes from SetSize.
  EntityObject* user = Listener();
  terrain->AddUser(user);
  field.SetSize(Vector3(128.0f, 30.0f, 32.0f));
  EXPECT_EQ(field.GetScale().x, 2.0f);
  EXPECT_EQ(field.GetScale().y, 30.0f);
  EXPECT_EQ(field.GetScale().z, 0.5f);
  const Vector3 size = field.GetSize();
  EXPECT_EQ(size.x, 128.0f);
  EXPECT_EQ(size.y, 30.0f);
  EXPECT_EQ(size.z, 32.0f);
  for (int32_t level = 0; level <= field.GetLevels(); ++level)
    for (int32_t py = 0; py < field.GetPatchesPerSide(level); ++py)
      for (int32_t px = 0; px < field.GetPatchesPerSide(level); ++px)
        EXPECT_EQ(field.GetPatchError(px, py, level), field.ComputePatchError(px, py, level));
  // The raised sample lies in patch (0, 0) of every level: range 0 .. 1.
  EXPECT_EQ(field.GetPatchRanges()[2 * field.GetPatchIndex(0, 0, 0) + 1], 1.0f);
  // Level 1 uses every second sample and so skips (1, 1). Its surface is flat at 0 there while the
  // real height is 1.0 * 30, a miss of 30 world units.
  EXPECT_EQ(field.GetPatchError(0, 0, 1), 30.0f);
  ASSERT_EQ(HeardChanges().size(), 1u);
  EXPECT_EQ(HeardChanges()[0].flags, kTerrainChangedHeights);
}

// --- Interpolation ---------------------------------------------------------------

// Heights from a seeded generator; every sample differs.
void FillRandom(Heightfield& field, uint32_t seed) {
  // A fixed seed repeats the same grid on every run, so a failure can be reproduced.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  std::vector<float> values(static_cast<size_t>(field.GetWidth()) * field.GetHeight());
  for (float& v : values) v = value(random);
  // Values are normalised, so this can run before or after SetSize. The edit is not delayed, so
  // patch errors are current on return.
  field.SetHeights(0, 0, field.GetWidth(), field.GetHeight(), values.data(), false);
}

// The plane through three corners of the cell, at the point, by barycentric
// weights computed here.
float PlaneThrough(const Heightfield& field, double fx, double fy) {
  // fx and fy are in sample units, and their whole part picks the cell. At the last sample the + 1
  // corners fall outside the grid and GetHeight clamps them; dx or dy is then 0, so the result
  // still holds.
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  const double dx = fx - ix, dy = fy - iy;
  // Triangles (0,0),(1,0),(1,1) below the diagonal and (0,0),(0,1),(1,1)
  // above it.
  struct P {
    double x, y, h;
  };
  const P a{0, 0, field.GetHeight(ix, iy)};
  const P c{1, 1, field.GetHeight(ix + 1, iy + 1)};
  // Corners a and c span the diagonal and b is the corner on the point's side of it. A point with
  // dx equal to dy takes the upper half, which makes no difference because b then has weight 0.
  const P b = dx > dy ? P{1, 0, field.GetHeight(ix + 1, iy)} : P{0, 1, field.GetHeight(ix, iy + 1)};
  // The determinant is 1 for the lower triangle and -1 for the upper, so the divisions below
  // cannot hit zero. For dx = 0.75, dy = 0.25 the weights come out as wa = 0.25, wb = 0.5 and wc =
  // 0.25.
  const double det = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
  const double wa = ((b.y - c.y) * (dx - c.x) + (c.x - b.x) * (dy - c.y)) / det;
  const double wb = ((c.y - a.y) * (dx - c.x) + (a.x - c.x) * (dy - c.y)) / det;
  const double wc = 1.0 - wa - wb;
  return static_cast<float>(wa * a.h + wb * b.h + wc * c.h);
}

TEST_F(HeightfieldTest, InterpolatedHeightIsThePlaneOfTheHalfCellHoldingThePoint) {
  Heightfield& field = Terrain(65)->GetHeightfield();
  field.SetSize(Vector3(64.0f, 50.0f, 96.0f));
  FillRandom(field, 7);
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < 2000; ++i) {
    const float u = unit(random), v = unit(random);
    // The unit coordinates cover 64 cells, not 65 samples. Multiplying by the sample count would
    // shift each point towards the far edge.
    const double fx = u * 64.0, fy = v * 64.0;
    EXPECT_NEAR(field.GetInterpolatedHeight(u, v), PlaneThrough(field, fx, fy), 1.0e-3) << u << "," << v;
  }
}

TEST_F(HeightfieldTest, ASaddleCellIsSplitAlongItsRisingDiagonal) {
  Heightfield& field = Terrain(33)->GetHeightfield();
  // Cell (4, 6): corners (0,0) and (1,1) high, the other two low.
  const float high = 0.8f, low = 0.2f;
  field.SetHeights(4, 6, 1, 1, &high, false);
  field.SetHeights(5, 7, 1, 1, &high, false);
  field.SetHeights(5, 6, 1, 1, &low, false);
  field.SetHeights(4, 7, 1, 1, &low, false);
  // The corners are read back instead of reusing 0.8 and 0.2, because storage rounds both to the
  // nearest step.
  const float h00 = field.GetHeight(4, 6), h11 = field.GetHeight(5, 7);
  const float h10 = field.GetHeight(5, 6), h01 = field.GetHeight(4, 7);
  // Maps a position inside cell (4, 6) to the 0 to 1 coordinates of a grid with 32 cells per side.
  const auto at = [&](float dx, float dy) { return field.GetInterpolatedHeight((4 + dx) / 32.0f, (6 + dy) / 32.0f); };
  // On the diagonal both halves agree: the line between the high corners.
  EXPECT_NEAR(at(0.5f, 0.5f), 0.5f * (h00 + h11), 1e-4f);
  // Below the diagonal (dx > dy) the plane through h00, h10, h11.
  EXPECT_NEAR(at(0.75f, 0.25f), h00 + 0.75f * (h10 - h00) + 0.25f * (h11 - h10), 1e-4f);
  EXPECT_NEAR(at(0.75f, 0.25f), PlaneThrough(field, 4.75, 6.25), 1e-4f);
  // Above it, the plane through h00, h01, h11.
  EXPECT_NEAR(at(0.25f, 0.75f), PlaneThrough(field, 4.25, 6.75), 1e-4f);
  // A bilinear blend would give the mean of the four corners at the centre.
  EXPECT_GT(std::fabs(at(0.5f, 0.5f) - 0.25f * (h00 + h10 + h01 + h11)), 0.1f);
  // dx = dy exactly takes the second formula; (1, 1) is the last sample.
  EXPECT_NEAR(at(0.25f, 0.25f), h00 + 0.25f * (h01 - h00) + 0.25f * (h11 - h01), 1e-6f);
  const float last = 0.6f;
  field.SetHeights(32, 32, 1, 1, &last, false);
  // Coordinate 1 falls on sample 32, beyond which there is no cell. The result must be that sample
  // itself, hence the exact comparison.
  EXPECT_EQ(field.GetInterpolatedHeight(1.0f, 1.0f), field.GetHeight(32, 32));
}

// A plane of slope a along world x and b along world z, integer sample steps.
void FillPlane(Heightfield& field, int32_t stepX, int32_t stepY, int32_t base) {
  // base + stepX * x + stepY * y has to stay within 0 to 32766 across the whole grid, otherwise
  // clamping would bend the plane. The Diagonal case, for example, runs from 8000 - 6400 = 1600 to
  // 8000 + 3840 = 11840. Dividing whole steps by 32766 lets them be stored without rounding error.
  std::vector<float> values(static_cast<size_t>(field.GetWidth()) * field.GetHeight());
  for (int32_t y = 0; y < field.GetHeight(); ++y)
    for (int32_t x = 0; x < field.GetWidth(); ++x)
      values[y * field.GetWidth() + x] = static_cast<float>(base + stepX * x + stepY * y) / 32766.0f;
  field.SetHeights(0, 0, field.GetWidth(), field.GetHeight(), values.data(), false);
}

struct PlaneCase {
  const char* name;
  // Steps are in stored units per sample, not world units. The world slope also depends on the
  // size, which is why the cases use uneven sizes.
  int32_t stepX, stepY;
  Vector3 size;
};

class PlaneNormalTest : public TerrainTest, public ::testing::WithParamInterface<PlaneCase> {};

TEST_P(PlaneNormalTest, NormalsInTheInteriorAreThePlanesNormal) {
  const PlaneCase& c = GetParam();
  Heightfield& field = Terrain(33)->GetHeightfield();
  field.SetSize(c.size);
  FillPlane(field, c.stepX, c.stepY, 8000);
  const Vector3 scale = field.GetScale();
  // Slope is world rise over world run for one sample step. AlongX has scale.x = 64 / 32 = 2, so a
  // = 300 * 100 / 32766 / 2, about 0.458. The normal is (-a, 1, -b) brought to unit length, here
  // about (-0.416, 0.909, 0).
  const double a = c.stepX * scale.y / 32766.0 / scale.x;
  const double b = c.stepY * scale.y / 32766.0 / scale.z;
  const double length = std::sqrt(a * a + 1.0 + b * b);
  const Vector3 expected(static_cast<float>(-a / length), static_cast<float>(1.0 / length),
                         static_cast<float>(-b / length));
  // Border samples are left out because the filter clamps there: the difference spans one cell but
  // is still weighted as two, which halves the slope.
  for (int32_t x = 1; x < 32; x += 5) {
    for (int32_t y = 1; y < 32; y += 3) {
      const Vector3 n = field.GetNormalAtSample(x, y);
      EXPECT_NEAR(n.x, expected.x, 1e-5f);
      EXPECT_NEAR(n.y, expected.y, 1e-5f);
      EXPECT_NEAR(n.z, expected.z, 1e-5f);
    }
  }
  // The point lies at about sample (11.8, 19.5), well inside the grid. The normals around it are
  // all equal there, so interpolating must return the same normal.
  const Vector3 n = field.GetInterpolatedNormal(0.37f, 0.61f);
  EXPECT_NEAR(n.x, expected.x, 1e-5f);
  EXPECT_NEAR(n.y, expected.y, 1e-5f);
  EXPECT_NEAR(n.z, expected.z, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Planes, PlaneNormalTest,
                         ::testing::Values(PlaneCase{"AlongX", 300, 0, Vector3(64.0f, 100.0f, 32.0f)},
                                           PlaneCase{"AlongZ", 0, 250, Vector3(16.0f, 80.0f, 48.0f)},
                                           PlaneCase{"Diagonal", 120, -200, Vector3(96.0f, 40.0f, 20.0f)},
                                           PlaneCase{"Flat", 0, 0, Vector3(32.0f, 10.0f, 32.0f)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeightfieldTest, SteepnessOfSlopeOneIsFortyFiveDegrees) {
  Heightfield& field = Terrain(33)->GetHeightfield();
  // One sample step of 1000 over scale.y 32.766 rises 1 world unit per
  // world unit along x.
  field.SetSize(Vector3(32.0f, 32.766f, 64.0f));
  FillPlane(field, 1000, 0, 0);
  EXPECT_NEAR(field.GetSteepness(0.4f, 0.55f), 45.0f, 1e-3f);
  // Writing the whole grid again removes the earlier ramp, so this reading depends only on the
  // flat plane.
  FillPlane(field, 0, 0, 0);
  EXPECT_NEAR(field.GetSteepness(0.4f, 0.55f), 0.0f, 1e-3f);
}

struct BorderCase {
  const char* name;
  int32_t x, y;
};

class BorderNormalTest : public TerrainTest, public ::testing::WithParamInterface<BorderCase> {};

// Rebuilds the normal from raw samples with a 1-2-1 weighted difference along each axis.
// Neighbours outside the grid repeat the edge sample, so at x = 0 the difference is taken between
// columns 1 and 0. The Interior case runs the same sum with no clamping involved.
TEST_P(BorderNormalTest, BorderSamplesUseTheClampedFilter) {
  Heightfield& field = Terrain(33)->GetHeightfield();
  field.SetSize(Vector3(48.0f, 25.0f, 16.0f));
  FillRandom(field, 3);
  const int32_t x = GetParam().x, y = GetParam().y;
  const auto h = [&](int32_t a, int32_t b) {
    return static_cast<double>(field.GetSamples()[std::clamp(a, 0, 32) * 33 + std::clamp(b, 0, 32)]) * 25.0 / 32766.0;
  };
  double gx = 0, gy = 0;
  const int weights[3] = {1, 2, 1};
  for (int k = -1; k <= 1; ++k) {
    gx += weights[k + 1] * (h(x + 1, y + k) - h(x - 1, y + k));
    gy += weights[k + 1] * (h(x + k, y + 1) - h(x + k, y - 1));
  }
  const Vector3 scale = field.GetScale();
  // The three weights add up to 4 and each difference spans two samples, so gx is 8 times the rise
  // per sample. Using 8 for the vertical part cancels that factor without dividing. Grid y maps to
  // world z.
  const double nx = -gx / scale.x, ny = 8.0, nz = -gy / scale.z;
  const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
  const Vector3 n = field.GetNormalAtSample(x, y);
  EXPECT_NEAR(n.x, nx / length, 1e-5);
  EXPECT_NEAR(n.y, ny / length, 1e-5);
  EXPECT_NEAR(n.z, nz / length, 1e-5);
}

// In the names the first Low or High refers to x and the second to y, so CornerHighLow is (32, 0).
INSTANTIATE_TEST_SUITE_P(Border, BorderNormalTest,
                         ::testing::Values(BorderCase{"CornerLowLow", 0, 0}, BorderCase{"CornerHighLow", 32, 0},
                                           BorderCase{"CornerLowHigh", 0, 32}, BorderCase{"CornerHighHigh", 32, 32},
                                           BorderCase{"EdgeLowX", 0, 17}, BorderCase{"EdgeHighX", 32, 5},
                                           BorderCase{"EdgeLowY", 9, 0}, BorderCase{"EdgeHighY", 21, 32},
                                           BorderCase{"Interior", 13, 14}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Patch errors and ranges ---------------------------------------------------

TEST_F(HeightfieldTest, ARaisedOddSampleGivesTheRootAnErrorOfOne) {
  Heightfield& field = Terrain(33)->GetHeightfield();
  const float one = 1.0f;
  field.SetHeights(1, 1, 1, 1, &one, false);
  // A 33-sample grid has its root at level 1, which uses every second sample. (1, 1) is skipped,
  // its four surrounding corners are 0, and the miss is the full height of 1. Level 0 uses every
  // sample, so it has no error at all.
  EXPECT_EQ(field.GetPatchError(0, 0, 1), 1.0f);
  for (int32_t py = 0; py < 2; ++py)
    for (int32_t px = 0; px < 2; ++px) EXPECT_EQ(field.GetPatchError(px, py, 0), 0.0f);
}

TEST_F(HeightfieldTest, ARaisedEvenSampleGivesTheRootHalf) {
  Heightfield& field = Terrain(33)->GetHeightfield();
  const float one = 1.0f;
  field.SetHeights(2, 2, 1, 1, &one, false);
  // Sample (2, 2) is kept at level 1, so the miss appears beside it. At (1, 2) the coarse surface
  // lies halfway between 0 and 1 while the real height is 0, giving 0.5. At (1, 1) the miss is
  // only 0.25.
  EXPECT_EQ(field.GetPatchError(0, 0, 1), 0.5f);
}

TEST_F(HeightfieldTest, APlaneRampHasNoErrorAtAnyLevel) {
  // Unit scale: the ramp rises by up to a third of the height scale; what
  // is left is float rounding of heights below 1.
  Heightfield& field = Terrain(129)->GetHeightfield();
  FillPlane(field, 60, 25, 7);
  // Errors are in world units, so the tolerance below is meaningful only while the height scale is
  // 1.
  ASSERT_EQ(field.GetScale().y, 1.0f);
  for (float e : field.GetPatchErrors()) EXPECT_NEAR(e, 0.0f, 1e-6f);
  // A bump on the same ramp is seen.
  const float bump = 0.9f;
  field.SetHeights(33, 33, 1, 1, &bump, false);
  // Patch (1, 1) of level 1 covers samples 32 to 64 and skips the odd sample (33, 33). The ramp
  // there is 2812 / 32766, about 0.086, so the bump misses by roughly 0.81.
  EXPECT_GT(field.GetPatchError(1, 1, 1), 0.5f);
}

// Every patch's error on a random grid with a scale that is no power of
// two, against the test's own bilinear sums in world units (double).
TEST_F(HeightfieldTest, PatchErrorsOfARandomGridAreTheLargestBilinearMiss) {
  Heightfield& field = Terrain(129)->GetHeightfield();
  FillRandom(field, 21);
  field.SetSize(Vector3(300.0f, 37.3f, 170.0f));
  // The grid was filled before the size was set, so these errors must have been recomputed at the
  // new scale. Level 0 is left out because it drops no samples.
  for (int32_t level = 1; level <= field.GetLevels(); ++level) {
    const int32_t g = 1 << level, side = field.GetPatchesPerSide(level);
    for (int32_t py = 0; py < side; ++py) {
      for (int32_t px = 0; px < side; ++px) {
        const auto world = [&](int32_t x, int32_t y) { return static_cast<double>(field.GetHeight(x, y)); };
        double expected = 0.0;
        // A patch spans 16 * g cells and includes both of its edges, so adjoining patches share a
        // row of samples.
        for (int32_t r = 0; r <= 16 * g; ++r) {
          for (int32_t c = 0; c <= 16 * g; ++c) {
            const int32_t x = 16 * g * px + r, y = 16 * g * py + c;
            // Rounds down to the coarse cell's corner. At level 1 with px = 1 and r = 5, x is 37,
            // cx is 36, nx is 38 and fr is 0.5. On the patch's far edge cx is already the last
            // sample; the minimum below then keeps nx inside the patch, and fr is 0.
            const int32_t cx = 16 * g * px + (r / g) * g, cy = 16 * g * py + (c / g) * g;
            const int32_t nx = std::min(cx + g, 16 * g * (px + 1)), ny = std::min(cy + g, 16 * g * (py + 1));
            const double fr = static_cast<double>(x - cx) / g, fc = static_cast<double>(y - cy) / g;
            const double low = world(cx, cy) + (world(nx, cy) - world(cx, cy)) * fr;
            const double high = world(cx, ny) + (world(nx, ny) - world(cx, ny)) * fr;
            expected = std::max(expected, std::fabs(low + (high - low) * fc - world(x, y)));
          }
        }
        // The tolerance grows with the height scale, because float rounding in world heights does
        // too.
        ASSERT_NEAR(field.GetPatchError(px, py, level), expected, 1e-5 * 37.3) << px << "," << py << " " << level;
      }
    }
  }
}

TEST_F(HeightfieldTest, RangesAreEachPatchsLowestAndHighestSampleOverTheScale) {
  Heightfield& field = Terrain(65)->GetHeightfield();
  field.SetSize(Vector3(64.0f, 40.0f, 64.0f));
  FillRandom(field, 21);
  for (int32_t level = 0; level <= field.GetLevels(); ++level) {
    const int32_t g = 1 << level;
    for (int32_t py = 0; py < field.GetPatchesPerSide(level); ++py) {
      for (int32_t px = 0; px < field.GetPatchesPerSide(level); ++px) {
        // Both starting values lie outside what a sample can hold, so the first sample read
        // replaces them.
        int lo = 1 << 20, hi = -1;
        for (int i = 0; i <= 16; ++i)
          for (int j = 0; j <= 16; ++j) {
            // Only the samples a patch uses at its own level count, 17 per side spaced g apart. A
            // peak that a coarse level skips does not widen that level's range. At level 1 with px
            // = 1 and i = 3 the sample is x = 2 * 19 = 38.
            const int s = field.GetSamples()[(g * (16 * px + i)) * 65 + g * (16 * py + j)];
            lo = std::min(lo, s);
            hi = std::max(hi, s);
          }
        const int32_t index = field.GetPatchIndex(px, py, level);
        // Ranges stay normalised: the height size of 40 does not enter, and callers must multiply
        // by it to get world heights.
        EXPECT_NEAR(field.GetPatchRanges()[2 * index], lo / 32766.0f, 1e-6f);
        EXPECT_NEAR(field.GetPatchRanges()[2 * index + 1], hi / 32766.0f, 1e-6f);
      }
    }
  }
}

TEST_F(HeightfieldTest, PatchBoundsAndSamplesFollowThePatchGrid) {
  Heightfield& field = Terrain(65)->GetHeightfield();
  field.SetSize(Vector3(128.0f, 40.0f, 32.0f));
  FillRandom(field, 5);
  // Patch (1, 0) of level 1: samples x = 2 (16 + i), y = 2 j.
  const int32_t index = field.GetPatchIndex(1, 0, 1);
  // These are normalised, so the box checks below multiply them by the height of 40. The
  // horizontal scales are 128 / 64 = 2 and 32 / 64 = 0.5, and grid y becomes world z.
  const float lo = field.GetPatchRanges()[2 * index], hi = field.GetPatchRanges()[2 * index + 1];
  const CenterExtentBox box = field.GetPatchBounds(1, 0, 1);
  EXPECT_FLOAT_EQ(box.GetMin().x, 32.0f * 2.0f);
  EXPECT_FLOAT_EQ(box.GetMax().x, 64.0f * 2.0f);
  EXPECT_FLOAT_EQ(box.GetMin().z, 0.0f);
  EXPECT_FLOAT_EQ(box.GetMax().z, 32.0f * 0.5f);
  EXPECT_NEAR(box.GetMin().y, lo * 40.0f, 1e-5f);
  EXPECT_NEAR(box.GetMax().y, hi * 40.0f, 1e-5f);
  // Patches the grid does not have.
  for (const auto& [px, py, level] : {std::tuple{0, 0, -1}, std::tuple{0, 0, 3}, std::tuple{2, 0, 1},
                                      std::tuple{0, -1, 0}}) {
    // A 65-sample grid has levels 0 to 2 with 4, 2 and 1 patches per side. A bad level or patch
    // coordinate yields an empty box and zero error. GetPatchesPerSide depends on the level alone,
    // so it is 0 only for the first two entries.
    EXPECT_EQ(field.GetPatchBounds(px, py, level).extent.x, 0.0f);
    EXPECT_EQ(field.GetPatchError(px, py, level), 0.0f);
    EXPECT_EQ(field.GetPatchesPerSide(level) == 0, level < 0 || level > 2);
  }
  // GetPatchSamples fills 17 * 17 = 289 world heights for any level, with x as the outer index.
  // The buffer must have that room beforehand.
  std::vector<float> samples(289);
  field.GetPatchSamples(1, 0, 1, samples.data());
  for (int i = 0; i < 17; ++i)
    for (int j = 0; j < 17; ++j) EXPECT_EQ(samples[i * 17 + j], field.GetHeight(2 * (16 + i), 2 * j));
}

// --- Delayed edits -----------------------------------------------------------

TEST_F(HeightfieldTest, ADelayedEditMarksEveryAffectedPatchPendingWithCurrentRanges) {
  TerrainDataAsset* terrain = Terrain(65);
  Heightfield& field = terrain->GetHeightfield();
  EntityObject* user = Listener();
  terrain->AddUser(user);
  // Touches sample x = 16: level 0 patches px = 0 (ends at 16) and px = 1
  // (starts at 16); y = 3 lies in py = 0.
  const float value = 0.5f;
  ASSERT_TRUE(field.SetHeights(16, 3, 1, 1, &value, true));
  // Walking level, then py, then px visits patches in rising index order: 0, 1, 16 and 20 here.
  // ApplyDelayedLod is compared with the same list, so its order matters as well.
  std::vector<int32_t> pending;
  for (int32_t level = 0; level <= field.GetLevels(); ++level)
    for (int32_t py = 0; py < field.GetPatchesPerSide(level); ++py)
      for (int32_t px = 0; px < field.GetPatchesPerSide(level); ++px)
        if (field.GetPatchError(px, py, level) == kInf) pending.push_back(field.GetPatchIndex(px, py, level));
  const std::vector<int32_t> expected = {field.GetPatchIndex(0, 0, 0), field.GetPatchIndex(1, 0, 0),
                                         field.GetPatchIndex(0, 0, 1), field.GetPatchIndex(0, 0, 2)};
  EXPECT_EQ(pending, expected);
  // Ranges are current already.
  EXPECT_FLOAT_EQ(field.GetPatchRanges()[2 * field.GetPatchIndex(1, 0, 0) + 1], 16383.0f / 32766.0f);
  EXPECT_FLOAT_EQ(field.GetPatchRanges()[2 * field.GetPatchIndex(0, 0, 0) + 1], 16383.0f / 32766.0f);
  ASSERT_EQ(HeardChanges().size(), 1u);
  // A delayed edit raises its own flag, so users can tell that patch errors are still pending.
  EXPECT_EQ(HeardChanges()[0].flags, kTerrainChangedHeightsDelayed);

  // The leftover 99 shows that the output list is replaced, not appended to.
  std::vector<int32_t> changed = {99};
  field.ApplyDelayedLod(changed);
  EXPECT_EQ(changed, expected);
  for (float e : field.GetPatchErrors()) EXPECT_NE(e, kInf);
  EXPECT_EQ(field.GetPatchError(0, 0, 1), field.ComputePatchError(0, 0, 1));
  // The first call cleared every pending patch, so a second one reports nothing and also empties
  // the list it is given.
  field.ApplyDelayedLod(changed);
  EXPECT_TRUE(changed.empty());
}

TEST_F(HeightfieldTest, AnImmediateEditRefreshesTheErrorsAtOnce) {
  Heightfield& field = Terrain(65)->GetHeightfield();
  const float value = 1.0f;
  ASSERT_TRUE(field.SetHeights(17, 17, 1, 1, &value, false));
  EXPECT_EQ(field.GetPatchError(0, 0, 2), field.ComputePatchError(0, 0, 2));
  // The root at level 2 uses every fourth sample, and 17 is not a multiple of 4, so the peak is
  // skipped and must show as an error.
  EXPECT_GT(field.GetPatchError(0, 0, 2), 0.0f);
  // Patch (0, 1) of level 0 (y from 16) was touched by y = 17, (0, 2) does
  // not exist: the edit reaches patches 16 g py <= 18 and 16 g py + 17 g >= 17.
  EXPECT_FLOAT_EQ(field.GetPatchRanges()[2 * field.GetPatchIndex(1, 1, 0) + 1], 1.0f);
}

// --- Neighbours ---------------------------------------------------------------

TEST_F(HeightfieldTest, LookupsOutsideTheGridReadTheLinkedNeighbours) {
  // Three different resolutions are used so that an offset computed with the wrong terrain's width
  // reads a different sample.
  TerrainDataAsset* centre = Terrain(33);
  TerrainDataAsset* left = Terrain(129);
  TerrainDataAsset* leftBottom = Terrain(65);
  FillRandom(centre->GetHeightfield(), 1);
  FillRandom(left->GetHeightfield(), 2);
  FillRandom(leftBottom->GetHeightfield(), 3);
  TerrainNeighbourLinks centreLinks, leftLinks, leftBottomLinks;
  // Links name terrain data by instance id and point to one another by address, so each link has
  // to outlive the lookups made through it.
  centreLinks.terrainData = centre->GetInstanceId();
  leftLinks.terrainData = left->GetInstanceId();
  leftBottomLinks.terrainData = leftBottom->GetInstanceId();
  const Heightfield& field = centre->GetHeightfield();
  // Without a left neighbour the index clamps.
  EXPECT_EQ(field.GetHeightWithNeighbours(-1, 5, &centreLinks), field.GetHeight(0, 5));
  centreLinks.left = &leftLinks;
  // Adjoining terrains share their edge row: column 0 here is column 128 of the left terrain, so
  // -1 becomes 128 - 1 = 127. The index is not rescaled between resolutions, and y stays 5.
  EXPECT_EQ(field.GetHeightWithNeighbours(-1, 5, &centreLinks), left->GetHeightfield().GetHeight(127, 5));
  // Diagonal: x first (to the left terrain), then y through the left
  // terrain's bottom neighbour.
  leftLinks.bottom = &leftBottomLinks;
  // In the 65-sample terrain y becomes 64 - 2 = 62. Column 127, carried over from the left
  // terrain, lies past its last column and clamps to 64 on both sides of the comparison.
  EXPECT_EQ(field.GetHeightWithNeighbours(-1, -2, &centreLinks), leftBottom->GetHeightfield().GetHeight(127, 62));
  // The centre's own bottom link is not used for it.
  TerrainNeighbourLinks unrelated;
  // This link leads back to the centre's own data. Resolving y first would end up there and read a
  // different random height, so the unchanged result below proves the order.
  unrelated.terrainData = centre->GetInstanceId();
  centreLinks.bottom = &unrelated;
  EXPECT_EQ(field.GetHeightWithNeighbours(-1, -2, &centreLinks), leftBottom->GetHeightfield().GetHeight(127, 62));
  // A link whose terrain data does not resolve is not followed.
  TerrainNeighbourLinks dangling;
  dangling.terrainData = 987654;
  centreLinks.right = &dangling;
  EXPECT_EQ(field.GetHeightWithNeighbours(40, 3, &centreLinks), field.GetHeight(32, 3));
  TerrainNeighbourLinks right;
  right.terrainData = left->GetInstanceId();
  centreLinks.right = &right;
  // The right terrain's column 0 coincides with column 32 here, so 33 becomes 33 - 32 = 1.
  EXPECT_EQ(field.GetHeightWithNeighbours(33, 3, &centreLinks), left->GetHeightfield().GetHeight(1, 3));
}

TEST_F(HeightfieldTest, NormalsAcrossASeamAreTheJoinedGridsNormals) {
  // Two 33-sample terrains sharing the edge row x = 32 / x = 0 make one
  // 65 x 33 grid.
  TerrainDataAsset* west = Terrain(33);
  TerrainDataAsset* east = Terrain(33);
  west->GetHeightfield().SetSize(Vector3(32.0f, 30.0f, 16.0f));
  east->GetHeightfield().SetSize(Vector3(32.0f, 30.0f, 16.0f));
  std::mt19937 random(4);
  std::uniform_int_distribution<int> sample(0, 32766);
  std::vector<int> joined(65 * 33);
  for (int& s : joined) s = sample(random);
  for (int y = 0; y < 33; ++y) {
    for (int x = 0; x < 33; ++x) {
      // Joined column 32 goes into both terrains, as x = 32 in the west and x = 0 in the east. The
      // neighbour lookups step over that shared column, so the two copies must agree.
      const float w = joined[y * 65 + x] / 32766.0f, e = joined[y * 65 + 32 + x] / 32766.0f;
      west->GetHeightfield().SetHeights(x, y, 1, 1, &w, false);
      east->GetHeightfield().SetHeights(x, y, 1, 1, &e, false);
    }
  }
  TerrainNeighbourLinks westLinks, eastLinks;
  westLinks.terrainData = west->GetInstanceId();
  eastLinks.terrainData = east->GetInstanceId();
  // Both directions are linked, because west normals read past the right edge and east normals
  // past the left one.
  westLinks.right = &eastLinks;
  eastLinks.left = &westLinks;
  const auto h = [&](int x, int y) {
    // The joined grid is stored row by row with x running fastest, unlike the heightfield.
    // Clamping applies only at its outer border, so differences across the seam use real samples.
    return joined[std::clamp(y, 0, 32) * 65 + std::clamp(x, 0, 64)] * 30.0 / 32766.0;
  };
  // Rows 0 and 32 combine the seam with a clamped outer border, while row 7 tests the seam alone.
  for (int y : {0, 7, 32}) {
    for (int x : {31, 32, 33}) {  // joined-grid columns around the seam
      double gx = 0, gy = 0;
      const int weights[3] = {1, 2, 1};
      for (int k = -1; k <= 1; ++k) {
        gx += weights[k + 1] * (h(x + 1, y + k) - h(x - 1, y + k));
        gy += weights[k + 1] * (h(x + k, y + 1) - h(x + k, y - 1));
      }
      // The divisors are the sample spacings: 32 / 32 = 1 along x and 16 / 32 = 0.5 along z.
      const double nx = -gx / 1.0, ny = 8.0, nz = -gy / 0.5;
      const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
      // Asked of the terrain that holds the column (the seam from both).
      const Vector3 n = x <= 32 ? west->GetHeightfield().GetNormalWithNeighbours(x, y, &westLinks)
                                : east->GetHeightfield().GetNormalWithNeighbours(x - 32, y, &eastLinks);
      EXPECT_NEAR(n.x, nx / length, 1e-5) << x << "," << y;
      EXPECT_NEAR(n.y, ny / length, 1e-5) << x << "," << y;
      EXPECT_NEAR(n.z, nz / length, 1e-5) << x << "," << y;
      // The seam column belongs to both terrains. Asked from the east it is column 0, and it must
      // give the same normal as column 32 in the west.
      if (x == 32) {
        const Vector3 m = east->GetHeightfield().GetNormalWithNeighbours(0, y, &eastLinks);
        EXPECT_NEAR(m.x, n.x, 1e-6);
        EXPECT_NEAR(m.z, n.z, 1e-6);
      }
    }
  }
}

}  // namespace
}  // namespace orrery::terrain_test::heightfield_tests
