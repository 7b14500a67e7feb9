// Flare assets: the texture cell of every element for the two fixed
// layouts and the grid layouts, inset by half a texel where the layout
// says; the stored form in both byte orders, with and without field
// layouts; a negative cell layout is reported and repaired; an element
// count beyond the file's bytes is refused before anything is allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/objects/ReportCapture.h"
#include "TextureTestSupport.h"
#include "content/ContentBuilder.h"
#include "objectstore/ObjectStoreWorldSupport.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "render/device/VertexBatchLayout.h"
#include "render/screen/ScreenRectangles.h"
#include "texture/FlareAsset.h"
#include "texture/ImageTexture.h"

namespace orrery::texture_test::flare_asset_tests {
namespace {

using nlohmann::json;
using store_test::ScratchDataFolder;

// Each row pairs an image index and a layout number with the rectangle GetElementUvRect should
// return. Layouts 0 and 1 are the fixed ones; from 2 on the texture is a square grid of layout
// minus 1 cells a side, numbered row by row, so layout 4 with image 4 is the middle of a 3 x 3
// grid.
struct CellCase {
  const char* name;
  uint32_t image;
  int32_t layout;
  // Image 4 of layout 0 covers (0.5, 0.75) to (1, 1), which the inset turns into (0.51, 0.77) to
  // (0.99, 0.98). In layout 1 the large and medium cells are inset at their maximum corner only,
  // the small ones at both corners.
  FlareCell expected;  // with an inset of (0.01, 0.02)
};

// Inset (ix, iy) = (0.01, 0.02).
const CellCase kCells[] = {
    {"LargeAndSmallFirstIsTheTopHalf", 0, 0, {{0.01f, 0.02f}, {0.99f, 0.48f}}},
    {"LargeAndSmallFirstQuarterCell", 1, 0, {{0.01f, 0.52f}, {0.49f, 0.73f}}},
    {"LargeAndSmallFourthQuarterCell", 4, 0, {{0.51f, 0.77f}, {0.99f, 0.98f}}},
    {"MixedLargeTakesNoInsetAtItsMinimum", 0, 1, {{0.0f, 0.0f}, {0.99f, 0.48f}}},
    {"MixedFirstMedium", 1, 1, {{0.0f, 0.5f}, {0.49f, 0.73f}}},
    {"MixedSecondMedium", 2, 1, {{0.0f, 0.75f}, {0.49f, 0.98f}}},
    {"MixedFirstSmall", 3, 1, {{0.51f, 0.52f}, {0.74f, 0.605f}}},
    {"MixedFourthSmall", 6, 1, {{0.76f, 0.645f}, {0.99f, 0.73f}}},
    {"GridOfOneIsTheWholeTexture", 0, 2, {{0.01f, 0.02f}, {0.99f, 0.98f}}},
    {"GridOfThreeMiddleCell", 4, 4, {{0.01f + 1.0f / 3, 0.02f + 1.0f / 3}, {2.0f / 3 - 0.01f, 2.0f / 3 - 0.02f}}},
    {"GridOfTwoWrapsIntoTheNextRow", 3, 3, {{0.51f, 0.52f}, {0.99f, 0.98f}}},
};

class FlareCells : public ::testing::TestWithParam<CellCase> {};

TEST_P(FlareCells, EachImageSamplesItsCell) {
  const CellCase& c = GetParam();
  const FlareCell cell = FlareAsset::GetElementUvRect(c.image, c.layout, Vector2(0.01f, 0.02f));
  EXPECT_NEAR(cell.min.x, c.expected.min.x, 1e-6f);
  EXPECT_NEAR(cell.min.y, c.expected.min.y, 1e-6f);
  EXPECT_NEAR(cell.max.x, c.expected.max.x, 1e-6f);
  EXPECT_NEAR(cell.max.y, c.expected.max.y, 1e-6f);
}

// The row's name becomes part of the test's name, so it must be unique in the table and hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Layouts, FlareCells, ::testing::ValuesIn(kCells),
                         [](const ::testing::TestParamInfo<CellCase>& info) { return std::string(info.param.name); });

// Describes a file of two objects: a 2 x 2 texture whose 32 hex digits give the 16 bytes that
// imageByteSize promises, and a flare that points to it by localId 3001. The two elements hold
// opposite values in all four flags, so a flag read from its neighbour's place comes out wrong.
json Description(int32_t layout) {
  json description = json::parse(R"({"objects": [
    {"localId": 3001, "class": "ImageTexture", "fields": {"name": "Streaks", "width": 2, "height": 2,
      "imageByteSize": 16, "pixelFormat": 4, "imageCount": 1, "dimension": 2,
      "pixelData": "ff0000ff00ff00ff0000ffff80808080"}},
    {"localId": 1, "class": "FlareAsset", "fields": {"name": "Sun flare", "texture": {"localId": 3001},
      "elements": [
        {"cell": 5, "alongAxis": 0.5, "size": 7.0, "tint": {"r": 1.0, "g": 0.5, "b": 0.25, "a": 0.75},
         "takesSourceTint": 0, "turnsWithAxis": 1, "growsWithBrightness": 0, "dimsWithBrightness": 1},
        {"cell": 0, "alongAxis": -1.5, "size": 30.0, "tint": {"r": 0.1, "g": 0.2, "b": 0.3, "a": 0.4},
         "takesSourceTint": 1, "turnsWithAxis": 0, "growsWithBrightness": 1, "dimsWithBrightness": 0}],
      "fadesInFog": 0}}]})");
  // Index 1 relies on the flare being the second entry of objects; a further entry has to go after
  // it.
  description["objects"][1]["fields"]["cellLayout"] = layout;
  return description;
}

