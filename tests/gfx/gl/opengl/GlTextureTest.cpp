// Textures against real pixels: every format the device accepts (the
// compressed ones included), cube and volume textures, the fixed-function
// combiners, and uploads that are refused because the bytes do not match.
#include <gtest/gtest.h>

#include <array>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "gfx/gl/opengl/GlTextureUpload.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/TextureCombinerStage.h"
#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderParseEntry.h"
#include "shader/language/ShaderParseTree.h"

namespace orrery::gl_texture_test {
namespace {

// Checks texture handling in two ways. The drawing tests upload a few bytes with a known colour,
// bind the texture, draw a quad and compare a pixel read back with a value worked out by hand. The
// tests for refusals and caching reset the GL call counters just before the step of interest and
// then check how many calls got through. Capabilities are reached through a shared reference, so a
// test that switches a feature off has to put the saved value back. The upload planning tests are
// pure calculations and use no device fixture.
constexpr float kWhite[4] = {1, 1, 1, 1};

// Joins count copies of one pixel's bytes. A count of 16 fills a 4 x 4 level, so the pixel's
// length decides the level size: 4 bytes give 64, 2 bytes give 32.
std::vector<uint8_t> Repeat(const std::vector<uint8_t>& pixel, int32_t count) {
  std::vector<uint8_t> out;
  for (int32_t i = 0; i < count; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

// Copies the floats in the host's byte order, four bytes each, so a four-channel float pixel takes
// 16 bytes.
std::vector<uint8_t> FloatBytes(std::initializer_list<float> values) {
  std::vector<uint8_t> out(values.size() * 4);
  std::memcpy(out.data(), values.begin(), out.size());
  return out;
}

// One 4 x 4 texture of one colour, stored in each format.
struct FormatCase {
  const char* name;
  int32_t format;
  // Its size is passed to the upload as the byte count, so it has to match the format exactly: 64
  // bytes for a four-byte pixel, 8 for a Dxt1 block, 16 for Dxt3 or Dxt5.
  std::vector<uint8_t> data;  // the whole 4 x 4 level
  Rgba expected;              // drawn over a white quad (modulated)
  // With 0 the stored colour is expected back unchanged. The cases that use 1 and 2 expect it
  // decoded from sRGB to linear: 128 becomes 55 and 64 becomes 13, while alpha 200 stays 200.
  int32_t colorSpace;
};

// The 565 colour (31, 32, 8), decoded as (255, 130, 66).
constexpr uint8_t kColor565Low = 0x08;
// The low byte comes first in memory, so the pair reads as 0xFC08: red 11111, green 100000, blue
// 01000. Repeating the top bits widens them to eight: 32 gives 128 + 2 = 130, and 8 gives 64 + 2 =
// 66.
constexpr uint8_t kColor565High = 0xFC;
// Both endpoints hold the same colour and every two-bit index is 0, so all 16 texels take the
// first endpoint and no blended palette entry affects the result.
const std::vector<uint8_t> kDxtColorBlock = {kColor565Low, kColor565High, kColor565Low, kColor565High, 0, 0, 0, 0};

std::vector<FormatCase> FormatCases() {
  // The 16-bit formats are stored low byte first. Argb4444 bytes 84 FF read as 0xFF84, so alpha
  // and red are 15, green 8 and blue 4; a nibble times 17 gives 255, 136 and 68. Rgba4444 holds
  // the same colour as 0xF84F. Alpha8 carries no colour, so the white of the quad shows through
  // with alpha 200.
  std::vector<FormatCase> cases = {
      {"Alpha8", 1, Repeat({200}, 16), {255, 255, 255, 200}, 0},
      {"Argb4444", 2, Repeat({0x84, 0xFF}, 16), {255, 136, 68, 255}, 0},
      {"Rgb24", 3, Repeat({255, 128, 64}, 16), {255, 128, 64, 255}, 0},
      {"Rgba32", 4, Repeat({255, 128, 64, 200}, 16), {255, 128, 64, 200}, 0},
      {"Argb32", 5, Repeat({200, 255, 128, 64}, 16), {255, 128, 64, 200}, 0},
      {"ArgbFloat", 6, Repeat(FloatBytes({0.8f, 1.0f, 0.5f, 0.25f}), 16), {255, 128, 64, 204}, 0},
      {"Rgb565", 7, Repeat({kColor565Low, kColor565High}, 16), {255, 130, 66, 255}, 0},
      {"Rgb24Second", 8, Repeat({255, 128, 64}, 16), {255, 128, 64, 255}, 0},
      {"Rgba4444", 13, Repeat({0x4F, 0xF8}, 16), {255, 136, 68, 255}, 0},
      {"Bgra32", 37, Repeat({64, 128, 255, 200}, 16), {255, 128, 64, 200}, 0},
      {"Dxt1", 10, kDxtColorBlock, {255, 130, 66, 255}, 0},
      {"Dxt1Decoded", 10, kDxtColorBlock, {255, 57, 14, 255}, 2},
      {"Rgba32Srgb", 4, Repeat({255, 128, 64, 200}, 16), {255, 55, 13, 200}, 1},
  };
  // A Dxt3 block begins with 8 bytes holding four bits of alpha per texel, so all ones means fully
  // opaque. The colour block follows it.
  std::vector<uint8_t> dxt3(8, 0xFF);
  dxt3.insert(dxt3.end(), kDxtColorBlock.begin(), kDxtColorBlock.end());
  cases.push_back({"Dxt3", 11, dxt3, {255, 130, 66, 255}, 0});
  // A Dxt5 block begins with two alpha endpoints and then three-bit indices. With both endpoints
  // at 200 and all indices 0, every texel has alpha 200.
  std::vector<uint8_t> dxt5 = {200, 200, 0, 0, 0, 0, 0, 0};
  dxt5.insert(dxt5.end(), kDxtColorBlock.begin(), kDxtColorBlock.end());
  cases.push_back({"Dxt5", 12, dxt5, {255, 130, 66, 200}, 0});
  cases.push_back({"Dxt5Decoded", 12, dxt5, {255, 57, 14, 200}, 2});
  return cases;
}

class GlTextureFormat : public GlDeviceTest, public ::testing::WithParamInterface<FormatCase> {};

// Creates an id, uploads, sets the sampler, binds and draws. The white quad leaves the texture
// colour unchanged when modulated, so the pixel shows what the format decoded to.
TEST_P(GlTextureFormat, DrawsTheStoredColour) {
  const FormatCase& c = GetParam();
  int32_t id = 0;
  device->CreateTextureId(&id);
  device->LoadTexture2DData(id, 2, c.data.data(), static_cast<int32_t>(c.data.size()), 4, 4, c.format, 1, 1, 0, 0,
                            c.colorSpace);
  device->ApplySamplerSettings(id, 2, 0, 1, 1, false, nullptr);
  // Differs from every expected colour, so a quad that never reached the target cannot pass as a
  // match.
  const float black[4] = {0, 0, 0, 0};
  ClearTo(black);
  device->SetTexture(0, 0, -1, id, 2, kDefaultMipBias);
  DrawFullQuad(0.0f, kWhite);
  // The tolerance of 4 per channel absorbs rounding in narrow formats, in float conversion and in
  // the sRGB curve.
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), c.expected, 4));
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The name becomes part of the test's name, so googletest needs it to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, GlTextureFormat, ::testing::ValuesIn(FormatCases()),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

using GlTexture = GlDeviceTest;

// With the capability switched off, the one 8-byte block has to arrive through a single plain
// image upload and none through the compressed call, and still draw the same colour as the
// compressed route.
TEST_F(GlTexture, DxtDecodesOnTheProcessorWithoutTheExtension) {
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const uint8_t saved = caps.hasDxt;
  caps.hasDxt = 0;
  int32_t id = 0;
  device->CreateTextureId(&id);
  gl::ResetCallCounts();
  device->LoadTexture2DData(id, 2, kDxtColorBlock.data(), 8, 4, 4, 10, 1, 1, 0, 0, 0);
  // Restored straight after the upload, because the path is chosen there. The draw and later tests
  // then see the real capability again.
  caps.hasDxt = saved;
  EXPECT_EQ(gl::CallCount(gl::kCompressedTexImage2D), 0u);
  EXPECT_EQ(gl::CallCount(gl::kTexImage2D), 1u);
  device->ApplySamplerSettings(id, 2, 0, 1, 1, false, nullptr);
  device->SetTexture(0, 0, -1, id, 2, kDefaultMipBias);
  DrawFullQuad(0.0f, kWhite);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {255, 130, 66, 255}, 4));
}

