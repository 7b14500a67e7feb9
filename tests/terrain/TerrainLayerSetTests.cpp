// The layer set: weight maps made, resized, written and read, the base
// map's formats, and the base map's colours against the tests' own
// floating-point sampling of the layer textures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "TerrainTestSupport.h"
#include "core/objects/ReportCapture.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"
#include "texture/TextureSamplingSettings.h"

namespace orrery::terrain_test::terrain_layer_set_tests {
namespace {

using testing::ReportCapture;

// The tests share one pattern: take a terrain's layer set, fix its map sizes, give it layers made
// by these helpers, then read the pixels back. Textures made here are pushed to owned_, so a test
// can drop the pointer. SetLayers leaves the base map rendered, while a weight write only marks it
// dirty, so a test that writes weights calls RenderBaseMap(true) before it reads colours.
class TerrainLayerSetTest : public TerrainTest {
 protected:
  // An RGBA texture whose texels (and those of every mip level) the
  // function gives.
  ImageTexture* Texture(int32_t w, int32_t h, bool mips,
                        const std::function<ColorRGBA32(int32_t x, int32_t y, int32_t level)>& texel) {
    auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets);
    texture->Reset();
    EXPECT_TRUE(texture->InitTexture(w, h, kFormatRGBA32, mips ? kInitMipMaps : 0, 1));
    // Each level halves the size and is held at 1, so a 16 x 8 texture is filled at 16 x 8, 8 x 4,
    // 4 x 2, 2 x 1 and 1 x 1 when it has mip levels.
    for (int32_t level = 0; level < texture->GetMipCount(); ++level) {
      const int32_t lw = std::max(w >> level, 1), lh = std::max(h >> level, 1);
      std::vector<ColorRGBA32> pixels(static_cast<size_t>(lw) * lh);
      for (int32_t y = 0; y < lh; ++y)
        for (int32_t x = 0; x < lw; ++x) pixels[static_cast<size_t>(y) * lw + x] = texel(x, y, level);
      texture->SetPixels32(level, pixels.data(), static_cast<int64_t>(pixels.size()));
    }
    // Each level must keep its own colours through this call: the mip test tells the levels apart
    // by nothing else.
    texture->Apply(false, false);
    owned_.push_back(texture);
    return texture;
  }
  // With every texel equal, the sampled position cannot affect the result, so the blending tests
  // see only weights and arithmetic.
  ImageTexture* Solid(ColorRGBA32 color) {
    return Texture(4, 4, false, [color](int32_t, int32_t, int32_t) { return color; });
  }
  // A null texture is stored as instance id 0. Tests that look only at weight maps use such
  // layers, as the maps depend on the number of layers and not on their images.
  static TerrainLayerRecord Layer(ObjectBase* texture, Vector2 repeat, Vector2 offset = Vector2(0.0f, 0.0f)) {
    TerrainLayerRecord layer;
    layer.layerTexture = ObjectRef(texture != nullptr ? texture->GetInstanceId() : 0);
    layer.repeatSize = repeat;
    layer.repeatOffset = offset;
    return layer;
  }
  // Returns level 0 row by row, so texel (column, row) is at row * width + column. It shows the
  // base map as last rendered, so weight writes must be rendered first.
  static std::vector<ColorRGBA32> BasePixels(TerrainLayerSet& set) {
    ImageTexture* base = set.GetBaseMapTexture();
    EXPECT_NE(base, nullptr);
    std::vector<ColorRGBA32> pixels(static_cast<size_t>(base->GetDataWidth()) * base->GetDataHeight());
    EXPECT_TRUE(base->GetPixels32(0, pixels.data()));
    return pixels;
  }
  // Weights of every texel of the maps set to the bytes given per layer.
  static void SetAllWeights(TerrainLayerSet& set, const std::vector<uint8_t>& perLayer) {
    const int32_t side = set.weightMapSize;
    // The layer index runs fastest, then x, then y, so perLayer needs one entry for each layer the
    // set holds. A byte is passed as its fraction of 255: 51 goes in as 0.2 and is stored as 51
    // again.
    std::vector<float> weights(static_cast<size_t>(side) * side * perLayer.size());
    for (size_t t = 0; t < static_cast<size_t>(side) * side; ++t)
      for (size_t l = 0; l < perLayer.size(); ++l) weights[t * perLayer.size() + l] = perLayer[l] / 255.0f;
    // A failed ASSERT here returns from this helper only. The calling test carries on and fails at
    // its end.
    ASSERT_TRUE(set.SetWeights(0, 0, side, side, weights.data()));
  }
};

// --- Sizes, maps and weights ----------------------------------------------------

struct SizeCase {
  int32_t requested;
  int32_t stored;
};

class LayerMapSizeTest : public TerrainLayerSetTest, public ::testing::WithParamInterface<SizeCase> {};

// The same request goes to the weight maps and to the base map, because both share the range 16 to
// 2048. One layer is set first, since a set without layers has no weight map 0 to measure.
TEST_P(LayerMapSizeTest, SizesAreClampedIntoTheirRange) {
  TerrainLayerSet& set = Terrain(33)->GetLayerSet();
  set.SetLayers({Layer(nullptr, Vector2(8.0f, 8.0f))});
  set.SetWeightMapSize(GetParam().requested);
  set.SetBaseMapSize(GetParam().requested);
  EXPECT_EQ(set.weightMapSize, GetParam().stored);
  EXPECT_EQ(set.baseMapSize, GetParam().stored);
  // The stored number alone would not show that the texture was made at that size, so the textures
  // themselves are measured too.
  ASSERT_NE(set.GetWeightMap(0), nullptr);
  EXPECT_EQ(set.GetWeightMap(0)->GetDataWidth(), GetParam().stored);
  EXPECT_EQ(set.GetBaseMapTexture()->GetDataHeight(), GetParam().stored);
}

// The requests lie below, on, inside and above the range. A test name may not hold a minus sign,
// so the name uses the absolute value and -3 becomes From3. A new case therefore needs an absolute
// value no other case has.
INSTANTIATE_TEST_SUITE_P(Sizes, LayerMapSizeTest,
                         ::testing::Values(SizeCase{8, 16}, SizeCase{-3, 16}, SizeCase{16, 16}, SizeCase{100, 100},
                                           SizeCase{2048, 2048}, SizeCase{4096, 2048}),
                         [](const auto& info) { return "From" + std::to_string(std::abs(info.param.requested)); });

// Changing the size does not rescale the old weights. The maps start again with layer 0 at full
// weight and the others at 0. Six layers need two maps, so the refill of the second map is checked
// as well.
TEST_F(TerrainLayerSetTest, ASizeChangeRefillsTheMaps) {
  TerrainLayerSet& set = Terrain(33)->GetLayerSet();
  set.SetWeightMapSize(32);
  set.SetLayers(std::vector<TerrainLayerRecord>(6, Layer(nullptr, Vector2(8.0f, 8.0f))));
  // Layer 0 gets nothing and layer 5 everything, the opposite of the refilled state, so any weight
  // left over from before the size change would show.
  SetAllWeights(set, {0, 51, 102, 153, 204, 255});
  set.SetWeightMapSize(48);
  std::vector<float> weights(48 * 48 * 6);
  ASSERT_TRUE(set.GetWeights(0, 0, 48, 48, weights.data()));
  for (size_t t = 0; t < 48 * 48; ++t) {
    EXPECT_EQ(weights[t * 6 + 0], 1.0f);
    for (size_t l = 1; l < 6; ++l) ASSERT_EQ(weights[t * 6 + l], 0.0f) << t << "," << l;
  }
}

// The map count is the layer count divided by four and rounded up: 1 layer needs one map, 5 need
// two, and going back to 4 drops the second.
TEST_F(TerrainLayerSetTest, LayersGetOneWeightMapPerFourAndLoseTheSurplus) {
  TerrainLayerSet& set = Terrain(33)->GetLayerSet();
  set.SetWeightMapSize(16);
  set.SetLayers({Layer(nullptr, Vector2(8.0f, 8.0f))});
  ASSERT_EQ(set.weightMaps.size(), 1u);
  std::vector<ColorRGBA32> texels(16 * 16);
  ASSERT_TRUE(set.GetWeightMap(0)->GetPixels32(0, texels.data()));
  // Red is the first layer's channel in map 0, so a new first map gives layer 0 the full weight.
  for (const ColorRGBA32& t : texels) ASSERT_EQ(t, ColorRGBA32(255, 0, 0, 0));
  set.SetLayers(std::vector<TerrainLayerRecord>(5, Layer(nullptr, Vector2(8.0f, 8.0f))));
  ASSERT_EQ(set.weightMaps.size(), 2u);
  // The id is kept because the set forgets the map when it shrinks. The lookup at the end uses it
  // to show that the texture object was destroyed and not just unlinked.
  const InstanceId second = set.weightMaps[1].instanceId;
  ASSERT_TRUE(set.GetWeightMap(1)->GetPixels32(0, texels.data()));
  // An added map starts at 0 in all four channels, so new layers have no weight until someone
  // writes it and the sum at each texel stays as it was.
  for (const ColorRGBA32& t : texels) ASSERT_EQ(t, ColorRGBA32(0, 0, 0, 0));
  // The first map keeps its weights.
  ASSERT_TRUE(set.GetWeightMap(0)->GetPixels32(0, texels.data()));
  EXPECT_EQ(texels[0], ColorRGBA32(255, 0, 0, 0));
  set.SetLayers(std::vector<TerrainLayerRecord>(4, Layer(nullptr, Vector2(8.0f, 8.0f))));
  EXPECT_EQ(set.weightMaps.size(), 1u);
  EXPECT_EQ(FindLoadedObject(second), nullptr);
}

TEST_F(TerrainLayerSetTest, WeightsRoundTripWithTheLayerIndexFastest) {
  TerrainLayerSet& set = Terrain(33)->GetLayerSet();
  set.SetWeightMapSize(20);
  set.SetLayers(std::vector<TerrainLayerRecord>(6, Layer(nullptr, Vector2(8.0f, 8.0f))));
  // The rectangle is off the origin and wider than it is high, so swapping x with y or w with h
  // would put values in the wrong place.
  const int32_t x = 3, y = 5, w = 7, h = 4;
  std::vector<float> in(static_cast<size_t>(w) * h * 6);
  // The step 37 shares no factor with 256, so the 7 * 4 * 6 = 168 values are all different bytes
  // and a value that lands at another index is noticed.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>((i * 37) % 256) / 255.0f;
  ASSERT_TRUE(set.SetWeights(x, y, w, h, in.data()));
  std::vector<float> out(in.size(), -1.0f);
  ASSERT_TRUE(set.GetWeights(x, y, w, h, out.data()));
  // The inputs are whole bytes divided by 255, so storing them loses nothing and the tolerance
  // covers float rounding only.
  for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-6f) << i;
  // Texel (x + 2, y + 1), layer 5: channel 1 (g) of map 1; channels 2 and 3
  // of map 1 (no layers) hold 0.
  std::vector<ColorRGBA32> texels(20 * 20);
  ASSERT_TRUE(set.GetWeightMap(1)->GetPixels32(0, texels.data()));
  const ColorRGBA32 texel = texels[(y + 1) * 20 + x + 2];
  // Worked through: the input index is (1 * 7 + 2) * 6 + 5 = 59, and 59 * 37 modulo 256 is 135, so
  // green must hold 135 at texel 6 * 20 + 5 = 125.
  EXPECT_EQ(texel.g, static_cast<uint8_t>(std::lround(in[((1 * w) + 2) * 6 + 5] * 255.0f)));
  EXPECT_EQ(texel.b, 0);
  EXPECT_EQ(texel.a, 0);
  // Columns 15 to 20 would be written, but the last column of a map 20 wide is 19. A rectangle
  // that leaves the map is refused.
  EXPECT_FALSE(set.SetWeights(15, 0, 6, 1, in.data()));
}

