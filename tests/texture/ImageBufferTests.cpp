/*
 * Exercises images in memory: views into pixels, reads and writes by format, buffers that resize
 * and convert themselves, mip chains, and block-compressed data. A view only points at pixels,
 * while ImageBuffer manages its own block and may keep or drop it when resized. Accesses with a
 * format or rectangle they cannot handle give white or false and one report, which the tests count
 * through ReportCapture. EncodeDxt supplies blocks whose colours survive compression exactly, so
 * decoded pixels can be compared for equality.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/objects/ReportCapture.h"
#include "texture/DxtCodec.h"
#include "texture/ImageBuffer.h"

namespace orrery::image_buffer_tests {
namespace {

using testing::ReportCapture;

TEST(ImageReferences, SubRectanglesAreClippedToTheImage) {
  std::vector<uint8_t> bytes(100 * 100 * 4);
  ImageReference image;
  image.Init(100, 100, 400, kFormatRGBA32, bytes.data());
  // A negative start is moved to 0 without shortening the width, which stays 10 and does not
  // become 5. The far edge is cut: 95 + 10 passes 100, leaving 5.
  ImageReference a = image.GetSubRect(-5, 0, 10, 10);
  EXPECT_EQ(a.width, 10);
  EXPECT_EQ(a.height, 10);
  EXPECT_EQ(a.pixels, bytes.data());
  ImageReference b = image.GetSubRect(95, 95, 10, 10);
  EXPECT_EQ(b.width, 5);
  EXPECT_EQ(b.height, 5);
  EXPECT_EQ(b.pixels, bytes.data() + 95 * 400 + 95 * 4);
  // Starting beyond the right edge gives no width and a null pointer, yet the height stays 10, so
  // height alone does not reveal an empty result.
  ImageReference c = image.GetSubRect(200, 0, 10, 10);
  EXPECT_EQ(c.width, 0);
  EXPECT_EQ(c.height, 10);
  EXPECT_EQ(c.pixels, nullptr);
  ImageReference none;
  none.Init(4, 4, 16, kFormatDXT1, bytes.data());
  EXPECT_EQ(none.pixels, nullptr);
  EXPECT_EQ(none.GetSubRect(0, 0, 2, 2).rowBytes, 0);
}

// The last argument chooses clamping over repeating. Repeating holds for far negatives too: -9 is
// -3 x 4 + 3, giving 3, and INT32_MIN is 3 x -715827883 + 1, giving 1. A size of 0 gives 0, since
// no remainder exists for it.
TEST(ImageReferences, WrapRule) {
  EXPECT_EQ(WrapImageCoordinate(-1, 4, false), 3);
  EXPECT_EQ(WrapImageCoordinate(-1, 4, true), 0);
  EXPECT_EQ(WrapImageCoordinate(4, 4, false), 0);
  EXPECT_EQ(WrapImageCoordinate(4, 4, true), 3);
  EXPECT_EQ(WrapImageCoordinate(-9, 4, false), 3);
  EXPECT_EQ(WrapImageCoordinate(INT32_MIN, 3, false), 1);
  EXPECT_EQ(WrapImageCoordinate(5, 0, false), 0);
}

TEST(ImageAccessors, SinglePixelsByFormat) {
  // The same 16 bytes are read as several formats, so the expected colours show each byte order:
  // pixel 1 of RGB24 starts at byte 3, hence 40, 50, 60 with alpha 255.
  const uint8_t row[4 * 4] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160};
  EXPECT_EQ(GetImagePixel32(row, 4, 1, kFormatRGBA32, false, -1, 0), ColorRGBA32(130, 140, 150, 160));
  EXPECT_EQ(GetImagePixel32(row, 4, 1, kFormatRGBA32, true, -1, 0), ColorRGBA32(10, 20, 30, 40));
  EXPECT_EQ(GetImagePixel32(row, 4, 1, kFormatRGBA32, false, 4, 0), ColorRGBA32(10, 20, 30, 40));
  EXPECT_EQ(GetImagePixel32(row, 4, 1, kFormatRGBA32, true, 4, 0), ColorRGBA32(130, 140, 150, 160));
  EXPECT_EQ(GetImagePixel32(row, 4, 1, kFormatARGB32, false, 0, 0), ColorRGBA32(20, 30, 40, 10));
  EXPECT_EQ(GetImagePixel32(row, 4, 1, kFormatBGRA32, false, 0, 0), ColorRGBA32(30, 20, 10, 40));
  EXPECT_EQ(GetImagePixel32(row, 4, 1, kFormatRGB24, false, 1, 0), ColorRGBA32(40, 50, 60, 255));
  EXPECT_EQ(GetImagePixel32(row, 4, 1, kFormatAlpha8, false, 2, 0), ColorRGBA32(255, 255, 255, 30));
  ReportCapture reports;
  EXPECT_EQ(GetImagePixel32(row, 4, 1, kFormatARGB4444, false, 0, 0), ColorRGBA32::White());
  EXPECT_EQ(GetImagePixel32(row, 4, 1, kFormatRGB565, false, 0, 0), ColorRGBA32::White());
  EXPECT_EQ(reports.Count(), 2u);
}

// Fills rgba with the source pixels and returns them compressed. Red is 255 in odd block columns
// and green in odd block rows, so a pixel taken from an adjacent block has a wrong colour.
std::vector<uint8_t> EncodeDxt(int32_t width, int32_t height, TextureFormat format, std::vector<uint8_t>& rgba) {
  rgba.resize(static_cast<size_t>(width) * height * 4);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      // Flat colour per block, so that DXT keeps it exactly.
      p[0] = static_cast<uint8_t>(((x / 4) & 1) * 255);
      p[1] = static_cast<uint8_t>(((y / 4) & 1) * 255);
      p[2] = 0;
      p[3] = 255;
    }
  std::vector<uint8_t> blocks(static_cast<size_t>(ComputeImageByteSize(width, height, format)));
  EncodeDXTImage(width, height, rgba.data(), blocks.data(), format == kFormatDXT5, kDxtQualityNormal);
  return blocks;
}

TEST(ImageAccessors, DxtPixelsComeFromTheirBlock) {
  std::vector<uint8_t> rgba;
  const std::vector<uint8_t> blocks = EncodeDxt(6, 8, kFormatDXT1, rgba);  // 2 blocks per row
  EXPECT_EQ(GetImagePixel32(blocks.data(), 6, 8, kFormatDXT1, false, 5, 0), ColorRGBA32(255, 0, 0, 255));
  EXPECT_EQ(GetImagePixel32(blocks.data(), 6, 8, kFormatDXT1, false, 3, 5), ColorRGBA32(0, 255, 0, 255));
  // A rectangle across blocks, read through whole block rows.
  std::vector<ColorRGBA> colors(4 * 6);
  // The rectangle starts at (2, 1), so entry 3 x 4 + 3 is pixel (2 + 3, 1 + 3) = (5, 4), in block
  // column 1 and block row 1, with both red and green.
  ASSERT_TRUE(GetImagePixels(blocks.data(), 6, 8, kFormatDXT1, 2, 1, 4, 6, colors.data()));
  EXPECT_EQ(colors[0], ColorRGBA(0, 0, 0, 1));
  EXPECT_EQ(colors[2], ColorRGBA(1, 0, 0, 1));       // (4, 1)
  EXPECT_EQ(colors[3 * 4 + 3], ColorRGBA(1, 1, 0, 1));  // (5, 4)
}

TEST(ImageAccessors, LargeDxtRectanglesUseHeapMemory) {
  std::vector<uint8_t> rgba;
  const std::vector<uint8_t> blocks = EncodeDxt(64, 64, kFormatDXT5, rgba);
  std::vector<ColorRGBA> colors(61 * 60);
  // The rectangle starts on the last column of a block and ends exactly at the image's corner: 3 +
  // 61 = 64 and 4 + 60 = 64.
  ASSERT_TRUE(GetImagePixels(blocks.data(), 64, 64, kFormatDXT5, 3, 4, 61, 60, colors.data()));
  for (int32_t row = 0; row < 60; ++row)
    for (int32_t column = 0; column < 61; ++column) {
      const uint8_t* p = &rgba[((static_cast<size_t>(row) + 4) * 64 + column + 3) * 4];
      ASSERT_EQ(colors[row * 61 + column], ColorRGBA(p[0] / 255.0f, p[1] / 255.0f, 0, 1)) << row << " " << column;
    }
}

TEST(ImageAccessors, RectangleChecksReportTheLastFailure) {
  std::vector<uint8_t> data(16 * 4);
  std::vector<ColorRGBA> out(64);
  ReportCapture reports;
  // Both x and y are negative, but there is a single report and it names the y value.
  EXPECT_FALSE(GetImagePixels(data.data(), 4, 4, kFormatRGBA32, -1, -2, 2, 2, out.data()));
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_NE(reports.Reports()[0].text.find("-2"), std::string::npos);
  EXPECT_FALSE(GetImagePixels(data.data(), 4, 4, kFormatRGBA32, 3, 0, 2, 2, out.data()));
  EXPECT_FALSE(GetImagePixels(data.data(), 4, 4, kFormatRGBA32, 0, 0, 0, 2, out.data()));
  // 1 + INT32_MAX does not fit in 32 signed bits, so the far edge has to be checked without
  // letting the sum wrap.
  EXPECT_FALSE(GetImagePixels(data.data(), 4, 4, kFormatRGBA32, 1, 1, INT32_MAX, 1, out.data()));
  EXPECT_FALSE(GetImagePixels(data.data(), 4, 4, kFormatRGB565, 0, 0, 1, 1, out.data()));
  EXPECT_EQ(reports.Count(), 5u);
}

TEST(ImageAccessors, RectangleWritesCheckEverythingFirst) {
  std::vector<uint8_t> data(4 * 4 * 4, 7);
  const std::vector<ColorRGBA> colors(4, ColorRGBA(1, 0, 0, 1));
  ReportCapture reports;
  EXPECT_FALSE(SetImagePixels(data.data(), 4, 4, kFormatRGBA32, 0, 0, 2, 2, 3, colors.data()));
  EXPECT_FALSE(SetImagePixels(data.data(), 4, 4, kFormatRGBA32, 3, 3, 2, 2, 4, colors.data()));
  EXPECT_FALSE(SetImagePixels(data.data(), 4, 4, kFormatDXT1, 0, 0, 1, 1, 4, colors.data()));
  EXPECT_FALSE(SetImagePixels(data.data(), 4, 4, kFormatBGRA32, 0, 0, 1, 1, 4, colors.data()));
  // 65536 x 65536 is 2^32, which is 0 in 32 bits, so a wrapped product would pass as needing no
  // colours at all.
  EXPECT_FALSE(SetImagePixels(data.data(), 4, 4, kFormatRGBA32, 0, 0, 65536, 65536, 4, colors.data()));
  for (uint8_t b : data) EXPECT_EQ(b, 7);
  EXPECT_EQ(reports.Count(), 5u);
  EXPECT_TRUE(SetImagePixels(data.data(), 4, 4, kFormatARGB32, 1, 1, 2, 2, 4, colors.data()));
  EXPECT_EQ(data[(1 * 4 + 1) * 4 + 0], 255);  // alpha first
  EXPECT_EQ(data[(1 * 4 + 1) * 4 + 1], 255);
  EXPECT_EQ(data[(1 * 4 + 1) * 4 + 3], 0);
  EXPECT_EQ(data[0], 7);
}

TEST(ImageAccessors, BilinearSamplesDoNotShiftTexelCentres) {
  const uint8_t row[8] = {0, 0, 0, 0, 200, 100, 50, 255};
  // 0.25 x 2 = 0.5 lies halfway between columns 0 and 1, giving red (0 + 200) / 2 = 100.
  // Subtracting half a texel first would land on column 0 and give 0.
  const ColorRGBA mid = GetImagePixelBilinear(row, 2, 1, kFormatRGBA32, false, 0.25f, 0.0f);
  EXPECT_FLOAT_EQ(mid.r, 100.0f / 255.0f);
  EXPECT_FLOAT_EQ(mid.a, 127.5f / 255.0f);
  const ColorRGBA first = GetImagePixelBilinear(row, 2, 1, kFormatRGBA32, false, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(first.r, 0.0f);
  // Wrapping reaches back to column 0 from the last column.
  const ColorRGBA wrapped = GetImagePixelBilinear(row, 2, 1, kFormatRGBA32, false, 0.75f, 0.0f);
  EXPECT_FLOAT_EQ(wrapped.r, 100.0f / 255.0f);
  // 0.75 x 2 = 1.5 lies past the last column. Clamping blends column 1 with itself and keeps 200,
  // where wrapping blended it with column 0.
  const ColorRGBA clamped = GetImagePixelBilinear(row, 2, 1, kFormatRGBA32, true, 0.75f, 0.0f);
  EXPECT_FLOAT_EQ(clamped.r, 200.0f / 255.0f);
  ReportCapture reports;
  EXPECT_EQ(GetImagePixelBilinear(row, 2, 1, kFormatCompressed4Bpp, false, 0, 0), ColorRGBA(1, 1, 1, 1));
  EXPECT_EQ(reports.Count(), 1u);
  std::vector<uint8_t> rgba;
  const std::vector<uint8_t> blocks = EncodeDxt(8, 8, kFormatDXT1, rgba);
  const ColorRGBA across = GetImagePixelBilinear(blocks.data(), 8, 8, kFormatDXT1, true, 3.5f / 8, 0);
  EXPECT_FLOAT_EQ(across.r, 0.5f);
}

TEST(ImageBuffers, ReallocationKeepsMemoryByMeasure) {
  ImageBuffer buffer;
  ASSERT_TRUE(buffer.Allocate(4, 4, kFormatRGBA32));
  uint8_t* block = buffer.pixels;
  // 8 x 2 pixels take the same 64 bytes as 4 x 4, so the block is reused even with the last
  // argument true. With false, a smaller image keeps the block too.
  ASSERT_TRUE(buffer.Reallocate(8, 2, kFormatRGBA32, true));
  EXPECT_EQ(buffer.pixels, block);
  EXPECT_EQ(buffer.rowBytes, 32);
  ASSERT_TRUE(buffer.Reallocate(2, 2, kFormatRGBA32, false));
  EXPECT_EQ(buffer.pixels, block);
  ImageBuffer exact;
  ASSERT_TRUE(exact.Allocate(4, 4, kFormatRGBA32));
  ASSERT_TRUE(exact.Reallocate(2, 2, kFormatRGBA32, true));
  EXPECT_EQ(exact.width, 2);
  // The change to DXT1 returns true and records the format but leaves no memory, so a caller must
  // check the pointer as well as the result.
  ASSERT_TRUE(exact.Reallocate(4, 4, kFormatDXT1, true));
  EXPECT_EQ(exact.pixels, nullptr);
  EXPECT_EQ(exact.format, kFormatDXT1);
}

TEST(ImageBuffers, ReformatConvertsAndScalesInPlace) {
  ImageBuffer buffer;
  ASSERT_TRUE(buffer.Allocate(2, 2, kFormatRGBA32));
  buffer.Fill(ColorRGBA32(10, 20, 30, 40), kFillColorChannels | kFillAlphaChannel);
  EXPECT_EQ(buffer.pixels[0], 10);
  EXPECT_EQ(buffer.pixels[3], 40);
  uint8_t* before = buffer.pixels;
  ASSERT_TRUE(buffer.Reformat(2, 2, kFormatRGBA32, kConvertCopy));
  EXPECT_EQ(buffer.pixels, before);  // same size and format: nothing
  ASSERT_TRUE(buffer.Reformat(4, 4, kFormatARGB32, kConvertScaleNearest));
  EXPECT_EQ(buffer.rowBytes, 16);
  EXPECT_EQ(buffer.pixels[15 * 4 + 0], 40);
  EXPECT_EQ(buffer.pixels[15 * 4 + 1], 10);
  buffer.Fill(ColorRGBA32(0, 0, 0, 99), kFillAlphaChannel);
  EXPECT_EQ(buffer.pixels[0], 99);
  EXPECT_EQ(buffer.pixels[1], 10);
  buffer.FlipVertically();
  ImageBuffer moved(std::move(buffer));
  EXPECT_EQ(buffer.pixels, nullptr);
  EXPECT_NE(moved.pixels, nullptr);
}

TEST(ImageBuffers, PaddingRepeatsTheLastColumnAndRow) {
  ImageBuffer buffer;
  ASSERT_TRUE(buffer.Allocate(4, 3, kFormatAlpha8));
  std::memset(buffer.pixels, 0, 12);
  buffer.pixels[0] = 1;
  buffer.pixels[1] = 2;
  buffer.pixels[4] = 3;
  buffer.pixels[5] = 4;
  // The valid part is 2 x 2. Columns 2 and 3 repeat column 1, and row 2 repeats the widened row 1,
  // so the corner is filled as well.
  buffer.PadByEdgeReplication(2, 2);
  const uint8_t expected[12] = {1, 2, 2, 2, 3, 4, 4, 4, 3, 4, 4, 4};
  EXPECT_EQ(std::memcmp(buffer.pixels, expected, 12), 0);
  ReportCapture reports;
  buffer.SetPixel(-1, 0, false, ColorRGBA(0, 0, 0, 1));
  EXPECT_EQ(buffer.pixels[3], 255);
  ImageBuffer r565;
  ASSERT_TRUE(r565.Allocate(1, 1, kFormatRGB565));
  r565.SetPixel(0, 0, false, ColorRGBA(1, 1, 1, 1));
  EXPECT_EQ(reports.Count(), 1u);
}

TEST(MipChains, VolumesAveragePairsOfSlices) {
  // 4 x 4 x 3 alpha volume: slices 0, 1, 2 hold 0, 100, 250.
  const int32_t total = ComputeMipOffset(4, 4, kFormatAlpha8, 1) * 3 + 4 + 1;
  // Level 0 takes 3 x 16 = 48 bytes, and 2 x 2 x 1 and 1 x 1 x 1 bring the total to 53. The 0xEE
  // filling makes an unwritten byte stand out.
  std::vector<uint8_t> data(static_cast<size_t>(total), 0xEE);
  for (int s = 0; s < 3; ++s) std::memset(&data[static_cast<size_t>(s) * 16], s == 0 ? 0 : (s == 1 ? 100 : 250), 16);
  BuildMipChain(data.data(), 4, 4, 3, kFormatAlpha8);
  // Halving 3 slices leaves 1, so the slice of 250 is dropped: (0 + 100) / 2 = 50.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(data[48 + i], 50) << i;  // slices 0 and 1 only
  EXPECT_EQ(data[52], 50);  // 1 x 1 x 1
}

TEST(MipChains, TwoDimensionalChainsFilterEachLevel) {
  std::vector<uint8_t> data(static_cast<size_t>(ComputeMipChainByteSize(4, 2, kFormatRGBA32)), 0);
  // Red alternates 0 and 200 along each row, so every 2 x 2 group averages to 100. Level 0 fills
  // 32 bytes, which puts the next levels at 32 and 40.
  for (int i = 0; i < 8; ++i) data[i * 4] = static_cast<uint8_t>(i % 2 == 0 ? 0 : 200);
  BuildMipChain(data.data(), 4, 2, 1, kFormatRGBA32);
  EXPECT_EQ(data[32], 100);  // level 1 (2 x 1)
  EXPECT_EQ(data[40], 100);  // level 2 (1 x 1)
}

TEST(CompressedImages, BlocksCopyAndExpand) {
  std::vector<uint8_t> source(2 * 2 * 8);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i + 1);
  std::vector<uint8_t> destination(4 * 4 * 8, 0xAA);
  // The source has 2 blocks of 8 bytes per row and the destination 4, so rows are 16 and 32 bytes
  // long. The second source row begins at byte 16, value 17, and lands at 32.
  CopyCompressedBlocks(kFormatDXT1, source.data(), 8, 8, destination.data(), 16, 16, true);
  EXPECT_EQ(destination[0], 1);
  EXPECT_EQ(destination[16], 0);   // rest of the first row cleared
  EXPECT_EQ(destination[32], 17);  // second block row
  EXPECT_EQ(destination[127], 0);
  std::vector<uint8_t> dxt5(4 * 16, 0);
  // Each 8-byte colour block ends up behind 8 bytes of alpha, so block 1 has its colour at 16 + 8,
  // taken from source byte 8. The returned 32 equals one row of two 16-byte blocks.
  EXPECT_EQ(ExpandDxt1ToDxt5(source.data(), 8, 8, dxt5.data(), 8), 32);
  EXPECT_EQ(dxt5[0], 0xFF);
  EXPECT_EQ(dxt5[8], 1);
  EXPECT_EQ(dxt5[16 + 8], 9);
  std::vector<uint8_t> rgba(64);
  DecodeDXTImage(kFormatDXT5, 4, 4, dxt5.data(), 4, 4, rgba.data());
  EXPECT_EQ(rgba[3], 255);
}

TEST(CompressedImages, AlphaScaledColoursDecode) {
  // ARGB8888 words: a = 128, r = 255, g = 64, b = 0.
  uint32_t pixel = 0x80FF4000u;
  // Colours are scaled by alpha x 8 / 510 and alpha itself becomes 255. Green gives 65536 / 510 =
  // 128.5, cut to 128.
  DecodeAlphaScaledColors(1, 1, reinterpret_cast<uint8_t*>(&pixel), 4, GetStandardPixelFormat(kStandardARGB8888));
  EXPECT_EQ(pixel >> 24, 255u);
  EXPECT_EQ((pixel >> 16) & 0xFF, 255u);  // 255 * 128 * 8 / 510 clamps
  EXPECT_EQ((pixel >> 8) & 0xFF, 128u);   // 64 * 128 * 8 / 510
  EXPECT_EQ(pixel & 0xFF, 0u);
}

}  // namespace
}  // namespace orrery::image_buffer_tests
