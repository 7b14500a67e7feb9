// Terrains the content tool makes: heights from grey pictures and from
// noise, instances listed and scattered on the ground, both byte orders,
// and descriptions it refuses with the place named.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TerrainTestSupport.h"
#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "content/StoredObjectTestFiles.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "core/objects/ReportCapture.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"
#include "texture/TextureSamplingSettings.h"

namespace orrery::terrain_test::terrain_content_tool_tests {
namespace {

// Builds object files from JSON descriptions of terrains and checks what comes out. A test writes
// its source pictures into a scratch folder that is removed at the end, passes a description to
// Build, and reads the terrain or its weight maps back from the bytes by local id. The expected
// heights, weights and densities are worked out again in the test, separately from the tool.
// Several tests also build big-endian files or dump a file and build it again, and the last group
// checks the text of refusals.
class ScratchFolder {
 public:
  ScratchFolder() {
    // Shared by all folders of the process. With the process id in the name, neither two folders
    // in one run nor two test programs running side by side meet in the same place.
    static int serial = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("orrery-terrain-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    // The overload with an error code does not throw, which matters in a destructor; a folder that
    // cannot be removed is left behind.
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
  // libpng's simplified API wants the structure zeroed and its version set before a write. The
  // picture's rows are written from y = 0 downwards.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  // The format fixes the sample type: PNG_FORMAT_LINEAR_Y takes 16-bit samples and PNG_FORMAT_GRAY
  // bytes, so each branch below needs a buffer of its own type.
  image.format = sixteen ? PNG_FORMAT_LINEAR_Y : PNG_FORMAT_GRAY;
  if (sixteen) {
    std::vector<uint16_t> pixels(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(value(x, y));
    // The first 0 keeps 16 bits instead of converting to 8, and the second says that the rows are
    // packed without gaps. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
  } else {
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(value(x, y));
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
  }
}

// An RGBA picture written with libpng.
void WriteRgbaPicture(const std::string& path, int32_t side,
                      const std::function<ColorRGBA32(int32_t x, int32_t y)>& value) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(side);
  image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 4);
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      const ColorRGBA32 c = value(x, y);
      // Four bytes a pixel in the order r, g, b, a. For side 16, pixel (2, 1) starts at byte (16 +
      // 2) x 4 = 72.
      uint8_t* p = &pixels[(static_cast<size_t>(y) * side + x) * 4];
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  }
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
}

// Holds the way from a description to bytes and back to objects. Whatever is read goes into
// owned_, so the tests use the returned pointers without freeing them.
class TerrainContentToolTest : public TerrainTest {
 protected:
  // Returns false with the reason in error when the description is refused. Picture names are
  // looked up in folder, so a test without pictures may leave it empty.
  bool Build(const ContentJson& description, std::vector<uint8_t>& bytes, LabeledString& error,
             const std::string& folder = "", bool bigEndian = false) {
    ContentBuildOverrides overrides;
    // The byte order is always given here, as 0 or 1. DumpAndBuild passes no such choice.
    overrides.bigEndian = bigEndian ? 1 : 0;
    return BuildObjectStoreBytesWithPictures(description, overrides, folder, bytes, error);
  }
  // Reads one object out of the bytes and returns null if the file does not open, the object
  // cannot be read or it is of another class.
  TerrainDataAsset* Read(const std::vector<uint8_t>& bytes, int32_t localId) {
    std::vector<const uint8_t*> blocks;
    // The file takes its memory as blocks of a fixed size. They point into bytes without copying,
    // so the vector has to stay alive and unchanged while file is in use. The last block may be
    // shorter, which is why the full size is passed too.
    for (size_t offset = 0; offset < bytes.size(); offset += kObjectStoreMemoryBlockSize)
      blocks.push_back(bytes.data() + offset);
    ObjectStoreFile file;
    if (!file.OpenFromMemory("terrain tool file", std::move(blocks), static_cast<uint32_t>(bytes.size()), 0, 0))
      return nullptr;
    ObjectBase* object = nullptr;
    const FieldLayoutNode* stored = nullptr;
    bool converted = false;
    if (!file.ReadObject(localId, 0, false, false, stored, converted, object)) return nullptr;
    // Handed over before the class is checked, so that an object of the wrong class is still
    // cleaned up when the function returns null.
    owned_.push_back(object);
    return IsKindOf(object, TerrainDataAsset::kClassId) ? static_cast<TerrainDataAsset*>(object) : nullptr;
  }
  // The same steps as Read, for a texture stored in the file beside the terrain.
  ImageTexture* ReadTexture(const std::vector<uint8_t>& bytes, int32_t localId) {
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
    return IsKindOf(object, ImageTexture::kClassId) ? static_cast<ImageTexture*>(object) : nullptr;
  }
  // The dump of the bytes, built again.
  std::vector<uint8_t> DumpAndBuild(const std::vector<uint8_t>& bytes, const std::string& folder, ContentJson& dump) {
    std::string text;
    LabeledString error;
    // EXPECT is used because ASSERT may only stand in functions that return nothing. After a
    // failure the function carries on, and parse throws if the text is not JSON.
    EXPECT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "made.assets", text, error)) << error.CStr();
    dump = ContentJson::parse(text);
    std::vector<uint8_t> again;
    // With default overrides the byte order is left to the dump, so the dump of a big-endian file
    // must build a big-endian file again.
    EXPECT_TRUE(BuildObjectStoreBytesWithPictures(dump, ContentBuildOverrides{}, folder, again, error))
        << error.CStr();
    return again;
  }
  // Wraps the generated part in a description with one terrain under local id 9, the id that the
  // tests read back. Error texts therefore start at objects[0].
  static ContentJson Terrain(const ContentJson& generated) {
    ContentJson terrain = {{"localId", 9}, {"class", "TerrainDataAsset"}, {"fields", {{"name", "Made"}}}};
    terrain["generated"] = generated;
    // array() is spelled out because nlohmann's JSON type guesses from a brace list whether an
    // object or an array is meant.
    return ContentJson{{"objects", ContentJson::array({terrain})}};
  }
};

