// Terrains the content tool makes: heights from grey pictures and from
// noise, instances listed and scattered on the ground, both byte orders,
// and descriptions it refuses with the place named.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TerrainTestSupport.h"
#include "content/ContentBuilder.h"
#include "content/StoredObjectTestFiles.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "core/objects/ReportCapture.h"

namespace orrery::terrain_test {
namespace {

class ScratchFolder {
 public:
  ScratchFolder() {
    static int serial = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("orrery-terrain-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  std::string Path() const { return path_.string(); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A grey picture, 8 or 16 bits, written with libpng.
void WriteGreyPicture(const std::string& path, int32_t w, int32_t h, bool sixteen,
                      const std::function<uint32_t(int32_t x, int32_t y)>& value) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = sixteen ? PNG_FORMAT_LINEAR_Y : PNG_FORMAT_GRAY;
  if (sixteen) {
    std::vector<uint16_t> pixels(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(value(x, y));
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
  } else {
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(value(x, y));
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
  }
}

class TerrainContentToolTest : public TerrainTest {
 protected:
  bool Build(const ContentJson& description, std::vector<uint8_t>& bytes, LabeledString& error,
             const std::string& folder = "", bool bigEndian = false) {
    ContentBuildOverrides overrides;
    overrides.bigEndian = bigEndian ? 1 : 0;
    return BuildObjectStoreBytesWithPictures(description, overrides, folder, bytes, error);
  }
  TerrainDataAsset* Read(const std::vector<uint8_t>& bytes, int32_t localId) {
    std::vector<const uint8_t*> blocks;
    for (size_t offset = 0; offset < bytes.size(); offset += kObjectStoreMemoryBlockSize)
      blocks.push_back(bytes.data() + offset);
    ObjectStoreFile file;
    if (!file.OpenFromMemory("terrain tool file", std::move(blocks), static_cast<uint32_t>(bytes.size()), 0, 0))
      return nullptr;
    ObjectBase* object = nullptr;
    const FieldLayoutNode* stored = nullptr;
    bool converted = false;
    if (!file.ReadObject(localId, 0, false, false, stored, converted, object)) return nullptr;
    owned_.push_back(object);
    return IsKindOf(object, TerrainDataAsset::kClassId) ? static_cast<TerrainDataAsset*>(object) : nullptr;
  }
  static ContentJson Terrain(const ContentJson& generated) {
    ContentJson terrain = {{"localId", 9}, {"class", "TerrainDataAsset"}, {"fields", {{"name", "Made"}}}};
    terrain["generated"] = generated;
    return ContentJson{{"objects", ContentJson::array({terrain})}};
  }
};

struct PictureCase {
  const char* name;
  bool sixteen;
  uint32_t bright;
  int16_t sample;
};

class TerrainPictureTest : public TerrainContentToolTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(TerrainPictureTest, PicturePixelColumnIsXAndRowIsY) {
  ScratchFolder folder;
  const PictureCase& c = GetParam();
  WriteGreyPicture(folder / "bump.png", 33, 33, c.sixteen,
                   [&](int32_t x, int32_t y) { return x == 5 && y == 9 ? c.bright : 0u; });
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(Build(Terrain({{"kind", "terrain"}, {"resolution", 33}, {"size", {64, 10, 32}},
                             {"heights", {{"picture", "bump.png"}}}}),
                    bytes, error, folder.Path()))
      << error.CStr();
  TerrainDataAsset* terrain = Read(bytes, 9);
  ASSERT_NE(terrain, nullptr);
  const Heightfield& field = terrain->GetHeightfield();
  ASSERT_EQ(field.GetWidth(), 33);
  EXPECT_EQ(field.GetSamples()[5 * 33 + 9], c.sample);
  int raised = 0;
  for (int16_t s : field.GetSamples()) raised += s != 0 ? 1 : 0;
  EXPECT_EQ(raised, 1);
  // The errors and ranges are the heightfield's own.
  EXPECT_EQ(field.GetPatchError(0, 0, 1), field.ComputePatchError(0, 0, 1));
  EXPECT_GT(field.GetPatchError(0, 0, 1), 0.0f);
  EXPECT_EQ(field.GetScale().x, 2.0f);
}

INSTANTIATE_TEST_SUITE_P(Pictures, TerrainPictureTest,
                         ::testing::Values(PictureCase{"EightBitFull", false, 255, 32766},
                                           PictureCase{"EightBitHalf", false, 51, 6553},
                                           // 16 bits keep what 8 bits cannot hold.
                                           PictureCase{"SixteenBitFine", true, 1001, 500},
                                           PictureCase{"SixteenBitFull", true, 65535, 32766}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerrainContentToolTest, NoiseHeightsAreDeterministicAndInstancesStandOnTheGround) {
  const ContentJson generated = {
      {"kind", "terrain"},
      {"resolution", 65},
      {"size", {128, 30, 96}},
      {"heights", {{"noise", {{"seed", 7}, {"octaves", 3}, {"frequency", 2}, {"amplitude", 0.6}, {"base", 0.4}}}}},
      {"instances", {{{"position", {0.5, 0.25}}, {"scaleY", 1.5}, {"color", {10, 20, 30, 40}}}}},
      {"scatter", {{"seed", 3}, {"count", 25}, {"minSpacing", 6}, {"maxSlope", 35}, {"scaleXZ", {0.8, 1.2}}}}};
  std::vector<uint8_t> first, second, big;
  LabeledString error;
  ASSERT_TRUE(Build(Terrain(generated), first, error)) << error.CStr();
  ASSERT_TRUE(Build(Terrain(generated), second, error)) << error.CStr();
  EXPECT_EQ(first, second);
  ASSERT_TRUE(Build(Terrain(generated), big, error, "", true)) << error.CStr();
  TerrainDataAsset* terrain = Read(first, 9);
  TerrainDataAsset* swapped = Read(big, 9);
  ASSERT_NE(terrain, nullptr);
  ASSERT_NE(swapped, nullptr);
  // The big-endian file reads back as the same asset.
  EXPECT_EQ(test::StoredObjectBytes(*swapped), test::StoredObjectBytes(*terrain));
  const Heightfield& field = terrain->GetHeightfield();
  int distinct = 0;
  for (size_t i = 1; i < field.GetSamples().size(); ++i) distinct += field.GetSamples()[i] != field.GetSamples()[0];
  EXPECT_GT(distinct, 1000);
  const std::vector<TerrainInstanceRecord>& instances = terrain->GetInstanceSet().instances;
  ASSERT_GE(instances.size(), 10u);
  EXPECT_EQ(instances[0].color, ColorRGBA32(10, 20, 30, 40));
  EXPECT_EQ(swapped->GetInstanceSet().instances[0].color, ColorRGBA32(10, 20, 30, 40));
  for (size_t i = 0; i < instances.size(); ++i) {
    const TerrainInstanceRecord& r = instances[i];
    EXPECT_FLOAT_EQ(r.position.y, field.GetInterpolatedHeight(r.position.x, r.position.z) / 30.0f);
    if (i == 0) continue;
    EXPECT_LE(field.GetSteepness(r.position.x, r.position.z), 35.0f);
    EXPECT_GE(r.scaleXZ, 0.8f);
    EXPECT_LE(r.scaleXZ, 1.2f);
    for (size_t j = 1; j < i; ++j) {
      const float dx = (r.position.x - instances[j].position.x) * 128.0f;
      const float dz = (r.position.z - instances[j].position.z) * 96.0f;
      EXPECT_GE(dx * dx + dz * dz, 36.0f - 1e-3f);
    }
  }
}

TEST_F(TerrainContentToolTest, ADescriptionThatLeavesFieldsOutKeepsTheDefaults) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(Build(Terrain({{"kind", "terrain"}}), bytes, error)) << error.CStr();
  TerrainDataAsset* terrain = Read(bytes, 9);
  ASSERT_NE(terrain, nullptr);
  EXPECT_EQ(terrain->GetHeightfield().GetWidth(), 33);
  EXPECT_EQ(terrain->GetLayerSet().weightMapSize, kDefaultWeightMapSize);
  EXPECT_EQ(terrain->GetDetailGrid().waveSpeed, kDefaultDetailWaveValue);
  EXPECT_EQ(terrain->GetHeightfield().GetScale().y, 1.0f);
}

struct RefusedCase {
  const char* name;
  ContentJson generated;
  const char* place;
};

class TerrainDescriptionRefusedTest : public TerrainContentToolTest,
                                      public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(TerrainDescriptionRefusedTest, NamesThePlaceInTheDescription) {
  ScratchFolder folder;
  WriteGreyPicture(folder / "small.png", 20, 20, false, [](int32_t, int32_t) { return 9u; });
  WriteGreyPicture(folder / "huge.png", 4098, 1, false, [](int32_t, int32_t) { return 9u; });
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_FALSE(Build(Terrain(GetParam().generated), bytes, error, folder.Path()));
  EXPECT_NE(std::string(error.CStr()).find(GetParam().place), std::string::npos) << error.CStr();
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, TerrainDescriptionRefusedTest,
    ::testing::Values(
        RefusedCase{"UnknownMember", {{"kind", "terrain"}, {"sise", 3}}, "objects[0].generated.sise"},
        RefusedCase{"PictureOfAnotherSize", {{"kind", "terrain"}, {"heights", {{"picture", "small.png"}}}},
                    "generated.heights.\"picture\": 20x20"},
        RefusedCase{"PicturePastTheLargest", {{"kind", "terrain"}, {"heights", {{"picture", "huge.png"}}}},
                    "more than the largest terrain"},
        RefusedCase{"TooManyOctaves", {{"kind", "terrain"}, {"heights", {{"noise", {{"octaves", 40}}}}}},
                    "generated.heights.\"octaves\""},
        RefusedCase{"ScatterCountPastTheLimit", {{"kind", "terrain"}, {"scatter", {{"count", 70000}}}},
                    "scatter: \"count\""},
        RefusedCase{"BadInstanceColour",
                    {{"kind", "terrain"}, {"instances", {{{"position", {0.1, 0.1}}, {"color", {1, 2, 3}}}}}},
                    "instances[0].color"},
        RefusedCase{"ZeroSize", {{"kind", "terrain"}, {"size", {10, 0, 10}}}, "generated.size"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::terrain_test