TEST_F(TerrainLayerSetTest, AMapThatDoesNotResolveIsReportedWithItsIndexAndSkipped) {
  TerrainLayerSet& set = Terrain(33)->GetLayerSet();
  set.SetWeightMapSize(16);
  set.SetLayers(std::vector<TerrainLayerRecord>(5, Layer(nullptr, Vector2(8.0f, 8.0f))));
  // This id resolves to a live object that is not a texture, so the set has to check the class as
  // well as the lookup.
  set.weightMaps[1] = ObjectRef(Listener()->GetInstanceId());
  std::vector<float> in(16 * 16 * 5, 0.5f), out(16 * 16 * 5, -1.0f);
  ReportCapture reports;
  ASSERT_TRUE(set.SetWeights(0, 0, 16, 16, in.data()));
  ASSERT_TRUE(set.GetWeights(0, 0, 16, 16, out.data()));
  // Writing reports once and reading reports once. The count is per call and map, not per texel,
  // and both calls still return true.
  EXPECT_EQ(reports.Count(), 2u);
  EXPECT_EQ(reports.CountContaining("weight map 1"), 2u);
  // Layer 3 lies in map 0 and is written and read as usual. The tolerance is one byte step,
  // because 0.5 * 255 = 127.5 has no exact byte.
  EXPECT_NEAR(out[3], 0.5f, 1.0f / 255.0f);
  // Layer 4 lies in the map that was skipped. Its slot in the output is set to 0, so the caller
  // does not keep the -1 it passed in.
  EXPECT_EQ(out[4], 0.0f);
}

