// The Direct3D 9 device's 2D textures and samplers on Wine's adapter: the
// texels Direct3D holds at every level (read back through a read-only
// lock) against the source converted here by hand, the sampler states the
// device reads back after ApplySamplerSettings, the binding cache as the
// recording wrapper sees it, and hostile uploads refused or cut with one
// report naming the texture.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ContentFrame.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "gfx/d3d/d3d9/D3D9FixedFunctionKey.h"
#include "gfx/d3d/d3d9/win32/D3D9DeviceFixture.h"
#include "gfx/d3d/d3d9/win32/DeviceStateReads.h"
#include "render/device/GraphicsCapabilities.h"
#include "texture/DxtCodec.h"
#include "texture/ImageBuffer.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"

namespace {

// Direct3D's sampler-state and format numbers, from d3d9types.h.
constexpr uint32_t kAddressU = 1, kAddressV = 2, kAddressW = 3, kMagFilter = 5, kMinFilter = 6, kMipFilter = 7,
                   kMipBias = 8, kMaxAnisotropy = 10, kSrgb = 11;
// Direct3D 9 numbers the vertex stage's samplers from 257 up, so vertex unit 2 is sampler 259 in
// the recorded calls and in the state reads.
constexpr uint32_t kVertexSampler0 = 257;

// Base of the tests that need a working device before their body runs. Tests that must script the
// adapter first derive from D3D9Device instead, because SetUp here already creates the device.
class D3D9Textures : public D3D9Device {
 protected:
  // A failed creation fails SetUp fatally, and GoogleTest then skips the test body, so the bodies
  // use device_ without checking it.
  void SetUp() override {
    D3D9Device::SetUp();
    ASSERT_NE(Create(), nullptr);
    // Reports made while the device was created are dropped, so a test that expects exactly one
    // report counts its own.
    gReports.clear();
  }
  // Takes the calls recorded since the mark, moves the mark to the end and returns what CallsAmong
  // picks by name. The mark passes calls of other names too, so a later NewCalls for a different
  // name no longer finds them. Ask for all the names of one stretch together.
  std::vector<std::string> NewCalls(const std::vector<std::string>& names) {
    // The mark is an index into the recorded calls, so the list must not be cleared or shortened
    // between a mark and the next read.
    std::vector<std::string> calls(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(mark_), gDevice.calls.end());
    mark_ = gDevice.calls.size();
    return CallsAmong(calls, names);
  }
  // Discards what was recorded so far, so that set-up calls such as the upload do not appear in
  // the next NewCalls.
  void Mark() { mark_ = gDevice.calls.size(); }
  // Index of the first recorded call not yet handed out. It starts at 0, so without a Mark the
  // first NewCalls also covers the calls made during creation.
  size_t mark_ = 0;
};

// A chain of levels of `format` with every byte numbered, levels packed.
std::vector<uint8_t> NumberedChain(int32_t width, int32_t height, int32_t format, int32_t levels) {
  // Sums the levels with each side halved and held at 1 or more. For 8 x 4 in format 5 (four bytes
  // a texel) the four levels are 8 x 4, 4 x 2, 2 x 1 and 1 x 1, or 128 + 32 + 8 + 4 = 172 bytes.
  int64_t bytes = 0;
  for (int32_t level = 0, w = width, h = height; level < levels; ++level, w = std::max(1, w / 2), h = std::max(1, h / 2))
    bytes += ComputeImageByteSize64(w, h, format);
  std::vector<uint8_t> data(static_cast<size_t>(bytes));
  // The value wraps at 256, and as 37 is odd, 256 consecutive bytes all differ: 11, 48, 85, 122
  // and so on. A swapped channel or a level read from a wrong offset therefore shows up in the
  // comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  return data;
}

// The Direct3D bytes of one texel, converted from the source by hand (not
// through the device's converter): A8R8G8B8 and X8R8G8B8 are B, G, R, A in
// memory; X8's fourth byte is not compared.
struct FormatCase {
  const char* name;
  // The source format as the device's upload entry takes it; d3dFormat is the number Direct3D must
  // report for the finished texture.
  int32_t format;
  uint32_t d3dFormat;
  // Strides of one texel in the source and in the bytes read back. They differ where the upload
  // widens the texel, as from three bytes to four.
  int32_t sourceBytes, d3dBytes;
  // Writes d3dBytes bytes to out, which may be fewer than four, so callers compare that many at
  // most.
  void (*expect)(const uint8_t* source, uint8_t* out);
  // False for the formats that end up as X8R8G8B8, whose fourth byte carries no defined value.
  bool compareFourth;
};

void Same1(const uint8_t* s, uint8_t* o) { o[0] = s[0]; }
void Same2(const uint8_t* s, uint8_t* o) { o[0] = s[0], o[1] = s[1]; }
// Three source bytes become four. The 0 only fills the place of the unused byte, which the test
// leaves out of its comparison.
void FromRgb(const uint8_t* s, uint8_t* o) { o[0] = s[2], o[1] = s[1], o[2] = s[0], o[3] = 0; }
void FromRgba(const uint8_t* s, uint8_t* o) { o[0] = s[2], o[1] = s[1], o[2] = s[0], o[3] = s[3]; }
// The source holds A, R, G, B in memory and Direct3D wants B, G, R, A, so the four bytes are
// simply reversed: 11, 48, 85, 122 becomes 122, 85, 48, 11.
void FromArgb(const uint8_t* s, uint8_t* o) { o[0] = s[3], o[1] = s[2], o[2] = s[1], o[3] = s[0]; }
// RGBA 4444 (red in the top nibble of the 16-bit word) to ARGB 4444.
void FromRgba4444(const uint8_t* s, uint8_t* o) {
  // The low byte comes first in memory. Bytes 0x34, 0x12 give the word 0x1234, so red is 1, green
  // 2, blue 3 and alpha 4.
  const uint16_t v = static_cast<uint16_t>(s[0] | (s[1] << 8));
  const uint16_t r = (v >> 12) & 15, g = (v >> 8) & 15, b = (v >> 4) & 15, a = v & 15;
  // Alpha moves from the lowest nibble to the highest and the colours each move down one: 0x1234
  // becomes 0x4123, stored as 0x23, 0x41.
  const uint16_t out = static_cast<uint16_t>((a << 12) | (r << 8) | (g << 4) | b);
  o[0] = static_cast<uint8_t>(out & 0xFF), o[1] = static_cast<uint8_t>(out >> 8);
}
// Both sides keep a 16-bit value low byte first, so the full precision passes through unchanged.
void FromL16(const uint8_t* s, uint8_t* o) { o[0] = s[0], o[1] = s[1]; }

class D3D9TextureFormats : public D3D9Textures, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(D3D9TextureFormats, EveryLevelOfANonSquareTextureHoldsTheSourceConverted) {
  const FormatCase& c = GetParam();
  // With unequal sides the height reaches 1 a level before the width does (2 x 1, then 1 x 1), so
  // a side that is swapped or halved down to 0 is noticed.
  constexpr int32_t kWidth = 8, kHeight = 4, kLevels = 4;
  const std::vector<uint8_t> data = NumberedChain(kWidth, kHeight, c.format, kLevels);
  device_->LoadTexture2DData(7, 2, data.data(), static_cast<int32_t>(data.size()), kWidth, kHeight, c.format, kLevels,
                             0, 0, 0, 0);
  // GoogleTest evaluates the streamed message only on failure, so front() is reached only when the
  // list has an entry.
  EXPECT_TRUE(gReports.empty()) << gReports.front();
  void* texture = device_->GetApiTextureHandle(7);
  ASSERT_NE(texture, nullptr);
  const uint8_t* level = data.data();
  // The sides are halved at the end of the body rather than in the loop header, because the step
  // to the next level needs the current sides first.
  for (int32_t index = 0, w = kWidth, h = kHeight; index < kLevels; ++index) {
    TextureLevelReading reading;
    // The last argument but one is the byte length of a row of this level. The comparison below
    // indexes reading.rows as rows of exactly that length with no padding between them.
    ASSERT_TRUE(ReadTextureLevel(texture, static_cast<uint32_t>(index), static_cast<uint32_t>(w * c.d3dBytes), &reading));
    EXPECT_EQ(reading.format, c.d3dFormat);
    EXPECT_EQ(reading.levels, static_cast<uint32_t>(kLevels));
    ASSERT_EQ(reading.width, static_cast<uint32_t>(w));
    ASSERT_EQ(reading.height, static_cast<uint32_t>(h));
    // Wrong texels are counted and checked once per level, so a broken converter gives one failure
    // with a count instead of one for each texel.
    int32_t wrong = 0;
    for (int32_t texel = 0; texel < w * h; ++texel) {
      // Cleared first because the one-byte and two-byte converters leave the rest of the array
      // untouched.
      uint8_t expected[4] = {};
      c.expect(level + texel * c.sourceBytes, expected);
      // Three bytes are compared for X8R8G8B8. The formats of one or two bytes have compareFourth
      // set, which leaves their d3dBytes as it is.
      const int32_t compared = c.compareFourth ? c.d3dBytes : std::min(c.d3dBytes, 3);
      wrong += std::memcmp(expected, reading.rows.data() + texel * c.d3dBytes, static_cast<size_t>(compared)) != 0;
    }
    EXPECT_EQ(wrong, 0) << "level " << index;
    // Must come before the halving, as it steps over the level just compared: 128 bytes after the
    // 8 x 4 level of a four-byte format.
    level += ComputeImageByteSize(w, h, c.format);
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
  }
}

// Each row gives the source format, the Direct3D format expected, the bytes per texel on both
// sides, the converter and whether byte four counts. Both 4444 layouts end in Direct3D format 26:
// one is copied as it is, the other has its nibbles moved.
INSTANTIATE_TEST_SUITE_P(
    ProgramFormats, D3D9TextureFormats,
    ::testing::Values(FormatCase{"Alpha8", 1, 28, 1, 1, &Same1, true},
                      FormatCase{"Argb4444", 2, 26, 2, 2, &Same2, true},
                      FormatCase{"Rgb24", 3, 22, 3, 4, &FromRgb, false},
                      FormatCase{"Rgba32", 4, 21, 4, 4, &FromRgba, true},
                      FormatCase{"Argb32", 5, 21, 4, 4, &FromArgb, true},
                      FormatCase{"Rgb565", 7, 23, 2, 2, &Same2, true},
                      FormatCase{"Rgb24Second", 8, 22, 3, 4, &FromRgb, false},
                      FormatCase{"Single16AsL16", 9, 81, 2, 2, &FromL16, true},
                      FormatCase{"Rgba4444", 13, 26, 2, 2, &FromRgba4444, true}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(D3D9Textures, DxtBlocksGoUpAsTheyAreAtEveryLevel) {
  // Without this capability the upload would take the decompressing path that the next test
  // covers, and the bytes could not match the blocks.
  ASSERT_TRUE(GetGraphicsCapabilities().hasDxt);
  constexpr int32_t kWidth = 16, kHeight = 8, kLevels = 3;
  // The format number doubles as the texture id, so the three formats make three separate
  // textures.
  for (int32_t format : {10, 11, 12}) {
    const std::vector<uint8_t> data = NumberedChain(kWidth, kHeight, format, kLevels);
    device_->LoadTexture2DData(format, 2, data.data(), static_cast<int32_t>(data.size()), kWidth, kHeight, format,
                               kLevels, 0, 0, 0, 0);
    const uint8_t* level = data.data();
    for (int32_t index = 0, w = kWidth, h = kHeight; index < kLevels; ++index) {
      // One row of blocks covers four rows of texels, so its length is the size of an image w wide
      // and 4 high. That is the row length the reader needs for compressed levels.
      const int32_t blockRow = ComputeImageByteSize(w, 4, format);
      TextureLevelReading reading;
      ASSERT_TRUE(ReadTextureLevel(device_->GetApiTextureHandle(format), static_cast<uint32_t>(index),
                                   static_cast<uint32_t>(blockRow), &reading));
      // Checked before the memcmp so that the comparison stays inside both buffers. The last
      // level, 4 x 2, is lower than a block but still takes up a whole one.
      ASSERT_EQ(reading.rows.size(), static_cast<size_t>(ComputeImageByteSize(w, h, format)));
      EXPECT_EQ(std::memcmp(reading.rows.data(), level, reading.rows.size()), 0) << format << " level " << index;
      level += ComputeImageByteSize(w, h, format);
      w = std::max(1, w / 2);
      h = std::max(1, h / 2);
    }
  }
  EXPECT_TRUE(gReports.empty());
}

// Without block compression in the record, DXT data goes up decompressed
// to four-byte colour in the fallback format; the texels equal the texture
// library's own block decoder's within 2 per channel (decoders may round
// the interpolated colours differently).
TEST_F(D3D9Textures, DxtWithoutBlockCompressionGoesUpAsFourByteColour) {
  // A reference to the shared record, not a copy, so the flag cleared below is what the device
  // sees at the upload.
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const uint8_t hadDxt = caps.hasDxt;
  caps.hasDxt = 0;
  constexpr int32_t kWidth = 8, kHeight = 8;
  std::vector<uint8_t> rgba(kWidth * kHeight * 4);
  for (int32_t i = 0; i < kWidth * kHeight; ++i) {
    // The channels are smooth ramps that stay within a byte (252 at most for red and alpha, 66 at
    // least for green, 210 at most for blue). Nothing wraps into a hard edge.
    rgba[4 * i + 0] = static_cast<uint8_t>(i * 4);
    rgba[4 * i + 1] = static_cast<uint8_t>(255 - i * 3);
    rgba[4 * i + 2] = static_cast<uint8_t>((i % kWidth) * 30);
    rgba[4 * i + 3] = static_cast<uint8_t>(i * 4);
  }
  std::vector<uint8_t> blocks(static_cast<size_t>(ComputeImageByteSize(kWidth, kHeight, 12)));
  EncodeDXTImage(kWidth, kHeight, rgba.data(), blocks.data(), true, kDxtQualityHigh);
  std::vector<uint8_t> decoded(rgba.size());
  // Block compression loses detail, so the expected texels come from decoding the same blocks
  // again and not from the original rgba.
  ASSERT_TRUE(DecodeDXTImage(12, kWidth, kHeight, blocks.data(), kWidth, kHeight, decoded.data()));
  device_->LoadTexture2DData(60, 2, blocks.data(), static_cast<int32_t>(blocks.size()), kWidth, kHeight, 12, 1, 0, 0,
                             0, 0);
  caps.hasDxt = hadDxt;
  TextureLevelReading reading;
  ASSERT_TRUE(ReadTextureLevel(device_->GetApiTextureHandle(60), 0, kWidth * 4, &reading));
  EXPECT_EQ(reading.format, 21u);  // A8R8G8B8
  int32_t worst = 0;
  for (int32_t i = 0; i < kWidth * kHeight; ++i) {
    const uint8_t* bgra = reading.rows.data() + 4 * i;
    const uint8_t* expected = decoded.data() + 4 * i;
    // The texture holds B, G, R, A while the decoder writes R, G, B, A, so indices 0 and 2 cross
    // over. The bytes are promoted to int before the subtraction, so a negative difference reaches
    // std::abs intact.
    worst = std::max({worst, std::abs(bgra[2] - expected[0]), std::abs(bgra[1] - expected[1]),
                      std::abs(bgra[0] - expected[2]), std::abs(bgra[3] - expected[3])});
  }
  EXPECT_LE(worst, 2);
  EXPECT_TRUE(gReports.empty());
}

TEST_F(D3D9Textures, SkippedMipsStartTheTextureAtTheFirstKeptLevel) {
  const std::vector<uint8_t> data = NumberedChain(8, 4, 5, 4);
  // The 1 among the trailing arguments is the number of levels to skip. The data still starts with
  // the 8 x 4 level, so the device has to step over it itself.
  device_->LoadTexture2DData(3, 2, data.data(), static_cast<int32_t>(data.size()), 8, 4, 5, 4, 0, 1, 0, 0);
  TextureLevelReading reading;
  ASSERT_TRUE(ReadTextureLevel(device_->GetApiTextureHandle(3), 0, 4 * 4, &reading));
  EXPECT_EQ(reading.width, 4u);
  EXPECT_EQ(reading.height, 2u);
  // Four levels in the data less the one skipped.
  EXPECT_EQ(reading.levels, 3u);
  // The second level starts after the 8 x 4 texels of four bytes, at byte 128, and holds 4 x 2 = 8
  // texels.
  const uint8_t* second = data.data() + 8 * 4 * 4;
  for (int32_t texel = 0; texel < 8; ++texel) {
    uint8_t expected[4];
    FromArgb(second + 4 * texel, expected);
    EXPECT_EQ(std::memcmp(expected, reading.rows.data() + 4 * texel, 4), 0) << texel;
  }
}

TEST_F(D3D9Textures, DataShorterThanItsLevelsKeepsTheWholeLevelsWithOneReportNamingTheTexture) {
  // The vector holds the whole chain of 172 bytes while the calls below state fewer, so the stated
  // count, and not the real end of the memory, is what limits the upload.
  std::vector<uint8_t> data = NumberedChain(8, 4, 5, 4);
  // Level 0 (128 bytes) and level 1 (32 bytes) whole, level 2 cut short.
  device_->LoadTexture2DData(41, 2, data.data(), 128 + 32 + 3, 8, 4, 5, 4, 0, 0, 0, 0);
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_NE(gReports[0].find("texture 41"), std::string::npos) << gReports[0];
  TextureLevelReading reading;
  ASSERT_TRUE(ReadTextureLevel(device_->GetApiTextureHandle(41), 0, 8 * 4, &reading));
  // After 160 of the 163 bytes 3 are left, but the 2 x 1 level needs 8. The texture is made with a
  // chain of two levels, so it has no level without data.
  EXPECT_EQ(reading.levels, 2u);
  // Not even the first level: nothing is made.
  gReports.clear();
  // A single 8 x 4 level needs 128 bytes, so 127 is one short and no whole level remains.
  device_->LoadTexture2DData(42, 2, data.data(), 127, 8, 4, 5, 1, 0, 0, 0, 0);
  EXPECT_EQ(gReports.size(), 1u);
  EXPECT_EQ(device_->GetApiTextureHandle(42), nullptr);
}

// The arguments of one upload that must be refused; id and data are the same in all cases.
struct RefusedCase {
  const char* name;
  int32_t dimension, width, height, format, mipCount;
};
class D3D9TexturesRefused : public D3D9Textures, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(D3D9TexturesRefused, MakeNoTextureAndReportOnceNamingIt) {
  const RefusedCase& c = GetParam();
  // 256 bytes are more than the 64 that a 4 x 4 image of four-byte texels needs. The rows with
  // such an image are thus refused for their dimension or format and not for missing data.
  std::vector<uint8_t> data(256, 0x5A);
  Mark();
  device_->LoadTexture2DData(77, c.dimension, data.data(), static_cast<int32_t>(data.size()), c.width, c.height,
                             c.format, c.mipCount, 0, 0, 0, 0);
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_NE(gReports[0].find("texture 77"), std::string::npos) << gReports[0];
  EXPECT_EQ(device_->GetApiTextureHandle(77), nullptr);
  // Checks that the refused upload left no record behind either, which a null handle alone would
  // not show.
  EXPECT_EQ(device_->TextureCount(), 0u);
}

// Most rows spoil one argument of an otherwise plain 4 x 4 upload. The huge height asks for 4 x
// 2^30 texels of four bytes, or 2^34 bytes, which no longer fits 32 bits, so a size computed in 32
// bits would wrap to a small number.
INSTANTIATE_TEST_SUITE_P(
    HostileUploads, D3D9TexturesRefused,
    ::testing::Values(RefusedCase{"CubeDimension", 4, 4, 4, 5, 1}, RefusedCase{"VolumeDimension", 3, 4, 4, 5, 1},
                      RefusedCase{"FormatBeyondTheTable", 2, 4, 4, 99, 1}, RefusedCase{"NegativeFormat", 2, 4, 4, -3, 1},
                      RefusedCase{"FourFloats", 2, 2, 2, 6, 1}, RefusedCase{"NegativeWidth", 2, -4, 4, 5, 1},
                      RefusedCase{"HugeHeight", 2, 4, 1 << 30, 5, 1},
                      // Formats the upload helpers cannot decode into colour.
                      RefusedCase{"FourBitsPerPixelOfFour", 2, 4, 4, 34, 1},
                      RefusedCase{"EightByteBlocks", 2, 4, 4, 35, 1}, RefusedCase{"SixteenByteBlocks", 2, 4, 4, 36, 1},
                      RefusedCase{"TwoBitsPerPixel", 2, 16, 8, 30, 1}, RefusedCase{"Container", 2, 4, 4, 38, 1}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// A texture object of the object model (made as the content tool makes
// them) whose data is shorter than the mip chain it claims, set through the
// texture's own data entry, which takes the caller's byte count: uploaded
// on the device, the whole levels go up (none: no texture) with one report
// naming the texture, and nothing past the data is read.
struct ObjectUploadCase {
  const char* name;
  int32_t bytes;   // of an 8 x 4 ARGB32 chain of 4 levels (128 + 32 + 8 + 4)
  int32_t levels;  // the Direct3D texture's, 0 for none
};
// Takes the upload through the texture object instead of calling the device directly, so the byte
// count has to survive the way from the object to the device.
class D3D9TextureObjectUploads : public D3D9Textures, public ::testing::WithParamInterface<ObjectUploadCase> {};

TEST_P(D3D9TextureObjectUploads, AreCutToTheirWholeLevelsWithOneReport) {
  const ObjectUploadCase& c = GetParam();
  // The render device is global state, so the earlier one is kept to be put back at the end of the
  // test.
  RenderDevice* previous = GetRenderDevice();
  // Set before the object is made, since the object's upload and its release at destruction are
  // both expected to reach device_.
  SetRenderDevice(device_);
  StartObjectModelBelowTheShell();
  InstallContentFrameServices();
  auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
  ASSERT_NE(texture, nullptr);
  texture->Reset();
  texture->SetName("Chain cut short");
  // The storage has exactly c.bytes bytes, although the texture is then described as 8 x 4 with a
  // mip chain that would need 172.
  uint8_t* pixels = texture->AllocatePixelStorage(c.bytes, kFormatARGB32);
  ASSERT_NE(pixels, nullptr);
  for (int32_t i = 0; i < c.bytes; ++i) pixels[i] = static_cast<uint8_t>(i * 37 + 11);
  texture->SetImageData(8, 4, kFormatARGB32, c.bytes, pixels, kInitMipMaps, 1);
  // Reports made while the object was set up do not count; the one expected comes from the upload.
  gReports.clear();
  texture->UploadToDevice(true);
  // The object has its own id, so it is asked for here. It must be read before the object is
  // destroyed, because the last check still needs it.
  const int32_t id = texture->GetSamplingTextureId();
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_NE(gReports[0].find("texture " + std::to_string(id)), std::string::npos) << gReports[0];
  void* uploaded = device_->GetApiTextureHandle(id);
  if (c.levels == 0) {
    EXPECT_EQ(uploaded, nullptr);
  } else {
    TextureLevelReading reading;
    ASSERT_TRUE(ReadTextureLevel(uploaded, 0, 8 * 4, &reading));
    EXPECT_EQ(reading.levels, static_cast<uint32_t>(c.levels));
    int32_t wrong = 0;
    // Compares the first level, 32 texels of four bytes. Every case that gets here has at least
    // its 128 bytes.
    for (int32_t texel = 0; texel < 8 * 4; ++texel) {
      uint8_t expected[4];
      // The pixel storage is still read after the upload, so the object has to stay alive until
      // this loop is done.
      FromArgb(pixels + 4 * texel, expected);
      wrong += std::memcmp(expected, reading.rows.data() + 4 * texel, 4) != 0;
    }
    EXPECT_EQ(wrong, 0);
  }
  DestroyObjectAndFree(texture);
  EXPECT_EQ(device_->GetApiTextureHandle(id), nullptr) << "the texture goes with its object";
  // Put back so that code running after this test does not go on using this test's device.
  SetRenderDevice(previous);
}

// Each case ends one byte short of a level boundary: 167 of 168, 159 of 160 and 127 of 128. A
// limit that is off by one would keep a level too many.
INSTANTIATE_TEST_SUITE_P(ObjectModel, D3D9TextureObjectUploads,
                         ::testing::Values(ObjectUploadCase{"TwoWholeLevels", 128 + 32 + 7, 2},
                                           ObjectUploadCase{"OneWholeLevel", 128 + 31, 1},
                                           ObjectUploadCase{"NoWholeLevel", 127, 0}),
                         [](const ::testing::TestParamInfo<ObjectUploadCase>& info) {
                           return std::string(info.param.name);
                         });

// A texture beyond the device's largest side is planned down by the shared
// upload helpers (a log line says so) and sampled nearest into the size
// that fits.
TEST_F(D3D9Textures, ATextureBeyondTheLargestSideIsScaledDownToFitWithALogLine) {
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const int32_t largest = caps.maxTextureSize;
  // A limit of 4 turns a small 16 x 8 image into one that is too large. Both sides shrink by the
  // same factor of 4, so it becomes 4 x 2.
  caps.maxTextureSize = 4;
  const std::vector<uint8_t> data = NumberedChain(16, 8, 5, 1);
  gLogLines.clear();
  device_->LoadTexture2DData(6, 2, data.data(), static_cast<int32_t>(data.size()), 16, 8, 5, 1, 0, 0, 0, 0);
  caps.maxTextureSize = largest;
  EXPECT_GE(CountContaining(gLogLines, "Texture of 16x8"), 1u);
  TextureLevelReading reading;
  ASSERT_TRUE(ReadTextureLevel(device_->GetApiTextureHandle(6), 0, 4 * 4, &reading));
  ASSERT_EQ(reading.width, 4u);
  ASSERT_EQ(reading.height, 2u);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      uint8_t expected[4];
      // The target texel at x 1, y 1 comes from column 4 of row 4, at byte (4 * 16 + 4) * 4 = 272.
      // Filtering between neighbours would give other bytes, as neighbouring texels differ.
      FromArgb(data.data() + ((y * 4) * 16 + x * 4) * 4, expected);  // nearest: every fourth texel and row
      EXPECT_EQ(std::memcmp(expected, reading.rows.data() + (y * 4 + x) * 4, 4), 0) << x << "," << y;
    }
  }
  EXPECT_TRUE(gReports.empty());
}

TEST_F(D3D9Textures, AMipCountBeyondTheChainUploadsTheChain) {
  const std::vector<uint8_t> data = NumberedChain(4, 2, 5, 3);
  // Claims 12 levels, but a 4 x 2 image ends after three: 4 x 2, 2 x 1 and 1 x 1. The data holds
  // those three whole, so no report is due.
  device_->LoadTexture2DData(5, 2, data.data(), static_cast<int32_t>(data.size()), 4, 2, 5, 12, 0, 0, 0, 0);
  TextureLevelReading reading;
  ASSERT_TRUE(ReadTextureLevel(device_->GetApiTextureHandle(5), 0, 16, &reading));
  EXPECT_EQ(reading.levels, 3u);
  EXPECT_TRUE(gReports.empty());
}

// --- Samplers and the binding cache ---

TEST_F(D3D9Textures, TheSameIdBoundTwiceIsSetOnceAndAfterNewSettingsAgainWithThem) {
  const std::vector<uint8_t> data = NumberedChain(4, 4, 5, 3);
  device_->LoadTexture2DData(9, 2, data.data(), static_cast<int32_t>(data.size()), 4, 4, 5, 3, 0, 0, 0, 0);
  Mark();
  // The arguments are the stage (2 is the pixel stage), the unit twice, the texture id, its
  // dimension and the mip bias. Pixel unit 3 is Direct3D's sampler 3.
  device_->SetTexture(2, 3, 3, 9, 2, 0.0f);
  device_->SetTexture(2, 3, 3, 9, 2, 0.0f);
  const std::vector<std::string> first = NewCalls({"SetTexture"});
  // Two binds must give one recorded call; the second is answered by the binding cache.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], "SetTexture(3,texture)");
  // A new record starts clamped with point filters and no mip filter.
  EXPECT_EQ(ReadSamplerState(Handle(), 3, kAddressU), 3u);
  EXPECT_EQ(ReadSamplerState(Handle(), 3, kMagFilter), 1u);
  EXPECT_EQ(ReadSamplerState(Handle(), 3, kMipFilter), 0u);
  EXPECT_EQ(ReadBoundTexture(Handle(), 3), device_->GetApiTextureHandle(9));
  const uint8_t srgb = 1;
  // Filter mode 2 with mips, wrap mode 0 and colour space 1. The new settings must make the cached
  // binding out of date, or the next bind of the same id would be skipped and the sampler would
  // keep its old states.
  device_->ApplySamplerSettings(9, 2, 2, 0, 1, true, &srgb);
  device_->SetTexture(2, 3, 3, 9, 2, 0.0f);
  EXPECT_EQ(NewCalls({"SetTexture"}).size(), 1u);
  // In Direct3D's numbering 1 is wrap and 3 is clamp. All three axes are checked because each has
  // a state of its own.
  EXPECT_EQ(ReadSamplerState(Handle(), 3, kAddressU), 1u);
  EXPECT_EQ(ReadSamplerState(Handle(), 3, kAddressV), 1u);
  EXPECT_EQ(ReadSamplerState(Handle(), 3, kAddressW), 1u);
  EXPECT_EQ(ReadSamplerState(Handle(), 3, kMinFilter), 2u);
  EXPECT_EQ(ReadSamplerState(Handle(), 3, kMipFilter), 2u);
  EXPECT_EQ(ReadSamplerState(Handle(), 3, kSrgb), 1u);
}

// One set of settings with the sampler states expected from it. The fields up to colorSpace go to
// ApplySamplerSettings; the rest are Direct3D's numbers read back.
struct SamplerCase {
  const char* name;
  int32_t dimension, filterMode, wrapMode, aniso;
  bool mips;
  uint8_t colorSpace;
  // mag and min are the filters without anisotropy, and maxAniso is the value before the limit of
  // the capability record. The test works out the final values from these and the capabilities.
  uint32_t address, mag, min, mip, maxAniso, srgb;
};
class D3D9Samplers : public D3D9Textures, public ::testing::WithParamInterface<SamplerCase> {};

TEST_P(D3D9Samplers, SettingsReachTheSamplerAsDirect3DReadsThemBack) {
  const SamplerCase& c = GetParam();
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const std::vector<uint8_t> data = NumberedChain(4, 4, 5, 3);
  device_->LoadTexture2DData(12, 2, data.data(), static_cast<int32_t>(data.size()), 4, 4, 5, 3, 0, 0, 0, 0);
  // The texture is always uploaded as 2D; c.dimension goes to the settings alone. That is how the
  // row for dimension 3 tests that anisotropy is dropped.
  device_->ApplySamplerSettings(12, c.dimension, c.filterMode, c.wrapMode, c.aniso, c.mips, &c.colorSpace);
  device_->SetTexture(2, 0, 0, 12, 2, 0.0f);
  EXPECT_EQ(ReadSamplerState(Handle(), 0, kAddressU), c.address);
  EXPECT_EQ(ReadSamplerState(Handle(), 0, kMipFilter), c.mip);
  EXPECT_EQ(ReadSamplerState(Handle(), 0, kSrgb), c.srgb);
  // Anisotropy is clamped to the record's maximum (Wine's adapter offers
  // it); the magnification filter is anisotropic only with its cap.
  const uint32_t maxAniso = c.maxAniso > 1 ? std::min<uint32_t>(c.maxAniso, static_cast<uint32_t>(caps.maxAnisotropy)) : 1;
  // With 64 asked for and a record maximum of 16, for example, 16 is expected. Without the filter
  // capability the state must be 1 whatever was asked.
  EXPECT_EQ(ReadSamplerState(Handle(), 0, kMaxAnisotropy), caps.hasAnisotropicFilter ? maxAniso : 1u);
  // 3 is the anisotropic filter. It needs both the capability and a value above 1 after the limit;
  // otherwise the case's own filter applies.
  EXPECT_EQ(ReadSamplerState(Handle(), 0, kMinFilter), caps.hasAnisotropicFilter && maxAniso > 1 ? 3u : c.min);
  const bool magAniso = (GetD3D9DeviceState().adapterCaps.textureFilterCaps & 0x04000000u) != 0;
  EXPECT_EQ(ReadSamplerState(Handle(), 0, kMagFilter),
            caps.hasAnisotropicFilter && maxAniso > 1 && magAniso ? 3u : c.mag);
}

// Wrap mode 0 gives address 1 and mode 1 gives 3. Filter mode 0 is point without a mip filter,
// mode 1 linear with a point mip filter, mode 2 linear for both; without mips, mode 2 falls back
// to mode 1.
INSTANTIATE_TEST_SUITE_P(
    Settings, D3D9Samplers,
    ::testing::Values(SamplerCase{"PointClamp", 2, 0, 1, 1, true, 0, 3, 1, 1, 0, 1, 0},
                      SamplerCase{"BilinearRepeat", 2, 1, 0, 1, true, 0, 1, 2, 2, 1, 1, 0},
                      SamplerCase{"Trilinear", 2, 2, 0, 1, true, 0, 1, 2, 2, 2, 1, 0},
                      SamplerCase{"TrilinearWithoutMipsIsBilinear", 2, 2, 0, 1, false, 0, 1, 2, 2, 1, 1, 0},
                      SamplerCase{"AnisotropyClamped", 2, 1, 0, 64, true, 0, 1, 2, 2, 1, 64, 0},
                      SamplerCase{"AnisotropyFourTimes", 2, 1, 1, 4, true, 0, 3, 2, 2, 1, 4, 0},
                      SamplerCase{"NoAnisotropyFor3D", 3, 1, 0, 8, true, 0, 1, 2, 2, 1, 1, 0},
                      SamplerCase{"ColourSpaceOneIsSrgb", 2, 0, 0, 1, true, 1, 1, 1, 1, 0, 1, 1},
                      SamplerCase{"ColourSpaceTwoIsSrgb", 2, 0, 0, 1, true, 2, 1, 1, 1, 0, 1, 1},
                      SamplerCase{"ColourSpaceThreeIsNot", 2, 0, 0, 1, true, 3, 1, 1, 1, 0, 1, 0}),
    [](const ::testing::TestParamInfo<SamplerCase>& info) { return std::string(info.param.name); });

// With anisotropy the minification filter is always anisotropic, the
// magnification filter only where the adapter has
// D3DPTFILTERCAPS_MAGFANISOTROPIC (Wine's has it; the other case takes it
// away through the adapter wrapper).
class D3D9AnisotropicMagnification : public D3D9Device, public ::testing::WithParamInterface<bool> {};

TEST_P(D3D9AnisotropicMagnification, FollowsTheAdaptersFilterCap) {
  constexpr uint32_t kMagnifiesAnisotropically = 0x04000000u;
  const bool capTaken = GetParam();
  // Must be set before Create, which is when the device reads the adapter's capabilities. This is
  // why the class derives from D3D9Device and not from D3D9Textures, whose SetUp would already
  // have created the device.
  if (capTaken) gDirect3D.clearedTextureFilterCaps = kMagnifiesAnisotropically;
  ASSERT_NE(Create(), nullptr);
  const bool hasCap = (GetD3D9DeviceState().adapterCaps.textureFilterCaps & kMagnifiesAnisotropically) != 0;
  // Makes sure the wrapper really took the bit away, or that the adapter really has it. Otherwise
  // both cases could run against the same adapter and prove nothing.
  ASSERT_EQ(hasCap, !capTaken) << "Wine's adapter magnifies anisotropically";
  ASSERT_NE(GetGraphicsCapabilities().hasAnisotropicFilter, 0);
  const std::vector<uint8_t> data = NumberedChain(4, 4, 5, 3);
  device_->LoadTexture2DData(13, 2, data.data(), static_cast<int32_t>(data.size()), 4, 4, 5, 3, 0, 0, 0, 0);
  const uint8_t linear = 0;
  device_->ApplySamplerSettings(13, 2, 1, 0, 4, true, &linear);
  device_->SetTexture(2, 0, 0, 13, 2, 0.0f);
  EXPECT_EQ(ReadSamplerState(Handle(), 0, kMinFilter), 3u);  // D3DTEXF_ANISOTROPIC
  // Without the bit the magnification filter stays at 2, the linear filter of filter mode 1, while
  // the minification filter above is anisotropic either way.
  EXPECT_EQ(ReadSamplerState(Handle(), 0, kMagFilter), capTaken ? 2u : 3u);
  EXPECT_EQ(ReadSamplerState(Handle(), 0, kMaxAnisotropy), 4u);
}

INSTANTIATE_TEST_SUITE_P(Caps, D3D9AnisotropicMagnification, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithoutTheCap" : "WithTheCap");
                         });

TEST_F(D3D9Textures, ReleasingABoundTextureClearsItsSlotsSoARecycledIdBindsAgain) {
  const std::vector<uint8_t> data = NumberedChain(4, 4, 5, 1);
  device_->LoadTexture2DData(20, 2, data.data(), static_cast<int32_t>(data.size()), 4, 4, 5, 1, 0, 0, 0, 0);
  device_->SetTexture(2, 0, 0, 20, 2, 0.0f);
  // The same texture sits in two slots, so releasing it has to search all the slots and not stop
  // at the first match.
  device_->SetTexture(2, 5, 5, 20, 2, 0.0f);
  Mark();
  device_->ReleaseTexture(20);
  // The slots are cleared one by one from the lowest up, and the comparison depends on that order.
  EXPECT_EQ(NewCalls({"SetTexture"}), (std::vector<std::string>{"SetTexture(0,null)", "SetTexture(5,null)"}));
  // -1 is the cache's mark for an empty slot.
  EXPECT_EQ(device_->BoundTextureId(0), -1);
  EXPECT_EQ(device_->GetApiTextureHandle(20), nullptr);
  // The same id now stands for a new texture. Had the cache still listed 20 in slot 0, the bind
  // below would be skipped and Direct3D would have nothing bound there.
  device_->LoadTexture2DData(20, 2, data.data(), static_cast<int32_t>(data.size()), 4, 4, 5, 1, 0, 0, 0, 0);
  device_->SetTexture(2, 0, 0, 20, 2, 0.0f);
  EXPECT_EQ(NewCalls({"SetTexture"}), (std::vector<std::string>{"SetTexture(0,texture)"}));
  EXPECT_EQ(ReadBoundTexture(Handle(), 0), device_->GetApiTextureHandle(20));
  // The id was used twice but its first record is gone, so one texture is counted and not two.
  EXPECT_EQ(device_->TextureCount(), 1u);
}

TEST_F(D3D9Textures, VertexStageTexturesGoToTheVertexSamplersAndTakeNoMipBias) {
  ASSERT_TRUE(GetGraphicsCapabilities().hasVertexTextures);
  const std::vector<uint8_t> data = NumberedChain(4, 4, 5, 1);
  device_->LoadTexture2DData(30, 2, data.data(), static_cast<int32_t>(data.size()), 4, 4, 5, 1, 0, 0, 0, 0);
  Mark();
  // Stage 1 is the vertex stage, so unit 2 goes to sampler 257 + 2 = 259. The bias of 1.5 is given
  // on purpose, to see that it is not passed on.
  device_->SetTexture(1, 2, 2, 30, 2, 1.5f);
  EXPECT_EQ(NewCalls({"SetTexture"}), (std::vector<std::string>{"SetTexture(259,texture)"}));
  EXPECT_EQ(ReadBoundTexture(Handle(), kVertexSampler0 + 2), device_->GetApiTextureHandle(30));
  // The cache keeps both stages in one row of slots: the 16 pixel units first, then the vertex
  // units. Vertex unit 2 is therefore slot 18.
  EXPECT_EQ(device_->BoundTextureId(16 + 2), 30);
  EXPECT_EQ(ReadSamplerState(Handle(), kVertexSampler0 + 2, kMipBias), 0u);
}

TEST_F(D3D9Textures, ThePixelStagesMipBiasIsSentWhenItChanges) {
  ASSERT_TRUE(GetGraphicsCapabilities().hasLodBias);
  const std::vector<uint8_t> data = NumberedChain(4, 4, 5, 1);
  device_->LoadTexture2DData(31, 2, data.data(), static_cast<int32_t>(data.size()), 4, 4, 5, 1, 0, 0, 0, 0);
  // The first bias is sent here, before the mark, so the repeat below can be checked to send
  // nothing.
  device_->SetTexture(2, 1, 1, 31, 2, 0.5f);
  Mark();
  device_->SetTexture(2, 1, 1, 31, 2, 0.5f);
  EXPECT_TRUE(NewCalls({"SetSamplerState"}).empty());
  device_->SetTexture(2, 1, 1, 31, 2, -1.0f);
  const float bias = -1.0f;
  uint32_t bits;
  // Direct3D takes the bias as a 32-bit number holding the float's bits, so the bits are copied
  // instead of the value being converted. For -1.0f they are 0xBF800000, or 3212836864 as text.
  std::memcpy(&bits, &bias, 4);
  // State 8 is the mip bias. It is the one sampler state sent, as the texture and its other
  // settings have not changed.
  EXPECT_EQ(NewCalls({"SetSamplerState"}),
            (std::vector<std::string>{"SetSamplerState(1,8," + std::to_string(bits) + ")"}));
  EXPECT_EQ(ReadSamplerState(Handle(), 1, kMipBias), bits);
  // Without the adapter's bias cap in the record no bias is sent.
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  caps.hasLodBias = 0;
  device_->SetTexture(2, 1, 1, 31, 2, 2.0f);
  caps.hasLodBias = 1;
  EXPECT_TRUE(NewCalls({"SetSamplerState"}).empty());
  // The sampler still holds the bits of -1.0f, so the 2.0f was dropped and nothing was reset to 0.
  EXPECT_EQ(ReadSamplerState(Handle(), 1, kMipBias), bits);
}

struct UnitCase {
  const char* name;
  int32_t stage, unit;
};
class D3D9SamplerUnitsRefused : public D3D9Textures, public ::testing::WithParamInterface<UnitCase> {};

// The texture itself is valid, so the refusal can come only from the unit. Binding twice shows
// that a repeated bad unit does not report again.
TEST_P(D3D9SamplerUnitsRefused, BindNothingAndReportOnce) {
  const UnitCase& c = GetParam();
  const std::vector<uint8_t> data = NumberedChain(4, 4, 5, 1);
  device_->LoadTexture2DData(40, 2, data.data(), static_cast<int32_t>(data.size()), 4, 4, 5, 1, 0, 0, 0, 0);
  Mark();
  device_->SetTexture(c.stage, c.unit, c.unit, 40, 2, 0.0f);
  device_->SetTexture(c.stage, c.unit, c.unit, 40, 2, 0.0f);
  EXPECT_TRUE(NewCalls({"SetTexture", "SetSamplerState"}).empty());
  EXPECT_EQ(gReports.size(), 1u);
  // Looks through all 20 slots, 16 for pixel units and 4 for vertex units, so a bad unit that was
  // wrapped or clamped into a neighbouring slot would be found.
  for (int32_t slot = 0; slot < 20; ++slot) EXPECT_EQ(device_->BoundTextureId(slot), -1) << slot;
}

// The first unit past each stage's range is tried (pixel 16, vertex 4), along with a negative and
// a very large one. Pixel unit 16 matters most: taken as a plain slot index it would land on
// vertex unit 0.
INSTANTIATE_TEST_SUITE_P(
    Units, D3D9SamplerUnitsRefused,
    ::testing::Values(UnitCase{"PixelSixteen", 2, 16}, UnitCase{"PixelNegative", 2, -1},
                      UnitCase{"VertexFour", 1, 4}, UnitCase{"VertexHuge", 1, 1000}),
    [](const ::testing::TestParamInfo<UnitCase>& info) { return std::string(info.param.name); });

TEST_F(D3D9Textures, BindingAUnitRaisesTheUnitsInUseOfTheFixedFunctionKey) {
  EXPECT_EQ(d3d9::UnitsInUse(device_->FixedFunction().key), 0);
  device_->SetTexture(2, 2, 2, 555, 2, 0.0f);  // no record: nothing bound, the count still rises
  // The count is the highest unit used plus one, so unit 2 gives 3 although units 0 and 1 were
  // never touched.
  EXPECT_EQ(d3d9::UnitsInUse(device_->FixedFunction().key), 3);
  device_->SetTexture(2, 0, 0, 555, 2, 0.0f);
  // Unit 0 lies below the highest unit seen, so the count stays at 3; a bind never lowers it.
  EXPECT_EQ(d3d9::UnitsInUse(device_->FixedFunction().key), 3);
  EXPECT_EQ(device_->BoundTextureId(2), -1);
}

TEST_F(D3D9Textures, TexturesAreReleasedWithTheDevice) {
  const std::vector<uint8_t> data = NumberedChain(4, 4, 5, 1);
  device_->LoadTexture2DData(50, 2, data.data(), static_cast<int32_t>(data.size()), 4, 4, 5, 1, 0, 0, 0, 0);
  // The texture is still bound when the device goes, so the release must also deal with the
  // reference that Direct3D's sampler slot holds.
  device_->SetTexture(2, 0, 0, 50, 2, 0.0f);
  DestroyAndExpectNothingLeft();
}

// --- Cube and volume textures, region updates ---

TEST_F(D3D9Textures, EveryFaceAndLevelOfACubeHoldsItsSourceConverted) {
  ASSERT_TRUE(GetGraphicsCapabilities().hasCubeMaps);
  constexpr int32_t kEdge = 4, kLevels = 3;
  const std::vector<uint8_t> face = NumberedChain(kEdge, kEdge, 5, kLevels);
  std::vector<uint8_t> data;
  // The data goes face by face, each with its whole chain: 64 + 16 + 4 = 84 bytes, 504 in all.
  // Adding 19 times the face number gives each face other bytes, so swapped faces are noticed.
  for (int32_t f = 0; f < 6; ++f)
    for (uint8_t byte : face) data.push_back(static_cast<uint8_t>(byte + 19 * f));
  device_->LoadCubeTextureData(70, data.data(), static_cast<int32_t>(data.size()), static_cast<int32_t>(face.size()),
                               kEdge, 5, kLevels, 0, 0);
  EXPECT_TRUE(gReports.empty());
  for (int32_t f = 0; f < 6; ++f) {
    const uint8_t* level = data.data() + f * face.size();
    // The edge runs 4, 2, 1 and needs no lower limit, because the loop ends after the third level.
    for (int32_t index = 0, e = kEdge; index < kLevels; ++index, e /= 2) {
      TextureLevelReading reading;
      ASSERT_TRUE(ReadCubeFaceLevel(device_->GetApiTextureHandle(70), static_cast<uint32_t>(f),
                                    static_cast<uint32_t>(index), static_cast<uint32_t>(e * 4), &reading));
      EXPECT_EQ(reading.levels, static_cast<uint32_t>(kLevels));
      int32_t wrong = 0;
      for (int32_t texel = 0; texel < e * e; ++texel) {
        uint8_t expected[4];
        FromArgb(level + 4 * texel, expected);
        wrong += std::memcmp(expected, reading.rows.data() + 4 * texel, 4) != 0;
      }
      EXPECT_EQ(wrong, 0) << "face " << f << " level " << index;
      level += e * e * 4;
    }
  }
}

// Cube faces and volume slices of a format the upload helpers cannot
// decode make no texture (rather than one whose texels were never written).
TEST_F(D3D9Textures, CubesAndVolumesOfFormatsWithoutADecoderAreRefusedWithOneReport) {
  // Six faces of 64 bytes, as a 4 x 4 face of four-byte texels would need, so the count agrees
  // with six faces of the size stated and the format is what gets refused.
  const std::vector<uint8_t> data(6 * 64, 7);
  device_->LoadCubeTextureData(74, data.data(), static_cast<int32_t>(data.size()), 64, 4, 35, 1, 0, 0);
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_NE(gReports[0].find("texture 74"), std::string::npos) << gReports[0];
  EXPECT_EQ(device_->GetApiTextureHandle(74), nullptr);
  gReports.clear();
  device_->LoadVolumeTextureData(75, data.data(), static_cast<int32_t>(data.size()), 4, 4, 2, 36, 1, 0);
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_NE(gReports[0].find("texture 75"), std::string::npos) << gReports[0];
  EXPECT_EQ(device_->GetApiTextureHandle(75), nullptr);
  EXPECT_EQ(device_->TextureCount(), 0u);
}

TEST_F(D3D9Textures, ACubeWhoseFacesAreShortOrTooLargeIsCutOrRefusedWithOneReport) {
  const std::vector<uint8_t> data(6 * 64, 7);
  // Faces of 64 bytes hold the 4 x 4 level (64 bytes) and nothing more.
  device_->LoadCubeTextureData(71, data.data(), static_cast<int32_t>(data.size()), 64, 4, 5, 3, 0, 0);
  // Three levels would need 64 + 16 + 4 = 84 bytes a face, but each has 64. The cut is reported
  // once for the whole cube and not once for each face.
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_NE(gReports[0].find("texture 71"), std::string::npos);
  TextureLevelReading reading;
  // Reads the last face, 5, to show that the cut kept all six faces.
  ASSERT_TRUE(ReadCubeFaceLevel(device_->GetApiTextureHandle(71), 5, 0, 16, &reading));
  EXPECT_EQ(reading.levels, 1u);
  gReports.clear();
  // A total that does not hold six faces of the size given.
  device_->LoadCubeTextureData(72, data.data(), 5 * 64, 64, 4, 5, 1, 0, 0);
  EXPECT_EQ(gReports.size(), 1u);
  EXPECT_EQ(device_->GetApiTextureHandle(72), nullptr);
  gReports.clear();
  // An edge of 2^20 would need 2^42 bytes a face at four bytes a texel, far beyond 32 bits, so the
  // size check must not wrap.
  device_->LoadCubeTextureData(73, data.data(), static_cast<int32_t>(data.size()), 64, 1 << 20, 5, 1, 0, 0);
  EXPECT_EQ(gReports.size(), 1u);
  EXPECT_EQ(device_->GetApiTextureHandle(73), nullptr);
}

// One volume format; the fields mean the same as in FormatCase, and all of d3dBytes is compared.
struct VolumeCase {
  const char* name;
  int32_t format;
  uint32_t d3dFormat;
  int32_t sourceBytes, d3dBytes;
  void (*expect)(const uint8_t* source, uint8_t* out);
};
class D3D9VolumeTextures : public D3D9Textures, public ::testing::WithParamInterface<VolumeCase> {};

// The 16-bit single channel becomes opaque grey where L16 exists (Wine's
// adapter has it): 0xFF000000 + high byte x 0x010101.
void GreyOfHighByte(const uint8_t* s, uint8_t* o) { o[0] = o[1] = o[2] = s[1], o[3] = 0xFF; }

TEST_P(D3D9VolumeTextures, EverySliceOfEveryLevelHoldsItsSourceConverted) {
  ASSERT_TRUE(GetGraphicsCapabilities().has3DTextures);
  const VolumeCase& c = GetParam();
  // The levels are 4 x 2 x 4, 2 x 1 x 2 and 1 x 1 x 1, so the depth halves along with the other
  // sides. At four bytes a texel that is 128 + 16 + 4 = 148 bytes.
  constexpr int32_t kWidth = 4, kHeight = 2, kDepth = 4, kLevels = 3;
  int64_t bytes = 0;
  for (int32_t i = 0, w = kWidth, h = kHeight, d = kDepth; i < kLevels; ++i, w = std::max(1, w / 2),
               h = std::max(1, h / 2), d = std::max(1, d / 2))
    bytes += static_cast<int64_t>(w) * h * d * c.sourceBytes;
  std::vector<uint8_t> data(static_cast<size_t>(bytes));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 53 + 5);
  device_->LoadVolumeTextureData(80, data.data(), static_cast<int32_t>(data.size()), kWidth, kHeight, kDepth,
                                 c.format, kLevels, 0);
  EXPECT_TRUE(gReports.empty());
  const uint8_t* level = data.data();
  for (int32_t index = 0, w = kWidth, h = kHeight, d = kDepth; index < kLevels; ++index) {
    TextureLevelReading reading;
    ASSERT_TRUE(ReadVolumeLevel(device_->GetApiTextureHandle(80), static_cast<uint32_t>(index),
                                static_cast<uint32_t>(w * c.d3dBytes), &reading));
    EXPECT_EQ(reading.format, c.d3dFormat);
    EXPECT_EQ(reading.levels, static_cast<uint32_t>(kLevels));
    int32_t wrong = 0;
    // One index runs through all the slices, since both the source and the rows read back hold
    // slice after slice without gaps.
    for (int32_t texel = 0; texel < w * h * d; ++texel) {
      uint8_t expected[4];
      c.expect(level + texel * c.sourceBytes, expected);
      wrong += std::memcmp(expected, reading.rows.data() + texel * c.d3dBytes, static_cast<size_t>(c.d3dBytes)) != 0;
    }
    EXPECT_EQ(wrong, 0) << "level " << index;
    level += w * h * d * c.sourceBytes;
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
    d = std::max(1, d / 2);
  }
}

// Format 9 goes up as four-byte grey in a volume even though the adapter has L16, while the 2D
// table above expects it as L16. The two upload paths choose their formats separately.
INSTANTIATE_TEST_SUITE_P(Formats, D3D9VolumeTextures,
                         ::testing::Values(VolumeCase{"Argb32", 5, 21, 4, 4, &FromArgb},
                                           VolumeCase{"Single16AsGrey", 9, 21, 2, 4, &GreyOfHighByte}),
                         [](const ::testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

// --- Formats the adapter lacks, scripted through the adapter wrapper ---

// An adapter without some formats (CheckDeviceFormat answers not
// available) or without mipmapped textures (TextureCaps without
// D3DPTEXTURECAPS_MIPMAP, or D3DPTEXTURECAPS_MIPVOLUMEMAP for volumes): the
// capability record says so, and a texture
// goes up in the format the record leaves, its texels converted as the
// fallback says.
struct AdapterLackCase {
  const char* name;
  // Direct3D format numbers that the wrapper makes the adapter deny.
  std::vector<uint32_t> missingFormats;
  // Bits taken out of the adapter's texture capabilities, 0 to leave them as they are.
  uint32_t clearedTextureCaps;
  int32_t format;
  bool volume;
  uint32_t d3dFormat;
  int32_t sourceBytes, d3dBytes;
  void (*expect)(const uint8_t* source, uint8_t* out);
  int32_t levels;  // the Direct3D texture's
};

constexpr uint32_t kFormatA8 = 28, kFormatL8 = 50, kFormatA8L8 = 51, kFormatL16 = 81;
constexpr uint32_t kTextureCapsMipMap = 0x4000, kTextureCapsMipVolumeMap = 0x8000;

// Alpha-only texels in A8L8 sample as A8 does: no colour, their alpha.
void AlphaAsA8L8(const uint8_t* s, uint8_t* o) { o[0] = 0, o[1] = s[0]; }
// With the low byte first in memory, s[1] is the more significant half; the low half is lost in an
// 8-bit format.
void HighByte(const uint8_t* s, uint8_t* o) { o[0] = s[1]; }

class D3D9AdapterLacks : public D3D9Device, public ::testing::WithParamInterface<AdapterLackCase> {};

TEST_P(D3D9AdapterLacks, TexturesGoUpInTheFormatTheRecordLeaves) {
  const AdapterLackCase& c = GetParam();
  // Both wrapper settings must be in place before Create, because the capability record checked
  // below is filled from what the adapter answers then.
  gDirect3D.missingFormats = c.missingFormats;
  gDirect3D.clearedTextureCaps = c.clearedTextureCaps;
  ASSERT_NE(Create(), nullptr);
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  for (const uint32_t missing : c.missingFormats) {
    // Maps a denied format to its flag in the record. Whatever is neither A8 nor L8 counts as L16,
    // so a new format in the table needs its own branch here.
    const uint8_t offered = missing == kFormatA8 ? caps.hasA8 : missing == kFormatL8 ? caps.hasL8 : caps.hasL16;
    EXPECT_EQ(offered, 0) << "format " << missing;
  }
  gReports.clear();
  constexpr int32_t kWidth = 8, kHeight = 4, kDepth = 2, kLevels = 3;
  // A depth of 1 lets the same size and stepping formulas serve 2D textures, because halving keeps
  // it at 1.
  const int32_t depth = c.volume ? kDepth : 1;
  int64_t bytes = 0;
  // The data always holds three levels, even where one is expected in the texture, so a missing
  // level comes from the capability and not from short data.
  for (int32_t i = 0, w = kWidth, h = kHeight, d = depth; i < kLevels;
       ++i, w = std::max(1, w / 2), h = std::max(1, h / 2), d = std::max(1, d / 2))
    bytes += static_cast<int64_t>(w) * h * d * c.sourceBytes;
  std::vector<uint8_t> data(static_cast<size_t>(bytes));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  if (c.volume) {
    device_->LoadVolumeTextureData(40, data.data(), static_cast<int32_t>(data.size()), kWidth, kHeight, kDepth,
                                   c.format, kLevels, 0);
  } else {
    device_->LoadTexture2DData(40, 2, data.data(), static_cast<int32_t>(data.size()), kWidth, kHeight, c.format,
                               kLevels, 0, 0, 0, 0);
  }
  EXPECT_TRUE(gReports.empty()) << gReports.front();
  void* texture = device_->GetApiTextureHandle(40);
  ASSERT_NE(texture, nullptr);
  const uint8_t* level = data.data();
  // Runs over the levels the texture should have, not over those in the data, because reading a
  // level that was never made would fail.
  for (int32_t index = 0, w = kWidth, h = kHeight, d = depth; index < c.levels; ++index) {
    TextureLevelReading reading;
    const uint32_t rowBytes = static_cast<uint32_t>(w * c.d3dBytes);
    ASSERT_TRUE(c.volume ? ReadVolumeLevel(texture, static_cast<uint32_t>(index), rowBytes, &reading)
                         : ReadTextureLevel(texture, static_cast<uint32_t>(index), rowBytes, &reading));
    EXPECT_EQ(reading.format, c.d3dFormat);
    EXPECT_EQ(reading.levels, static_cast<uint32_t>(c.levels));
    // Checked before the texel loop, which indexes rows up to this size.
    ASSERT_EQ(reading.rows.size(), static_cast<size_t>(w) * h * d * c.d3dBytes);
    int32_t wrong = 0;
    for (int32_t texel = 0; texel < w * h * d; ++texel) {
      uint8_t expected[4] = {};
      c.expect(level + texel * c.sourceBytes, expected);
      wrong += std::memcmp(expected, reading.rows.data() + texel * c.d3dBytes, static_cast<size_t>(c.d3dBytes)) != 0;
    }
    EXPECT_EQ(wrong, 0) << "level " << index;
    level += static_cast<int64_t>(w) * h * d * c.sourceBytes;
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
    d = std::max(1, d / 2);
  }
}

// The first four rows deny formats and the last two clear a mipmap capability each, one for 2D
// textures and one for volumes. A lone L8 is enough for a volume to take the high byte.
INSTANTIATE_TEST_SUITE_P(
    Adapters, D3D9AdapterLacks,
    ::testing::Values(
        AdapterLackCase{"AlphaWithoutA8IsA8L8", {kFormatA8}, 0, 1, false, kFormatA8L8, 1, 2, &AlphaAsA8L8, 3},
        AdapterLackCase{"Single16WithoutL16IsItsHighByteInL8", {kFormatL16}, 0, 9, false, kFormatL8, 2, 1, &HighByte,
                        3},
        AdapterLackCase{"Single16WithoutL16OrL8IsOpaqueGrey", {kFormatL16, kFormatL8}, 0, 9, false, 21, 2, 4,
                        &GreyOfHighByte, 3},
        AdapterLackCase{"VolumeSingle16WithOnlyL8IsL8", {kFormatL16}, 0, 9, true, kFormatL8, 2, 1, &HighByte, 3},
        AdapterLackCase{"WithoutMipmapsOnlyTheFirstLevel", {}, kTextureCapsMipMap, 5, false, 21, 4, 4, &FromArgb, 1},
        AdapterLackCase{"VolumeWithoutMipmapsOnlyTheFirstLevel", {}, kTextureCapsMipVolumeMap, 5, true, 21, 4, 4, &FromArgb,
                        1}),
    [](const ::testing::TestParamInfo<AdapterLackCase>& info) { return std::string(info.param.name); });

TEST_F(D3D9Textures, ARegionUpdateChangesExactlyItsRectangle) {
  const std::vector<uint8_t> data = NumberedChain(8, 4, 5, 2);
  device_->LoadTexture2DData(90, 2, data.data(), static_cast<int32_t>(data.size()), 8, 4, 5, 2, 0, 0, 0, 0);
  std::vector<uint8_t> patch(3 * 2 * 4);
  // The 24 bytes run from 200 to 223 without wrapping, so every texel of the patch is different.
  for (size_t i = 0; i < patch.size(); ++i) patch[i] = static_cast<uint8_t>(200 + i);
  // The arguments after the byte count are level 0, x 4, y 1, width 3, height 2 and source format
  // 5.
  device_->UpdateTexture2DRegion(90, patch.data(), static_cast<int32_t>(patch.size()), 0, 4, 1, 3, 2, 5, 0);
  EXPECT_TRUE(gReports.empty());
  TextureLevelReading reading;
  ASSERT_TRUE(ReadTextureLevel(device_->GetApiTextureHandle(90), 0, 8 * 4, &reading));
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      const bool inside = x >= 4 && x < 7 && y >= 1 && y < 3;
      // Inside the rectangle the source is the patch, indexed from its own corner with rows of 3
      // texels: x 5, y 2 reads byte ((2 - 1) * 3 + (5 - 4)) * 4 = 16. Outside, the texel must
      // still be the one first uploaded.
      const uint8_t* source = inside ? patch.data() + ((y - 1) * 3 + (x - 4)) * 4 : data.data() + (y * 8 + x) * 4;
      uint8_t expected[4];
      FromArgb(source, expected);
      EXPECT_EQ(std::memcmp(expected, reading.rows.data() + (y * 8 + x) * 4, 4), 0) << x << "," << y;
    }
  }
}

// One update that must be refused. dataSize is the byte count stated to the device, not the size
// of the buffer behind it.
struct RegionCase {
  const char* name;
  int32_t mip, x, y, width, height, format, dataSize;
};
class D3D9RegionsRefused : public D3D9Textures, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(D3D9RegionsRefused, ChangeNothingAndReportOnce) {
  const RegionCase& c = GetParam();
  const std::vector<uint8_t> data = NumberedChain(8, 4, 5, 2);
  device_->LoadTexture2DData(91, 2, data.data(), static_cast<int32_t>(data.size()), 8, 4, 5, 2, 0, 0, 0, 0);
  // Read before the update so that the check compares the texture with itself and does not depend
  // on the conversion.
  TextureLevelReading before;
  ASSERT_TRUE(ReadTextureLevel(device_->GetApiTextureHandle(91), 0, 8 * 4, &before));
  // 1024 bytes are there in every case, so the row that states 63 tests the stated count without a
  // short buffer.
  const std::vector<uint8_t> patch(1024, 0xEE);
  device_->UpdateTexture2DRegion(91, patch.data(), c.dataSize, c.mip, c.x, c.y, c.width, c.height, c.format, 0);
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_NE(gReports[0].find("texture 91"), std::string::npos);
  TextureLevelReading after;
  ASSERT_TRUE(ReadTextureLevel(device_->GetApiTextureHandle(91), 0, 8 * 4, &after));
  EXPECT_EQ(before.rows, after.rows);
}

// Each row breaks one rule: 6 + 3 passes the width of 8, 3 + 2 passes the height of 4, level 5
// does not exist in a chain of two, and level 1 is just 4 x 2. A 4 x 4 rectangle needs 64 bytes,
// so 63 is one short, and format 7 is not the texture's own.
INSTANTIATE_TEST_SUITE_P(
    Regions, D3D9RegionsRefused,
    ::testing::Values(RegionCase{"BeyondTheRight", 0, 6, 0, 3, 1, 5, 1024}, RegionCase{"BeyondTheBottom", 0, 0, 3, 1, 2, 5, 1024},
                      RegionCase{"NegativeX", 0, -1, 0, 2, 2, 5, 1024}, RegionCase{"NoLevel", 5, 0, 0, 1, 1, 5, 1024},
                      RegionCase{"BeyondTheSecondLevel", 1, 0, 0, 8, 4, 5, 1024},
                      RegionCase{"DataShorterThanTheRectangle", 0, 0, 0, 4, 4, 5, 63},
                      RegionCase{"AnotherFormat", 0, 0, 0, 2, 2, 7, 1024}),
    [](const ::testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

// Managed textures survive a reset: after loss handling the texture is
// there with its texels and binds again.
TEST_F(D3D9Textures, TexturesKeepTheirTexelsAcrossLossHandling) {
  const std::vector<uint8_t> data = NumberedChain(4, 4, 5, 1);
  device_->LoadTexture2DData(95, 2, data.data(), static_cast<int32_t>(data.size()), 4, 4, 5, 1, 0, 0, 0, 0);
  device_->SetTexture(2, 0, 0, 95, 2, 0.0f);
  ASSERT_TRUE(device_->HandleDeviceLoss());
  // A reset drops Direct3D's bindings, so the cache must forget them too; otherwise the bind below
  // would be skipped as already done.
  EXPECT_EQ(device_->BoundTextureId(0), -1);
  Mark();
  device_->SetTexture(2, 0, 0, 95, 2, 0.0f);
  EXPECT_EQ(NewCalls({"SetTexture"}), (std::vector<std::string>{"SetTexture(0,texture)"}));
  TextureLevelReading reading;
  ASSERT_TRUE(ReadTextureLevel(device_->GetApiTextureHandle(95), 0, 16, &reading));
  uint8_t expected[4];
  // Texel 5 is column 1 of row 1 in the 4 x 4 image, at byte 20, so a wrong row step would show as
  // well.
  FromArgb(data.data() + 4 * 5, expected);
  EXPECT_EQ(std::memcmp(expected, reading.rows.data() + 4 * 5, 4), 0);
}

}  // namespace
