#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "texture/DxtCodec.h"

namespace orrery::dxt_codec_tests {
namespace {

std::vector<uint8_t> Decode(TextureFormat format, const std::vector<uint8_t>& blocks, int32_t width, int32_t height) {
  const int32_t w = (width + 3) & ~3;
  const int32_t h = (height + 3) & ~3;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 0xCD);
  EXPECT_TRUE(DecodeDXTImage(format, width, height, blocks.data(), w, h, out.data()));
  return out;
}

TEST(DxtBlocks, OnePixelImageFillsTheWholeBlock) {
  const uint8_t pixel[4] = {200, 40, 90, 255};
  std::vector<uint8_t> blocks(8);
  EncodeDXTImage(1, 1, pixel, blocks.data(), false, kDxtQualityNormal);
  const std::vector<uint8_t> decoded = Decode(kFormatDXT1, blocks, 1, 1);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(std::memcmp(&decoded[i * 4], &decoded[0], 4), 0) << i;
    EXPECT_NEAR(decoded[i * 4 + 0], 200, 8);
    EXPECT_NEAR(decoded[i * 4 + 1], 40, 4);
    EXPECT_NEAR(decoded[i * 4 + 2], 90, 8);
  }
}

// A picture whose pixels say where they come from, so that the padding of
// partial blocks is visible after decoding.
std::vector<uint8_t> ColumnStripes(int32_t width, int32_t height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(x * 40);
      p[1] = static_cast<uint8_t>(y * 40);
      p[2] = 0;
      p[3] = static_cast<uint8_t>(255 - x * 30);
    }
  return rgba;
}

TEST(DxtBlocks, PartialBlocksRepeatThePixelsPresent) {
  // 7 x 6: the right blocks hold columns 4, 5, 6 and then 5 again; the bottom
  // blocks hold rows 4, 5, then 4 and 5 again.
  const std::vector<uint8_t> rgba = ColumnStripes(7, 6);
  std::vector<uint8_t> blocks(4 * 16);
  EncodeDXTImage(7, 6, rgba.data(), blocks.data(), true, kDxtQualityHigh);
  const std::vector<uint8_t> decoded = Decode(kFormatDXT5, blocks, 7, 6);
  auto at = [&](int x, int y) { return &decoded[(static_cast<size_t>(y) * 8 + x) * 4]; };
  for (int y = 0; y < 8; ++y) {
    EXPECT_EQ(std::memcmp(at(7, y), at(5, y), 4), 0) << y;
  }
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(std::memcmp(at(x, 6), at(x, 4), 4), 0) << x;
    EXPECT_EQ(std::memcmp(at(x, 7), at(x, 5), 4), 0) << x;
  }
}

TEST(DxtBlocks, RoundTripsStayWithinTheCodecsError) {
  const int32_t w = 32, h = 20;
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 8);
      p[1] = static_cast<uint8_t>(y * 12);
      p[2] = static_cast<uint8_t>(128 + (x - y));
      p[3] = static_cast<uint8_t>((x * y) & 0xFF);
    }
  for (bool alpha : {false, true}) {
    std::vector<uint8_t> blocks(static_cast<size_t>((w / 4) * ((h + 3) / 4)) * (alpha ? 16 : 8));
    EncodeDXTImage(w, h, rgba.data(), blocks.data(), alpha, kDxtQualityNormal);
    const std::vector<uint8_t> out = Decode(alpha ? kFormatDXT5 : kFormatDXT1, blocks, w, h);
    double colourError = 0, alphaError = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* a = &rgba[(static_cast<size_t>(y) * w + x) * 4];
        const uint8_t* b = &out[(static_cast<size_t>(y) * w + x) * 4];
        for (int c = 0; c < 3; ++c) colourError += std::abs(a[c] - b[c]);
        if (alpha) {
          alphaError = std::max<double>(alphaError, std::abs(a[3] - b[3]));
        } else {
          EXPECT_EQ(b[3], 255);
        }
      }
    EXPECT_LT(colourError / (w * h * 3), 6.0) << alpha;
    // Eight interpolated alpha levels per block: a gradient within a block
    // loses at most half a step.
    if (alpha) {
      EXPECT_LE(alphaError, 20.0);
    }
  }
}

TEST(DxtBlocks, ColourPaletteRules) {
  // c0 = c1 with all indices 3: DXT1 gives transparent black.
  uint8_t dxt1[8] = {0x1F, 0xF8, 0x1F, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<uint8_t> out = Decode(kFormatDXT1, std::vector<uint8_t>(dxt1, dxt1 + 8), 4, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i * 4 + 3] | out[i * 4] | out[i * 4 + 2], 0) << i;
  // The same colour half inside DXT5 is the four-colour blend of equal ends.
  uint8_t dxt5[16] = {0x80, 0x40, 0, 0, 0, 0, 0, 0};
  std::memcpy(dxt5 + 8, dxt1, 8);
  out = Decode(kFormatDXT5, std::vector<uint8_t>(dxt5, dxt5 + 16), 4, 4);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(out[i * 4 + 0], 255);
    EXPECT_EQ(out[i * 4 + 1], 0);
    EXPECT_EQ(out[i * 4 + 2], 255);
    EXPECT_EQ(out[i * 4 + 3], 0x80);  // index 0: a0
  }
  // c0 < c1: entry 2 is the average.
  uint8_t half[8] = {0x00, 0x00, 0xFF, 0xFF, 0xAA, 0xAA, 0xAA, 0xAA};
  out = Decode(kFormatDXT1, std::vector<uint8_t>(half, half + 8), 4, 4);
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[3], 255);
}

TEST(DxtBlocks, AlphaBlockRules) {
  // a0 = 0, a1 = 255 (six-entry form): index 6 gives 0, index 7 gives 255.
  uint8_t block[16] = {0, 255};
  // pixel 0 index 6, pixel 1 index 7: bits 0-2 = 6, bits 3-5 = 7.
  block[2] = static_cast<uint8_t>(6 | (7 << 3));
  std::vector<uint8_t> out = Decode(kFormatDXT5, std::vector<uint8_t>(block, block + 16), 4, 4);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[7], 255);
  // a0 > a1: index 2 is (6 a0 + a1 + 3) / 7.
  uint8_t seven[16] = {200, 10};
  seven[2] = 2;
  out = Decode(kFormatDXT5, std::vector<uint8_t>(seven, seven + 16), 4, 4);
  EXPECT_EQ(out[3], (6 * 200 + 10 + 3) / 7);
  // DXT3: explicit 4-bit alpha times 17.
  uint8_t dxt3[16] = {0x3F, 0, 0, 0, 0, 0, 0, 0};
  out = Decode(kFormatDXT3, std::vector<uint8_t>(dxt3, dxt3 + 16), 4, 4);
  EXPECT_EQ(out[3], 15 * 17);
  EXPECT_EQ(out[7], 3 * 17);
}

TEST(DxtBlocks, OtherFormatsDecodeNothing) {
  std::vector<uint8_t> blocks(64, 0x55);
  std::vector<uint8_t> out(64, 0xCD);
  EXPECT_FALSE(DecodeDXTImage(30, 4, 4, blocks.data(), 4, 4, out.data()));
  for (uint8_t b : out) EXPECT_EQ(b, 0xCD);
}

}  // namespace
}  // namespace orrery::dxt_codec_tests
