// The detail grid as scripts see it: the resolution, density reads and
// writes by rectangles of samples (checked against a plain dense model of
// the whole grid, with hostile rectangles among them), the layers of a
// region, the dirty flags a change message shows, the errors, and the
// prototypes' geometry and atlas.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "TerrainTestSupport.h"
#include "TreeTestSupport.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ReportCapture.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/PropertyNameId.h"
#include "terrain/DetailPatchMesh.h"
#include "terrain/DetailScratch.h"
#include "terrain/TerrainDetailGrid.h"
#include "terrain/TerrainNames.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"
#include "texture/TextureSamplingSettings.h"

namespace orrery::terrain_test::terrain_detail_grid_tests {
namespace {

using testing::ReportCapture;

// Fixture for grid tests. Grid() and some tests store a terrain from the base fixture in terrain_,
// because a test needs the terrain itself, not just its grid, to add a listener, wake the asset or
// reach the instance set.
class DetailGridTest : public TerrainTest {
 protected:
  // Builds a terrain whose grid has the given resolution and `layers` default prototypes. The
  // prototype list is resized directly rather than through SetPrototypes, so nothing is refreshed
  // or sent here. Its length decides which layer numbers a write accepts. The reference belongs to
  // terrain_, and a second call puts another terrain there.
  TerrainDetailGrid& Grid(int32_t resolution, int32_t perPatch, int32_t layers) {
    terrain_ = Terrain(33);
    TerrainDetailGrid& grid = terrain_->GetDetailGrid();
    grid.SetResolution(resolution, perPatch);
    grid.prototypes.resize(static_cast<size_t>(layers));
    return grid;
  }
  // Makes a square texture of one colour, so a texel read from an atlas tells which source it came
  // from. The texture goes into owned_, like the other assets the tests create.
  ImageTexture* Solid(int32_t side, const ColorRGBA& c) {
    auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets);
    texture->Reset();
    EXPECT_TRUE(texture->InitTexture(side, side, kFormatRGBA32, 0, 1));
    for (int32_t y = 0; y < side; ++y)
      for (int32_t x = 0; x < side; ++x) texture->SetPixel(0, x, y, c);
    // The pixels are applied before anything packs the texture; the tests read the packed copies
    // back through GetPixel and GetPixelBilinear.
    texture->Apply(false, false);
    owned_.push_back(texture);
    return texture;
  }
  TerrainDataAsset* terrain_ = nullptr;
};

// --- Resolution ---

struct ResolutionCase {
  // Becomes the suffix of the test's name, so it has to be unique in its suite and made of
  // letters, digits or underscores, as GoogleTest demands.
  const char* name;
  // Handed to SetResolution as they are, bad values included.
  int32_t resolution, perPatch;
  // What the grid must hold after the call. Where the request is refused for its size, these are
  // the 4 and 16 of the grid the test starts from.
  int32_t patchesPerSide, samplesPerPatch;
  // Reports expected from the one SetResolution call: 1 for a refused or non-positive request per
  // patch, 0 where values are merely clamped.
  size_t reports;
};

class DetailResolution : public DetailGridTest, public ::testing::WithParamInterface<ResolutionCase> {};

// Starts from 64 samples at 16 per patch, which is 4 x 4 patches, so a refused request can be told
// from one that empties the grid. A change of resolution is expected to send no change message,
// even when it succeeds.
TEST_P(DetailResolution, GivesThePatchesAndSamplesOfTheCase) {
  const ResolutionCase& c = GetParam();
  TerrainDetailGrid& grid = Grid(64, 16, 1);
  EntityObject* user = Listener();
  terrain_->AddUser(user);
  // Drops whatever was heard during the setup, so the check at the end speaks of the second
  // SetResolution alone.
  HeardChanges().clear();
  ReportCapture reports;
  grid.SetResolution(c.resolution, c.perPatch);
  EXPECT_EQ(grid.patchesPerSide, c.patchesPerSide);
  EXPECT_EQ(grid.samplesPerPatch, c.samplesPerPatch);
  EXPECT_EQ(grid.patches.size(), static_cast<size_t>(c.patchesPerSide) * c.patchesPerSide);
  // The resolution follows from patches times samples and can differ from the one requested: 100
  // at 4 per patch gives 25 patches raised to 8 samples, hence 200, and 100000 at 5000 gives 20
  // patches cut to 1000 samples, hence 20000.
  EXPECT_EQ(grid.GetResolution(), c.patchesPerSide * c.samplesPerPatch);
  EXPECT_EQ(reports.Count(), c.reports);
  EXPECT_TRUE(HeardChanges().empty());
}

// Two kinds of bad input end differently. A per-patch count of zero or less reports and leaves no
// patches, while too many patches reports and keeps the old grid: 4104 / 8 is 513, one over 512. A
// negative resolution gives an empty grid without a report. INT_MIN over INT_MIN would divide to
// 1, yet 0 patches are expected, so the sign has to be tested before dividing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetailResolution,
    ::testing::Values(ResolutionCase{"Sixteen", 1024, 16, 64, 16, 0},
                      // The division uses the 4 given, the samples are clamped to 8.
                      ResolutionCase{"FourIsRaisedToEight", 100, 4, 25, 8, 0},
                      ResolutionCase{"NegativeResolution", -50, 8, 0, 8, 0},
                      ResolutionCase{"ZeroPerPatch", 100, 0, 0, 8, 1},
                      ResolutionCase{"NegativePerPatch", 100, -3, 0, 8, 1},
                      ResolutionCase{"IntMinPerPatch", INT_MIN, INT_MIN, 0, 8, 1},
                      ResolutionCase{"LargePerPatch", 100000, 5000, 20, 1000, 0},
                      // 512 x 512 patches is the limit; one more side is refused and
                      // the 4 x 4 grid of before stays.
                      ResolutionCase{"AtTheLimit", 4096, 8, 512, 8, 0},
                      ResolutionCase{"PastTheLimit", 4104, 8, 4, 16, 1},
                      ResolutionCase{"TheSideLimitIsFarPastIt", INT_MAX, 8, 4, 16, 1}),
    [](const ::testing::TestParamInfo<ResolutionCase>& info) { return std::string(info.param.name); });

// --- Densities ---

