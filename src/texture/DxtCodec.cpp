/*
 * Packs RGBA32 pictures into DXT blocks with stb_dxt and unpacks such blocks into RGBA32 pixels in
 * software. Both directions walk the picture block row by block row and move one block pointer
 * forward by the block size, so blocks lie back to back with no padding between rows. The decoder
 * writes a block's colour first, together with a default alpha, and the DXT3 and DXT5 paths then
 * overwrite the alpha bytes. No state is kept between calls.
 */
#include "texture/DxtCodec.h"

#include <cstring>

#include <stb_dxt.h>

namespace orrery {

int32_t DxtBlockBytes(TextureFormat format) {
  switch (format) {
    case kFormatDXT1:
      return 8;
    case kFormatDXT3:
    case kFormatDXT5:
      return 16;
    default:
      return 0;
  }
}

void EncodeDXTImage(int32_t width, int32_t height, const uint8_t* rgba32, uint8_t* destination, bool withAlpha,
                    int32_t quality) {
  if (height < 1 || width < 1 || rgba32 == nullptr || destination == nullptr) return;
  // The current compressor has no dithering any more; its one quality
  // option is the extra refinement pass.
  const int mode = quality != kDxtQualityNormal ? STB_DXT_HIGHQUAL : STB_DXT_NORMAL;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  const int32_t blockBytes = withAlpha ? 16 : 8;
  // The compressor reads 16 whole pixels, so the loops below fill all 64 bytes even where the
  // picture ends inside the block. A 5 x 5 picture gives four blocks, the last with one real
  // pixel.
  uint8_t block[64];
  for (int32_t y = 0; y < height; y += 4) {
    const int32_t rows = height - y < 4 ? height - y : 4;
    for (int32_t x = 0; x < width; x += 4) {
      const int32_t columns = width - x < 4 ? width - x : 4;
      for (int32_t row = 0; row < rows; ++row) {
        uint8_t* out = block + row * 16;
        std::memcpy(out, rgba32 + static_cast<size_t>(y + row) * rowBytes + static_cast<size_t>(x) * 4,
                    static_cast<size_t>(columns) * 4);
        // Missing columns repeat the ones present: 1 -> 0,0,0,0; 2 -> 0,1,0,1;
        // 3 -> 0,1,2,1.
        if (columns == 1) {
          // The order matters: the first copy makes pixels 0 and 1 equal, and the second then
          // copies that pair.
          std::memcpy(out + 4, out, 4);
          std::memcpy(out + 8, out, 8);
        } else if (columns == 2) {
          std::memcpy(out + 8, out, 8);
        } else if (columns == 3) {
          std::memcpy(out + 12, out + 4, 4);
        }
      }
      // Missing rows repeat from the top.
      for (int32_t row = rows; row < 4; ++row) std::memcpy(block + row * 16, block + (row - rows) * 16, 16);
      stb_compress_dxt_block(destination, block, withAlpha ? 1 : 0, mode);
      destination += blockBytes;
    }
  }
}

namespace {

inline uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The four-entry palette of a colour block as RGBA32 words (bytes r, g, b, a
// in memory). `fourColour` chooses the blend of DXT3, DXT5 and DXT1 with
// c0 > c1.
inline void BuildColourPalette(const uint8_t* block, bool alwaysFourColour, uint8_t palette[4][4]) {
  const uint16_t c0 = ReadU16(block);
  const uint16_t c1 = ReadU16(block + 2);
  const int r0 = (c0 >> 11) & 31, g0 = (c0 >> 5) & 63, b0 = c0 & 31;
  const int r1 = (c1 >> 11) & 31, g1 = (c1 >> 5) & 63, b1 = c1 & 31;
  // Widens 5 and 6 bits to 8 by repeating the top bits below, so the ends stay exact: 31 gives 248
  // | 7 = 255, and 16 gives 128 | 4 = 132.
  const int e0[3] = {(r0 << 3) | (r0 >> 2), (g0 << 2) | (g0 >> 4), (b0 << 3) | (b0 >> 2)};
  const int e1[3] = {(r1 << 3) | (r1 >> 2), (g1 << 2) | (g1 >> 4), (b1 << 3) | (b1 >> 2)};
  for (int c = 0; c < 3; ++c) {
    palette[0][c] = static_cast<uint8_t>(e0[c]);
    palette[1][c] = static_cast<uint8_t>(e1[c]);
  }
  palette[0][3] = palette[1][3] = 255;
  // For DXT1, equal end colours take the other branch, where entry 3 is transparent black. DXT3
  // and DXT5 skip the comparison because their alpha is stored apart.
  if (alwaysFourColour || c0 > c1) {
    for (int c = 0; c < 3; ++c) {
      palette[2][c] = static_cast<uint8_t>((2 * e0[c] + e1[c]) / 3);
      palette[3][c] = static_cast<uint8_t>((e0[c] + 2 * e1[c]) / 3);
    }
    palette[2][3] = palette[3][3] = 255;
  } else {
    for (int c = 0; c < 3; ++c) {
      palette[2][c] = static_cast<uint8_t>((e0[c] + e1[c]) >> 1);
      palette[3][c] = 0;
    }
    palette[2][3] = 255;
    palette[3][3] = 0;
  }
}

inline void DecodeColourBlock(const uint8_t* block, bool alwaysFourColour, uint8_t* out, size_t pitchBytes) {
  uint8_t palette[4][4];
  BuildColourPalette(block, alwaysFourColour, palette);
  for (int row = 0; row < 4; ++row) {
    // One byte per row, the leftmost pixel in the lowest two bits: 0xE4 picks entries 0, 1, 2, 3.
    const uint8_t indices = block[4 + row];
    uint8_t* line = out + row * pitchBytes;
    for (int column = 0; column < 4; ++column) {
      std::memcpy(line + column * 4, palette[(indices >> (2 * column)) & 3], 4);
    }
  }
}

inline void DecodeExplicitAlpha(const uint8_t* block, uint8_t* out, size_t pitchBytes) {
  for (int row = 0; row < 4; ++row) {
    const uint16_t word = ReadU16(block + row * 2);
    uint8_t* line = out + row * pitchBytes;
    // Times 17 repeats the four bits: 15 gives 255, 8 gives 136.
    for (int column = 0; column < 4; ++column) line[column * 4 + 3] = static_cast<uint8_t>(((word >> (4 * column)) & 15) * 17);
  }
}

inline void DecodeInterpolatedAlpha(const uint8_t* block, uint8_t* out, size_t pitchBytes) {
  const int a0 = block[0];
  const int a1 = block[1];
  uint8_t palette[8];
  palette[0] = static_cast<uint8_t>(a0);
  palette[1] = static_cast<uint8_t>(a1);
  // The order of the two ends chooses the palette. With a0 larger there are six blends, rounded to
  // nearest: 255 and 0 give (6 * 255 + 3) / 7 = 219 first. Otherwise there are four, and 0 and 255
  // are fixed entries.
  if (a0 > a1) {
    for (int i = 1; i <= 6; ++i) palette[i + 1] = static_cast<uint8_t>(((7 - i) * a0 + i * a1 + 3) / 7);
  } else {
    for (int i = 1; i <= 4; ++i) palette[i + 1] = static_cast<uint8_t>(((5 - i) * a0 + i * a1 + 2) / 5);
    palette[6] = 0;
    palette[7] = 255;
  }
  // The 48 index bits are read as two groups of 24, two pixel rows each, so that 32-bit shifts are
  // enough. Pixel 6 is row 1, column 2.
  for (int half = 0; half < 2; ++half) {
    const uint8_t* bits = block + 2 + half * 3;
    const uint32_t word = static_cast<uint32_t>(bits[0]) | (static_cast<uint32_t>(bits[1]) << 8) |
                          (static_cast<uint32_t>(bits[2]) << 16);
    for (int i = 0; i < 8; ++i) {
      const int pixel = half * 8 + i;
      out[(pixel / 4) * pitchBytes + (pixel % 4) * 4 + 3] = palette[(word >> (3 * i)) & 7];
    }
  }
}

}  // namespace

bool DecodeDXTImage(TextureFormat format, int32_t width, int32_t height, const uint8_t* blocks, int32_t pitchPixels,
                    int32_t destinationRows, uint8_t* rgba32) {
  (void)destinationRows;
  const int32_t blockBytes = DxtBlockBytes(format);
  if (blockBytes == 0 || blocks == nullptr || rgba32 == nullptr) return false;
  // Sizes round up to whole blocks: a width of 5 decodes 2 blocks and writes 8 pixels a row. A
  // zero size writes nothing and still returns true.
  const int32_t blocksWide = (width + 3) / 4;
  const int32_t blocksHigh = (height + 3) / 4;
  const size_t pitchBytes = static_cast<size_t>(pitchPixels) * 4;
  for (int32_t by = 0; by < blocksHigh; ++by) {
    uint8_t* rowOut = rgba32 + static_cast<size_t>(by) * 4 * pitchBytes;
    for (int32_t bx = 0; bx < blocksWide; ++bx) {
      uint8_t* out = rowOut + static_cast<size_t>(bx) * 16;
      switch (format) {
        case kFormatDXT1:
          DecodeColourBlock(blocks, false, out, pitchBytes);
          break;
        case kFormatDXT3:
          // Alpha takes the first 8 bytes and colour the next 8. Colour must be decoded first,
          // because it sets the alpha bytes to 255.
          DecodeColourBlock(blocks + 8, true, out, pitchBytes);
          DecodeExplicitAlpha(blocks, out, pitchBytes);
          break;
        // Only DXT5 gets here; other formats were turned away by their zero block size.
        default:
          DecodeColourBlock(blocks + 8, true, out, pitchBytes);
          DecodeInterpolatedAlpha(blocks, out, pitchBytes);
          break;
      }
      blocks += blockBytes;
    }
  }
  return true;
}

}  // namespace orrery