// The flag marks a base map that no longer matches its layers. Construction, loading and weight
// writes set it, and rendering clears it. RenderBaseMapIfDirty returns whether it had anything to
// render.
TEST_F(TerrainLayerSetTest, TheDirtyFlagFollowsConstructionLoadingAndWrites) {
  TerrainDataAsset* terrain = MakeTerrain(33, false);
  owned_.push_back(terrain);
  TerrainLayerSet& set = terrain->GetLayerSet();
  EXPECT_EQ(set.baseMapDirty, 1);
  EXPECT_TRUE(set.RenderBaseMapIfDirty());
  EXPECT_EQ(set.baseMapDirty, 0);
  EXPECT_FALSE(set.RenderBaseMapIfDirty());
  set.AfterLoad(3);
  EXPECT_EQ(set.baseMapDirty, 1);
  // This clears the flag that loading set, so the next check sees the effect of SetLayers alone.
  set.RenderBaseMapIfDirty();
  set.SetLayers({Layer(nullptr, Vector2(8.0f, 8.0f))});
  // SetLayers renders the base map itself and so leaves nothing pending, unlike the weight write
  // below.
  EXPECT_EQ(set.baseMapDirty, 0);
  std::vector<float> one(1, 0.25f);
  // Writing a single texel is enough to mark the whole base map for rendering.
  set.SetWeights(0, 0, 1, 1, one.data());
  EXPECT_EQ(set.baseMapDirty, 1);
}