TEST_F(DetailGridTest, WritingZerosIntoAPatchWithoutTheLayerChangesNothingButStillTells) {
  // The grid has 4 x 4 patches of 8 x 8 samples, so the 64 zeros cover exactly patch 0, which has
  // no layer 1 yet.
  TerrainDetailGrid& grid = Grid(32, 8, 2);
  terrain_->AddUser(Listener());
  // Set in the tests that look at dirtyPatchesSeen, so that the listener has a terrain whose
  // patches it can inspect while the message is being sent.
  WatchedTerrain() = terrain_;
  HeardChanges().clear();
  const std::vector<int32_t> zeros(64, 0);
  ASSERT_TRUE(grid.SetDetailLayer(0, 0, 8, 8, 1, zeros.data(), zeros.size()));
  // An absent layer already counts as zero density, so no id and no block of 64 densities may be
  // stored for a write of zeros.
  EXPECT_TRUE(grid.patches[0].layerIds.empty());
  EXPECT_TRUE(grid.patches[0].densities.empty());
  // The write still succeeds and sends its one message, but no patch is marked dirty, since no
  // stored sample changed.
  ASSERT_EQ(HeardChanges().size(), 1u);
  EXPECT_EQ(HeardChanges()[0].flags, kTerrainChangedDetail);
  EXPECT_TRUE(HeardChanges()[0].dirtyPatchesSeen.empty());
}

// Follows one layer through its life in a patch: the first non-zero value adds its id and block,
// and clearing the last non-zero value takes both away without disturbing the other layer there.
TEST_F(DetailGridTest, OneValueAddsTheLayerToItsPatchOnlyAndZeroRemovesItAgain) {
  TerrainDetailGrid& grid = Grid(32, 8, 3);
  terrain_->AddUser(Listener());
  WatchedTerrain() = terrain_;
  const std::vector<int32_t> first(64, 2);
  // Patches are numbered row by row, so samples 8 to 15 on both axes are patch (1, 1), index 1 * 4
  // + 1 = 5. Layer 0 is painted there first and takes the first block.
  ASSERT_TRUE(grid.SetDetailLayer(8, 8, 8, 8, 0, first.data(), first.size()));
  HeardChanges().clear();
  const int32_t one = 5;
  ASSERT_TRUE(grid.SetDetailLayer(9, 10, 1, 1, 2, &one, 1));
  // Sample (9, 10) lies in patch (1, 1).
  for (size_t p = 0; p < grid.patches.size(); ++p)
    EXPECT_EQ(grid.patches[p].layerIds.size(), p == 5 ? 2u : 0u) << p;
  ASSERT_EQ(grid.patches[5].densities.size(), 128u);
  // Blocks of 64 lie one after another in the order of layerIds, rows first inside a block. Layer
  // 2 came second, so its block starts at 64, and sample (9, 10) is local (1, 2), which gives 64 +
  // 2 * 8 + 1 = 81.
  EXPECT_EQ(grid.patches[5].densities[64 + 2 * 8 + 1], 5);
  ASSERT_EQ(HeardChanges().size(), 1u);
  // Dirty flags live only as long as the message: the listener sees patch 5 marked, and by the
  // time SetDetailLayer returns the flags are back to 0.
  EXPECT_EQ(HeardChanges()[0].dirtyPatchesSeen, std::vector<int32_t>{5});
  for (const DetailPatch& patch : grid.patches) EXPECT_EQ(patch.dirty, 0);
  const int32_t zero = 0;
  ASSERT_TRUE(grid.SetDetailLayer(9, 10, 1, 1, 2, &zero, 1));
  // The 5 was the only non-zero value of layer 2 in this patch, so overwriting it with zero drops
  // the id and its 64 densities. Layer 0 keeps its place and its block.
  EXPECT_EQ(grid.patches[5].layerIds, std::vector<uint8_t>{0});
  EXPECT_EQ(grid.patches[5].densities.size(), 64u);
  // The returned 16 equals the number of patches in the 4 x 4 grid, not the number that a write
  // has touched.
  EXPECT_EQ(grid.ClearDirtyFlags(), 16);
}

TEST_F(DetailGridTest, ValuesOutsideAByteAreClampedAndAbsentPositionsAreLeftAsTheyWere) {
  TerrainDetailGrid& grid = Grid(16, 8, 2);
  // Written to (3, 4) and (4, 4): -5 becomes 0 and 300 becomes 255. The second value alone is
  // enough to give patch 0 the layer.
  const int32_t values[2] = {-5, 300};
  ASSERT_TRUE(grid.SetDetailLayer(3, 4, 2, 1, 0, values, 2));
  // The fill of -7 cannot be a stored density, so it shows which positions GetDetailLayer left
  // alone.
  std::vector<int32_t> out(16 * 16, -7);
  ASSERT_TRUE(grid.GetDetailLayer(0, 0, 16, 16, 0, out.data(), out.size()));
  // Patch 0 holds the layer: its samples read back (0 where unpainted);
  // the other patches lack it and leave -7.
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      // Only patch 0, with x and y below 8, is written by the read. Inside it the clamped 255
      // stands at (4, 4), and the clamped -5 at (3, 4) reads as 0 like its unpainted neighbours.
      const int32_t want = x >= 8 || y >= 8 ? -7 : (x == 4 && y == 4 ? 255 : 0);
      EXPECT_EQ(out[static_cast<size_t>(y * 16 + x)], want) << x << "," << y;
    }
  }
}

TEST_F(DetailGridTest, ARectangleStartingBeforeTheGridFillsTheColumnsItCovers) {
  TerrainDetailGrid& grid = Grid(32, 8, 1);
  std::vector<int32_t> values(10 * 2);
  // Distinct values 10 to 29, so a column shifted by the clipping would show up as a wrong number
  // and not pass by chance.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(10 + i);
  // Columns 0 to 2 of the rectangle lie at x = -3 to -1 and are skipped. Column 3 lands on x = 0.
  // The array is still indexed with the full width of 10, on writing and on reading.
  ASSERT_TRUE(grid.SetDetailLayer(-3, 0, 10, 2, 0, values.data(), values.size()));
  std::vector<int32_t> out(10 * 2, -1);
  ASSERT_TRUE(grid.GetDetailLayer(-3, 0, 10, 2, 0, out.data(), out.size()));
  for (int32_t row = 0; row < 2; ++row) {
    for (int32_t column = 0; column < 10; ++column) {
      const size_t i = static_cast<size_t>(row * 10 + column);
      EXPECT_EQ(out[i], column >= 3 ? values[i] : -1) << row << "," << column;
    }
  }
  // Samples 0..6 of the first column of patches, nothing in the second.
  ASSERT_EQ(grid.patches[0].layerIds.size(), 1u);
  // Column 9 is the last of the rectangle and lies at x = 9 - 3 = 6, so values[9] = 19 is stored
  // there. Sample 7 belongs to the same block but was not covered, and is 0.
  EXPECT_EQ(grid.patches[0].densities[6], values[9]);
  EXPECT_EQ(grid.patches[0].densities[7], 0);
  EXPECT_TRUE(grid.patches[1].layerIds.empty());
}