// A request that has to be refused. In some cases the bytes fall short; in others there are enough
// of them and the size, format or level count is what is wrong.
struct ShortDataCase {
  const char* name;
  int32_t width;
  int32_t height;
  int32_t format;
  int32_t mipCount;
  int32_t bytesGiven;
};

class GlTextureShortData : public GlDeviceTest, public ::testing::WithParamInterface<ShortDataCase> {};

TEST_P(GlTextureShortData, UploadsNothing) {
  const ShortDataCase& c = GetParam();
  // The buffer is only as long as the count passed in, with at least one byte so that there is
  // always real storage behind the pointer.
  std::vector<uint8_t> data(static_cast<size_t>(std::max(c.bytesGiven, 1)), 0xAB);
  int32_t id = 0;
  device->CreateTextureId(&id);
  gl::ResetCallCounts();
  device->LoadTexture2DData(id, 2, data.data(), c.bytesGiven, c.width, c.height, c.format, c.mipCount, 1, 0, 0, 0);
  EXPECT_EQ(gl::CallCount(gl::kTexImage2D) + gl::CallCount(gl::kCompressedTexImage2D), 0u);
  // GL turns a generated name into a texture object only when it is first bound, so false here
  // shows that the refusal came before any bind.
  EXPECT_EQ(gl::IsTexture(static_cast<GLuint>(id)), GL_FALSE);
}