struct FormCase {
  const char* name;
  int32_t bigEndian;
  int32_t layouts;
};
const FormCase kForms[] = {{"LittleEndianWithLayouts", 0, 1},
                           {"BigEndianWithLayouts", 1, 1},
                           {"LittleEndianRaw", 0, 0},
                           {"BigEndianRaw", 1, 0}};

class StoredFlares : public TextureFixture {
 protected:
  void SetUp() override {
    TextureFixture::SetUp();
    store_ = new PlayerObjectStoreManager(0, 2);
  }
  // The base teardown runs first, while the store manager that loaded the test's objects still
  // exists.
  void TearDown() override {
    TextureFixture::TearDown();
    delete store_;
  }
  // A build failure is recorded with the builder's message but does not stop the test, because the
  // fatal ASSERT macros cannot be used in a function that returns a value. The bytes are returned
  // either way.
  std::vector<uint8_t> Build(const json& description, const ContentBuildOverrides& overrides) {
    std::vector<uint8_t> bytes;
    LabeledString error;
    EXPECT_TRUE(BuildObjectStoreBytes(description, overrides, bytes, error)) << error.CStr();
    return bytes;
  }
  // Turns a file path and local id into an instance id, resolves that to the object, and passes it
  // to Own so that the fixture destroys it with the test. The file must already be in folder_
  // under the same name.
  template <class T>
  T* Load(const char* path, int32_t localId) {
    return Own<T>(ResolveHandle(store_->InstanceIdForFileObject(LabeledString(path), localId)));
  }

  ScratchDataFolder folder_;
  PlayerObjectStoreManager* store_ = nullptr;
};

class StoredFlareForms : public StoredFlares, public ::testing::WithParamInterface<FormCase> {};