TEST_F(TerrainLayerSetTest, MapsCarryTheirFormatsWrapModeFlagsAndRunTimeIds) {
  TerrainLayerSet& set = Terrain(33)->GetLayerSet();
  set.SetWeightMapSize(32);
  set.SetLayers({Layer(nullptr, Vector2(8.0f, 8.0f))});
  ImageTexture* map = set.GetWeightMap(0);
  ImageTexture* base = set.GetBaseMapTexture();
  ASSERT_NE(map, nullptr);
  ASSERT_NE(base, nullptr);
  // The two kinds of map differ in channel order. The tests can still compare colours directly
  // because GetPixels32 hands back ColorRGBA32 for both.
  EXPECT_EQ(map->GetFormat(), kFormatARGB32);
  EXPECT_EQ(base->GetFormat(), kFormatRGBA32);
  for (ImageTexture* texture : {map, base}) {
    EXPECT_TRUE(texture->HasMipMaps());
    EXPECT_EQ(texture->GetSamplingSettings().wrapMode, kWrapClamp);
    EXPECT_EQ(texture->GetObjectFlags(), kTerrainTextureObjectFlags);
    // The maps are made at run time and get negative instance ids.
    EXPECT_LT(texture->GetInstanceId(), 0);
  }
}

// --- Base-map colours -----------------------------------------------------------------

TEST_F(TerrainLayerSetTest, WithNoLayersEveryByteIs255) {
  // No layer is set at any point, so the fill itself is seen, alpha included. Once a base map has
  // layers its alpha is 0, as the tests below show.
  TerrainLayerSet& set = Terrain(33)->GetLayerSet();
  set.SetBaseMapSize(32);
  for (const ColorRGBA32& t : BasePixels(set)) ASSERT_EQ(t, ColorRGBA32(255, 255, 255, 255));
}