// A 4 x 4 level of format 4 needs 64 bytes, and three levels need 64 + 16 + 4 = 84, so 80 is
// short. An 8 x 8 Dxt1 level is four blocks, or 32 bytes. HugeSize needs 2^42 bytes, which wraps
// to 0 in 32 bits, so the check has to use wider arithmetic. TooManyLevels gives ample bytes, but
// a 4 x 4 texture has only three levels.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlTextureShortData,
    ::testing::Values(ShortDataCase{"OneByteShort", 4, 4, 4, 1, 63}, ShortDataCase{"MipChainShort", 4, 4, 4, 3, 64 + 16},
                      ShortDataCase{"DxtBlockShort", 8, 8, 10, 1, 31}, ShortDataCase{"NegativeWidth", -4, 4, 4, 1, 64},
                      ShortDataCase{"HugeSize", 1 << 20, 1 << 20, 4, 1, 64}, ShortDataCase{"UnknownFormat", 4, 4, 20, 1, 64},
                      ShortDataCase{"TooManyLevels", 4, 4, 4, 40, 1 << 16}),
    [](const ::testing::TestParamInfo<ShortDataCase>& info) { return std::string(info.param.name); });

TEST_F(GlTexture, CubeAndVolumeUploadsCheckTheirBytes) {
  int32_t id = 0;
  device->CreateTextureId(&id);
  // Six faces of 64 bytes make 384, so this is one byte short. The volume call below needs 4 x 4 x
  // 4 x 4 = 256 bytes and is told it has only 100.
  std::vector<uint8_t> faces(6 * 16 * 4 - 1, 0);
  gl::ResetCallCounts();
  device->LoadCubeTextureData(id, faces.data(), static_cast<int32_t>(faces.size()), 64, 4, 4, 1, 0, 0);
  device->LoadVolumeTextureData(id, faces.data(), 100, 4, 4, 4, 4, 1, 0);
  EXPECT_EQ(gl::CallCount(gl::kTexImage2D) + gl::CallCount(gl::kTexImage3D), 0u);
}

// Each face gets one solid colour, and every vertex of a quad carries the same direction, so the
// whole quad samples a single face. The faces lie in the data as +X, -X, +Y, -Y, +Z, -Z, and the
// directions table has to keep that order.
TEST_F(GlTexture, CubeMapFacesAreSampledByDirection) {
  const uint8_t colors[6][4] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
                                {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}};
  std::vector<uint8_t> data;
  for (const auto& color : colors) {
    const auto face = Repeat({color[0], color[1], color[2], color[3]}, 16);
    data.insert(data.end(), face.begin(), face.end());
  }
  int32_t id = 0;
  device->CreateTextureId(&id);
  device->LoadCubeTextureData(id, data.data(), static_cast<int32_t>(data.size()), 64, 4, 4, 1, 0, 0);
  device->ApplySamplerSettings(id, 4, 0, 1, 1, false, nullptr);
  const float directions[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int32_t face = 0; face < 6; ++face) {
    device->SetTexture(0, 0, -1, id, 4, kDefaultMipBias);
    device->BeginRecordedPrimitives(kTopologyQuads);
    // Colour and coordinate are recorded before the vertices because each vertex takes the values
    // current at that moment.
    device->SetRecordedColor(1, 1, 1, 1);
    device->SetRecordedTexCoordAllUnits(directions[face][0], directions[face][1], directions[face][2]);
    device->AddRecordedVertex(-1, -1, 0);
    device->AddRecordedVertex(1, -1, 0);
    device->AddRecordedVertex(1, 1, 0);
    device->AddRecordedVertex(-1, 1, 0);
    device->EndRecordedPrimitives();
    EXPECT_TRUE(NearColor(ReadPixel(32, 32), {colors[face][0], colors[face][1], colors[face][2], 255}))
        << "face " << face;
  }
}