TEST_P(StoredFlareForms, EveryStoredFieldComesBack) {
  ContentBuildOverrides overrides;
  overrides.bigEndian = GetParam().bigEndian;
  overrides.writeLayouts = GetParam().layouts;
  folder_.Write("flare.assets", Build(Description(3), overrides));
  auto* flare = Load<FlareAsset>("flare.assets", 1);
  ASSERT_NE(flare, nullptr);
  EXPECT_STREQ(flare->GetName(), "Sun flare");
  EXPECT_EQ(flare->GetCellLayout(), 3);
  // A new flare fades in fog, so false shows that the field was read from the file.
  EXPECT_FALSE(flare->GetFadesInFog());
  // The texture was loaded through the flare's reference: destroyed with the
  // test too, so that no later test's store finds it.
  ASSERT_NE(Own<TextureBase>(flare->GetTexture()), nullptr);
  EXPECT_STREQ(flare->GetTexture()->GetName(), "Streaks");
  // The half-texel inset is worked out again from the texture at the next
  // draw.
  EXPECT_EQ(flare->GetCachedInset().x, -1.0f);
  // The description's keys differ from the members they fill: cell is imageIndex, alongAxis is
  // axisPosition, size is elementSize, takesSourceTint is useFlareColor, turnsWithAxis is
  // rotateWithAxis, growsWithBrightness is zoomWithBrightness and dimsWithBrightness is
  // fadeWithBrightness.
  const std::vector<FlareElement>& elements = flare->GetElements();
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0].imageIndex, 5u);
  EXPECT_FLOAT_EQ(elements[0].axisPosition, 0.5f);
  EXPECT_FLOAT_EQ(elements[0].elementSize, 7.0f);
  EXPECT_FLOAT_EQ(elements[0].elementColor.b, 0.25f);
  EXPECT_FLOAT_EQ(elements[0].elementColor.a, 0.75f);
  EXPECT_EQ(elements[0].useFlareColor, 0);
  EXPECT_EQ(elements[0].rotateWithAxis, 1);
  EXPECT_EQ(elements[0].zoomWithBrightness, 0);
  EXPECT_EQ(elements[0].fadeWithBrightness, 1);
  // The second element lies behind the whole first one, so its values come out right only if the
  // first was read at its full stored size.
  EXPECT_FLOAT_EQ(elements[1].axisPosition, -1.5f);
  EXPECT_FLOAT_EQ(elements[1].elementColor.r, 0.1f);
  EXPECT_EQ(elements[1].useFlareColor, 1);
  EXPECT_EQ(elements[1].fadeWithBrightness, 0);
}