// The bright value is on the picture's own scale, up to 255 or 65535, and sample is the height
// expected for it, where full height is 32766.
struct PictureCase {
  const char* name;
  bool sixteen;
  uint32_t bright;
  int16_t sample;
};

class TerrainPictureTest : public TerrainContentToolTest, public ::testing::WithParamInterface<PictureCase> {};

// A single bright pixel off the diagonal shows which way the axes go: swapped axes would raise
// sample (9, 5) instead.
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
  // Samples are stored column by column, at x x 33 + y, while the picture is stored row by row.
  EXPECT_EQ(field.GetSamples()[5 * 33 + 9], c.sample);
  int raised = 0;
  // Exactly one raised sample means that the picture was neither smoothed nor stretched on its way
  // in.
  for (int16_t s : field.GetSamples()) raised += s != 0 ? 1 : 0;
  EXPECT_EQ(raised, 1);
  // The errors and ranges are the heightfield's own.
  EXPECT_EQ(field.GetPatchError(0, 0, 1), field.ComputePatchError(0, 0, 1));
  // Equality alone would also hold for two zeros, so this shows that the raised sample does reach
  // the stored error.
  EXPECT_GT(field.GetPatchError(0, 0, 1), 0.0f);
  // 33 samples have 32 gaps, and 64 / 32 = 2 units for each.
  EXPECT_EQ(field.GetScale().x, 2.0f);
}