// The first four texels form the red slice and the next four the blue one. Depth 0.75 is the exact
// centre of the second of two slices, (1 + 0.5) / 2, so the result is pure blue even with linear
// filtering.
TEST_F(GlTexture, VolumeTexturesSampleTheirSlices) {
  std::vector<uint8_t> data = Repeat({255, 0, 0, 255}, 4);
  const auto second = Repeat({0, 0, 255, 255}, 4);
  data.insert(data.end(), second.begin(), second.end());
  int32_t id = 0;
  device->CreateTextureId(&id);
  device->LoadVolumeTextureData(id, data.data(), static_cast<int32_t>(data.size()), 2, 2, 2, 4, 1, 0);
  device->ApplySamplerSettings(id, 3, 0, 1, 1, false, nullptr);
  device->SetTexture(0, 0, -1, id, 3, kDefaultMipBias);
  device->BeginRecordedPrimitives(kTopologyQuads);
  device->SetRecordedColor(1, 1, 1, 1);
  device->SetRecordedTexCoordAllUnits(0.5f, 0.5f, 0.75f);
  device->AddRecordedVertex(-1, -1, 0);
  device->AddRecordedVertex(1, -1, 0);
  device->AddRecordedVertex(1, 1, 0);
  device->AddRecordedVertex(-1, 1, 0);
  device->EndRecordedPrimitives();
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 0, 255, 255}));
}

// Starts with two red texels side by side and replaces only the right one. The pixel on the left
// proves that the rest of the level survived the update.
TEST_F(GlTexture, PartialUpdatesReplaceTheirRegion) {
  const int32_t id = MakeTexture(2, 1, {255, 0, 0, 255, 255, 0, 0, 255});
  const std::vector<uint8_t> green = {0, 255, 0, 255};
  device->UpdateTexture2DRegion(id, green.data(), 4, 0, 1, 0, 1, 1, 4, 0);
  device->SetTexture(0, 0, -1, id, 2, kDefaultMipBias);
  DrawFullQuad(0.0f, kWhite);
  EXPECT_TRUE(NearColor(ReadPixel(8, 32), {255, 0, 0, 255}));
  EXPECT_TRUE(NearColor(ReadPixel(56, 32), {0, 255, 0, 255}));
}

// Deleting a bound texture makes GL drop the binding, so every unit that recorded the id has to
// forget it too. Otherwise the last SetTexture would see a matching id and skip the bind that is
// counted here.
TEST_F(GlTexture, ReleasingATextureResetsTheUnitsThatHeldIt) {
  const int32_t id = MakeTexture(1, 1, {255, 0, 0, 255});
  device->SetTexture(0, 0, -1, id, 2, kDefaultMipBias);
  device->SetTexture(0, 3, -1, id, 2, kDefaultMipBias);
  device->ReleaseTexture(id);
  EXPECT_EQ(device->GetTextureUnit(0).textureId, -1);
  EXPECT_EQ(device->GetTextureUnit(3).textureId, -1);
  gl::ResetCallCounts();
  device->SetTexture(0, 3, -1, id, 2, kDefaultMipBias);
  EXPECT_EQ(gl::CallCount(gl::kBindTexture), 1u);
}

TEST_F(GlTexture, TheDefaultBiasNeverChangesTheLodBias) {
  const int32_t id = MakeTexture(1, 1, {255, 0, 0, 255});
  gl::ResetCallCounts();
  device->SetTexture(0, 1, -1, id, 2, kDefaultMipBias);
  EXPECT_EQ(gl::CallCount(gl::kTexEnvf), 0u);
  device->SetTexture(0, 1, -1, id, 2, 0.5f);
  device->SetTexture(0, 1, -1, id, 2, 0.5f);
  EXPECT_EQ(gl::CallCount(gl::kTexEnvf), 1u);
}

// --- Upload planning ---

struct MipRangeCase {
  const char* name;
  int32_t skip, format, mipCount, width, height, maxSize;
  int64_t budgetKB;
  // storedWidth is the width of the chosen level as it lies in the data, and targetWidth the width
  // it should have on the device. They differ when a level has to be shrunk because there is no
  // smaller one to start from.
  int32_t first, targetWidth, storedWidth;
  bool downscaled;
};

class GlUploadPlan : public ::testing::TestWithParam<MipRangeCase> {};

TEST_P(GlUploadPlan, DropsLevelsForSizeAndBudget) {
  const MipRangeCase& c = GetParam();
  const UploadMipRange range = SelectUploadMipRange(c.skip, c.format, c.format, c.mipCount,
                                                    IsCompressedTextureFormat(c.format), nullptr, c.width, c.height,
                                                    c.maxSize, c.budgetKB);
  EXPECT_EQ(range.firstLevel, c.first);
  EXPECT_EQ(range.targetWidth, c.targetWidth);
  EXPECT_EQ(range.width, c.storedWidth);
  EXPECT_EQ(range.downscaled, c.downscaled);
  EXPECT_EQ(range.data - static_cast<const uint8_t*>(nullptr),
            ComputeMipOffset64(c.width, c.height, c.format, c.first));
}