TEST_F(TerrainLayerSetTest, SolidLayersBlendByTheirWeights) {
  TerrainLayerSet& set = Terrain(33)->GetLayerSet();
  set.SetWeightMapSize(16);
  set.SetBaseMapSize(16);
  const ColorRGBA32 colors[3] = {ColorRGBA32(200, 10, 60, 255), ColorRGBA32(30, 250, 90, 255),
                                 ColorRGBA32(120, 70, 255, 255)};
  set.SetLayers({Layer(Solid(colors[0]), Vector2(8, 8)), Layer(Solid(colors[1]), Vector2(8, 8)),
                 Layer(Solid(colors[2]), Vector2(8, 8))});
  // The weights add up to 255, so no channel can saturate and the integer sum stays close to the
  // true blend.
  const uint8_t weights[3] = {100, 60, 95};
  SetAllWeights(set, {weights[0], weights[1], weights[2]});
  set.RenderBaseMap(true);
  for (const ColorRGBA32& t : BasePixels(set)) {
    for (int c = 0; c < 3; ++c) {
      // Each layer adds (w x byte) >> 8: exactly those bytes, and within a
      // byte per layer (truncation and the 256 divisor) of the blend in
      // floating point.
      int sum = 0;
      // For red the layers add 100 * 200 >> 8 = 78, 60 * 30 >> 8 = 7 and 95 * 120 >> 8 = 44, which
      // makes 129. The floating-point blend is about 130.2.
      double blend = 0;
      for (int l = 0; l < 3; ++l) {
        sum += (weights[l] * colors[l][c]) >> 8;
        blend += weights[l] / 255.0 * colors[l][c];
      }
      ASSERT_EQ(t[c], sum) << c;
      ASSERT_NEAR(t[c], blend, 3.0) << c;
    }
    // The layer textures have alpha 255, yet the base map holds 0 there: the blend writes colour
    // only.
    ASSERT_EQ(t.a, 0);
  }
}

TEST_F(TerrainLayerSetTest, WeightsAboveFullSaturateInsteadOfCarrying) {
  TerrainLayerSet& set = Terrain(33)->GetLayerSet();
  set.SetWeightMapSize(16);
  set.SetBaseMapSize(16);
  set.SetLayers({Layer(Solid(ColorRGBA32(250, 255, 10, 255)), Vector2(8, 8)),
                 Layer(Solid(ColorRGBA32(250, 128, 10, 255)), Vector2(8, 8))});
  // Both layers at full weight add up to twice the normal total. Red then reaches 498, which
  // without saturation would keep only 242 in its byte and carry 1 into the neighbouring channel
  // of a packed pixel.
  SetAllWeights(set, {255, 255});
  set.RenderBaseMap(true);
  // Red: 249 + 249 saturates; green 254 + 127 saturates; blue stays 9 + 9.
  EXPECT_EQ(BasePixels(set)[0], ColorRGBA32(255, 255, 18, 0));
}

// Repeat and offset are in terrain units: repeat is the ground one copy of the texture covers, x
// along the terrain's x and y along its z.
struct CheckerCase {
  const char* name;
  Vector2 repeat;
  Vector2 offset;
};

class BaseMapCheckerTest : public TerrainLayerSetTest, public ::testing::WithParamInterface<CheckerCase> {};