// Half-bright 51 is 0.2 of 255, and 0.2 x 32766 = 6553.2 is stored as 6553. The 16-bit value 1001
// gives about 500.5, stored as 500; cut down to 8 bits it would be near 4 of 255 and give about
// 514.
INSTANTIATE_TEST_SUITE_P(Pictures, TerrainPictureTest,
                         ::testing::Values(PictureCase{"EightBitFull", false, 255, 32766},
                                           PictureCase{"EightBitHalf", false, 51, 6553},
                                           // 16 bits keep what 8 bits cannot hold.
                                           PictureCase{"SixteenBitFine", true, 1001, 500},
                                           PictureCase{"SixteenBitFull", true, 65535, 32766}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same seeds must give the same bytes twice. The description holds one listed instance and
// asks for 25 scattered ones, and the listed one comes first in the result.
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
  // Compares whole files, so anything that changed between two builds would fail here, not only
  // the heights.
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
  // There are 65 x 65 = 4225 samples; a noise that came out flat would fail here, though it would
  // pass the checks of the instances.
  EXPECT_GT(distinct, 1000);
  const std::vector<TerrainInstanceRecord>& instances = terrain->GetInstanceSet().instances;
  // The count is a lower bound, because slope and spacing may leave room for fewer than the 25
  // asked for.
  ASSERT_GE(instances.size(), 10u);
  EXPECT_EQ(instances[0].color, ColorRGBA32(10, 20, 30, 40));
  EXPECT_EQ(swapped->GetInstanceSet().instances[0].color, ColorRGBA32(10, 20, 30, 40));
  for (size_t i = 0; i < instances.size(); ++i) {
    const TerrainInstanceRecord& r = instances[i];
    // Positions are stored as fractions of the terrain's size, so the interpolated height is
    // divided by the full height of 30.
    EXPECT_FLOAT_EQ(r.position.y, field.GetInterpolatedHeight(r.position.x, r.position.z) / 30.0f);
    // The listed instance stands where the description puts it, so the limits on slope, scale and
    // spacing are checked for scattered ones only.
    if (i == 0) continue;
    EXPECT_LE(field.GetSteepness(r.position.x, r.position.z), 35.0f);
    EXPECT_GE(r.scaleXZ, 0.8f);
    EXPECT_LE(r.scaleXZ, 1.2f);
    // Starts at 1 to leave the listed instance out of the spacing as well.
    for (size_t j = 1; j < i; ++j) {
      // The spacing is in world units, so the fractions are multiplied by 128 and 96 first;
      // comparing them directly would treat the two sides as equally long. The limit is 6 squared,
      // less a little for rounding.
      const float dx = (r.position.x - instances[j].position.x) * 128.0f;
      const float dz = (r.position.z - instances[j].position.z) * 96.0f;
      EXPECT_GE(dx * dx + dz * dz, 36.0f - 1e-3f);
    }
  }
}

// Only the kind is given, so size, resolution, layers and detail values all have to come from the
// defaults.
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


// Five layers take two weight pictures: channel c of picture k weights layer
// 4k + c. The tool writes them as weight maps of the file's own, under the
// local ids given, and the terrain's list names them.
TEST_F(TerrainContentToolTest, WeightPicturesBecomeTheTerrainsWeightMaps) {
  ScratchFolder folder;
  // Red follows x and green follows y, so swapped axes, flipped rows or exchanged channels all
  // show. With a side of 16 the largest products are 240 and 225, which still fit a byte.
  const auto first = [](int32_t x, int32_t y) {
    return ColorRGBA32(static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 16), static_cast<uint8_t>(x + y),
                       static_cast<uint8_t>(255 - x));
  };
  // Only layer 4 uses this picture, in red. The other three channels weigh no layer, yet they have
  // to come through unchanged too.
  const auto second = [](int32_t x, int32_t y) {
    return ColorRGBA32(static_cast<uint8_t>(x * y), 7, 0, 255);
  };
  WriteRgbaPicture(folder / "w0.png", 16, first);
  WriteRgbaPicture(folder / "w1.png", 16, second);
  ContentJson description = Terrain({{"kind", "terrain"},
                                     {"weights", {{{"localId", 30}, {"picture", "w0.png"}},
                                                  {{"localId", 31}, {"picture", "w1.png"}}}}});
  ContentJson layers = ContentJson::array();
  for (int l = 0; l < 5; ++l) layers.push_back({{"repeatSize", {{"x", 8 + l}, {"y", 8}}}});
  // Both numbers have to agree with the pictures: five layers need two of them, and each must be
  // 16 x 16.
  description["objects"][0]["fields"]["layers"] = {{"layerList", layers}, {"weightMapSize", 16}};
  // Run for both byte orders, since the texels and the terrain's references to the maps are stored
  // in the same file.
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    std::vector<uint8_t> bytes;
    LabeledString error;
    ASSERT_TRUE(Build(description, bytes, error, folder.Path(), big)) << error.CStr();
    TerrainDataAsset* terrain = Read(bytes, 9);
    ASSERT_NE(terrain, nullptr);
    EXPECT_EQ(terrain->GetLayerSet().layers.size(), 5u);
    ASSERT_EQ(terrain->GetLayerSet().weightMaps.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      ImageTexture* map = ReadTexture(bytes, 30 + k);
      ASSERT_NE(map, nullptr) << k;
      EXPECT_EQ(map->GetFormat(), kFormatARGB32);
      EXPECT_TRUE(map->HasMipMaps());
      EXPECT_EQ(map->GetSamplingSettings().wrapMode, kWrapClamp);
      EXPECT_EQ(map->GetDataWidth(), 16);
      std::vector<ColorRGBA32> texels(16 * 16);
      ASSERT_TRUE(map->GetPixels32(0, texels.data()));
      // Texel row y is picture row y, so the first row of the file is row 0 of the map.
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
          ASSERT_EQ(texels[static_cast<size_t>(y) * 16 + x], (k == 0 ? first : second)(x, y)) << k << " " << x << "," << y;
    }
    // The dump names the maps by their local ids and builds the same bytes.
    ContentJson dump;
    EXPECT_EQ(DumpAndBuild(bytes, folder.Path(), dump), bytes);
    const ContentJson* stored = nullptr;
    for (const ContentJson& object : dump["objects"])
      if (object["localId"] == 9) stored = &object;
    ASSERT_NE(stored, nullptr);
    const ContentJson& maps = (*stored)["fields"]["layers"]["weightMaps"];
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0]["localId"], 30);
    EXPECT_EQ(maps[1]["localId"], 31);
  }
}