// The first case drops one level to get from 2048 to 1024. In the second, skipping two levels of
// an 8 x 8 Dxt1 texture would leave 2 x 2, so it stops at level 1. In the third, 4096 x 4096 x 3
// bytes is 49152 KB; halving both sides gives exactly the 12288 KB allowed, but with one level the
// stored width remains 4096. The last keeps full size with a 1 KB budget.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlUploadPlan,
    ::testing::Values(MipRangeCase{"OverMaximumSize", 0, 4, 12, 2048, 2048, 1024, 1 << 30, 1, 1024, 1024, true},
                      MipRangeCase{"CompressedKeepsFourByFour", 2, 10, 4, 8, 8, 1024, 1 << 30, 1, 4, 4, false},
                      MipRangeCase{"SingleLevelOverBudget", 0, 3, 1, 4096, 4096, 16384, 12288, 0, 2048, 4096, true},
                      MipRangeCase{"AlphaIgnoresBudget", 0, 1, 1, 4096, 4096, 16384, 1, 0, 4096, 4096, false}),
    [](const ::testing::TestParamInfo<MipRangeCase>& info) { return std::string(info.param.name); });

// Format 10 keeps its blocks until the third argument becomes 2, and format 12 is decompressed
// once the fourth is false. Usage 2 forces it when the fifth argument is 2 but not when it is 8.
// Format 34 is decompressed even with everything else permissive, while format 4 has no blocks to
// decompress.
TEST(GlUploadPath, DecompressesWhereTheDeviceCannotUploadTheBlocks) {
  EXPECT_FALSE(SelectTextureUploadPath(10, 0, 0, true, 8, true).decompress);
  EXPECT_TRUE(SelectTextureUploadPath(10, 0, 2, true, 8, true).decompress);
  EXPECT_TRUE(SelectTextureUploadPath(12, 0, 0, false, 8, true).decompress);
  EXPECT_TRUE(SelectTextureUploadPath(12, 2, 0, true, 2, true).decompress);
  EXPECT_FALSE(SelectTextureUploadPath(12, 2, 0, true, 8, true).decompress);  // usage 2 becomes 0
  EXPECT_TRUE(SelectTextureUploadPath(34, 0, 0, true, 8, true).decompress);
  EXPECT_FALSE(SelectTextureUploadPath(4, 2, 2, true, 8, true).decompress);
}

// --- Fixed-function combiners ---

struct CombinerCase {
  const char* name;
  TextureCombinerWord colorWord;
  Rgba expected;
};

constexpr int32_t kTex = kCombinerTexture;
constexpr int32_t kPrim = kCombinerPrimary;
constexpr int32_t kConst = kCombinerConstant;
// This flag and the next are OR-ed onto an operand: the first makes it read alpha in place of
// colour, the second takes one minus its value.
constexpr int32_t kAlpha = kCombinerAlphaBit;
constexpr int32_t kOneMinus = kCombinerOneMinusBit;

class GlCombiner : public GlDeviceTest, public ::testing::WithParamInterface<CombinerCase> {};

// Texture (0.5, 0.25, 1.0, 0.5), primary colour (0.5, 1.0, 0.25, 1), constant
// colour (0.25, 0.5, 0.75, 0.75).
TEST_P(GlCombiner, CombinesTextureColourAndConstant) {
  // Only the colour word varies. The default alpha word multiplies texture and primary alpha, 0.5
  // x 1, which is why every expected alpha is 128.
  const CombinerCase& c = GetParam();
  const int32_t id = MakeTexture(1, 1, {128, 64, 255, 128});
  TextureCombinerStage stage = {};
  stage.textureProperty = -1;
  stage.matrixProperty = -1;
  stage.colorCombiner = c.colorWord;
  stage.alphaCombiner = kDefaultAlphaCombiner;
  TextureCombinerHandle handle = nullptr;
  ASSERT_NE(device->CreateTextureCombiners(&handle, 1, &stage, nullptr, false, false), nullptr);
  DeviceTextureRecord record = {};
  record.textureId = id;
  record.mipBias = kDefaultMipBias;
  // The flag says that the matrix is identity, so the matrix copied in below has to be one.
  record.flags = 2u | kTextureRecordIdentityBit;
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(record.matrix, identity, sizeof(identity));
  const CombinerExtraValue constant = {{0.25f, 0.5f, 0.75f, 0.75f}};
  device->ApplyResolvedTextureCombiners(handle, &record, &constant);
  const float primary[4] = {0.5f, 1.0f, 0.25f, 1.0f};
  DrawFullQuad(0.0f, primary);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), c.expected, 4));
  device->DestroyTextureCombiners(&handle);
  EXPECT_EQ(handle, nullptr);
}