TEST_P(BaseMapCheckerTest, EachTexelShowsTheLayerColourAtItsTerrainPoint) {
  TerrainDataAsset* terrain = Terrain(33);
  // Width and depth differ, so one base texel covers 1.5 units along x and 1 along z, and mixing
  // up the axes would change the pattern.
  terrain->GetHeightfield().SetSize(Vector3(96.0f, 10.0f, 64.0f));
  TerrainLayerSet& set = terrain->GetLayerSet();
  set.SetWeightMapSize(16);
  set.SetBaseMapSize(64);
  // A checker of 4 x 4-texel cells on a 16 x 8 texture: black and white.
  const auto cell = [](int32_t x, int32_t y) { return ((x / 4) + (y / 4)) % 2 == 0; };
  // The pattern repeats every 8 texels both ways, so it continues without a seam across the edges
  // of the 16 x 8 texture.
  ImageTexture* checker = Texture(16, 8, false, [&](int32_t x, int32_t y, int32_t) {
    return cell(x, y) ? ColorRGBA32(255, 255, 255, 255) : ColorRGBA32(0, 0, 0, 255);
  });
  set.SetLayers({Layer(checker, GetParam().repeat, GetParam().offset)});
  const std::vector<ColorRGBA32> pixels = BasePixels(set);
  // The test's own sampling: texel centre -> terrain point -> texture
  // coordinate, x shifted forward by the offset and z backward.
  const auto expected = [&](int32_t column, int32_t row, int32_t shiftX, int32_t shiftY) {
    // Column 10 lies at x = 10.5 * 1.5 = 15.75. With a repeat of 32 and no offset, u is 0.492 and
    // the texel is 7, in the second cell.
    const double x = (column + 0.5) / 64.0 * 96.0, z = (row + 0.5) / 64.0 * 64.0;
    const double u = (x + GetParam().offset.x) / GetParam().repeat.x;
    const double v = (z - GetParam().offset.y) / GetParam().repeat.y;
    // Taking the floor, and not cutting towards zero, keeps negative coordinates right. With a z
    // offset of 10, row 0 has v = -9.5 / 32 = -0.297, which wraps to 0.703 and texel row 5.
    const double fu = u - std::floor(u), fv = v - std::floor(v);
    // Adding the texture's width before the remainder turns a shift from texel 0 to -1 into texel
    // 15, as the repeating texture requires.
    const int32_t tx = (static_cast<int32_t>(fu * 16.0) + shiftX + 16) % 16;
    const int32_t ty = (static_cast<int32_t>(fv * 8.0) + shiftY + 8) % 8;
    // A full weight scales by 255 / 256.
    return cell(tx, ty) ? 254 : 0;
  };
  int32_t mismatches = 0;
  for (int32_t row = 0; row < 64; ++row) {
    for (int32_t column = 0; column < 64; ++column) {
      const int32_t seen = pixels[static_cast<size_t>(row) * 64 + column].r;
      if (seen == expected(column, row, 0, 0)) continue;
      // Within one texel of a cell edge the fixed-point walk may land on the
      // neighbour.
      bool nearEdge = false;
      for (int32_t dx = -1; dx <= 1; ++dx)
        for (int32_t dy = -1; dy <= 1; ++dy) nearEdge = nearEdge || seen == expected(column, row, dx, dy);
      // A texel that differs is accepted only if moving by at most one layer texel explains it.
      // Anything further off fails at once with its position.
      ASSERT_TRUE(nearEdge) << column << "," << row;
      ++mismatches;
    }
  }
  // The allowance above would accept a pattern displaced by one texel everywhere. Such a shift
  // along one axis changes about a quarter of the texels, since cells are 4 wide, so a limit of
  // one eighth catches it.
  EXPECT_LT(mismatches, 64 * 64 / 8);
}