// One picture is the right number for one layer, so what is left to refuse is the size, 20 against
// 16. The message has to give the picture's place, the size found and the field it disagrees with.
TEST_F(TerrainContentToolTest, AWeightPictureOfAnotherSizeThanTheMapsIsRefused) {
  ScratchFolder folder;
  WriteRgbaPicture(folder / "w0.png", 20, [](int32_t, int32_t) { return ColorRGBA32(255, 0, 0, 0); });
  ContentJson description =
      Terrain({{"kind", "terrain"}, {"weights", {{{"localId", 30}, {"picture", "w0.png"}}}}});
  description["objects"][0]["fields"]["layers"] = {{"layerList", {{{"repeatSize", {{"x", 8}, {"y", 8}}}}}},
                                                   {"weightMapSize", 16}};
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_FALSE(Build(description, bytes, error, folder.Path()));
  const std::string text = error.CStr();
  EXPECT_NE(text.find("objects[0].generated.weights[0].picture"), std::string::npos) << text;
  EXPECT_NE(text.find("20x20"), std::string::npos) << text;
  EXPECT_NE(text.find("fields.layers.weightMapSize"), std::string::npos) << text;
}

// Three layers weighted by height bands with blend widths on a ramp: each
// texel's bytes add up to exactly 255 and follow the test's own band shares
// (within a byte, as they are rounded to bytes).
TEST_F(TerrainContentToolTest, WeightRulesBandTheLayersByHeightAndSumTo255) {
  ScratchFolder folder;
  // Height rises along x only: sample x is x * 7 / 255 of the full height.
  WriteGreyPicture(folder / "ramp.png", 33, 33, false, [](int32_t x, int32_t) { return static_cast<uint32_t>(x * 7); });
  // Each row is the lowest height, the highest height and the blend width. Between 0.3 and 0.4 the
  // first two bands overlap; the third has no blend and starts sharply at 0.8.
  const double bands[3][3] = {{0.0, 0.3, 0.1}, {0.4, 0.7, 0.1}, {0.8, 1.0, 0.0}};
  ContentJson rules = ContentJson::array();
  for (const auto& band : bands) rules.push_back({{"height", {band[0], band[1]}}, {"blend", band[2]}});
  ContentJson description = Terrain({{"kind", "terrain"},
                                     {"resolution", 33},
                                     {"size", {64, 10, 64}},
                                     {"heights", {{"picture", "ramp.png"}}},
                                     {"weightRules", {{"localIds", {30}}, {"layers", rules}}}});
  ContentJson layers = ContentJson::array();
  for (int l = 0; l < 3; ++l) layers.push_back({{"repeatSize", {{"x", 8}, {"y", 8}}}});
  description["objects"][0]["fields"]["layers"] = {{"layerList", layers}, {"weightMapSize", 16}};
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(Build(description, bytes, error, folder.Path())) << error.CStr();
  ImageTexture* map = ReadTexture(bytes, 30);
  ASSERT_NE(map, nullptr);
  std::vector<ColorRGBA32> texels(16 * 16);
  ASSERT_TRUE(map->GetPixels32(0, texels.data()));
  const auto inBand = [](double h, const double* band) {
    if (h >= band[0] && h <= band[1]) return 1.0;
    // A band without a blend ends at once, and returning here also keeps the next line from
    // dividing by zero.
    if (band[2] <= 0.0) return 0.0;
    // Falls in a straight line from 1 at the band's edge to 0 one blend width away, on either
    // side.
    return std::max(0.0, 1.0 - (h < band[0] ? band[0] - h : h - band[1]) / band[2]);
  };
  int blended = 0;
  for (int32_t row = 0; row < 16; ++row) {
    for (int32_t column = 0; column < 16; ++column) {
      const ColorRGBA32 t = texels[static_cast<size_t>(row) * 16 + column];
      // Rounding each share by itself could give 254 or 256, so the tool has to even out the
      // bytes. Alpha is 0 because there is no fourth layer.
      ASSERT_EQ(t.r + t.g + t.b, 255) << column << "," << row;
      ASSERT_EQ(t.a, 0);
      // The ramp's height at the texel's middle, from the picture.
      const double h = (column + 0.5) / 16.0 * 32.0 * 7.0 / 255.0;
      double share[3], total = 0.0;
      // At 0.357 the first band gives 0.431 and the second 0.569, so the bytes should be near 110
      // and 145. In column 14, height 0.796, only the second band reaches, with 0.039, and
      // dividing by the total still gives it the whole 255.
      for (int l = 0; l < 3; ++l) total += share[l] = inBand(h, bands[l]);
      // Keeps the division below from being 0 / 0 by giving such a texel to layer 0. Each height
      // on this ramp lies in a band or its blend, so it does not happen here.
      if (total == 0.0) share[0] = total = 1.0;
      for (int l = 0; l < 3; ++l) EXPECT_NEAR(t[l], share[l] / total * 255.0, 1.5) << column << " layer " << l;
      blended += (t.r != 0 && t.g != 0) ? 1 : 0;
    }
  }
  // Some texels lie in the blend between the first two bands.
  EXPECT_GT(blended, 0);
}