INSTANTIATE_TEST_SUITE_P(AllForms, StoredFlareForms, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

TEST_F(StoredFlares, ANewFlareHasOneElementAndFadesInFog) {
  auto* flare = Own<FlareAsset>(ProduceObjectOfClass<FlareAsset>(0, kLabelTextureAssets, ObjectCreationMode::kDefault));
  flare->Reset();
  ASSERT_EQ(flare->GetElements().size(), 1u);
  const FlareElement& e = flare->GetElements()[0];
  EXPECT_EQ(e.elementSize, kFlareDefaultElementSize);
  EXPECT_EQ(e.elementColor.a, 0.0f);
  EXPECT_EQ(e.useFlareColor, 1);
  EXPECT_EQ(e.zoomWithBrightness, 1);
  EXPECT_TRUE(flare->GetFadesInFog());
  EXPECT_EQ(flare->GetCellLayout(), kFlareLayoutLargeAndSmall);
}

TEST_F(StoredFlares, ANegativeCellLayoutIsReportedAndTheWholeLayoutUsed) {
  ContentBuildOverrides overrides;
  overrides.verify = false;
  folder_.Write("negative.assets", Build(Description(-7), overrides));
  // The capture has to exist before Load, since the layout is reported while the asset is loaded.
  testing::ReportCapture reports;
  auto* flare = Load<FlareAsset>("negative.assets", 1);
  ASSERT_NE(flare, nullptr);
  EXPECT_EQ(flare->GetCellLayout(), kFlareLayoutLargeAndSmall);
  // The report quotes the value from the file, although GetCellLayout already returns the repaired
  // one.
  EXPECT_EQ(reports.CountContaining("Flare asset 'Sun flare': unknown cell layout -7"), 1u);
  EXPECT_EQ(flare->GetElements().size(), 2u);
}

TEST_F(StoredFlares, AnElementCountBeyondTheFileIsRefused) {
  // The cell layout is a marker the count follows in the file.
  constexpr int32_t kMarker = 0x13572468;
  // Without layouts and in little-endian order, the marker lies in the file as the four bytes
  // searched for below.
  ContentBuildOverrides overrides;
  overrides.verify = false;
  overrides.bigEndian = 0;
  overrides.writeLayouts = 0;
  std::vector<uint8_t> bytes = Build(Description(kMarker), overrides);
  const uint8_t marker[4] = {0x68, 0x24, 0x57, 0x13};
  auto at = std::search(bytes.begin(), bytes.end(), marker, marker + 4);
  ASSERT_NE(at, bytes.end());
  const uint32_t huge = 0x0FFFFFFF;
  // The four bytes behind the marker hold the element count, which the description makes 2. They
  // are overwritten with 0x0FFFFFFF, the 268435455 the report must name.
  std::memcpy(&*(at + 4), &huge, 4);
  folder_.Write("huge.assets", bytes);
  testing::ReportCapture reports;
  auto* flare = Load<FlareAsset>("huge.assets", 1);
  // One report names the damaged count; the asset keeps no elements.
  EXPECT_EQ(reports.CountContaining("a count of 268435455"), 1u);
  ASSERT_NE(flare, nullptr);
  EXPECT_TRUE(flare->GetElements().empty());
}

// The drawn quads: a 4 x 4 texture (inset half a texel, 0.125) cut as one
// cell; a source at view point (2, 1, -10) of brightness 0.5 and tint
// (1, 0.5, 0.25, 1).
class FlareQuads : public TextureFixture {
 protected:
  // Reset comes before the setters because it puts the defaults back, and SetElements then
  // replaces the default element. Layout 2 is the one-cell grid, so with the inset of 0.5 / 4 the
  // texture coordinates run from 0.125 to 0.875.
  FlareAsset* Flare(const std::vector<FlareElement>& elements, bool fog) {
    auto* texture = Make<ImageTexture>("spark");
    EXPECT_TRUE(texture->InitTexture(4, 4, kFormatRGBA32, 0, 1));
    texture->Apply(false, false);
    auto* flare = Own<FlareAsset>(ProduceObjectOfClass<FlareAsset>(0, kLabelTextureAssets, ObjectCreationMode::kDefault));
    flare->Reset();
    flare->SetTexture(texture);
    flare->SetCellLayout(2);
    flare->SetFadesInFog(fog);
    flare->SetElements(elements);
    return flare;
  }
  std::vector<ScreenVertex> Draw(FlareAsset& flare, float fogAmount) {
    VertexBatchLayout channels{};
    flare.DrawElements(Vector3(2, 1, -10), 0.5f, ColorRGBA(1, 0.5f, 0.25f, 1), fogAmount, channels);
    const auto& buffer = device->dynamicBuffer;
    EXPECT_EQ(buffer.requestedKind, kDynamicQuads);
    EXPECT_EQ(buffer.draws, 1);
    std::vector<ScreenVertex> out(static_cast<size_t>(buffer.GetVertexCount()));
    // An empty vector may return a null pointer from data(), which memcpy must not be given even
    // for a size of zero.
    if (!out.empty()) std::memcpy(out.data(), buffer.vertices.data(), out.size() * sizeof(ScreenVertex));
    return out;
  }
};

TEST_F(FlareQuads, AnUprightElementAtTheSourceTakesTheSourcesTintDimmedByItsBrightness) {
  FlareElement e;
  e.elementSize = 10.0f;
  e.elementColor = ColorRGBA(1, 1, 1, 1);
  // With zoom off, the brightness of 0.5 leaves the size alone. axisPosition stays at its default,
  // which puts the element on the source itself.
  e.zoomWithBrightness = 0;
  FlareAsset* flare = Flare({e}, false);
  const std::vector<ScreenVertex> v = Draw(*flare, 0.75f);
  ASSERT_EQ(v.size(), 4u);
  // Half side 0.01 x 10 x -10 = -1 in view units around the source.
  const float corners[4][2] = {{3, 2}, {1, 2}, {1, 0}, {3, 0}};
  // The half side is negative, so vertex 0 is the corner with the larger x and y, and it carries
  // the larger u and v.
  const float us[4] = {0.875f, 0.125f, 0.125f, 0.875f};
  const float vs[4] = {0.875f, 0.875f, 0.125f, 0.125f};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(v[i].x, corners[i][0], 1e-5f) << i;
    EXPECT_NEAR(v[i].y, corners[i][1], 1e-5f) << i;
    EXPECT_FLOAT_EQ(v[i].z, -10.0f);
    EXPECT_FLOAT_EQ(v[i].u, us[i]) << i;
    EXPECT_FLOAT_EQ(v[i].v, vs[i]) << i;
  }
  // (1, 0.5, 0.25, 1) x 0.5, fog ignored.
  EXPECT_EQ(v[0].color.r, 128);
  // 0.5 x 0.5 x 255 = 63.75 rounds to 64 and 0.25 x 0.5 x 255 = 31.875 to 32, while the 127.5 of
  // red and alpha goes up to 128.
  EXPECT_EQ(v[0].color.g, 64);
  EXPECT_EQ(v[0].color.b, 32);
  EXPECT_EQ(v[0].color.a, 128);
}

