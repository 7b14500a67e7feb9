/*
 * Checks how 16-bit half values and images with float or half channels are converted, scaled and
 * filled. The scalar conversions come first, because the image tests use HalfToFloat to read some
 * of their results. Those tests build small zeroed images with Surface, set a few values, and call
 * ConvertTo on the destination with the source as its argument; it returns 1 when done and 0 when
 * refused. Results are read straight from the destination's bytes, so the element order of each
 * format matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/objects/ReportCapture.h"
#include "texture/FloatImageConversion.h"

namespace orrery::float_image_tests {
namespace {

// Halves just above 1 are 2^-10 apart, so 1 + 2^-11 is a tie and goes up to 0x3C01, where rounding
// to even would give 0x3C00. 65520 is the tie between 65504, the largest finite half, and 65536,
// and so becomes infinity.
TEST(HalfFloats, FloatToHalfRoundsHalfUpOnTheMagnitude) {
  EXPECT_EQ(FloatToHalf(1.0f), 0x3C00);
  EXPECT_EQ(FloatToHalf(-1.0f), 0xBC00);
  EXPECT_EQ(FloatToHalf(65504.0f), 0x7BFF);
  EXPECT_EQ(FloatToHalf(65520.0f), 0x7C00);
  EXPECT_EQ(FloatToHalf(std::ldexp(1.0f, -24)), 0x0001);
  // A quarter of the smallest step rounds to zero, and the minus sign is lost with it.
  EXPECT_EQ(FloatToHalf(-std::ldexp(1.0f, -26)), 0x0000);
  EXPECT_EQ(FloatToHalf(1.0f + std::ldexp(1.0f, -11)), 0x3C01);
  EXPECT_EQ(FloatToHalf(std::numeric_limits<float>::infinity()), 0x7C00);
  EXPECT_EQ(FloatToHalf(-std::numeric_limits<float>::infinity()), 0xFC00);
  EXPECT_EQ(FloatToHalf(std::ldexp(1.0f, -14)), 0x0400);  // smallest normal
  EXPECT_EQ(FloatToHalf(std::ldexp(1.0f, 16)), 0x7C00);   // overflow
  EXPECT_EQ(FloatToHalf(std::nanf("")) & 0x7C00, 0x7C00);
}

TEST(HalfFloats, HalfToFloatCoversEveryValue) {
  EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(HalfToFloat(0xFC00), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
  // -0.0 compares equal to 0.0, so the sign bit is tested instead of the value.
  EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
  // Every finite half survives the way back.
  for (uint32_t h = 0; h < 65536; ++h) {
    // Skips infinities and NaNs, whose exponent bits are all set.
    if ((h & 0x7C00) == 0x7C00) continue;
    const float f = HalfToFloat(static_cast<uint16_t>(h));
    // Both zeros are rebuilt from the sign bit, so FloatToHalf is not asked here to keep the sign
    // of a zero.
    const uint16_t back = f == 0.0f ? static_cast<uint16_t>(h & 0x8000) : FloatToHalf(f);
    ASSERT_EQ(back, h) << h;
  }
}

// surface points into bytes, so bytes must not be resized and a Surface must not be copied.
struct Surface {
  std::vector<uint8_t> bytes;
  ImageSurface surface;
  Surface(int32_t width, int32_t height, const PixelFormatDesc& desc) {
    bytes.assign(static_cast<size_t>(width) * height * desc.BytesPerPixel() + 16, 0);
    surface.Init(width, height, width * desc.BytesPerPixel(), desc, bytes.data());
  }
  // Fits only pixels of four floats, 16 bytes each. In kFormatARGBFloat the elements are alpha,
  // red, green, blue.
  float* Floats(int32_t x, int32_t y) {
    return reinterpret_cast<float*>(bytes.data() + static_cast<size_t>(y) * surface.rowBytes + x * 16);
  }
};

// The masks select whole elements, not bits within them: 1, 2, 4 and 8 put red, green, blue and
// alpha in elements 0 to 3.
PixelFormatDesc HalfRGBA() { return MakeColorPixelFormatDesc(64, 1, 2, 4, 8, kPixelFormatFlagHalf); }
PixelFormatDesc HalfGrey() { return MakeGreyPixelFormatDesc(32, 1, 2, kPixelFormatFlagHalf); }

TEST(FloatImages, FloatToBytesClamps) {
  Surface floats(1, 1, GetPixelFormatDesc(kFormatARGBFloat));
  float* p = floats.Floats(0, 0);
  p[0] = 0.5f;   // alpha
  p[1] = 1.5f;   // red
  p[2] = -0.2f;  // green
  p[3] = 0.25f;  // blue
  Surface bytes(1, 1, GetPixelFormatDesc(kFormatRGBA32));
  ASSERT_EQ(bytes.surface.ConvertTo(floats.surface, kConvertCopy), 1);
  EXPECT_EQ(bytes.bytes[0], 255);
  EXPECT_EQ(bytes.bytes[1], 0);
  EXPECT_EQ(bytes.bytes[2], 64);
  EXPECT_EQ(bytes.bytes[3], 128);
}

TEST(FloatImages, PackedLayoutsGoThroughAWorkImage) {
  Surface r565(1, 1, GetPixelFormatDesc(kFormatRGB565));
  const uint16_t red = 0xF800;
  std::memcpy(r565.bytes.data(), &red, 2);
  Surface floats(1, 1, GetPixelFormatDesc(kFormatARGBFloat));
  ASSERT_EQ(floats.surface.ConvertTo(r565.surface, kConvertCopy), 1);
  // The full five-bit red, 31, is shifted up to 248 without filling the low three bits, so it does
  // not reach 1.0.
  EXPECT_FLOAT_EQ(floats.Floats(0, 0)[1], 248.0f / 255.0f);
  EXPECT_FLOAT_EQ(floats.Floats(0, 0)[0], 1.0f);  // no alpha: opaque
  EXPECT_FLOAT_EQ(floats.Floats(0, 0)[3], 0.0f);
  // And back into a packed layout.
  Surface back(1, 1, GetPixelFormatDesc(kFormatARGB4444));
  back.surface.ConvertTo(floats.surface, kConvertCopy);
  uint16_t value;
  std::memcpy(&value, back.bytes.data(), 2);
  EXPECT_EQ(value, 0xFF00);
}

TEST(FloatImages, HalfAndGreyChannelsCopy) {
  Surface bytes(1, 1, GetPixelFormatDesc(kFormatRGBA32));
  const uint8_t pixel[4] = {255, 0, 51, 102};
  std::memcpy(bytes.bytes.data(), pixel, 4);
  Surface half(1, 1, HalfRGBA());
  ASSERT_EQ(half.surface.ConvertTo(bytes.surface, kConvertCopy), 1);
  uint16_t h[4];
  std::memcpy(h, half.bytes.data(), 8);
  EXPECT_EQ(h[0], 0x3C00);  // red element 0
  EXPECT_EQ(h[1], 0x0000);
  EXPECT_NEAR(HalfToFloat(h[2]), 0.2f, 1e-3f);
  EXPECT_NEAR(HalfToFloat(h[3]), 0.4f, 1e-3f);
  // Half colour to float grey: the luminance weights.
  Surface grey(1, 1, MakeGreyPixelFormatDesc(64, 1, 2, kPixelFormatFlagFloat));
  ASSERT_EQ(grey.surface.ConvertTo(half.surface, kConvertCopy), 1);
  float g[2];
  std::memcpy(g, grey.bytes.data(), 8);
  // Green is 0 in this pixel, so its weight drops out of the sum.
  EXPECT_NEAR(g[0], 1.0f * kLumaRed + HalfToFloat(h[2]) * kLumaBlue, 1e-4f);
  EXPECT_NEAR(g[1], HalfToFloat(h[3]), 1e-6f);
  // Grey to colour fills red, green and blue.
  Surface colour(1, 1, GetPixelFormatDesc(kFormatARGBFloat));
  colour.surface.ConvertTo(grey.surface, kConvertCopy);
  EXPECT_FLOAT_EQ(colour.Floats(0, 0)[1], g[0]);
  EXPECT_FLOAT_EQ(colour.Floats(0, 0)[3], g[0]);
  EXPECT_FLOAT_EQ(colour.Floats(0, 0)[0], g[1]);
}

TEST(FloatImages, ScalingIsAlwaysBilinear) {
  Surface floats(2, 1, GetPixelFormatDesc(kFormatARGBFloat));
  for (int e = 0; e < 4; ++e) {
    floats.Floats(0, 0)[e] = 0.0f;
    floats.Floats(1, 0)[e] = 1.0f;
  }
  Surface wider(4, 1, GetPixelFormatDesc(kFormatARGBFloat));
  ASSERT_EQ(wider.surface.ConvertTo(floats.surface, kConvertScaleNearest), 1);
  EXPECT_FLOAT_EQ(wider.Floats(0, 0)[1], 0.0f);
  // The end pixels of both images coincide, so each step is (2 - 1) / (4 - 1) = 1/3 of a source
  // pixel, although the call asked for nearest.
  EXPECT_NEAR(wider.Floats(1, 0)[1], 1.0f / 3.0f, 1e-4f);
  EXPECT_NEAR(wider.Floats(2, 0)[1], 2.0f / 3.0f, 1e-4f);
  EXPECT_NEAR(wider.Floats(3, 0)[1], 1.0f, 1e-4f);
  // Scaling into bytes goes through a float work image of the destination
  // size.
  Surface bytes(4, 1, GetPixelFormatDesc(kFormatRGBA32));
  ASSERT_EQ(bytes.surface.ConvertTo(floats.surface, kConvertScaleFiltered), 1);
  // Byte 4 is the red of the second pixel: 255 / 3 = 85.
  EXPECT_EQ(bytes.bytes[4], 85);
}

TEST(FloatImages, HalfScalingIsRefused) {
  testing::ReportCapture reports;
  Surface half(2, 2, HalfRGBA());
  Surface other(4, 4, HalfRGBA());
  // A half source cannot be scaled into a half, byte or float destination; each of the three
  // attempts returns 0 and adds one report.
  EXPECT_EQ(other.surface.ConvertTo(half.surface, kConvertScaleFiltered), 0);
  Surface bytes(4, 4, GetPixelFormatDesc(kFormatRGBA32));
  EXPECT_EQ(bytes.surface.ConvertTo(half.surface, kConvertScaleNearest), 0);
  Surface floats(4, 4, GetPixelFormatDesc(kFormatARGBFloat));
  EXPECT_EQ(floats.surface.ConvertTo(half.surface, kConvertScaleNearest), 0);
  EXPECT_EQ(reports.Count(), 3u);
  for (uint8_t b : other.bytes) EXPECT_EQ(b, 0);
}

TEST(FloatImages, FillsChooseElementsByChannels) {
  Surface floats(2, 1, GetPixelFormatDesc(kFormatARGBFloat));
  // The value is ARGB with alpha 0x80 and full red, yet alpha stays 0 because only the colour
  // channels are selected.
  floats.surface.Fill(0x80FF0000u, kFillColorChannels);
  EXPECT_FLOAT_EQ(floats.Floats(1, 0)[1], 1.0f);
  EXPECT_FLOAT_EQ(floats.Floats(1, 0)[0], 0.0f);
  floats.surface.Fill(0x80000000u, kFillAlphaChannel);
  EXPECT_NEAR(floats.Floats(0, 0)[0], 128.0f / 255.0f, 1e-6f);
  floats.surface.Fill(0xFFFFFFFFu, 0);  // nothing selected
  EXPECT_FLOAT_EQ(floats.Floats(0, 0)[2], 0.0f);
  Surface grey(1, 1, HalfGrey());
  grey.surface.Fill(0xFFFFFFFFu, kFillColorChannels | kFillAlphaChannel);
  uint16_t h[2];
  std::memcpy(h, grey.bytes.data(), 4);
  EXPECT_NEAR(HalfToFloat(h[0]), 1.0f, 1e-3f);
  EXPECT_EQ(h[1], 0x3C00);
}

}  // namespace
}  // namespace orrery::float_image_tests
