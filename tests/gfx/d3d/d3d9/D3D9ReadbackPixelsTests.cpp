// The read-back pixel conversion over every value of each 16-bit format and
// a sweep of 32-bit values: each channel is the source's bits at the top of
// its byte with the low bits zero (so that the byte shifted back gives the
// source channel), the one-bit alpha 0x80 exactly when set, and 32-bit
// colour with red and blue swapped. Wine's adapter renders no A1R5G5B5 or
// X1R5G5B5 target, so these formats are shown here rather than read back
// live.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gfx/d3d/d3d9/D3D9ReadbackPixels.h"

namespace orrery::gfx_test::d3d9_readback_pixels_tests {
namespace {

struct SixteenBitCase {
  const char* name;
  d3d9::Format format;
  int32_t redBits, greenBits, blueBits;  // from the top: red, green, blue
  bool opaque;  // alpha 255 (else 0x80 when the top bit is set, 0 when not)
};
class D3D9ReadbackSixteenBitPixels : public ::testing::TestWithParam<SixteenBitCase> {};

TEST_P(D3D9ReadbackSixteenBitPixels, EveryValueHasItsChannelsInTheTopBitsOfTheirBytes) {
  const SixteenBitCase& c = GetParam();
  ASSERT_EQ(D3D9ReadbackBytesPerPixel(c.format), 2);
  const int32_t blueShift = 0, greenShift = c.blueBits, redShift = c.blueBits + c.greenBits;
  for (uint32_t value = 0; value <= 0xFFFF; ++value) {
    const uint8_t source[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    uint8_t rgba[4];
    D3D9ReadbackPixelToRgba(c.format, source, rgba);
    const auto channel = [&](int32_t shift, int32_t bits) { return (value >> shift) & ((1u << bits) - 1); };
    const int32_t bits[3] = {c.redBits, c.greenBits, c.blueBits};
    const uint32_t expected[3] = {channel(redShift, c.redBits), channel(greenShift, c.greenBits),
                                  channel(blueShift, c.blueBits)};
    for (int32_t i = 0; i < 3; ++i) {
      ASSERT_EQ(rgba[i] >> (8 - bits[i]), expected[i]) << "value " << value << " channel " << i;
      ASSERT_EQ(rgba[i] & ((1 << (8 - bits[i])) - 1), 0) << "value " << value << " channel " << i;
    }
    ASSERT_EQ(rgba[3], c.opaque ? 255 : ((value & 0x8000) != 0 ? 0x80 : 0)) << "value " << value;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, D3D9ReadbackSixteenBitPixels,
                         ::testing::Values(SixteenBitCase{"R5G6B5", d3d9::kFormatR5G6B5, 5, 6, 5, true},
                                           SixteenBitCase{"A1R5G5B5", d3d9::kFormatA1R5G5B5, 5, 5, 5, false},
                                           SixteenBitCase{"X1R5G5B5", d3d9::kFormatX1R5G5B5, 5, 5, 5, false}),
                         [](const ::testing::TestParamInfo<SixteenBitCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(D3D9ReadbackPixels, ThirtyTwoBitColourSwapsRedAndBlueAndKeepsTheFourthByte) {
  for (const d3d9::Format format : {d3d9::kFormatA8R8G8B8, d3d9::kFormatX8R8G8B8}) {
    ASSERT_EQ(D3D9ReadbackBytesPerPixel(format), 4);
    for (uint32_t i = 0; i < 4096; ++i) {
      const uint32_t argb = i * 0x9E3779B9u;
      uint8_t source[4];
      std::memcpy(source, &argb, 4);
      uint8_t rgba[4];
      D3D9ReadbackPixelToRgba(format, source, rgba);
      EXPECT_EQ(rgba[0], static_cast<uint8_t>(argb >> 16));
      EXPECT_EQ(rgba[1], static_cast<uint8_t>(argb >> 8));
      EXPECT_EQ(rgba[2], static_cast<uint8_t>(argb));
      EXPECT_EQ(rgba[3], static_cast<uint8_t>(argb >> 24));
    }
  }
}

TEST(D3D9ReadbackPixels, OtherFormatsAreNotReadBack) {
  for (const d3d9::Format format : {d3d9::kFormatA2R10G10B10, d3d9::kFormatA4R4G4B4, d3d9::kFormatA16B16G16R16F,
                                    d3d9::kFormatR8G8B8, d3d9::kFormatUnknown, d3d9::kFormatL8}) {
    EXPECT_EQ(D3D9ReadbackBytesPerPixel(format), 0) << format;
  }
}

}  // namespace
}  // namespace orrery::gfx_test::d3d9_readback_pixels_tests
