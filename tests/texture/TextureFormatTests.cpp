/*
 * Pins down the arithmetic of the texture formats: bytes per image and per mip chain, mip counts
 * and offsets, format groups, channel descriptors, bit indices and the linear to gamma curve. The
 * functions are called directly with numbers, without a device or any texture object, so the tests
 * share no state and can run in any order. Most expected values are written out as sums a reader
 * can redo by hand. Formats often appear as bare numbers, so renumbering them would break these
 * tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "texture/TextureFormat.h"

namespace orrery::texture_format_tests {
namespace {

struct SizeCase {
  int32_t width, height;
  TextureFormat format;
  int32_t bytes;
};

class ImageByteSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ImageByteSizes, FollowTheFormatsRule) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(ComputeImageByteSize(c.width, c.height, c.format), c.bytes);
}

// Formats 10 to 12 count whole 4 x 4 blocks: 5 x 5 needs 2 x 2 blocks, so 32 bytes at 8 a block
// and 64 at 16. Formats 30 to 33 never go below 32 bytes, even for one pixel. Formats 38 to 40
// have no size that follows from their sides and give 0. The rest are width x height x bytes per
// pixel, such as 3 x 2 x 3 = 18 for format 3.
INSTANTIATE_TEST_SUITE_P(
    Formats, ImageByteSizes,
    ::testing::Values(SizeCase{1, 1, 10, 8}, SizeCase{5, 5, 10, 32}, SizeCase{5, 5, 12, 64}, SizeCase{5, 5, 11, 64},
                      SizeCase{1, 1, 30, 32}, SizeCase{1, 1, 31, 32}, SizeCase{1, 1, 32, 32}, SizeCase{1, 1, 33, 32},
                      SizeCase{1, 1, 34, 8}, SizeCase{8, 4, 35, 16}, SizeCase{8, 4, 36, 32},
                      SizeCase{100, 100, 38, 0}, SizeCase{100, 100, 39, 0}, SizeCase{100, 100, 40, 0},
                      SizeCase{3, 2, 1, 6}, SizeCase{3, 2, 2, 12}, SizeCase{3, 2, 3, 18}, SizeCase{3, 2, 4, 24},
                      SizeCase{3, 2, 5, 24}, SizeCase{3, 2, 6, 96}, SizeCase{3, 2, 7, 12}, SizeCase{3, 2, 8, 18},
                      SizeCase{3, 2, 9, 12}, SizeCase{3, 2, 13, 12}, SizeCase{3, 2, 37, 24}),
    [](const ::testing::TestParamInfo<SizeCase>& info) {
      // Format and size together name a case, and googletest needs unique names, so a row may not
      // repeat both.
      return "Format" + std::to_string(info.param.format) + "_" + std::to_string(info.param.width) + "x" +
             std::to_string(info.param.height);
    });

TEST(TextureFormats, MipChainsHalveEachSideDownToOne) {
  // 8 x 8 is four blocks of 8 bytes; 4 x 4, 2 x 2 and 1 x 1 each still take one whole block.
  EXPECT_EQ(ComputeMipChainByteSize(8, 8, kFormatDXT1), 32 + 8 + 8 + 8);
  EXPECT_EQ(ComputeMipChainByteSize(8, 8, kFormatRGBA32), 256 + 64 + 16 + 4);
  // The longest side decides: 256 halves eight times to reach 1, which makes nine levels. The
  // third argument is a side like the others, so 4, 4, 16 gives five. All zeros still count one
  // level.
  EXPECT_EQ(ComputeMipCount(256, 128, 1), 9);
  EXPECT_EQ(ComputeMipCount(1, 1, 1), 1);
  EXPECT_EQ(ComputeMipCount(16, 2, 1), 5);
  EXPECT_EQ(ComputeMipCount(4, 4, 16), 5);
  EXPECT_EQ(ComputeMipCount(0, 0, 0), 1);
  // 16 x 2: 16x2, 8x1, 4x1, 2x1, 1x1 in RGB24.
  EXPECT_EQ(ComputeMipOffset(16, 2, kFormatRGB24, 1), 96);
  EXPECT_EQ(ComputeMipOffset(16, 2, kFormatRGB24, 2), 96 + 24);
  EXPECT_EQ(ComputeMipChainByteSize(16, 2, kFormatRGB24), 96 + 24 + 12 + 6 + 3);
  EXPECT_EQ(ComputeMipOffset(16, 2, kFormatRGB24, 0), 0);
  // A side of zero gives offset 0 whichever level is asked for.
  EXPECT_EQ(ComputeMipOffset(0, 2, kFormatRGB24, 3), 0);
  // Each level keeps the rule's own minimum size.
  EXPECT_EQ(ComputeMipChainByteSize(32, 32, kFormatCompressed4Bpp), 512 + 128 + 32 + 32 + 32 + 32);
}

TEST(TextureFormats, LargeChainsAreCountedWithoutWrapping) {
  // The top level alone is 1,600,000,000 bytes and the whole chain stays just under INT32_MAX. The
  // 16384 chain below starts at 4 GiB and needs the 64-bit result.
  EXPECT_EQ(ComputeMipChainByteSize64(10000, 10000, kFormatARGBFloat), 2133325968);
  EXPECT_GT(ComputeMipChainByteSize64(16384, 16384, kFormatARGBFloat), int64_t{INT32_MAX});
  // The device's upload checks size content-given sides with these: sides no
  // image can have count nothing instead of a wrapped product.
  EXPECT_EQ(ComputeImageByteSize64(65536, 65536, kFormatARGBFloat), int64_t{65536} * 65536 * 16);
  // 65536 is the longest side that is counted; one more gives 0, as negative sides do.
  EXPECT_EQ(ComputeImageByteSize64(65537, 1, kFormatRGBA32), 0);
  EXPECT_EQ(ComputeImageByteSize64(INT32_MAX, INT32_MAX, kFormatARGBFloat), 0);
  EXPECT_EQ(ComputeImageByteSize64(-4, 4, kFormatDXT1), 0);
  EXPECT_EQ(ComputeImageByteSize64(4, -1, kFormatCompressed2Bpp), 0);
}

TEST(TextureFormats, GroupsAndPerPixelSizes) {
  // The range runs past both ends of the two valid groups, 1 to 13 and 30 to 40, and through the
  // gap between them.
  for (int32_t f = -2; f <= 45; ++f) {
    const bool valid = (f >= 1 && f <= 13) || (f >= 30 && f <= 40);
    EXPECT_EQ(IsValidTextureFormat(f), valid) << f;
  }
  const int32_t withAlpha[] = {1, 2, 4, 5, 6, 9, 11, 12, 13, 31, 33, 36, 37, 39};
  int32_t count = 0;
  for (int32_t f = 0; f <= 41; ++f) count += TextureFormatHasAlpha(f) ? 1 : 0;
  // The count proves that no format outside the list has alpha; the loop after it proves that each
  // one in the list does.
  EXPECT_EQ(count, 14);
  for (int32_t f : withAlpha) EXPECT_TRUE(TextureFormatHasAlpha(f)) << f;
  // Entry 0 is only a filler, so that a format number can index the table directly.
  const int32_t perPixel[] = {0, 1, 2, 3, 4, 4, 16, 2, 3};
  for (int32_t f = 1; f <= 8; ++f) EXPECT_EQ(GetTextureFormatBytesPerPixel(f), perPixel[f]) << f;
  EXPECT_EQ(GetTextureFormatBytesPerPixel(13), 2);
  EXPECT_EQ(GetTextureFormatBytesPerPixel(37), 4);
  // Numbers outside the known formats, negative ones included, give 0 and must not index a table.
  EXPECT_EQ(GetTextureFormatBytesPerPixel(-5), 0);
  EXPECT_EQ(GetTextureFormatBytesPerPixel(1000), 0);
  EXPECT_EQ(ComputeTextureRowBytes(7, kFormatBGRA32), 28);
  EXPECT_EQ(GetTextureFormatMinimumWidth(31), 16);
  EXPECT_EQ(GetTextureFormatMinimumWidth(33), 8);
  EXPECT_EQ(GetTextureFormatMinimumWidth(12), 4);
  EXPECT_EQ(GetTextureFormatMinimumWidth(5), 1);
  for (int32_t f = 1; f <= 40; ++f) {
    const bool addressable = (f >= 1 && f <= 8) || f == 13 || f == 37;
    EXPECT_EQ(IsCpuAddressableTextureFormat(f), addressable) << f;
  }
}

TEST(TextureFormats, DescriptorsDeriveCountsAndTopBits) {
  const PixelFormatDesc rgb = GetPixelFormatDesc(kFormatRGB24);
  const PixelFormatDesc second = GetPixelFormatDesc(kFormatRGB24Second);
  // Compared as raw bytes, so the two RGB24 formats must agree in the whole descriptor.
  EXPECT_EQ(std::memcmp(&rgb, &second, sizeof(rgb)), 0);
  EXPECT_EQ(rgb.code, 0x90000018u);
  EXPECT_EQ(rgb.topBits[kSlotRed], 7);
  EXPECT_EQ(rgb.topBits[kSlotBlue], 23);
  // A channel the format lacks has 255 as its top bit and a bit count of 0.
  EXPECT_EQ(rgb.topBits[kSlotAlpha], 255);
  EXPECT_EQ(rgb.bitCounts[kSlotAlpha], 0);
  EXPECT_EQ(rgb.BytesPerPixel(), 3);

  const PixelFormatDesc alpha = GetPixelFormatDesc(kFormatAlpha8);
  EXPECT_EQ(alpha.code, 0x88000008u);
  EXPECT_EQ(alpha.blueMask, 0u);
  EXPECT_EQ(alpha.alphaMask, 0xFFu);
  EXPECT_TRUE(alpha.IsGrey());

  const PixelFormatDesc floats = GetPixelFormatDesc(kFormatARGBFloat);
  EXPECT_EQ(floats.code, 0x30000080u);
  // For the float format these are not bit positions in a mask: alpha, red and blue give 0, 1 and
  // 3.
  EXPECT_EQ(floats.topBits[kSlotAlpha], 0);
  EXPECT_EQ(floats.topBits[kSlotRed], 1);
  EXPECT_EQ(floats.topBits[kSlotBlue], 3);
  EXPECT_EQ(floats.BytesPerPixel(), 16);

  const PixelFormatDesc r565 = GetPixelFormatDesc(kFormatRGB565);
  EXPECT_EQ(r565.bitCounts[kSlotGreen], 6);
  EXPECT_EQ(r565.topBits[kSlotRed], 15);

  // Formats without a plain per-pixel layout get an empty descriptor.
  for (int32_t f : {9, 10, 11, 12, 30, 31, 32, 33, 34, 35, 36, 38, 39, 40}) {
    EXPECT_TRUE(GetPixelFormatDesc(f).IsEmpty()) << f;
  }
}

TEST(TextureFormats, BitIndices) {
  EXPECT_EQ(HighestBitIndex(0), -1);
  EXPECT_EQ(LowestBitIndex(0), -1);
  EXPECT_EQ(HighestBitIndex(0x80000000u), 31);
  EXPECT_EQ(LowestBitIndex(0x80000000u), 31);
  EXPECT_EQ(LowestBitIndex(0x0F00u), 8);
}

TEST(TextureFormats, LinearToGammaFollowsTheSrgbCurve) {
  // Negative input gives 0. Small values lie on the straight part of the curve, times 12.92, and
  // above 1 the plain power is used without the 1.055 scale and 0.055 offset.
  EXPECT_EQ(LinearToGammaChannel(-0.5f), 0.0f);
  EXPECT_NEAR(LinearToGammaChannel(1.0f), 1.055f - 0.055f, 1e-6f);
  EXPECT_FLOAT_EQ(LinearToGammaChannel(4.0f), std::pow(4.0f, 1.0f / 2.4f));
  EXPECT_FLOAT_EQ(LinearToGammaChannel(0.001f), 0.001f * 12.92f);
  EXPECT_NEAR(LinearToGammaChannel(0.5f), 0.7353569f, 1e-5f);
}

}  // namespace
}  // namespace orrery::texture_format_tests