// On the 96 x 64 terrain the first case gives 3 by 2 copies, the second 4 by 4 copies that are
// wider than they are deep, and the third displaces the pattern by different amounts along x and
// z.
INSTANTIATE_TEST_SUITE_P(Checkers, BaseMapCheckerTest,
                         ::testing::Values(CheckerCase{"ThreeByTwoRepeats", Vector2(32.0f, 32.0f), Vector2(0.0f, 0.0f)},
                                           CheckerCase{"UnevenRepeats", Vector2(24.0f, 16.0f), Vector2(0.0f, 0.0f)},
                                           CheckerCase{"Offset", Vector2(32.0f, 32.0f), Vector2(6.0f, 10.0f)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerrainLayerSetTest, AnOffsetMovesThePatternForwardAlongXAndBackAlongZ) {
  TerrainDataAsset* terrain = Terrain(33);
  // Terrain, base map and repeat are all 64 wide, so one base texel is one unit and the positions
  // can be counted by hand.
  terrain->GetHeightfield().SetSize(Vector3(64.0f, 10.0f, 64.0f));
  TerrainLayerSet& set = terrain->GetLayerSet();
  set.SetWeightMapSize(16);
  set.SetBaseMapSize(64);
  // One bright texel column and row on a 16 x 16 texture repeated once.
  ImageTexture* marks = Texture(16, 16, false, [](int32_t x, int32_t y, int32_t) {
    return ColorRGBA32(x == 4 ? 255 : 0, y == 4 ? 255 : 0, 0, 255);
  });
  set.SetLayers({Layer(marks, Vector2(64.0f, 64.0f), Vector2(8.0f, 8.0f))});
  const std::vector<ColorRGBA32> pixels = BasePixels(set);
  // Texel column 4 spans u in [16, 20) of 64: with x shifted forward by 8
  // it shows at base columns 8..11; the row with z shifted back by 8 at
  // base rows 24..27.
  for (int32_t column = 0; column < 64; ++column)
    EXPECT_EQ(pixels[column].r > 200, column >= 8 && column < 12) << column;
  // The first texel of each row is enough, because green depends on the row alone.
  for (int32_t row = 0; row < 64; ++row)
    EXPECT_EQ(pixels[static_cast<size_t>(row) * 64].g > 200, row >= 24 && row < 28) << row;
}

// The texture has 1024 texels across 512 base texels, two for each, so level 1 with its 512 texels
// is the one that matches.
TEST_F(TerrainLayerSetTest, ALargeTextureRepeatedOnceIsReadAtMipOne) {
  TerrainDataAsset* terrain = Terrain(33);
  TerrainLayerSet& set = terrain->GetLayerSet();
  set.SetWeightMapSize(16);
  set.SetBaseMapSize(512);
  // Each level has its own colour, so the colour in the base map names the level that was read:
  // red is level 0, green level 1, and blue anything coarser.
  const ColorRGBA32 byLevel[3] = {ColorRGBA32(255, 0, 0, 255), ColorRGBA32(0, 255, 0, 255), ColorRGBA32(0, 0, 255, 255)};
  ImageTexture* large = Texture(1024, 1024, true, [&](int32_t, int32_t, int32_t level) {
    return byLevel[std::min(level, 2)];
  });
  // A repeat equal to the terrain's size lays the texture down exactly once, which fixes the ratio
  // of two texels to one.
  const Vector3 size = terrain->GetHeightfield().GetSize();
  set.SetLayers({Layer(large, Vector2(size.x, size.z))});
  const std::vector<ColorRGBA32> pixels = BasePixels(set);
  // Pure green at full weight becomes 255 * 255 >> 8 = 254. Any red or blue would mean that
  // another level took part.
  EXPECT_EQ(pixels[0], ColorRGBA32(0, 254, 0, 0));
  EXPECT_EQ(pixels[511 * 512 + 300], ColorRGBA32(0, 254, 0, 0));
}

TEST_F(TerrainLayerSetTest, ALayerWithoutAReadableImageIsReportedAndWhite) {
  TerrainLayerSet& set = Terrain(33)->GetLayerSet();
  set.SetWeightMapSize(16);
  set.SetBaseMapSize(16);
  EntityObject* notATexture = Listener();
  ReportCapture reports;
  // Layer 0 is black and adds nothing to any channel, so whatever colour appears comes from the
  // layer whose reference is not a texture.
  set.SetLayers({Layer(Solid(ColorRGBA32(0, 0, 0, 255)), Vector2(8, 8)), Layer(notATexture, Vector2(8, 8))});
  // The report comes from the render inside SetLayers, which is why it is counted before the
  // explicit render below.
  EXPECT_EQ(reports.CountContaining("layer 1"), 1u);
  SetAllWeights(set, {0, 128});
  set.RenderBaseMap(true);
  // White at weight 128 gives 128 * 255 >> 8 = 127 in each channel, so the unreadable layer was
  // blended as white and not skipped.
  EXPECT_EQ(BasePixels(set)[5], ColorRGBA32(127, 127, 127, 0));
}

TEST_F(TerrainLayerSetTest, AfterLoadReplacesAMissingFirstMapUnlessLoadedFromAFile) {
  for (int32_t mode : {4, 0, 3}) {
    TerrainDataAsset* terrain = Terrain(33);
    TerrainLayerSet& set = terrain->GetLayerSet();
    set.SetWeightMapSize(16);
    // The fields are written directly, as loaded data would fill them. SetLayers would make the
    // maps and leave AfterLoad nothing to repair.
    set.layers.assign(3, Layer(nullptr, Vector2(8, 8)));
    set.weightMaps = {ObjectRef(-987654)};
    set.AfterLoad(mode);
    // In mode 3 the reference is kept as it is, even though no texture answers to it. The other
    // modes replace it with a new map.
    if (mode == 3) {
      EXPECT_EQ(set.weightMaps[0].instanceId, -987654);
      continue;
    }
    ImageTexture* map = set.GetWeightMap(0);
    ASSERT_NE(map, nullptr) << mode;
    std::vector<ColorRGBA32> texels(16 * 16);
    ASSERT_TRUE(map->GetPixels32(0, texels.data()));
    // The replacement starts like any new first map, with layer 0 at full weight.
    EXPECT_EQ(texels[7], ColorRGBA32(255, 0, 0, 0)) << mode;
  }
}

TEST_F(TerrainLayerSetTest, AShortMapListIsToppedUpInEveryMode) {
  for (int32_t mode : {4, 3}) {
    TerrainDataAsset* terrain = Terrain(33);
    TerrainLayerSet& set = terrain->GetLayerSet();
    set.SetWeightMapSize(16);
    // Six layers need two maps and the list is emptied below, so both have to be made by
    // AfterLoad.
    set.layers.assign(6, Layer(nullptr, Vector2(8, 8)));
    set.weightMaps.clear();
    ReportCapture reports;
    set.AfterLoad(mode);
    ASSERT_EQ(set.weightMaps.size(), 2u);
    EXPECT_NE(set.GetWeightMap(1), nullptr);
    // Mode 3 also reports that maps were lacking, while mode 4 fills them in silently.
    EXPECT_EQ(reports.Count(), mode == 3 ? 1u : 0u);
  }
}

TEST_F(TerrainLayerSetTest, ARunTimeTerrainHasItsBaseMapAfterAwakening) {
  TerrainDataAsset* terrain = MakeTerrain(0, false);
  owned_.push_back(terrain);
  // The terrain was asked for with resolution 0, and its heightfield still has 33 samples a side.
  EXPECT_EQ(terrain->GetHeightfield().GetWidth(), 33);
  terrain->AfterLoad(4);
  ASSERT_NE(terrain->GetLayerSet().GetBaseMapTexture(), nullptr);
  // Waking renders the base map, so a flag of 0 means the texture found above is current and not
  // merely allocated.
  EXPECT_EQ(terrain->GetLayerSet().baseMapDirty, 0);
}

// The base map carries the stored flag of its layer textures: set when any
// layer texture that resolves has it, cleared otherwise.
struct FlagCase {
  const char* name;
  std::vector<int> layerFlags;  // 1 set, 0 cleared, -1 a texture that does not resolve
  bool expected;
};

class BaseMapFlagTest : public TerrainLayerSetTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(BaseMapFlagTest, TheBaseMapCarriesTheFlagOfAnyLayerTexture) {
  TerrainLayerSet& set = Terrain(33)->GetLayerSet();
  set.SetWeightMapSize(16);
  set.SetBaseMapSize(16);
  std::vector<TerrainLayerRecord> layers;
  for (int flag : GetParam().layerFlags) {
    ImageTexture* texture = flag < 0 ? nullptr : Solid(ColorRGBA32(10, 20, 30, 255));
    // The flag is written for both values, so a cleared case does not depend on what a new texture
    // starts with.
    if (texture != nullptr) texture->SetAuxiliaryFlag(flag == 1);
    layers.push_back(Layer(texture, Vector2(8, 8)));
  }
  {
    ReportCapture reports;  // a layer that does not resolve is reported
    set.SetLayers(layers);
    set.RenderBaseMap(true);
  }
  ASSERT_NE(set.GetBaseMapTexture(), nullptr);
  EXPECT_EQ(set.GetBaseMapTexture()->GetAuxiliaryFlag(), GetParam().expected);
}

// The last case pairs a layer without a texture with a cleared one: a reference that finds nothing
// must count as no flag, not as a set one.
INSTANTIATE_TEST_SUITE_P(Flags, BaseMapFlagTest,
                         ::testing::Values(FlagCase{"NoLayers", {}, false}, FlagCase{"AllCleared", {0, 0, 0}, false},
                                           FlagCase{"OneOfThreeSet", {0, 1, 0}, true},
                                           FlagCase{"AllSet", {1, 1}, true},
                                           FlagCase{"OnlyAnUnresolvedLayer", {-1, 0}, false}),
                         [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::terrain_test::terrain_layer_set_tests
