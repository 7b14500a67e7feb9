// One stored level written into a device layout: converted by the pixel
// converter, and scaled first by nearest samples when the upload was
// planned down.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "texture/TextureFormat.h"
#include "texture/TextureLevelWrite.h"

namespace orrery::texture_test::texture_level_write_tests {
namespace {

TEST(TextureLevelWrite, ConvertsArgbToRgbaTexelByTexel) {
  const uint8_t argb[2 * 4] = {255, 10, 20, 30, 128, 40, 50, 60};
  uint8_t rgba[2 * 4] = {};
  ASSERT_TRUE(WriteConvertedTextureLevel(kFormatARGB32, argb, 2, 1, 8, GetPixelFormatDesc(kFormatRGBA32), rgba, 8, 2, 1));
  const uint8_t expected[8] = {10, 20, 30, 255, 40, 50, 60, 128};
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(rgba[i], expected[i]) << "byte " << i;
}

TEST(TextureLevelWrite, ScalesByNearestSamplesBeforeConverting) {
  // 4 x 2 RGB 24: columns 0-1 red, 2-3 blue; written at 2 x 1 into RGBA with
  // a wider destination row.
  std::vector<uint8_t> rgb;
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) rgb.insert(rgb.end(), {static_cast<uint8_t>(x < 2 ? 255 : 0), 0,
                                                            static_cast<uint8_t>(x < 2 ? 0 : 255)});
  std::vector<uint8_t> rgba(16, 0xCD);
  ASSERT_TRUE(WriteConvertedTextureLevel(kFormatRGB24, rgb.data(), 4, 2, 12, GetPixelFormatDesc(kFormatRGBA32),
                                         rgba.data(), 16, 2, 1));
  const uint8_t expected[8] = {255, 0, 0, 255, 0, 0, 255, 255};
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(rgba[i], expected[i]) << "byte " << i;
  EXPECT_EQ(rgba[8], 0xCD);  // past the written row: untouched
}

TEST(TextureLevelWrite, RefusesLayoutsTheConverterDoesNotKnow) {
  uint8_t texel[4] = {};
  EXPECT_FALSE(WriteConvertedTextureLevel(kFormatDXT1, texel, 1, 1, 4, GetPixelFormatDesc(kFormatRGBA32), texel, 4, 1, 1));
  EXPECT_FALSE(WriteConvertedTextureLevel(kFormatRGBA32, texel, 1, 1, 4, PixelFormatDesc{}, texel, 4, 1, 1));
}

}  // namespace
}  // namespace orrery::texture_test::texture_level_write_tests