// Detail layer 0 follows a rule (a height band and a slope limit), layer 1 a
// grey picture; each patch holds the layers present in it, sample (x, y) of
// entry i at i x S^2 + y x S + x, and the box of its part of the terrain.
TEST_F(TerrainContentToolTest, DetailLayersComeFromRulesAndPicturesAndPatchesBoundTheirGround) {
  ScratchFolder folder;
  WriteGreyPicture(folder / "hills.png", 33, 33, false, [](int32_t x, int32_t y) { return static_cast<uint32_t>((x * 7 + y * 3) % 256); });
  // Layer 1 only in the first patch (samples 0..7 a side).
  const auto picture = [](int32_t x, int32_t y) { return x < 8 && y < 8 ? static_cast<uint32_t>(1 + (x + 2 * y) % 9) : 0u; };
  WriteGreyPicture(folder / "flowers.png", 32, 32, false, picture);
  ContentJson description =
      Terrain({{"kind", "terrain"},
               {"resolution", 33},
               {"size", {64, 10, 32}},
               {"heights", {{"picture", "hills.png"}}},
               {"detail",
                {{"resolution", 32},
                 {"samplesPerPatch", 8},
                 {"layers", {{{"rule", {{"density", 5}, {"height", {0.3, 0.9}}, {"maxSlope", 40}}}},
                             {{"picture", "flowers.png"}}}}}}});
  // One prototype for each of the two detail layers, since the tool refuses layers that do not
  // match the prototypes.
  description["objects"][0]["fields"]["detail"] = {{"prototypes", {{{"meshMode", 0}}, {{"meshMode", 1}}}}};
  std::vector<uint8_t> bytes, big;
  LabeledString error;
  ASSERT_TRUE(Build(description, bytes, error, folder.Path())) << error.CStr();
  ASSERT_TRUE(Build(description, big, error, folder.Path(), true)) << error.CStr();
  TerrainDataAsset* terrain = Read(bytes, 9);
  ASSERT_NE(terrain, nullptr);
  const TerrainDetailGrid& grid = terrain->GetDetailGridConst();
  // 32 samples a side in patches of 8 make 4 patches a side.
  ASSERT_EQ(grid.patchesPerSide, 4);
  ASSERT_EQ(grid.samplesPerPatch, 8);
  ASSERT_EQ(grid.patches.size(), 16u);
  const Heightfield& field = terrain->GetHeightfield();
  int ruled = 0;
  for (int32_t py = 0; py < 4; ++py) {
    for (int32_t px = 0; px < 4; ++px) {
      // Patches are stored row by row, unlike the heightfield's samples, which are stored column
      // by column.
      const DetailPatch& patch = grid.patches[static_cast<size_t>(py * 4 + px)];
      std::vector<int> expected[2] = {std::vector<int>(64, 0), std::vector<int>(64, 0)};
      for (int32_t sy = 0; sy < 8; ++sy) {
        for (int32_t sx = 0; sx < 8; ++sx) {
          const int32_t x = px * 8 + sx, y = py * 8 + sy;
          // The rule is tested at the middle of each detail sample, as a fraction of the terrain;
          // for sample 0 that is 0.5 / 32.
          const float u = (x + 0.5f) / 32.0f, v = (y + 0.5f) / 32.0f;
          const float h = field.GetInterpolatedHeight(u, v) / 10.0f;
          // Both ends of the height band count as inside, and so does the slope limit itself.
          const bool inBand = h >= 0.3f && h <= 0.9f && field.GetSteepness(u, v) <= 40.0f;
          expected[0][static_cast<size_t>(sy * 8 + sx)] = inBand ? 5 : 0;
          expected[1][static_cast<size_t>(sy * 8 + sx)] = static_cast<int>(picture(x, y));
        }
      }
      std::vector<uint8_t> ids;
      for (uint8_t l = 0; l < 2; ++l)
        if (std::any_of(expected[l].begin(), expected[l].end(), [](int d) { return d != 0; })) ids.push_back(l);
      // A layer with no density anywhere in the patch is left out of the list, and the rest stay
      // in ascending order.
      ASSERT_EQ(patch.layerIds, ids) << px << "," << py;
      ASSERT_EQ(patch.densities.size(), ids.size() * 64);
      for (size_t i = 0; i < ids.size(); ++i)
        for (size_t t = 0; t < 64; ++t) ASSERT_EQ(patch.densities[i * 64 + t], expected[ids[i]][t]) << px << "," << py;
      ruled += static_cast<int>(std::count(expected[0].begin(), expected[0].end(), 5));
      // The box spans the patch's quarter of the terrain and the samples of
      // the heightfield cells under it (8 cells a patch).
      float low = 1e9f, high = -1e9f;
      // The end is included because neighbouring patches share the samples on their common edge:
      // patch 0 covers samples 0 to 8 and patch 3 samples 24 to 32.
      for (int32_t x = px * 8; x <= px * 8 + 8; ++x) {
        for (int32_t y = py * 8; y <= py * 8 + 8; ++y) {
          // Turns a sample into world height, with 32766 standing for the full 10 units.
          const float world = field.GetSamples()[static_cast<size_t>(x) * 33 + y] * 10.0f / 32766.0f;
          low = std::min(low, world);
          high = std::max(high, world);
        }
      }
      // 64 / 4 = 16 units for each patch along x and 32 / 4 = 8 along z. The extents are half of
      // that, measured from the centre.
      EXPECT_FLOAT_EQ(patch.bounds.center.x, px * 16.0f + 8.0f);
      EXPECT_FLOAT_EQ(patch.bounds.extent.x, 8.0f);
      EXPECT_FLOAT_EQ(patch.bounds.center.z, py * 8.0f + 4.0f);
      EXPECT_FLOAT_EQ(patch.bounds.extent.z, 4.0f);
      EXPECT_NEAR(patch.bounds.center.y - patch.bounds.extent.y, low, 1e-5f);
      EXPECT_NEAR(patch.bounds.center.y + patch.bounds.extent.y, high, 1e-5f);
    }
  }
  // The band holds some of the terrain, not all of it.
  EXPECT_GT(ruled, 0);
  // A rule that took every sample, or none, would make the comparisons above prove little about
  // the band and the slope limit.
  EXPECT_LT(ruled, 32 * 32);
  TerrainDataAsset* swapped = Read(big, 9);
  ASSERT_NE(swapped, nullptr);
  EXPECT_EQ(test::StoredObjectBytes(*swapped), test::StoredObjectBytes(*terrain));
  ContentJson dump;
  EXPECT_EQ(DumpAndBuild(bytes, folder.Path(), dump), bytes);
  // Each file is dumped and built again in its own byte order, so the generated densities and
  // boxes have to be in the dump in full.
  EXPECT_EQ(DumpAndBuild(big, folder.Path(), dump), big);
}