TEST_F(FlareQuads, ATurnedElementAtTheAxisPointGrowsWithBrightnessAndFadesInFog) {
  FlareElement e;
  // Position 0 would leave the element on the source at (2, 1); position 1 moves it to (0, 0).
  e.axisPosition = 1.0f;
  e.elementSize = 10.0f;
  e.elementColor = ColorRGBA(0.8f, 0.4f, 0.2f, 1.0f);
  e.useFlareColor = 0;
  e.rotateWithAxis = 1;
  e.zoomWithBrightness = 1;
  FlareAsset* flare = Flare({e}, true);
  const std::vector<ScreenVertex> v = Draw(*flare, 0.5f);
  ASSERT_EQ(v.size(), 4u);
  // Brightness 0.5 x (1 - fog 0.5) = 0.25; t = 0.01 x 10 x -10 x 0.25 x
  // the turn factor, along the line (2, 1) / |(2, 1)|, around the axis
  // point (0, 0).
  const float t = -0.25f * kFlareTurnFactor;
  const float dx = 2.0f / std::sqrt(5.0f);
  const float dy = 1.0f / std::sqrt(5.0f);
  // The corners lie along the axis direction and its perpendicular, not along x and y: vertex 2 is
  // (t dx, t dy), vertex 0 its opposite, and vertices 1 and 3 are the same length t to either
  // side.
  EXPECT_NEAR(v[0].x, -t * dx, 1e-5f);
  EXPECT_NEAR(v[0].y, -t * dy, 1e-5f);
  EXPECT_NEAR(v[1].x, t * dy, 1e-5f);
  EXPECT_NEAR(v[1].y, -t * dx, 1e-5f);
  EXPECT_NEAR(v[2].x, t * dx, 1e-5f);
  EXPECT_NEAR(v[3].y, t * dx, 1e-5f);
  // Its own colour times the brightness: 0.8 x 0.25 = 0.2 -> 51.
  EXPECT_EQ(v[0].color.r, 51);
  // Alpha is dimmed like the colour: 1.0 x 0.25 x 255 = 63.75, rounded to 64.
  EXPECT_EQ(v[0].color.a, 64);
}

TEST_F(FlareQuads, AFailedChunkDrawsNothing) {
  FlareAsset* flare = Flare({FlareElement{}}, false);
  device->dynamicBuffer.failMap = true;
  VertexBatchLayout channels{};
  // Called directly and not through Draw, which expects exactly one draw to have happened.
  flare->DrawElements(Vector3(0, 0, -5), 1.0f, ColorRGBA(1, 1, 1, 1), 0.0f, channels);
  EXPECT_EQ(device->dynamicBuffer.draws, 0);
}

}  // namespace
}  // namespace orrery::texture_test::flare_asset_tests