// Results are clamped to 0..1 per channel. The interpolation weight is the constant's alpha, 0.75,
// even without the alpha bit: green is 0.25 x 0.75 + 1 x 0.25 = 0.4375, or 112. MultiplyAdd red is
// 0.5 x 0.25 + 0.5 = 0.625, or 159, and the signed form takes 0.5 off that, giving 32. Dot3 sums
// to 4 x (0 - 0.125 - 0.125) = -1, which clamps to 0 and leaves alpha alone.
INSTANTIATE_TEST_SUITE_P(
    Words, GlCombiner,
    ::testing::Values(
        CombinerCase{"Texture", MakeCombinerWord(1, kTex, kCombinerReplace, 0), {128, 64, 255, 128}},
        CombinerCase{"TextureTimesPrimary", MakeCombinerWord(1, kTex, kCombinerModulate, kPrim), {64, 64, 64, 128}},
        CombinerCase{"TexturePlusPrimary", MakeCombinerWord(1, kTex, kCombinerAdd, kPrim), {255, 255, 255, 128}},
        CombinerCase{"DoubledProduct", MakeCombinerWord(2, kTex, kCombinerModulate, kPrim), {128, 128, 128, 128}},
        CombinerCase{"Constant", MakeCombinerWord(1, kConst, kCombinerReplace, 0), {64, 128, 191, 128}},
        CombinerCase{"OneMinusTexture", MakeCombinerWord(1, kTex | kOneMinus, kCombinerReplace, 0), {127, 191, 0, 128}},
        CombinerCase{"TextureAlpha", MakeCombinerWord(1, kTex | kAlpha, kCombinerReplace, 0), {128, 128, 128, 128}},
        CombinerCase{"PrimaryMinusTexture", MakeCombinerWord(1, kPrim, kCombinerSubtract, kTex), {0, 191, 0, 128}},
        CombinerCase{"LerpByConstantAlpha", MakeCombinerWord(1, kTex, kCombinerInterpolateMark | kConst, kPrim),
                     {128, 112, 207, 128}},
        CombinerCase{"MultiplyAdd", MakeCombinerWord(1, kTex, kCombinerMultiplyAddMark | kConst, kPrim),
                     {159, 255, 255, 128}},
        CombinerCase{"MultiplyAddByConstantAlpha",
                     MakeCombinerWord(1, kTex, kCombinerMultiplyAddMark | kConst | kAlpha, kPrim),
                     {223, 255, 255, 128}},
        CombinerCase{"MultiplyAddSigned", MakeCombinerWord(1, kTex, kCombinerMultiplyAddSignedMark | kConst, kPrim),
                     {32, 160, 128, 128}},
        CombinerCase{"MultiplySubtract", MakeCombinerWord(1, kTex, kCombinerMultiplySubtractMark | kConst, kPrim),
                     {0, 0, 128, 128}},
        CombinerCase{"Dot3", MakeCombinerWord(1, kTex, kCombinerDot3, kPrim), {0, 0, 0, 128}}),
    [](const ::testing::TestParamInfo<CombinerCase>& info) { return std::string(info.param.name); });

// The combine forms as the shader language writes them (docs/shader-
// language.md), parsed into words and drawn: texture (0.5, 0.25, 1, 0.5),
// primary (0.5, 1, 0.25, 1), constant (0.25, 0.5, 0.75, 0.75); on the
// three-operand combiner and, where it has the form, the four-operand one.
struct CombineTextCase {
  const char* name;
  const char* expression;
  Rgba expected;
  bool fourOperandForm;
};