// A generated part that the tool must refuse, and a piece of text that the error has to contain.
// The place may include the numbers that disagree, not only the path.
struct RefusedCase {
  const char* name;
  ContentJson generated;
  const char* place;
};

class TerrainDescriptionRefusedTest : public TerrainContentToolTest,
                                      public ::testing::WithParamInterface<RefusedCase> {};

// Both pictures are written for every case, though only some name them. The refusal itself is
// asserted first, because error says nothing useful after a build that succeeded.
TEST_P(TerrainDescriptionRefusedTest, NamesThePlaceInTheDescription) {
  ScratchFolder folder;
  WriteGreyPicture(folder / "small.png", 20, 20, false, [](int32_t, int32_t) { return 9u; });
  // One sample high and 4098 wide, which is enough to pass the size limit without writing a large
  // file.
  WriteGreyPicture(folder / "huge.png", 4098, 1, false, [](int32_t, int32_t) { return 9u; });
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_FALSE(Build(Terrain(GetParam().generated), bytes, error, folder.Path()));
  EXPECT_NE(std::string(error.CStr()).find(GetParam().place), std::string::npos) << error.CStr();
}

// The cases range from an unknown member and a size of 0 to numbers past a limit and lists whose
// lengths disagree. The colour case gives three parts where four are needed. In the weight picture
// case the message must be about the count, 1 picture for 0 layers, and not about the picture's
// size.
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
        RefusedCase{"ZeroSize", {{"kind", "terrain"}, {"size", {10, 0, 10}}}, "generated.size"},
        // The default terrain has no layers: a weight picture is one too many.
        RefusedCase{"WeightPicturesNotOnePerFourLayers",
                    {{"kind", "terrain"}, {"weights", {{{"localId", 30}, {"picture", "small.png"}}}}},
                    "generated.weights: 1 pictures, but the 0 layers"},
        RefusedCase{"DetailLayersWithoutPrototypes",
                    {{"kind", "terrain"}, {"detail", {{"resolution", 16}, {"layers", {{{"rule", {{"density", 1}}}}}}}}},
                    "generated.detail.layers: 1 layers, but fields.detail.prototypes gives 0"},
        RefusedCase{"WeightRulesWithoutLayers",
                    {{"kind", "terrain"}, {"weightRules", {{"localIds", {30}}, {"layers", ContentJson::array()}}}},
                    "generated.weightRules: fields.layers.layerList gives 0 layers"},
        RefusedCase{"DetailPastTheLargest", {{"kind", "terrain"}, {"detail", {{"resolution", 5000}}}},
                    "generated.detail.\"resolution\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::terrain_test::terrain_content_tool_tests
