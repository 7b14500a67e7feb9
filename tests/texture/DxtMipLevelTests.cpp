// Every level of a DXT texture with mip maps holds its own picture: the
// level, read straight from the texture's bytes at the offsets the block
// layout gives and decoded by the small decoder below (written here, apart
// from the player's own), is compared with the same picture's uncompressed
// level, which is the picture box-filtered down to that size. The level
// must keep as much of it as encoding that level's pixels directly keeps:
// pictures whose blocks hold more than one line of colours (the four-colour
// tiles once a tile is narrower than a block) lose the same there however
// they are encoded, while a level made from other pixels, at another size
// or stored at another level's place falls far below. Pictures come in
// through the picture loader (PNG becomes DXT5, JPEG DXT1) and through
// compressing a readable texture (RGB24 becomes DXT1, ARGB32 DXT5); smooth
// and sharp, square and 300 x 200.
#include <gtest/gtest.h>

#include <png.h>
#include <stb_dxt.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "texture/ImageFileCodecs.h"
#include "TextureTestSupport.h"

namespace orrery::texture_test::dxt_mip_level_tests {
namespace {

// RGBA as doubles, rows bottom first (the texture's order).
struct Level {
  int32_t width = 0, height = 0;
  std::vector<double> rgba;
  double* At(int32_t x, int32_t y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  const double* At(int32_t x, int32_t y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// --- A reference block decoder ---

void Expand565(uint16_t c, int out[3]) {
  const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  out[0] = (r * 255 + 15) / 31;
  out[1] = (g * 255 + 31) / 63;
  out[2] = (b * 255 + 15) / 31;
}

// One 4 x 4 colour block into 16 RGBA pixels (row-major, block row 0 first).
void DecodeColours(const uint8_t* block, bool dxt1, int pixels[16][4]) {
  const uint16_t c0 = static_cast<uint16_t>(block[0] | (block[1] << 8));
  const uint16_t c1 = static_cast<uint16_t>(block[2] | (block[3] << 8));
  int palette[4][4];
  Expand565(c0, palette[0]);
  Expand565(c1, palette[1]);
  palette[0][3] = palette[1][3] = 255;
  const bool fourColours = !dxt1 || c0 > c1;
  for (int c = 0; c < 3; ++c) {
    if (fourColours) {
      palette[2][c] = (2 * palette[0][c] + palette[1][c] + 1) / 3;
      palette[3][c] = (palette[0][c] + 2 * palette[1][c] + 1) / 3;
    } else {
      palette[2][c] = (palette[0][c] + palette[1][c] + 1) / 2;
      palette[3][c] = 0;
    }
  }
  palette[2][3] = 255;
  palette[3][3] = fourColours ? 255 : 0;
  const uint32_t bits = static_cast<uint32_t>(block[4]) | (static_cast<uint32_t>(block[5]) << 8) |
                        (static_cast<uint32_t>(block[6]) << 16) | (static_cast<uint32_t>(block[7]) << 24);
  for (int i = 0; i < 16; ++i) std::memcpy(pixels[i], palette[(bits >> (2 * i)) & 3], sizeof(pixels[i]));
}

void DecodeAlpha(const uint8_t* block, int pixels[16][4]) {
  const int a0 = block[0], a1 = block[1];
  int palette[8] = {a0, a1};
  if (a0 > a1) {
    for (int i = 1; i <= 6; ++i) palette[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
  } else {
    for (int i = 1; i <= 4; ++i) palette[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
    palette[6] = 0;
    palette[7] = 255;
  }
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) pixels[i][3] = palette[(bits >> (3 * i)) & 7];
}

Level DecodeBlocks(const uint8_t* blocks, int32_t width, int32_t height, bool dxt1) {
  Level level;
  level.width = width;
  level.height = height;
  level.rgba.assign(static_cast<size_t>(width) * height * 4, 0.0);
  const int32_t blockBytes = dxt1 ? 8 : 16;
  const int32_t across = (width + 3) / 4, down = (height + 3) / 4;
  for (int32_t by = 0; by < down; ++by) {
    for (int32_t bx = 0; bx < across; ++bx) {
      const uint8_t* block = blocks + (static_cast<size_t>(by) * across + bx) * blockBytes;
      int pixels[16][4];
      DecodeColours(dxt1 ? block : block + 8, dxt1, pixels);
      if (!dxt1) DecodeAlpha(block, pixels);
      for (int i = 0; i < 16; ++i) {
        const int32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        if (x >= width || y >= height) continue;
        for (int c = 0; c < 4; ++c) level.At(x, y)[c] = pixels[i][c];
      }
    }
  }
  return level;
}

// Where level `index` starts in a chain of blocks.
size_t LevelOffset(int32_t width, int32_t height, int32_t index, bool dxt1) {
  size_t offset = 0;
  for (int32_t i = 0; i < index; ++i) {
    const int32_t w = std::max(width >> i, 1), h = std::max(height >> i, 1);
    offset += static_cast<size_t>((w + 3) / 4) * ((h + 3) / 4) * (dxt1 ? 8 : 16);
  }
  return offset;
}

// The next level: each texel the area-weighted mean of the texels its
// footprint covers, [x * W / w, (x + 1) * W / w) across and the same down
// (exactly 2 x 2 texels where the side halves evenly).
Level BoxHalved(const Level& from) {
  Level to;
  to.width = std::max(from.width / 2, 1);
  to.height = std::max(from.height / 2, 1);
  to.rgba.assign(static_cast<size_t>(to.width) * to.height * 4, 0.0);
  auto weights = [](int32_t index, int32_t fromSide, int32_t toSide, std::vector<std::pair<int32_t, double>>& out) {
    out.clear();
    const double begin = static_cast<double>(index) * fromSide / toSide;
    const double end = static_cast<double>(index + 1) * fromSide / toSide;
    for (int32_t t = static_cast<int32_t>(std::floor(begin)); t < end && t < fromSide; ++t) {
      const double covered = std::min(end, t + 1.0) - std::max(begin, static_cast<double>(t));
      if (covered > 0) out.emplace_back(t, covered / (end - begin));
    }
  };
  std::vector<std::pair<int32_t, double>> across, down;
  for (int32_t y = 0; y < to.height; ++y) {
    weights(y, from.height, to.height, down);
    for (int32_t x = 0; x < to.width; ++x) {
      weights(x, from.width, to.width, across);
      for (const auto& [sy, wy] : down) {
        for (const auto& [sx, wx] : across) {
          for (int c = 0; c < 4; ++c) to.At(x, y)[c] += from.At(sx, sy)[c] * wx * wy;
        }
      }
    }
  }
  return to;
}

// The level encoded straight from its box-filtered pixels, block by block
// (edge blocks repeat their last texels), and decoded again: what the
// format itself keeps of that level.
Level EncodedDirectly(const Level& level, bool dxt1) {
  const int32_t across = (level.width + 3) / 4, down = (level.height + 3) / 4;
  std::vector<uint8_t> blocks(static_cast<size_t>(across) * down * (dxt1 ? 8 : 16));
  for (int32_t by = 0; by < down; ++by) {
    for (int32_t bx = 0; bx < across; ++bx) {
      uint8_t texels[64];
      for (int i = 0; i < 16; ++i) {
        const int32_t x = std::min(bx * 4 + i % 4, level.width - 1), y = std::min(by * 4 + i / 4, level.height - 1);
        for (int c = 0; c < 4; ++c) texels[i * 4 + c] = static_cast<uint8_t>(std::lround(level.At(x, y)[c]));
      }
      stb_compress_dxt_block(&blocks[(static_cast<size_t>(by) * across + bx) * (dxt1 ? 8 : 16)], texels, dxt1 ? 0 : 1,
                             STB_DXT_NORMAL);
    }
  }
  return DecodeBlocks(blocks.data(), level.width, level.height, dxt1);
}

double Psnr(const Level& a, const Level& b, int channels) {
  double sum = 0;
  size_t count = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    for (int c = 0; c < channels; ++c) {
      const double d = a.rgba[i + c] - b.rgba[i + c];
      sum += d * d;
      ++count;
    }
  }
  const double mse = sum / static_cast<double>(count);
  return mse <= 1e-9 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// --- The pictures (file rows, top first) ---

// Slow waves in every channel: each block of every level holds nearly a
// line of colours, which the blocks keep well.
void Smooth(int32_t x, int32_t y, uint8_t p[4]) {
  p[0] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.012));
  p[1] = static_cast<uint8_t>(128 + 100 * std::cos(y * 0.015));
  p[2] = static_cast<uint8_t>(128 + 90 * std::sin((x + y) * 0.008));
  p[3] = static_cast<uint8_t>(150 + 100 * std::cos((x - y) * 0.01));
}

// Four flat colours in tiles of 32 pixels: at the levels where a tile is
// narrower than a block, a block holds all four, more than its one line of
// colours can show (the format's own loss, the same however the level is
// encoded).
void FourColours(int32_t x, int32_t y, uint8_t p[4]) {
  static const uint8_t kColours[4][4] = {{230, 30, 30, 255}, {30, 200, 40, 160}, {20, 40, 220, 80}, {240, 230, 30, 255}};
  std::memcpy(p, kColours[((x / 32) + 2 * (y / 32)) % 4], 4);
}

enum class Entry { kPngLoader, kJpegLoader, kCompressRgb, kCompressArgb };

struct MipCase {
  const char* name;
  Entry entry;
  int32_t width, height;
  PictureGenerator generator;
};
void PrintTo(const MipCase& c, std::ostream* out) { *out << c.name; }

class DxtMipLevels : public TextureFixture, public ::testing::WithParamInterface<MipCase> {};

// Every level of the texture's own uncompressed chain, read back.
std::vector<Level> PlainLevels(const ImageTexture& texture) {
  std::vector<Level> levels;
  for (int32_t index = 0; index < texture.GetMipCount(); ++index) {
    Level& level = levels.emplace_back();
    level.width = std::max(texture.GetDataWidth() >> index, 1);
    level.height = std::max(texture.GetDataHeight() >> index, 1);
    std::vector<ColorRGBA32> pixels(static_cast<size_t>(level.width) * level.height);
    EXPECT_TRUE(texture.GetPixels32(index, pixels.data()));
    for (const ColorRGBA32& p : pixels) level.rgba.insert(level.rgba.end(), {double(p.r), double(p.g), double(p.b), double(p.a)});
  }
  return levels;
}

double LargestDifference(const Level& a, const Level& b) {
  double largest = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i) largest = std::max(largest, std::fabs(a.rgba[i] - b.rgba[i]));
  return largest;
}

TEST_P(DxtMipLevels, EveryLevelHoldsTheBoxFilteredPicture) {
  const MipCase& c = GetParam();
  const bool dxt1 = c.entry == Entry::kJpegLoader || c.entry == Entry::kCompressRgb;
  ImageTexture* texture = Make<ImageTexture>();
  // The same picture without compression, with its levels.
  ImageTexture* plain = Make<ImageTexture>("plain");
  ASSERT_TRUE(plain->InitTexture(1, 1, kFormatARGB32, kInitMipMaps, 1));
  std::vector<uint8_t> file;
  if (c.entry == Entry::kJpegLoader) {
    PictureOptions options;
    options.width = c.width;
    options.height = c.height;
    file = MakeJpeg(options, c.generator);
  } else {
    file = MakePng(c.width, c.height, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, c.generator);
  }
  ASSERT_TRUE(DecodeImageIntoTexture(*plain, file.data(), file.size(), kLoadUncompressed));
  ASSERT_TRUE(plain->HasMipMaps());
  plain->RebuildMipMaps();
  if (c.entry == Entry::kCompressRgb) {
    // Without alpha: the compressor picks DXT1.
    ImageTexture* rgb = Make<ImageTexture>("rgb");
    ASSERT_TRUE(rgb->InitTexture(c.width, c.height, kFormatRGB24, kInitMipMaps, 1));
    std::vector<ColorRGBA32> pixels(static_cast<size_t>(c.width) * c.height);
    ASSERT_TRUE(plain->GetPixels32(0, pixels.data()));
    rgb->SetPixels32(0, pixels.data(), static_cast<int64_t>(pixels.size()));
    rgb->Apply(true, false);
    plain = rgb;
  }
  const std::vector<Level> plainLevels = PlainLevels(*plain);
  if (c.entry == Entry::kPngLoader || c.entry == Entry::kJpegLoader) {
    ASSERT_TRUE(texture->InitTexture(1, 1, kFormatARGB32, kInitMipMaps, 1));
    ASSERT_TRUE(DecodeImageIntoTexture(*texture, file.data(), file.size(), kLoadDxt));
  } else {
    texture = plain;
    texture->Compress(false);
  }
  ASSERT_EQ(texture->GetFormat(), dxt1 ? kFormatDXT1 : kFormatDXT5);
  ASSERT_TRUE(texture->HasMipMaps());
  ASSERT_EQ(texture->GetDataWidth(), c.width);
  ASSERT_EQ(texture->GetDataHeight(), c.height);
  const int32_t levels = texture->GetMipCount();
  ASSERT_EQ(levels, static_cast<int32_t>(std::floor(std::log2(std::max(c.width, c.height)))) + 1);
  ASSERT_EQ(static_cast<int32_t>(plainLevels.size()), levels);
  ASSERT_EQ(static_cast<size_t>(texture->GetImageByteSize()), LevelOffset(c.width, c.height, levels, dxt1));
  // The uncompressed chain is the picture box-filtered down, level by
  // level, while the sides halve evenly (each halving may round down by
  // one); the blocks of each level must hold that level.
  Level boxed = plainLevels[0];
  bool evenSoFar = true;
  for (int32_t index = 0; index < levels; ++index) {
    const Level& expected = plainLevels[index];
    const std::string where = "level " + std::to_string(index) + " (" + std::to_string(expected.width) + " x " +
                              std::to_string(expected.height) + ")";
    if (index > 0) {
      const Level& parent = plainLevels[index - 1];
      evenSoFar = evenSoFar && (parent.width % 2 == 0 || parent.width == 1) &&
                  (parent.height % 2 == 0 || parent.height == 1);
      if (evenSoFar) {
        boxed = BoxHalved(boxed);
        EXPECT_LE(LargestDifference(expected, boxed), index + 0.5) << where << ": uncompressed";
      }
    }
    const Level decoded = DecodeBlocks(texture->GetPixelData() + LevelOffset(c.width, c.height, index, dxt1),
                                       expected.width, expected.height, dxt1);
    // The level keeps as much of its picture as encoding that picture
    // straight away does (a level made from other pixels, or stored at
    // another level's place, falls far below).
    // The texture's own reader finds the same texels (decoders may round
    // the expanded and blended colours apart by up to 2).
    std::vector<ColorRGBA32> read(static_cast<size_t>(expected.width) * expected.height);
    ASSERT_TRUE(texture->GetPixels32(index, read.data()));
    double readDifference = 0;
    for (size_t i = 0; i < read.size(); ++i) {
      const uint8_t channels[4] = {read[i].r, read[i].g, read[i].b, read[i].a};
      for (int k = 0; k < 4; ++k) readDifference = std::max(readDifference, std::fabs(channels[k] - decoded.rgba[i * 4 + k]));
    }
    EXPECT_LE(readDifference, 2.0) << where << ": read back";
    const double direct = Psnr(EncodedDirectly(expected, dxt1), expected, 3);
    const double colour = Psnr(decoded, expected, 3);
    EXPECT_GT(colour, std::min(direct, 45.0) - 1.0) << where << ": colour, " << direct << " dB encoded directly";
    if (!dxt1) {
      Level alphaOnly = decoded, expectedAlpha = expected;
      for (size_t i = 0; i < alphaOnly.rgba.size(); i += 4) {
        alphaOnly.rgba[i] = alphaOnly.rgba[i + 3];
        expectedAlpha.rgba[i] = expectedAlpha.rgba[i + 3];
      }
      const Level directAlpha = EncodedDirectly(expected, dxt1);
      Level directAlphaOnly = directAlpha;
      for (size_t i = 0; i < directAlphaOnly.rgba.size(); i += 4) directAlphaOnly.rgba[i] = directAlphaOnly.rgba[i + 3];
      const double alphaDirect = Psnr(directAlphaOnly, expectedAlpha, 1);
      EXPECT_GT(Psnr(alphaOnly, expectedAlpha, 1), std::min(alphaDirect, 45.0) - 1.0) << where << ": alpha";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, DxtMipLevels,
    ::testing::Values(MipCase{"PngSmoothSquare", Entry::kPngLoader, 256, 256, &Smooth},
                      MipCase{"PngSharpSquare", Entry::kPngLoader, 256, 256, &FourColours},
                      MipCase{"PngSmoothWide", Entry::kPngLoader, 300, 200, &Smooth},
                      MipCase{"PngSharpWide", Entry::kPngLoader, 300, 200, &FourColours},
                      MipCase{"JpegSmoothSquare", Entry::kJpegLoader, 256, 256, &Smooth},
                      MipCase{"JpegSharpWide", Entry::kJpegLoader, 300, 200, &FourColours},
                      MipCase{"CompressRgbSmoothSquare", Entry::kCompressRgb, 256, 256, &Smooth},
                      MipCase{"CompressRgbSharpWide", Entry::kCompressRgb, 300, 200, &FourColours},
                      MipCase{"CompressArgbSharpSquare", Entry::kCompressArgb, 256, 256, &FourColours},
                      MipCase{"CompressArgbSmoothWide", Entry::kCompressArgb, 300, 200, &Smooth}),
    [](const ::testing::TestParamInfo<MipCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::texture_test::dxt_mip_level_tests