class GlCombineText : public GlDeviceTest, public ::testing::WithParamInterface<CombineTextCase> {
 protected:
  // Wraps the expression in the smallest shader that can hold it, parses it and returns the colour
  // word of its only stage. On a failed parse or an unexpected shape it returns 0, and a failed
  // parse is also recorded as a test failure.
  TextureCombinerWord WordOf(const char* expression) {
    const std::string text =
        std::string("shader \"Test/Combine\" { alternative { pass { stage albedo { combine ") + expression +
        "; } } } }";
    ShaderCompileErrorList errors;
    ShaderParseTree* tree =
        ParseShaderDefinition(text.data(), static_cast<int32_t>(text.size()), kRendererOpenGL, &errors);
    TextureCombinerWord word = 0;
    EXPECT_NE(tree, nullptr) << text;
    // Each count is checked before the first element is read. The downcast below relies on the
    // text above declaring an ordinary pass.
    if (tree != nullptr && tree->subShaders.Size() == 1 && tree->subShaders[0]->passes.Size() == 1) {
      const auto* pass = static_cast<const NormalPassDecl*>(tree->subShaders[0]->passes[0]);
      if (pass->textureStages.Size() == 1) word = pass->textureStages[0].colorCombiner;
    }
    EXPECT_TRUE(errors.Empty()) << text;
    // The word was copied out by value, so it outlives the tree.
    DestroyShaderParseTree(tree);
    return word;
  }
  // Draws with the given colour word and the same texture, primary colour and constant as the
  // combiner table above, so the two sets of expected values can be compared directly.
  Rgba Draw(TextureCombinerWord word) {
    const int32_t id = MakeTexture(1, 1, {128, 64, 255, 128});
    TextureCombinerStage stage = {};
    stage.colorCombiner = word;
    stage.alphaCombiner = kDefaultAlphaCombiner;
    TextureCombinerHandle handle = nullptr;
    // A non-fatal check, because googletest's fatal assertions can only be used in functions that
    // return void.
    EXPECT_NE(device->CreateTextureCombiners(&handle, 1, &stage, nullptr, false, false), nullptr);
    DeviceTextureRecord record = {};
    record.textureId = id;
    record.mipBias = kDefaultMipBias;
    record.flags = 2u | kTextureRecordIdentityBit;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(record.matrix, identity, sizeof(identity));
    const CombinerExtraValue constant = {{0.25f, 0.5f, 0.75f, 0.75f}};
    device->ApplyResolvedTextureCombiners(handle, &record, &constant);
    const float primary[4] = {0.5f, 1.0f, 0.25f, 1.0f};
    DrawFullQuad(0.0f, primary);
    device->DestroyTextureCombiners(&handle);
    return ReadPixel(32, 32);
  }
};

// Parses the expression once and draws the word with the three-operand combiner. If the form also
// exists for four operands and the device has that combiner, it draws again and expects the same
// colour, so both translations have to agree.
TEST_P(GlCombineText, DrawsWhatTheLanguageSays) {
  const CombineTextCase& c = GetParam();
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  ASSERT_NE(caps.combinerCaps[0], 0) << "Mesa offers the three-operand combiner";
  const TextureCombinerWord word = WordOf(c.expression);
  EXPECT_TRUE(NearColor(Draw(word), c.expected, 4)) << "three-operand combiner";
  if (!c.fourOperandForm || caps.combinerCaps[1] == 0) return;
  const uint8_t threeOperand = caps.combinerCaps[0];
  // Hiding the three-operand combiner makes the device choose the other one. The checks up to the
  // restore are non-fatal, so a wrong colour cannot leave the capability switched off.
  caps.combinerCaps[0] = 0;
  // The units still record this word from the first draw. Without clearing that record, the second
  // draw could reuse the old setup and never exercise the other combiner.
  device->ForgetCachedState();
  EXPECT_TRUE(NearColor(Draw(word), c.expected, 4)) << "four-operand combiner";
  caps.combinerCaps[0] = threeOperand;
  // Cleared again so that later draws do not take the four-operand setup for the current one.
  device->ForgetCachedState();
}

// The product is 0.5 x 0.25, 0.25 x 0.5 and 1 x 0.75, giving 32, 32 and 191. The other rows repeat
// colours from the word table. Product and MultiplySubtract are marked false and so run on the
// three-operand combiner only.
INSTANTIATE_TEST_SUITE_P(
    Forms, GlCombineText,
    ::testing::Values(
        CombineTextCase{"Product", "texture * constant", {32, 32, 191, 128}, false},
        CombineTextCase{"Interpolate", "interpolate(texture, primary, constant)", {128, 112, 207, 128}, true},
        CombineTextCase{"MultiplyAdd", "multiply_add(texture, constant, primary)", {159, 255, 255, 128}, true},
        CombineTextCase{"MultiplyAddByAlpha", "multiply_add(texture, constant.alpha, primary)", {223, 255, 255, 128},
                        true},
        CombineTextCase{"MultiplyAddSigned", "multiply_add_signed(texture, constant, primary)", {32, 160, 128, 128},
                        true},
        CombineTextCase{"MultiplySubtract", "multiply_subtract(texture, constant, primary)", {0, 0, 128, 128},
                        false}),
    [](const ::testing::TestParamInfo<CombineTextCase>& info) { return std::string(info.param.name); });