TEST_F(DetailGridTest, LayersInRegionCountsAndListsTheLayersPaintedAscending) {
  TerrainDetailGrid& grid = Grid(32, 8, 6);
  const int32_t one = 1;
  // The four points fall in patches (0, 0), (2, 0), (3, 3) and (1, 3). Layer 4 is painted in two
  // of them, so it must be counted once, and the painting order 4, 1, 4, 0 is not ascending.
  for (const auto& [x, y, layer] : {std::tuple{1, 1, 4}, std::tuple{20, 3, 1}, std::tuple{30, 30, 4},
                                    std::tuple{12, 25, 0}})
    ASSERT_TRUE(grid.SetDetailLayer(x, y, 1, 1, layer, &one, 1));
  // A null array with size 0 asks for the count alone, which lets a caller size its array before
  // the second call.
  EXPECT_EQ(grid.GetLayersInRegion(0, 0, 32, 32, nullptr, 0), 3);
  std::vector<int32_t> out(6, -1);
  EXPECT_EQ(grid.GetLayersInRegion(0, 0, 32, 32, out.data(), out.size()), 3);
  // Only as many entries as the returned count are written; the rest of a longer array keeps its
  // content.
  EXPECT_EQ(out, (std::vector<int32_t>{0, 1, 4, -1, -1, -1}));
  // Only the patches touched: (0, 0) alone.
  EXPECT_EQ(grid.GetLayersInRegion(2, 2, 3, 3, out.data(), out.size()), 1);
  // The painted sample (1, 1) lies outside the rectangle that starts at (2, 2), yet layer 4 is
  // listed: the answer is by whole patches the rectangle touches, not by the samples in it.
  EXPECT_EQ(out[0], 4);
}

// Shortening the prototype list leaves the painted densities in the patches. Code that walks
// layerIds must therefore compare an id with the list's length before using it as an index.
TEST_F(DetailGridTest, IdsPastAShortenedPrototypeListStayStoredAndAreNotCounted) {
  TerrainDetailGrid& grid = Grid(16, 8, 8);
  const int32_t one = 3;
  ASSERT_TRUE(grid.SetDetailLayer(1, 1, 1, 1, 7, &one, 1));
  ASSERT_TRUE(grid.SetDetailLayer(2, 1, 1, 1, 1, &one, 1));
  // Two prototypes remain, so id 7 is now out of range while id 1 is still valid.
  grid.SetPrototypes(std::vector<DetailLayerPrototype>(2));
  // No room kept past the two (so that a read of id 7 leaves the block).
  grid.prototypes.shrink_to_fit();
  // The flag array has two entries: id 7 would be written past it.
  std::vector<int32_t> out(2, -1);
  EXPECT_EQ(grid.GetLayersInRegion(0, 0, 16, 16, out.data(), out.size()), 1);
  EXPECT_EQ(out[0], 1);
  // Ids stand in the order they were first painted, 7 before 1. They are neither sorted nor purged
  // by SetPrototypes.
  EXPECT_EQ(grid.patches[0].layerIds, (std::vector<uint8_t>{7, 1}));
  // Generation reads no prototype past the list.
  for (int32_t mode = 0; mode < 3; ++mode)
    EXPECT_EQ(grid.GeneratePatchMesh(0, 0, Vector3(100, 10, 100), -1, mode, 1.0f), nullptr);
  grid.SetPrototypes(std::vector<DetailLayerPrototype>(8));
  // With eight prototypes again, id 7 is back in range and counted without being repainted.
  EXPECT_EQ(grid.GetLayersInRegion(0, 0, 16, 16, nullptr, 0), 2);
}

// One refused write. The grid always gets 8 samples per patch, so a resolution of 0 is the way to
// have no patches.
struct ErrorCase {
  const char* name;
  int32_t resolution;  // of the grid
  int32_t layer;
  int32_t prototypes;
  // Part of the one report expected. A fragment is enough, so the rest of the message may change
  // without touching the cases.
  const char* text;
};

class DetailWriteErrors : public DetailGridTest, public ::testing::WithParamInterface<ErrorCase> {};

