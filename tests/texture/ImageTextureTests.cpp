/*
 * Runs flat, cube and volume textures against a recording device, checking both the pixels they
 * keep and the uploads, sampler settings and read-backs they send. Most tests follow one path:
 * Make a texture, call InitTexture, write pixels, apply or compress, then inspect the device's
 * records. Those records pile up until device->Clear(), so sizes and indices depend on the calls
 * made before them. ReportCapture likewise counts the reports made since it was constructed, so
 * adding a refused call to a test shifts the totals checked after it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/objects/ReportCapture.h"
#include "texture/DxtCodec.h"
#include "texture/ImageFileCodecs.h"
#include "TextureTestSupport.h"

namespace orrery::texture_test::image_texture_tests {
namespace {

using testing::ReportCapture;
using ImageTextures = TextureFixture;

// Fills level 0 of image 0 with a pattern: red = x, green = y.
void FillCoordinates(ImageTexture& texture) {
  // Dividing by 255 makes the stored 8-bit value equal the coordinate, so the tests can compare
  // raw bytes with x and y. This holds for sizes up to 256.
  for (int32_t y = 0; y < texture.GetDataHeight(); ++y)
    for (int32_t x = 0; x < texture.GetDataWidth(); ++x)
      texture.SetPixel(0, x, y, ColorRGBA(x / 255.0f, y / 255.0f, 0.5f, 1.0f));
}

// 100 x 60 rounds up to 128 x 64. The picture then lives in two device textures, one stretched and
// one padded, and both must agree in size, format and mip count.
TEST_F(ImageTextures, NonPowerOfTwoPicturesUploadAResampledAndAPaddedTexture) {
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(texture->InitTexture(100, 60, kFormatRGB24, kInitMipMaps, 1));
  FillCoordinates(*texture);
  texture->ApplyWithMipRebuild();
  ASSERT_EQ(device->uploads.size(), 2u);
  const UploadRecord& main = device->uploads[0];
  const UploadRecord& padded = device->uploads[1];
  EXPECT_EQ(main.textureId, texture->GetTextureId());
  EXPECT_EQ(padded.textureId, texture->GetSecondaryTextureId());
  for (const UploadRecord* r : {&main, &padded}) {
    EXPECT_EQ(r->width, 128);
    EXPECT_EQ(r->height, 64);
    // 128 has to be halved seven times to reach 1, which makes 8 levels with the base.
    EXPECT_EQ(r->mipCount, 8);
    EXPECT_EQ(r->format, kFormatRGB24);
    EXPECT_EQ(r->dataSize, ComputeMipChainByteSize(128, 64, kFormatRGB24));
    // Bit 0 is set on the first upload of each device texture and clear on later ones, as the end
    // of this test checks.
    EXPECT_EQ(r->flags & 1, 1);
  }
  // Addresses level 0 only: rows of 128 texels, 3 bytes each for RGB24, so [0] is red and [1] is
  // green.
  auto at = [](const UploadRecord& r, int32_t x, int32_t y) { return &r.data[(static_cast<size_t>(y) * 128 + x) * 3]; };
  // The padded copy holds the picture in its top-left corner, its last column
  // and row repeated to the edges.
  EXPECT_EQ(at(padded, 99, 0)[0], 99);
  // Column 127 lies past the picture and repeats column 99, while row 5 is still inside it, so red
  // is 99 and green stays 5.
  EXPECT_EQ(at(padded, 127, 5)[0], 99);
  EXPECT_EQ(at(padded, 127, 5)[1], 5);
  EXPECT_EQ(at(padded, 3, 63)[1], 59);
  EXPECT_EQ(at(padded, 127, 63)[0], 99);
  // The main texture is the picture stretched over 128 x 64.
  EXPECT_EQ(at(main, 0, 0)[0], 0);
  EXPECT_NEAR(at(main, 127, 0)[0], 99, 1);
  // Column 64 of 128 falls at 64 * 100 / 128 = 50 in the picture. The filter blends neighbours,
  // hence the tolerance.
  EXPECT_NEAR(at(main, 64, 32)[0], 50, 2);
  EXPECT_EQ(texture->GetSamplingTextureId(), texture->GetSecondaryTextureId());
  // The texel size follows the 128 texels of the device texture, not the 100 of the picture.
  EXPECT_FLOAT_EQ(texture->GetTexelSizeX(), 1.0f / 128);
  EXPECT_EQ(texture->GetDeviceMipCount(), 8);
  // The picture's own chain is 100, 50, 25, 12, 6, 3, 1 wide, which is 7 levels against the
  // device's 8.
  EXPECT_EQ(texture->GetMipCount(), 7);
  // Both device textures get the sampler settings.
  ASSERT_EQ(device->samplers.size(), 2u);
  EXPECT_EQ(device->samplers[1].textureId, texture->GetSecondaryTextureId());
  // A second upload is not a new texture any more.
  device->Clear();
  // The records were just cleared, so uploads[0] is the first upload of this second round.
  texture->ApplyWithoutMipRebuild();
  EXPECT_EQ(device->uploads[0].flags & 1, 0);
}

// With no resizing needed there is one upload and no separate padded copy, so sampling uses the
// texture's own id. Without kInitMipMaps the upload is a single level of 256 * 256 * 4 bytes.
TEST_F(ImageTextures, PowerOfTwoPicturesUploadOnce) {
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(texture->InitTexture(256, 256, kFormatARGB32, 0, 1));
  texture->ApplyWithoutMipRebuild();
  ASSERT_EQ(device->uploads.size(), 1u);
  EXPECT_EQ(device->uploads[0].textureId, texture->GetTextureId());
  EXPECT_EQ(device->uploads[0].mipCount, 1);
  EXPECT_EQ(device->uploads[0].dataSize, 256 * 256 * 4);
  EXPECT_EQ(texture->GetSamplingTextureId(), texture->GetTextureId());
}

// DXT data is stored in 4 x 4 blocks and cannot be stretched texel by texel, so the resampled copy
// goes up as decoded RGBA32. The padded copy stays DXT1, here 8 x 4 or two blocks.
TEST_F(ImageTextures, CompressedNonPowerOfTwoPicturesDecodeForTheResampledCopy) {
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(texture->InitTexture(6, 4, kFormatRGB24, 0, 1));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) texture->SetPixel(0, x, y, ColorRGBA(1, 0, 0, 1));
  // Compress uploads by itself: no Apply call comes between it and the checks on the device's
  // records.
  texture->Compress(false);
  EXPECT_EQ(texture->GetFormat(), kFormatDXT1);
  ASSERT_EQ(device->uploads.size(), 2u);
  EXPECT_EQ(device->uploads[0].format, kFormatRGBA32);
  EXPECT_EQ(device->uploads[0].width, 8);
  EXPECT_EQ(device->uploads[0].data[7 * 4], 255);  // red reaches the last column
  EXPECT_EQ(device->uploads[1].format, kFormatDXT1);
  EXPECT_EQ(device->uploads[1].dataSize, ComputeImageByteSize(8, 4, kFormatDXT1));
}

// Each refused call breaks one rule: width above the limit, negative width, an unusable format
// value, too many images. A refusal must come before the old pixels are released, which the
// unchanged pointer and width check.
TEST_F(ImageTextures, InitTextureRefusesAndKeepsTheOldData) {
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(texture->InitTexture(4, 4, kFormatRGBA32, 0, 1));
  const uint8_t* before = texture->GetPixelData();
  ReportCapture reports;
  EXPECT_FALSE(texture->InitTexture(10001, 1, kFormatRGBA32, 0, 1));
  EXPECT_FALSE(texture->InitTexture(-1, 1, kFormatRGBA32, 0, 1));
  EXPECT_FALSE(texture->InitTexture(4, 4, 14, 0, 1));
  EXPECT_FALSE(texture->InitTexture(4, 4, kFormatRGBA32, 0, 7));
  EXPECT_EQ(reports.Count(), 4u);
  EXPECT_EQ(texture->GetPixelData(), before);
  EXPECT_EQ(texture->GetDataWidth(), 4);
  // The size limit is inclusive: 10000 is accepted where 10001 was refused.
  EXPECT_TRUE(texture->InitTexture(10000, 1, kFormatAlpha8, 0, 1));
  EXPECT_EQ(texture->GetDataWidth(), 10000);
}

TEST_F(ImageTextures, ResizeNeedsPixelsAndAnUncompressedFormat) {
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(texture->InitTexture(4, 4, kFormatRGBA32, 0, 1));
  ReportCapture reports;
  // The texture is still readable here, so the compressed target format alone causes this refusal.
  // The next attempt uses a valid format and fails on readability alone.
  EXPECT_FALSE(texture->Resize(8, 8, kFormatDXT1, false));
  texture->SetReadable(false);
  EXPECT_FALSE(texture->Resize(8, 8, kFormatRGBA32, false));
  EXPECT_EQ(reports.Count(), 2u);
  texture->SetReadable(true);
  EXPECT_TRUE(texture->Resize(8, 2, kFormatAlpha8, true));
  // The last argument of Resize asked for mips, so the size covers 8x2, 4x1, 2x1 and 1x1: 16 + 4 +
  // 2 + 1 = 23 bytes in Alpha8.
  EXPECT_EQ(texture->GetImageByteSize(), ComputeMipChainByteSize(8, 2, kFormatAlpha8));
}

TEST_F(ImageTextures, PixelAccessChecksImageAndMipLevel) {
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(texture->InitTexture(4, 4, kFormatARGB32, kInitMipMaps, 1));
  ReportCapture reports;
  // The texture has one image, so index 1 is out of range. Writing reports and does nothing;
  // reading reports and answers white.
  texture->SetPixel(1, 0, 0, ColorRGBA(1, 0, 0, 1));
  EXPECT_EQ(texture->GetPixel(1, 0, 0), ColorRGBA(1, 1, 1, 1));
  ColorRGBA colors[4];
  // A 4 x 4 texture has levels 0 to 2, so 3 is the first one past the end. These three refusals
  // and the two calls above make the five reports.
  EXPECT_FALSE(texture->GetPixels(0, 0, 2, 2, 3, colors, 0));
  EXPECT_FALSE(texture->GetPixels(0, 0, 2, 2, -1, colors, 0));
  EXPECT_FALSE(texture->GetPixels(0, 0, 2, 2, 0, colors, 1));
  EXPECT_EQ(reports.Count(), 5u);
  EXPECT_TRUE(texture->GetPixels(0, 0, 0, 2, 0, colors, 0));  // empty block
  texture->SetPixel(0, 5, -1, ColorRGBA(0, 1, 0, 0.5f));  // wraps to (1, 3)
  // x wraps as 5 - 4 = 1 and y as -1 + 4 = 3. Alpha 0.5 is 127.5 in 8 bits and is stored as 128.
  EXPECT_EQ(texture->GetPixel(0, 1, 3), ColorRGBA(0, 1, 0, 128 / 255.0f));
  texture->SetWrapMode(kWrapClamp);
  // Under clamping x = 9 stops at the last column, 3, where repeating would have given 1.
  EXPECT_EQ(texture->GetPixel(0, 9, 3), texture->GetPixel(0, 3, 3));
  // Blocks of mip level 1.
  const ColorRGBA block[4] = {ColorRGBA(1, 0, 0, 1), ColorRGBA(0, 1, 0, 1), ColorRGBA(0, 0, 1, 1), ColorRGBA(1, 1, 1, 0)};
  EXPECT_TRUE(texture->SetPixels(0, 0, 2, 2, block, 4, 1, 0));
  // Level 1 is 2 x 2 and blocks are row by row, so texel (1, 1) is the fourth colour of the block.
  EXPECT_TRUE(texture->GetPixels(1, 1, 1, 1, 1, colors, 0));
  EXPECT_EQ(colors[0], ColorRGBA(1, 1, 1, 0));
  // A 2 x 2 block starting at (1, 1) would run past the 2 x 2 level, and is refused rather than
  // wrapped or clipped.
  EXPECT_FALSE(texture->SetPixels(1, 1, 2, 2, block, 4, 1, 0));
  // Bilinear samples between two texels.
  const ColorRGBA mix = texture->GetPixelBilinear(0, 0.125f, 0.75f);
  // u gives 0.125 * 4 = 0.5, halfway between columns 0 and 1, and v gives 0.75 * 4 = 3, exactly
  // row 3. Green was written only at (1, 3), so half of it remains.
  EXPECT_NEAR(mix.g, 0.5f, 1e-6f);
}

TEST_F(ImageTextures, UnreadableTexturesAnswerWhite) {
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(texture->InitTexture(4, 4, kFormatRGBA32, 0, 1));
  // The second argument gives up the pixels after the upload. The order matters: the upload still
  // has to read them, and one upload is expected below.
  texture->Apply(false, true);
  EXPECT_FALSE(texture->IsReadable());
  EXPECT_EQ(texture->GetPixelData(), nullptr);
  ASSERT_EQ(device->uploads.size(), 1u);
  EXPECT_EQ(texture->GetPixel(0, 1, 1), ColorRGBA(1, 1, 1, 1));
  ReportCapture reports;
  texture->SetPixel(0, 1, 1, ColorRGBA());
  // The capture starts after the GetPixel call above, so this count covers SetPixel alone.
  EXPECT_EQ(reports.Count(), 1u);
  device->Clear();
  texture->Reupload();  // locked unreadable: never reloaded
  EXPECT_TRUE(device->uploads.empty());
}

struct CompressCase {
  // Becomes the suffix of the generated test name, so it has to be unique and made of characters
  // GoogleTest accepts there.
  const char* name;
  TextureFormat from, to;
};

class Compression : public TextureFixture, public ::testing::WithParamInterface<CompressCase> {};

// RGB24, which has no alpha, becomes DXT1; formats with alpha become DXT5. Block formats and
// formats without a readable layout keep what they have, so their from and to are the same.
TEST_P(Compression, PicksTheBlockFormatByAlpha) {
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(texture->InitTexture(8, 8, GetParam().from, kInitMipMaps, 1));
  ReportCapture reports;
  texture->Compress(true);
  EXPECT_EQ(texture->GetFormat(), GetParam().to);
  // Compares the whole mip chain, so a level left in the old format would show up as a wrong size.
  EXPECT_EQ(texture->GetImageByteSize(), ComputeMipChainByteSize(8, 8, GetParam().to));
  // A format the converter cannot read is refused with one report, its
  // pixels kept; the others compress silently.
  const bool refused = !IsCpuAddressableTextureFormat(GetParam().from) && !IsCompressedTextureFormat(GetParam().from);
  EXPECT_EQ(reports.Count(), refused ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, Compression,
                         ::testing::Values(CompressCase{"RGB24", kFormatRGB24, kFormatDXT1},
                                           CompressCase{"ARGB32", kFormatARGB32, kFormatDXT5},
                                           CompressCase{"Alpha8", kFormatAlpha8, kFormatDXT5},
                                           CompressCase{"AlreadyDxt1", kFormatDXT1, kFormatDXT1},
                                           CompressCase{"AlreadyDxt5", kFormatDXT5, kFormatDXT5},
                                           CompressCase{"NoPixelLayout", kFormatDeviceAlpha16, kFormatDeviceAlpha16}),
                         [](const ::testing::TestParamInfo<CompressCase>& info) { return info.param.name; });

TEST_F(ImageTextures, CompressionKeepsThePictureWithinTheCodecsError) {
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(texture->InitTexture(16, 16, kFormatARGB32, kInitMipMaps, 1));
  FillCoordinates(*texture);
  texture->RebuildMipMaps();
  std::vector<ColorRGBA32> before(16 * 16), after(16 * 16), level1(8 * 8);
  ASSERT_TRUE(texture->GetPixels32(0, before.data()));
  texture->Compress(false);
  ASSERT_EQ(texture->GetFormat(), kFormatDXT5);
  ASSERT_TRUE(texture->GetPixels32(0, after.data()));
  for (size_t i = 0; i < before.size(); ++i) {
    // DXT5 keeps colour endpoints in 5:6:5 bits, so colours come back only approximately. A
    // constant alpha of 255 is representable and must be exact.
    EXPECT_NEAR(before[i].r, after[i].r, 8) << i;
    EXPECT_EQ(after[i].a, 255);
  }
  ASSERT_TRUE(texture->GetPixels32(1, level1.data()));
  // Texel (4, 4) of the 8 x 8 level averages columns 8 and 9 of the base, so its red is about 8.5
  // before the codec's error.
  EXPECT_NEAR(level1[8 * 4 + 4].r, 9, 8);
  // Single pixels and blocks of block data.
  EXPECT_NEAR(texture->GetPixel(0, 12, 3).r, 12 / 255.0f, 8 / 255.0f);
  ColorRGBA block[6];
  ASSERT_TRUE(texture->GetPixels(5, 6, 3, 2, 0, block, 0));
  // The block is 3 wide and starts at (5, 6), so index 4 is its row 1, column 1: texel (6, 7),
  // whose green is 7.
  EXPECT_NEAR(block[4].g, 7 / 255.0f, 8 / 255.0f);
  ReportCapture reports;
  texture->SetPixel(0, 0, 0, ColorRGBA());
  std::vector<uint8_t> png;
  EXPECT_FALSE(texture->EncodeToPNG(png));
  // Writing a single pixel and encoding to PNG are both refused on block data, with one report
  // each.
  EXPECT_EQ(reports.Count(), 2u);
}

TEST_F(ImageTextures, Pixels32RoundTrip) {
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(texture->InitTexture(3, 2, kFormatRGB24, 0, 1));
  std::vector<ColorRGBA32> pixels(6);
  for (size_t i = 0; i < 6; ++i) pixels[i] = ColorRGBA32(static_cast<uint8_t>(i * 40), 1, 2, 99);
  texture->SetPixels32(0, pixels.data(), 5);  // wrong count: nothing
  EXPECT_EQ(texture->GetPixelData()[0], 0);
  texture->SetPixels32(0, pixels.data(), 6);
  std::vector<ColorRGBA32> back(6);
  ASSERT_TRUE(texture->GetPixels32(0, back.data()));
  // Red is 5 * 40 = 200. RGB24 has no place for the alpha of 99, so reading fills in 255.
  EXPECT_EQ(back[5], ColorRGBA32(200, 1, 2, 255));
}

TEST_F(ImageTextures, ReadPixelsClipsTheRectangle) {
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(texture->InitTexture(128, 4, kFormatRGB24, 0, 1));
  ReportCapture reports;
  texture->ReadPixels(0, -10, 0, 100, 2, 0, 0, false, false);
  ASSERT_EQ(device->readBacks.size(), 1u);
  // The ten columns left of the source are cut away: x -10 with width 100 becomes x 0 with width
  // 90.
  EXPECT_EQ(device->readBacks[0], (std::vector<int32_t>{0, 0, 90, 2, 0, 0}));
  // The report does not stop the call, since the read-back checked above was still made.
  EXPECT_EQ(reports.Count(), 1u);  // not inside a frame
  // Flipped: the written rectangle turns upside down.
  texture->ReadPixels(0, 0, 0, 4, 2, 0, 0, true, false);
  // Two rows were read, so after the flip row 0 holds what was row 1, with green 1 instead of 0.
  EXPECT_EQ(texture->GetPixel(0, 0, 0).g, 1 / 255.0f);
  ImageTexture* wrong = Make<ImageTexture>();
  ASSERT_TRUE(wrong->InitTexture(4, 4, kFormatRGBA32, 0, 1));
  wrong->ReadPixels(0, 0, 0, 4, 4, 0, 0, false, false);
  // Still the two reads above: RGBA32 is refused as a target on the fixture's starting renderer.
  // The same call goes through once the renderer is kRendererGles2.
  EXPECT_EQ(device->readBacks.size(), 2u);
  device->SetRenderer(kRendererGles2);
  wrong->ReadPixels(0, 0, 0, 4, 4, 0, 0, false, false);
  EXPECT_EQ(device->readBacks.size(), 3u);
}

TEST_F(ImageTextures, EncodesPng) {
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(texture->InitTexture(5, 3, kFormatRGB24, 0, 1));
  FillCoordinates(*texture);
  std::vector<uint8_t> png;
  ASSERT_TRUE(texture->EncodeToPNG(png));
  ImageTexture* back = Make<ImageTexture>();
  // The target needs no InitTexture, as it takes its size from the PNG data.
  ASSERT_TRUE(DecodeImageIntoTexture(*back, png.data(), png.size(), kLoadUncompressed));
  EXPECT_EQ(back->GetDataWidth(), 5);
  // PNG is lossless, so the match is exact. The last corner, red 4 and green 2, would also reveal
  // a flipped picture.
  EXPECT_EQ(back->GetPixel(0, 4, 2), texture->GetPixel(0, 4, 2));
}

TEST_F(ImageTextures, CubeFacesAreSquarePowersOfTwo) {
  CubeImageTexture* cube = Make<CubeImageTexture>();
  ReportCapture reports;
  // The first size is not square and the second is square but no power of two, so each call tests
  // one rule.
  EXPECT_FALSE(cube->InitTexture(64, 32, kFormatRGBA32, 0, 6));
  EXPECT_FALSE(cube->InitTexture(48, 48, kFormatRGBA32, 0, 6));
  EXPECT_EQ(reports.Count(), 2u);
  ASSERT_TRUE(cube->InitTexture(64, 64, kFormatRGBA32, kInitMipMaps, 1));
  // A cube has six images even though InitTexture was given 1.
  EXPECT_EQ(cube->GetImageCount(), 6);
  EXPECT_EQ(cube->GetDimension(), 4);
  cube->SetPixel(5, 63, 63, ColorRGBA(0, 0, 1, 1));
  cube->ApplyWithMipRebuild();
  ASSERT_EQ(device->cubeUploads.size(), 1u);
  const UploadRecord& upload = device->cubeUploads[0];
  EXPECT_EQ(upload.faceSize, ComputeMipChainByteSize(64, 64, kFormatRGBA32));
  EXPECT_EQ(upload.dataSize, upload.faceSize * 6);
  EXPECT_EQ(upload.mipCount, 7);
  // Faces follow one another, each with its full mip chain. Face 5 therefore starts at faceSize *
  // 5, and the last texel's blue is byte 2 of its four.
  EXPECT_EQ(upload.data[static_cast<size_t>(upload.faceSize) * 5 + (63 * 64 + 63) * 4 + 2], 255);
  EXPECT_EQ(cube->GetSamplingSettings().wrapMode, kWrapClamp);
  // Without cube support nothing is uploaded.
  GetGraphicsCapabilities().hasCubeMaps = 0;
  cube->ApplyWithoutMipRebuild();
  // The earlier record was not cleared, so a count still at 1 means that nothing was added.
  EXPECT_EQ(device->cubeUploads.size(), 1u);
}

TEST_F(ImageTextures, VolumesArePowersOfTwoUpTo1024) {
  VolumeTexture* volume = Make<VolumeTexture>();
  ReportCapture reports;
  EXPECT_FALSE(volume->InitTexture(2048, 4, 4, kFormatRGBA32, false));
  EXPECT_FALSE(volume->InitTexture(6, 4, 4, kFormatRGBA32, false));
  EXPECT_FALSE(volume->InitTexture(4, 4, 4, kFormatDXT1, false));
  EXPECT_EQ(reports.Count(), 3u);
  ASSERT_TRUE(volume->InitTexture(4, 2, 2, kFormatAlpha8, true));
  // One byte per texel: 4x2x2 = 16, then 2x1x1 = 2, then 1x1x1 = 1.
  EXPECT_EQ(volume->GetDataByteSize(), 16 + 2 + 1);
  std::vector<ColorRGBA> colors(16);
  // A slice is 4 x 2 = 8 texels, so slice 0 is fully transparent and slice 1 fully opaque.
  for (size_t i = 0; i < 16; ++i) colors[i] = ColorRGBA(0, 0, 0, i < 8 ? 0.0f : 1.0f);
  volume->SetPixels(colors.data(), 16, 0);
  volume->Apply(true);
  ASSERT_EQ(device->volumeUploads.size(), 1u);
  EXPECT_EQ(device->volumeUploads[0].mipCount, 3);
  EXPECT_EQ(device->volumeUploads[0].depth, 2);
  std::vector<ColorRGBA> level1(2);
  ASSERT_TRUE(volume->GetPixels(level1.data(), 1));
  EXPECT_NEAR(level1[0].a, 0.5f, 1.0f / 255);  // slices 0 and 1 averaged
  // The levels are 0 to 2, so 3 is refused and adds the fourth report.
  EXPECT_FALSE(volume->GetPixels(level1.data(), 3));
  EXPECT_EQ(reports.Count(), 4u);
}

}  // namespace
}  // namespace orrery::texture_test::image_texture_tests