TEST_F(GlTexture, CombinerSetupsAreRefusedBeyondTheDevice) {
  // One stage more than the device has units, each valid in itself, so the count is the only
  // reason to refuse the setup.
  std::vector<TextureCombinerStage> stages(GetGraphicsCapabilities().maxTextureUnits + 1);
  for (TextureCombinerStage& stage : stages) {
    stage = {};
    stage.colorCombiner = kDefaultColorCombiner;
    stage.alphaCombiner = kDefaultAlphaCombiner;
  }
  TextureCombinerHandle handle = nullptr;
  EXPECT_EQ(device->CreateTextureCombiners(&handle, static_cast<int32_t>(stages.size()), stages.data(), nullptr,
                                           false, false),
            nullptr);
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const uint8_t ati = caps.combinerCaps[0];
  caps.combinerCaps[0] = 0;  // only the four-operand combiner remains
  // Interpolation is accepted with the plain mark below but refused once 3 << 5 is added, so
  // support depends on the operand as well as on the operation.
  EXPECT_FALSE(device->IsCombinerStageSupported(MakeCombinerWord(1, kTex, kCombinerInterpolateMark | (3 << 5), kPrim)));
  EXPECT_TRUE(device->IsCombinerStageSupported(MakeCombinerWord(1, kTex, kCombinerMultiplyAddMark, kPrim)));
  EXPECT_TRUE(device->IsCombinerStageSupported(MakeCombinerWord(1, kTex, kCombinerMultiplyAddSignedMark, kPrim)));
  EXPECT_TRUE(device->IsCombinerStageSupported(MakeCombinerWord(1, kTex, kCombinerInterpolateMark, kPrim)));
  // Later tests read the same capabilities, so the saved value goes back.
  caps.combinerCaps[0] = ati;
}

// The second apply has to send only what differs from the words recorded for the unit. An extra
// call for the environment mode or the colour side would raise the count above five.
TEST_F(GlTexture, ChangingOnlyTheAlphaWordLeavesTheEnvironmentMode) {
  const int32_t id = MakeTexture(1, 1, {128, 64, 255, 128});
  TextureCombinerStage stage = {};
  stage.colorCombiner = kDefaultColorCombiner;
  stage.alphaCombiner = kDefaultAlphaCombiner;
  TextureCombinerHandle handle = nullptr;
  device->CreateTextureCombiners(&handle, 1, &stage, nullptr, false, false);
  DeviceTextureRecord record = {};
  record.textureId = id;
  record.mipBias = kDefaultMipBias;
  record.flags = 2u;
  const CombinerExtraValue constant = {{0, 0, 0, 0}};
  device->ApplyResolvedTextureCombiners(handle, &record, &constant);
  // Changes the caller's stage after the handle was made and expects the next apply to notice. The
  // stage array therefore has to stay alive and in place for as long as the handle is used.
  stage.alphaCombiner = MakeCombinerWord(1, kPrim | kAlpha, kCombinerReplace, 0);
  gl::ResetCallCounts();
  device->ApplyResolvedTextureCombiners(handle, &record, &constant);
  EXPECT_EQ(gl::CallCount(gl::kTexEnvi), 5u) << "combine function and two sources with their operands";
  // A dot-product colour word only records the alpha word.
  stage.colorCombiner = MakeCombinerWord(1, kTex, kCombinerDot3Rgba, kPrim);
  stage.alphaCombiner = kDefaultAlphaCombiner;
  device->ApplyResolvedTextureCombiners(handle, &record, &constant);
  EXPECT_EQ(device->GetTextureUnit(0).alphaCombiner, kDefaultAlphaCombiner);
  device->DestroyTextureCombiners(&handle);
}

TEST_F(GlTexture, TexCoordGenerationSkipsTheRecordedCoordinates) {
  // Unit 1 generates its coordinates: a recorded coordinate for every set
  // goes to every set but that one, which keeps the coordinate it had.
  ASSERT_GE(GetGraphicsCapabilities().maxTextureCoords, 2);
  device->SetTexCoordTransform(1, 2, 1, true, nullptr);
  // Set directly through GL to give unit 1 a value the quad never uses. If the device sent it a
  // recorded coordinate, this value would be overwritten.
  gl::MultiTexCoord3f(GL_TEXTURE1, 0.25f, 0.5f, 0.75f);
  const float white[4] = {1, 1, 1, 1};
  DrawFullQuad(0.0f, white);
  // GL reports the current coordinate of the active unit only, so the unit has to be selected
  // before the query.
  auto current = [](int32_t unit) {
    std::array<float, 4> value{};
    gl::ActiveTexture(GL_TEXTURE0 + unit);
    gl::GetFloatv(GL_CURRENT_TEXTURE_COORDS, value.data());
    return value;
  };
  // The quad's last vertex had coordinate (0, 1, 0).
  EXPECT_EQ(current(0), (std::array<float, 4>{0, 1, 0, 1}));
  EXPECT_EQ(current(1), (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1}));
}

}  // namespace
}  // namespace orrery::gl_texture_test