// A refused write must return false, give exactly one report, send no change message and leave the
// layers of the patches as they were.
TEST_P(DetailWriteErrors, AreReportedOnceAndChangeNothing) {
  const ErrorCase& c = GetParam();
  TerrainDetailGrid& grid = Grid(c.resolution, 8, c.prototypes);
  terrain_->AddUser(Listener());
  HeardChanges().clear();
  // A copy, not a reference, since it has to hold the state before the call for comparison.
  const std::vector<DetailPatch> before = grid.patches;
  ReportCapture reports;
  const int32_t value = 9;
  EXPECT_FALSE(grid.SetDetailLayer(0, 0, 1, 1, c.layer, &value, 1));
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(reports.CountContaining(c.text), 1u) << (reports.Count() ? reports.Reports()[0].text : "");
  ASSERT_EQ(grid.patches.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(grid.patches[i].layerIds, before[i].layerIds);
  EXPECT_TRUE(HeardChanges().empty());
}

// Valid layers run from 0 to one less than the prototype count, so 2 of 2 is already out. The byte
// limit is a second, separate bound: 256 is below 300 prototypes but would be stored as 0 in a
// uint8_t and paint the wrong layer.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetailWriteErrors,
    ::testing::Values(ErrorCase{"NoPatches", 0, 0, 2, "no patches"},
                      ErrorCase{"LayerAtTheCount", 16, 2, 2, "is not a detail layer"},
                      ErrorCase{"NegativeLayer", 16, -1, 2, "is not a detail layer"},
                      ErrorCase{"IntMinLayer", 16, INT_MIN, 2, "is not a detail layer"},
                      // Patches keep ids as bytes: 256 is refused even with the
                      // prototypes to name it.
                      ErrorCase{"LayerPastAByte", 16, 256, 300, "is not a detail layer"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST_F(DetailGridTest, ReadsWithoutPatchesAndTheUnsupportedOperationReportAndChangeNothing) {
  TerrainDetailGrid& grid = Grid(0, 8, 2);
  ReportCapture reports;
  // A value that neither read would produce here, so it shows that both leave the array untouched
  // when there are no patches.
  int32_t out = -2;
  EXPECT_FALSE(grid.GetDetailLayer(0, 0, 1, 1, 0, &out, 1));
  EXPECT_EQ(out, -2);
  // This function returns a count, so its failure looks like an empty region; only the report
  // tells the two apart.
  EXPECT_EQ(grid.GetLayersInRegion(0, 0, 1, 1, &out, 1), 0);
  EXPECT_EQ(reports.CountContaining("no patches"), 2u);
  // Clears the two reports of the reads, so the count below belongs to the unsupported operation
  // alone.
  reports.Clear();
  grid.ReportUnsupportedIntegerOperation(3);
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(reports.CountContaining("not supported"), 1u);
  EXPECT_EQ(grid.patchesPerSide, 0);
}

TEST_F(DetailGridTest, AShortArrayIsRefusedBeforeAnythingIsReadOrWritten) {
  TerrainDetailGrid& grid = Grid(16, 8, 1);
  ReportCapture reports;
  // A 2 x 2 rectangle needs 4 values and only 3 are given. The size is checked against the whole
  // rectangle before any element is touched, so no partial write is left behind.
  std::vector<int32_t> values(3, 4);
  EXPECT_FALSE(grid.SetDetailLayer(0, 0, 2, 2, 0, values.data(), values.size()));
  EXPECT_FALSE(grid.GetDetailLayer(0, 0, 2, 2, 0, values.data(), values.size()));
  EXPECT_EQ(reports.CountContaining("smaller than the rectangle"), 2u);
  EXPECT_TRUE(grid.patches[0].layerIds.empty());
}

// The grid against a dense model of its samples: rectangles clipped to
// the grid, whatever their origin and size (hostile ones included: far
// past the edges, sizes whose end overflows 32 bits, empty ones).
TEST_F(DetailGridTest, RectanglesReadAndWriteExactlyTheirPartInsideTheGrid) {
  // Gives 3 x 3 patches, so rectangles can cross several patch borders and there is a middle patch
  // with neighbours on all sides.
  constexpr int32_t kSide = 24, kPerPatch = 8;
  TerrainDetailGrid& grid = Grid(kSide, kPerPatch, 3);
  std::vector<std::vector<int32_t>> model(3, std::vector<int32_t>(kSide * kSide, 0));
  // A fixed seed makes a failure repeatable with the same standard library; the distributions may
  // give other numbers with another one.
  std::mt19937 random(118);
  struct Rectangle {
    int32_t x, y, w, h;
  };
  // Picked for their edges: (-100, -100) with size 101 covers only sample (0, 0), (23, 23) with
  // size 5 only the last sample, and (-8, -8) with size 8 ends just before the grid. INT_MAX - 2
  // plus 5 does not fit in 32 bits, so clipping has to compute the end in a wider type.
  std::vector<Rectangle> rectangles = {{-3, 0, 10, 2},       {kSide, 0, 4, 4},         {0, kSide, 4, 4},
                                       {kSide - 1, kSide - 1, 5, 5},                   {-100, -100, 101, 101},
                                       {INT_MAX - 2, 0, 5, 1}, {0, INT_MAX - 1, 1, 3}, {INT_MIN, 0, 6, 1},
                                       {5, 5, 0, 3},         {5, 5, -4, 3},            {-8, -8, 8, 8},
                                       {kSide + 100, kSide + 100, 2, 2}};
  for (int i = 0; i < 200; ++i) {
    // Origins from -10 to 28 and sizes from 0 to 16 mix rectangles that are inside, cut by an
    // edge, wholly outside and empty.
    std::uniform_int_distribution<int32_t> origin(-10, kSide + 4), size(0, 16);
    rectangles.push_back({origin(random), origin(random), size(random), size(random)});
  }
  // Goes past the byte range on both sides, so clamping to 0 and 255 is exercised throughout the
  // run.
  std::uniform_int_distribution<int32_t> value(-20, 280), layerOf(0, 2);
  for (const Rectangle& r : rectangles) {
    const int32_t layer = layerOf(random);
    // An empty or negative size needs no values, so the arrays have size 0. Testing the signs
    // first also keeps a negative size from turning into a huge size_t.
    const size_t count = r.w > 0 && r.h > 0 ? static_cast<size_t>(r.w) * static_cast<size_t>(r.h) : 0;
    std::vector<int32_t> values(count);
    for (int32_t& v : values) v = value(random);
    // Rectangles that are empty or wholly outside the grid must succeed too: missing the grid is
    // not an error, unlike a short array or a bad layer.
    ASSERT_TRUE(grid.SetDetailLayer(r.x, r.y, r.w, r.h, layer, values.data(), values.size()));
    for (int64_t j = 0; j < (r.h > 0 ? r.h : 0); ++j) {
      for (int64_t i = 0; i < (r.w > 0 ? r.w : 0); ++i) {
        // The loop counters are 64 bits wide, so these sums are too. With r.x = INT_MAX - 2 and i
        // = 4 a 32-bit sum would overflow.
        const int64_t sx = r.x + i, sy = r.y + j;
        if (sx < 0 || sy < 0 || sx >= kSide || sy >= kSide) continue;
        // The source index uses the rectangle's own width even when part of it is clipped, so a
        // value keeps its position relative to the unclipped origin.
        model[static_cast<size_t>(layer)][static_cast<size_t>(sy * kSide + sx)] =
            std::clamp(values[static_cast<size_t>(j * r.w + i)], 0, 255);
      }
    }
    // Read back the same rectangle: inside positions from the model,
    // outside ones untouched.
    std::vector<int32_t> out(count, -9);
    ASSERT_TRUE(grid.GetDetailLayer(r.x, r.y, r.w, r.h, layer, out.data(), out.size()));
    for (int64_t j = 0; j < (r.h > 0 ? r.h : 0); ++j) {
      for (int64_t i = 0; i < (r.w > 0 ? r.w : 0); ++i) {
        const int64_t sx = r.x + i, sy = r.y + j;
        const bool inside = sx >= 0 && sy >= 0 && sx < kSide && sy < kSide;
        const int32_t got = out[static_cast<size_t>(j * r.w + i)];
        if (!inside) {
          ASSERT_EQ(got, -9) << r.x << "," << r.y << " " << r.w << "x" << r.h;
          continue;
        }
        // The model does not track which patches hold a layer, so a zero may come back as 0 or as
        // the untouched -9. A non-zero value has to match exactly.
        const int32_t want = model[static_cast<size_t>(layer)][static_cast<size_t>(sy * kSide + sx)];
        // A patch without the layer leaves the position as it was.
        ASSERT_TRUE(got == want || (want == 0 && got == -9)) << r.x << "," << r.y << " got " << got;
      }
    }
  }
  // The whole grid, each layer, and the invariant of every patch.
  for (int32_t layer = 0; layer < 3; ++layer) {
    // Filled with 0 and not with a sentinel, so patches that lack the layer compare equal to the
    // zeros of the model.
    std::vector<int32_t> out(kSide * kSide, 0);
    ASSERT_TRUE(grid.GetDetailLayer(0, 0, kSide, kSide, layer, out.data(), out.size()));
    EXPECT_EQ(out, model[static_cast<size_t>(layer)]) << layer;
  }
  for (const DetailPatch& patch : grid.patches) {
    // One block of 64 densities for each stored id, with no leftovers after layers were added and
    // removed many times. The block offsets used for reading and writing rely on this.
    EXPECT_EQ(patch.densities.size(), patch.layerIds.size() * kPerPatch * kPerPatch);
    EXPECT_EQ(patch.dirty, 0);
  }
}

// --- Prototypes ---

TEST_F(DetailGridTest, AQuadPrototypeGetsItsQuadAndItsTextureIsMappedIntoTheAtlas) {
  // Starts with no prototypes, so everything checked below was made by the one SetPrototypes call:
  // geometry, atlas and uvs.
  TerrainDetailGrid& grid = Grid(16, 8, 0);
  DetailLayerPrototype quad;
  quad.quadTexture = ObjectRef(Solid(4, ColorRGBA(1, 0, 0, 1))->GetInstanceId());
  grid.SetPrototypes({quad});
  const DetailLayerPrototype& p = grid.prototypes[0];
  ASSERT_EQ(p.meshVertices.size(), 4u);
  EXPECT_LT(kDetailQuadLeft, kDetailQuadRight);
  // The corners run bottom left, top left, top right, bottom right, in the plane z = 0. Vertices 0
  // and 2 are thus opposite corners, which the uv checks below use.
  EXPECT_EQ(p.meshVertices[0], Vector3(kDetailQuadLeft, 0, 0));
  EXPECT_EQ(p.meshVertices[1], Vector3(kDetailQuadLeft, 1, 0));
  EXPECT_EQ(p.meshVertices[2], Vector3(kDetailQuadRight, 1, 0));
  EXPECT_EQ(p.meshVertices[3], Vector3(kDetailQuadRight, 0, 0));
  const ColorRGBA32 foot(160, 160, 160, 0);
  // The two vertices at y = 0, first and last, take the darker foot colour with alpha 0, and the
  // two at y = 1 are opaque white.
  EXPECT_EQ(p.meshColors, (std::vector<ColorRGBA32>{foot, ColorRGBA32::White(), ColorRGBA32::White(), foot}));
  // Two triangles, 0-1-2 and 2-3-0, that share the diagonal from vertex 0 to vertex 2.
  EXPECT_EQ(p.meshIndices, (std::vector<uint16_t>{0, 1, 2, 2, 3, 0}));
  EXPECT_TRUE(p.meshNormals.empty());
  ASSERT_NE(grid.atlasTexture, nullptr);
  EXPECT_NE(grid.atlasTexture->GetInstanceId(), 0);
  EXPECT_EQ(grid.atlasTexture->GetObjectFlags(), kDetailObjectFlags);
  // With clamping, sampling at the atlas border does not wrap round to the opposite edge.
  EXPECT_EQ(grid.atlasTexture->GetSamplingSettings().wrapMode, kWrapClamp);
  // The one texture fills the atlas: the uvs keep their corners.
  ASSERT_EQ(p.meshUvs.size(), 4u);
  // The mean of two opposite corners is the middle of the mapped rectangle, away from the borders
  // where filtering could mix in something else.
  const ColorRGBA texel = grid.atlasTexture->GetPixelBilinear(0, 0.5f * (p.meshUvs[0].x + p.meshUvs[2].x),
                                                              0.5f * (p.meshUvs[0].y + p.meshUvs[2].y));
  EXPECT_NEAR(texel.r, 1.0f, 0.02f);
  EXPECT_NEAR(texel.g, 0.0f, 0.02f);
  EXPECT_EQ(grid.prototypesDirty, 0);
}

// The middle prototype supplies no texture, so the null entry has to hold its index. Without it
// the third prototype would take the wrong rectangle. Different sizes and colours make such a
// shift visible.
TEST_F(DetailGridTest, AFailedPrototypeBetweenTwoGoodOnesLeavesTheirRectanglesRight) {
  TerrainDetailGrid& grid = Grid(16, 8, 0);
  std::vector<DetailLayerPrototype> list(3);
  list[0].quadTexture = ObjectRef(Solid(8, ColorRGBA(1, 0, 0, 1))->GetInstanceId());
  // list[1] has no texture: it fails and adds a null entry.
  list[2].quadTexture = ObjectRef(Solid(16, ColorRGBA(0, 0, 1, 1))->GetInstanceId());
  grid.SetPrototypes(list);
  EXPECT_TRUE(grid.prototypes[1].meshVertices.empty());
  ASSERT_NE(grid.atlasTexture, nullptr);
  const int32_t w = grid.atlasTexture->GetDataWidth(), h = grid.atlasTexture->GetDataHeight();
  const ColorRGBA want[2] = {ColorRGBA(1, 0, 0, 1), ColorRGBA(0, 0, 1, 1)};
  for (int k = 0; k < 2; ++k) {
    // Prototypes 0 and 2 are the good ones, so k = 1 stands for index 2.
    const DetailLayerPrototype& p = grid.prototypes[k == 0 ? 0 : 2];
    ASSERT_EQ(p.meshUvs.size(), 4u);
    // Every texel well inside the mapped rectangle has the texture's colour.
    const float u0 = p.meshUvs[0].x, v0 = p.meshUvs[0].y, u1 = p.meshUvs[2].x, v1 = p.meshUvs[2].y;
    EXPECT_GT(u1, u0);
    EXPECT_GT(v1, v0);
    const int32_t side = k == 0 ? 8 : 16;
    // The uv span times the atlas size gives back the side in texels, 8 or 16, so the textures
    // were packed without being scaled.
    EXPECT_NEAR((u1 - u0) * w, side, 0.01);
    EXPECT_NEAR((v1 - v0) * h, side, 0.01);
    // Leaves out the outermost ring of texels: for side 8 it checks 1 to 6 on each axis.
    for (int32_t ty = 1; ty < side - 1; ++ty) {
      for (int32_t tx = 1; tx < side - 1; ++tx) {
        const int32_t ax = static_cast<int32_t>(u0 * w) + tx, ay = static_cast<int32_t>(v0 * h) + ty;
        const ColorRGBA c = grid.atlasTexture->GetPixel(0, ax, ay);
        ASSERT_NEAR(c.r, want[k].r, 0.02f) << k << " " << ax << "," << ay;
        ASSERT_NEAR(c.b, want[k].b, 0.02f) << k << " " << ax << "," << ay;
      }
    }
  }
}

TEST_F(DetailGridTest, SetPrototypesRefreshesNotifiesWithEightAndCopiesCarryTheirMeshArrays) {
  TerrainDetailGrid& grid = Grid(16, 8, 0);
  terrain_->AddUser(Listener());
  HeardChanges().clear();
  DetailLayerPrototype quad;
  quad.quadTexture = ObjectRef(Solid(4, ColorRGBA(0, 1, 0, 1))->GetInstanceId());
  grid.SetPrototypes({quad});
  // One call gives one message, although it replaces the list, rebuilds the geometry and packs the
  // atlas.
  ASSERT_EQ(HeardChanges().size(), 1u);
  EXPECT_EQ(HeardChanges()[0].flags, kTerrainChangedPrototypes);
  // The copy must carry the derived arrays as well as the settings, so that a copied prototype can
  // be used without another refresh.
  const DetailLayerPrototype copy = grid.prototypes[0];
  EXPECT_EQ(copy.meshVertices, grid.prototypes[0].meshVertices);
  EXPECT_EQ(copy.meshUvs.size(), 4u);
  EXPECT_EQ(copy.meshIndices.size(), 6u);
}

// An entity prototype: a mesh with the channels of the case, a mesh
// renderer with one material whose main texture is set.
class DetailEntityPrototype : public DetailGridTest {
 protected:
  // Builds the chain an entity prototype is resolved through: shader, material, main texture. The
  // shader needs its text and its AfterLoad before the material is created from it.
  void SetUp() override {
    DetailGridTest::SetUp();
    shader_ = ProduceObjectOfClass<ShaderAsset>(0, kLabelStoredObjects);
    shader_->Reset();
    shader_->SetName("Test/Detail Prototype");
    shader_->SetText(
        "shader \"Test/Detail Prototype\" {\n  params {\n    albedo \"Base\" texture 2d = \"white\";\n  }\n"
        "  alternative {\n    pass { color (1, 1, 1, 1); }\n  }\n}\n");
    shader_->AfterLoad(kAfterLoadCreatedAtRuntime);
    owned_.push_back(shader_);
    material_ = MaterialAsset::CreateForShader(shader_, 0);
    owned_.push_back(material_);
    texture_ = Solid(4, ColorRGBA(0, 1, 1, 1));
    material_->SetTexture(MakePropertyNameId(kTerrainMainTextureProperty), texture_);
  }
  // Makes a mesh with only the channels asked for; positions are always set. Position and uv
  // follow from the vertex number, so a test can compute what it expects. Indices are 16 bits wide
  // here, which limits `vertices`.
  MeshAsset* Mesh(bool colors, bool normals, bool uvs, bool indices, uint32_t vertices = 3) {
    auto* mesh = ProduceObjectOfClass<MeshAsset>();
    mesh->Reset();
    std::vector<Vector3> p(vertices), n(vertices, Vector3(1, 0, 0));
    std::vector<Vector2> t(vertices);
    std::vector<ColorRGBA32> c(vertices, ColorRGBA32(10, 20, 30, 40));
    for (uint32_t i = 0; i < vertices; ++i) {
      p[i] = Vector3(static_cast<float>(i % 7), static_cast<float>(i % 3), 0.25f);
      t[i] = Vector2(static_cast<float>(i % 2), static_cast<float>((i / 2) % 2));
    }
    mesh->SetVertices(p.data(), vertices);
    if (normals) mesh->SetNormals(n.data(), vertices);
    if (uvs) mesh->SetUV(0, t.data(), vertices);
    if (colors) mesh->SetColors32(c.data(), vertices);
    if (indices) {
      std::vector<uint16_t> list;
      // Takes whole triples only: 3 vertices give one triangle, 6 give two, and one or two
      // vertices left over are not indexed.
      for (uint32_t i = 0; i + 2 < vertices; i += 3) list.insert(list.end(), {uint16_t(i), uint16_t(i + 1), uint16_t(i + 2)});
      mesh->SetIndices(list.data(), static_cast<uint32_t>(list.size()), 0, kMeshTriangles, 17);
    }
    owned_.push_back(mesh);
    return mesh;
  }
  // Describes a prototype that takes its geometry from an entity and not from a quad texture. A
  // null entity becomes id 0, which resolves to nothing, as the failure cases need.
  DetailLayerPrototype Prototype(EntityObject* entity) {
    DetailLayerPrototype p;
    p.usesEntityMesh = 1;
    p.prototype = ObjectRef(entity != nullptr ? entity->GetInstanceId() : 0);
    return p;
  }
  ShaderAsset* shader_ = nullptr;
  MaterialAsset* material_ = nullptr;
  ImageTexture* texture_ = nullptr;
};

TEST_F(DetailEntityPrototype, CopiesTheMeshAndCollectsTheMaterialsMainTexture) {
  TerrainDetailGrid& grid = Grid(16, 8, 0);
  // Six vertices give two triangles, so the copy is checked beyond the first one.
  MeshAsset* mesh = Mesh(true, true, true, true, 6);
  EntityObject* prefab = MakeTreePrefab(mesh, {material_});
  entities_.push_back(prefab);
  grid.SetPrototypes({Prototype(prefab)});
  const DetailLayerPrototype& p = grid.prototypes[0];
  ASSERT_EQ(p.meshVertices.size(), 6u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(p.meshVertices[i], Vector3(float(i % 7), float(i % 3), 0.25f));
  // The mesh's own colours are kept as they are; the grey foot belongs to the generated quads.
  EXPECT_EQ(p.meshColors, std::vector<ColorRGBA32>(6, ColorRGBA32(10, 20, 30, 40)));
  EXPECT_EQ(p.meshNormals, std::vector<Vector3>(6, Vector3(1, 0, 0)));
  EXPECT_EQ(p.meshIndices, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
  // The only texture fills the atlas: uvs unchanged.
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(p.meshUvs[i].x, float(i % 2), 1e-6);
    EXPECT_NEAR(p.meshUvs[i].y, float((i / 2) % 2), 1e-6);
  }
  ASSERT_NE(grid.atlasTexture, nullptr);
  EXPECT_NEAR(grid.atlasTexture->GetPixel(0, 1, 1).g, 1.0f, 0.02f);
}

TEST_F(DetailEntityPrototype, WithoutColoursOrNormalsItTakesWhiteAndUp) {
  TerrainDetailGrid& grid = Grid(16, 8, 0);
  // Only the colours and normals are missing. Uvs and indices stay, because a mesh without them is
  // refused and not given defaults.
  EntityObject* prefab = MakeTreePrefab(Mesh(false, false, true, true), {material_});
  entities_.push_back(prefab);
  grid.SetPrototypes({Prototype(prefab)});
  EXPECT_EQ(grid.prototypes[0].meshColors, std::vector<ColorRGBA32>(3, ColorRGBA32::White()));
  EXPECT_EQ(grid.prototypes[0].meshNormals, std::vector<Vector3>(3, Vector3(0, 1, 0)));
}

struct FailureCase {
  const char* name;
  // Selects the one piece that is left out; the branches of the test compare against these
  // numbers, so the list of cases and the test must change together.
  int32_t what;
};

class DetailPrototypeFailure : public DetailEntityPrototype, public ::testing::WithParamInterface<FailureCase> {};

// Each failure leaves empty geometry and no texture, silently; the good
// prototypes after it are unaffected.
TEST_P(DetailPrototypeFailure, LeavesEmptyGeometryAndTheOthersAlone) {
  TerrainDetailGrid& grid = Grid(16, 8, 0);
  const int32_t what = GetParam().what;
  EntityObject* entity = nullptr;
  DetailLayerPrototype failing;
  if (what == 0) {
    failing = Prototype(nullptr);  // no entity
  } else if (what == 1) {
    failing = DetailLayerPrototype();  // a quad without a texture
  } else {
    auto* e = ProduceObjectOfClass<EntityObject>();
    entities_.push_back(e);
    // Cases 7 and 8 leave out the uvs or the indices. The other cases get a complete mesh, so that
    // the piece they lack is the only reason to fail.
    MeshAsset* mesh = Mesh(true, true, what != 7, what != 8);
    // A mesh that was only reset has no vertices, which is different from case 5, where the holder
    // has no mesh at all.
    if (what == 6) {
      auto* empty = ProduceObjectOfClass<MeshAsset>();
      empty->Reset();
      owned_.push_back(empty);
      mesh = empty;
    }
    // Case 4 has no holder component, case 5 has one whose mesh was never set.
    if (what != 4) {
      auto* holder = ProduceObjectOfClass<MeshHolderComponent>();
      e->AddComponentEntry(holder);
      if (what != 5) holder->SetMeshObject(mesh);
    }
    // Case 2 has no renderer. Case 3 has one with a material slot that is left empty, so the
    // lookup gets past the count and finds nothing.
    if (what != 2) {
      auto* renderer = ProduceObjectOfClass<MeshRendererComponent>();
      e->AddComponentEntry(renderer);
      renderer->SetMaterialCount(1);
      if (what != 3) renderer->SetMaterialAt(0, ObjectRef(material_->GetInstanceId()));
    }
    entity = e;
    failing = Prototype(entity);
  }
  DetailLayerPrototype good;
  good.quadTexture = ObjectRef(Solid(4, ColorRGBA(1, 1, 0, 1))->GetInstanceId());
  failing.meshVertices = {Vector3(1, 1, 1)};  // left from before: emptied
  ReportCapture reports;
  grid.SetPrototypes({failing, good});
  EXPECT_TRUE(grid.prototypes[0].meshVertices.empty());
  EXPECT_TRUE(grid.prototypes[0].meshUvs.empty());
  EXPECT_TRUE(grid.prototypes[0].meshColors.empty());
  EXPECT_TRUE(grid.prototypes[0].meshIndices.empty());
  // An incomplete prototype is an ordinary state and gives no report, unlike a mesh with too many
  // vertices.
  EXPECT_EQ(reports.Count(), 0u);
  ASSERT_EQ(grid.prototypes[1].meshVertices.size(), 4u);
  // The good prototype stands after the failing one, so its uvs show whether the failed entry
  // shifted the atlas rectangles. Its yellow has red 1 and blue 0.
  const Vector2 a = grid.prototypes[1].meshUvs[0], c = grid.prototypes[1].meshUvs[2];
  EXPECT_NEAR(grid.atlasTexture->GetPixelBilinear(0, 0.5f * (a.x + c.x), 0.5f * (a.y + c.y)).b, 0.0f, 0.02f);
  EXPECT_NEAR(grid.atlasTexture->GetPixelBilinear(0, 0.5f * (a.x + c.x), 0.5f * (a.y + c.y)).r, 1.0f, 0.02f);
}

INSTANTIATE_TEST_SUITE_P(Cases, DetailPrototypeFailure,
                         ::testing::Values(FailureCase{"NoEntity", 0}, FailureCase{"NoTexture", 1},
                                           FailureCase{"NoRenderer", 2}, FailureCase{"NoMaterial", 3},
                                           FailureCase{"NoMeshHolder", 4}, FailureCase{"NoMesh", 5},
                                           FailureCase{"NoPositions", 6}, FailureCase{"NoTextureCoordinates", 7},
                                           FailureCase{"NoIndices", 8}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(DetailEntityPrototype, AMeshOfMoreThan65535VerticesIsRefusedWithOneReport) {
  TerrainDetailGrid& grid = Grid(16, 8, 0);
  // Loaded meshes may hold that many (with 32-bit indices).
  MeshAsset* mesh = Mesh(false, false, true, true, 3);
  // The mesh is enlarged after it was built, since the helper writes 16-bit indices. Positions and
  // uvs are kept in the mask, so the vertex count is what gets the mesh refused. Prototype indices
  // are uint16_t and cannot name a vertex past 65535.
  mesh->ResizeVertexCount(65538, kMaskPosition | kMaskUv0);
  ASSERT_EQ(mesh->GetVertexCount(), 65538u);
  EntityObject* prefab = MakeTreePrefab(mesh, {material_});
  entities_.push_back(prefab);
  ReportCapture reports;
  grid.SetPrototypes({Prototype(prefab)});
  EXPECT_TRUE(grid.prototypes[0].meshVertices.empty());
  EXPECT_EQ(reports.CountContaining("65538 vertices"), 1u);
}

TEST_F(DetailGridTest, AnAtlasFromTheStoredTexturesGetsItsIdFlagsAndWrapAndItsRectanglesAreUsed) {
  TerrainDetailGrid& grid = Grid(16, 8, 0);
  ImageTexture* red = Solid(4, ColorRGBA(1, 0, 0, 1));
  ImageTexture* blue = Solid(4, ColorRGBA(0, 0, 1, 1));
  std::vector<DetailLayerPrototype> list(2);
  list[0].quadTexture = ObjectRef(red->GetInstanceId());
  list[1].quadTexture = ObjectRef(blue->GetInstanceId());
  // Assigned directly, because SetPrototypes would pack an atlas of its own from the prototypes
  // and the stored list would not be tested.
  grid.prototypes = list;
  // Stored in the other order: the prototypes are mapped through the
  // stored list's rectangles, by index.
  grid.detailTextures = {ObjectRef(blue->GetInstanceId()), ObjectRef(red->GetInstanceId())};
  // Packs the stored list into the atlas and fills atlasRects. This has to come before the
  // prototypes are refreshed, since their uvs are computed from those rectangles.
  terrain_->RefreshTextures();
  ASSERT_NE(grid.atlasTexture, nullptr);
  ASSERT_EQ(grid.atlasRects.size(), 2u);
  grid.RefreshPrototypesIfDirty();
  EXPECT_NE(grid.atlasTexture->GetInstanceId(), 0);
  EXPECT_EQ(grid.atlasTexture->GetObjectFlags(), kDetailObjectFlags);
  EXPECT_EQ(grid.atlasTexture->GetSamplingSettings().wrapMode, kWrapClamp);
  for (int k = 0; k < 2; ++k) {
    const Rect& r = grid.atlasRects[static_cast<size_t>(k)];
    // Corner 2 is the top right one, so it must land on the far edge of rectangle k. Prototype 0
    // asked for red but gets rectangle 0, which holds the blue texture.
    const Vector2 uv = grid.prototypes[static_cast<size_t>(k)].meshUvs[2];
    EXPECT_NEAR(uv.x, r.x + r.width, 1e-6);
    EXPECT_NEAR(uv.y, r.y + r.height, 1e-6);
  }
  const ColorRGBA first = grid.atlasTexture->GetPixelBilinear(0, grid.atlasRects[0].x + 0.5f * grid.atlasRects[0].width,
                                                              grid.atlasRects[0].y + 0.5f * grid.atlasRects[0].height);
  EXPECT_NEAR(first.b, 1.0f, 0.02f);
  // A list with an entry that does not resolve builds nothing.
  ImageTexture* before = grid.atlasTexture;
  grid.detailTextures.push_back(ObjectRef(0));
  grid.BuildAtlasFromDetailTextures();
  // The old atlas stays in place, so prototypes already mapped into it keep a valid texture.
  EXPECT_EQ(grid.atlasTexture, before);
}

// Waking a loaded asset packs the stored texture list (through
// RefreshTextures) and refreshes the prototypes at once, through the atlas
// it packed.
TEST_F(DetailGridTest, WakingALoadedAssetPacksTheStoredTexturesAndRefreshesThePrototypes) {
  terrain_ = Terrain(33);
  TerrainDetailGrid& grid = terrain_->GetDetailGrid();
  ImageTexture* green = Solid(8, ColorRGBA(0, 1, 0, 1));
  DetailLayerPrototype quad;
  quad.quadTexture = ObjectRef(green->GetInstanceId());
  // Fields are filled directly and the dirty flag is set by hand to imitate an asset that has just
  // been read from storage.
  grid.prototypes = {quad};
  grid.detailTextures = {ObjectRef(green->GetInstanceId())};
  grid.prototypesDirty = 1;
  // The atlas has to be packed before the prototypes are refreshed inside this call, or the uvs
  // would not match the stored rectangles checked below.
  terrain_->AfterLoad(3);
  EXPECT_EQ(grid.prototypesDirty, 0);
  ASSERT_NE(grid.atlasTexture, nullptr);
  EXPECT_NE(grid.atlasTexture->GetInstanceId(), 0);
  EXPECT_EQ(grid.atlasTexture->GetObjectFlags(), kDetailObjectFlags);
  ASSERT_EQ(grid.atlasRects.size(), 1u);
  ASSERT_EQ(grid.prototypes[0].meshUvs.size(), 4u);
  const Rect& r = grid.atlasRects[0];
  EXPECT_NEAR(grid.prototypes[0].meshUvs[2].x, r.x + r.width, 1e-6);
  EXPECT_NEAR(grid.atlasTexture->GetPixelBilinear(0, r.x + 0.5f * r.width, r.y + 0.5f * r.height).g, 1.0f, 0.02f);
}

TEST_F(DetailGridTest, TheScriptsRefreshRebuildsThePrototypesAndThenTheInstanceRecords) {
  TerrainDetailGrid& grid = Grid(16, 8, 0);
  DetailLayerPrototype quad;
  quad.quadTexture = ObjectRef(Solid(4, ColorRGBA(1, 1, 1, 1))->GetInstanceId());
  grid.prototypes = {quad};
  grid.prototypesDirty = 1;
  // Two instance prototypes without runtime records, so the size checked below shows that the
  // refresh reached the instance set too.
  terrain_->GetInstanceSet().prototypes.resize(2);
  terrain_->AddUser(Listener());
  HeardChanges().clear();
  grid.RefreshPrototypesForScript();
  EXPECT_EQ(grid.prototypesDirty, 0);
  EXPECT_EQ(grid.prototypes[0].meshVertices.size(), 4u);
  EXPECT_EQ(terrain_->GetInstanceSet().prototypeRuntime.size(), 2u);
  // Both rebuilds together send a single message.
  ASSERT_EQ(HeardChanges().size(), 1u);
  EXPECT_EQ(HeardChanges()[0].flags, kTerrainChangedPrototypes);
}

TEST_F(DetailGridTest, RegionFlagsLiveOnTheStackForFewPrototypesAndOnTheHeapForMany) {
  TerrainDetailGrid& grid = Grid(16, 8, 10);
  // The counters keep running across calls, so only the difference between two readings says where
  // one call put its flags.
  DetailScratchCounts before = GetDetailScratchCounts();
  grid.GetLayersInRegion(0, 0, 16, 16, nullptr, 0);
  DetailScratchCounts after = GetDetailScratchCounts();
  EXPECT_EQ(after.onStack - before.onStack, 1);
  EXPECT_EQ(after.onHeap - before.onHeap, 0);
  // 4 x 499 + 3 is below 2,000; 4 x 500 + 3 is not.
  grid.prototypes.resize(499);
  before = GetDetailScratchCounts();
  grid.GetLayersInRegion(0, 0, 16, 16, nullptr, 0);
  after = GetDetailScratchCounts();
  EXPECT_EQ(after.onStack - before.onStack, 1);
  grid.prototypes.resize(500);
  before = GetDetailScratchCounts();
  grid.GetLayersInRegion(0, 0, 16, 16, nullptr, 0);
  after = GetDetailScratchCounts();
  // At 500 prototypes the need is 2,003, so the flags move to the heap. The stack count must stand
  // still, which shows that the call used one place and not both.
  EXPECT_EQ(after.onHeap - before.onHeap, 1);
  EXPECT_EQ(after.onStack - before.onStack, 0);
}

}  // namespace
}  // namespace orrery::terrain_test::terrain_detail_grid_tests
