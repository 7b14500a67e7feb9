/*
 * Plans and prepares texture uploads on the processor. A path is chosen first (direct or
 * decompressed), then the mip range and target size that fit the device limit and the memory
 * budget; the caller walks the levels from there with AdvanceUploadMip, decoding or scaling each
 * as planned. The functions keep no state, and the pointers they step through must cover the
 * levels passed over.
 */
#include "texture/TextureUploadPlanning.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "texture/TextureFormat.h"
#include "texture/TextureNames.h"

namespace orrery {

namespace {

// Scales each field to the full byte range with truncation, so 31 gives 255 and 16 gives 131. The
// packed value is returned unchanged.
uint32_t Expand565(uint16_t c, uint8_t out[3]) {
  out[0] = static_cast<uint8_t>(((c >> 11) & 31) * 255 / 31);
  out[1] = static_cast<uint8_t>(((c >> 5) & 63) * 255 / 63);
  out[2] = static_cast<uint8_t>((c & 31) * 255 / 31);
  return c;
}

// The four colours of a DXT colour block into RGBA (alpha 255, or 0 for
// the fourth colour of a three-colour DXT1 block).
void DecodeColorBlock(const uint8_t* block, bool dxt1, uint8_t colors[4][4]) {
  const uint16_t c0 = static_cast<uint16_t>(block[0] | (block[1] << 8));
  const uint16_t c1 = static_cast<uint16_t>(block[2] | (block[3] << 8));
  Expand565(c0, colors[0]);
  Expand565(c1, colors[1]);
  colors[0][3] = colors[1][3] = 255;
  for (int32_t i = 0; i < 3; ++i) {
    // The order of the two packed colours selects the DXT1 mode. White then black gives 255, 0,
    // 170, 85; black then white gives 0, 255, 127 and a transparent black. DXT3 and DXT5 use the
    // four-colour form whatever the order.
    if (!dxt1 || c0 > c1) {
      colors[2][i] = static_cast<uint8_t>((2 * colors[0][i] + colors[1][i]) / 3);
      colors[3][i] = static_cast<uint8_t>((colors[0][i] + 2 * colors[1][i]) / 3);
    } else {
      colors[2][i] = static_cast<uint8_t>((colors[0][i] + colors[1][i]) / 2);
      colors[3][i] = 0;
    }
  }
  colors[2][3] = 255;
  colors[3][3] = (!dxt1 || c0 > c1) ? 255 : 0;
}

}  // namespace

UploadPath SelectTextureUploadPath(int32_t format, int32_t usage, int32_t colorSpace, bool hasDxt,
                                   int32_t textureUnits, bool decodesAlphaScaledColor) {
  UploadPath path{};
  path.isDxt = IsDxtTextureFormat(format);
  path.usage = usage == 2 ? 2 : 0;
  // Must precede the DXT test below: a device that does the alpha scaling itself clears usage 2,
  // which would otherwise force decompression.
  if (path.usage == 2 && textureUnits >= 3 && decodesAlphaScaledColor) path.usage = 0;
  // These ids are flagged whatever the device supports. 37 is left out because it is plain BGRA.
  if ((format >= 30 && format <= 36) || (format >= 38 && format <= 40)) {
    path.decompress = true;
  } else if (path.isDxt) {
    path.decompress = !hasDxt || path.usage == 2 || colorSpace == 2;
  }
  return path;
}

int64_t TextureBudgetKilobytes(float videoMemoryMB, int64_t textureBytesInUse) {
  // Three quarters of video memory (in kilobytes) is the textures' share.
  constexpr double kShareKilobytesPerMB = 768.0;
  constexpr double kSecondFactor = 1.0;
  const double limit =
      (static_cast<double>(videoMemoryMB) * kShareKilobytesPerMB - static_cast<double>(textureBytesInUse) / 1024.0) *
      kSecondFactor;
  // The floor of 1 covers textures already beyond their share. With 256 MB and 65536 KB in use the
  // result is 196608 - 65536 = 131072.
  return std::max<int64_t>(1, static_cast<int64_t>(limit));
}

UploadMipRange SelectUploadMipRange(int32_t skip, int32_t sourceFormat, int32_t uploadFormat, int32_t mipCount,
                                    bool compressed, const uint8_t* data, int32_t width, int32_t height,
                                    int32_t maxTextureSize, int64_t budgetKilobytes) {
  UploadMipRange range{};
  // Block formats must not start at a level with a side below 4: for 16 x 8 a skip of 3 falls to
  // 1, which gives 8 x 4.
  if (compressed) {
    while (skip > 0 && ((width >> skip) < 4 || (height >> skip) < 4)) --skip;
  }
  range.lastLevel = mipCount - 1;
  // The inner max keeps the bounds ordered when mipCount is 0.
  range.firstLevel = std::clamp(skip, 0, std::max(mipCount - 1, 0));
  // Steps use the source format, since `data` points at stored bytes; the size estimate below uses
  // the upload format.
  for (int32_t i = 0; i < range.firstLevel; ++i) {
    data += ComputeImageByteSize64(width, height, sourceFormat);
    width = std::max(1, width / 2);
    height = std::max(1, height / 2);
  }
  int64_t size = ComputeImageByteSize64(width, height, uploadFormat);
  // Each level has about a quarter of the bytes of the one before, so the rest of the chain adds
  // roughly a third.
  if (mipCount > 1) size += size / 3;
  int32_t tw = width;
  int32_t th = height;
  int64_t sizeKB = size / 1024;
  // Format 1 is exempt from the budget but not from the size limit.
  while (tw > maxTextureSize || th > maxTextureSize || (sizeKB > budgetKilobytes && sourceFormat != 1)) {
    LogPrintf(kTextureUploadDownscaledFormat, tw, th, static_cast<int32_t>(sizeKB), 0,
              static_cast<int32_t>(budgetKilobytes));
    LogPrintf("\n");
    // While smaller levels exist, source and target shrink together. After the last one only the
    // target shrinks, leaving the caller to scale: 2048 x 2048 with a limit of 1024 starts at
    // level 1 if there are mips, else stays a 2048 source with a 1024 target.
    if (range.firstLevel < range.lastLevel) {
      data += ComputeImageByteSize64(width, height, sourceFormat);
      width = std::max(1, width / 2);
      height = std::max(1, height / 2);
      ++range.firstLevel;
    }
    tw = std::max(1, tw / 2);
    th = std::max(1, th / 2);
    size /= 4;
    sizeKB /= 4;
    range.downscaled = true;
    // Ends the reduction at 4 x 4 even if the budget is still exceeded.
    if (tw <= 4 && th <= 4) break;
  }
  range.data = data;
  range.width = width;
  range.height = height;
  range.targetWidth = tw;
  range.targetHeight = th;
  range.byteSize = size;
  return range;
}

void AdvanceUploadMip(int32_t format, const uint8_t*& data, int32_t& width, int32_t& height, int32_t& targetWidth,
                      int32_t& targetHeight) {
  // The offset needs the current size, so it is taken before the sides are halved. Source and
  // target halve separately and stop at 1.
  data += ComputeImageByteSize64(width, height, format);
  width = std::max(1, width / 2);
  height = std::max(1, height / 2);
  targetWidth = std::max(1, targetWidth / 2);
  targetHeight = std::max(1, targetHeight / 2);
}

int64_t ComputeCompressedLevelBytes(int32_t format, int32_t width, int32_t height) {
  // Partial blocks count as whole ones: 5 x 5 in format 10 takes 2 x 2 blocks, 32 bytes.
  const int64_t blocks = static_cast<int64_t>((width + 3) / 4) * ((height + 3) / 4);
  if (format == 10 || format == 34 || format == 35) return blocks * 8;
  if (format == 11 || format == 12 || format == 36) return blocks * 16;
  return 0;
}

// Writes RGBA rows of max(4, width) pixels, so `rgba` must hold max(4, width) * max(4, height) * 4
// bytes. Other than DXT ids return false with the output untouched.
bool DecompressForUpload(int32_t width, int32_t height, int32_t format, const uint8_t* data, uint8_t* rgba,
                         int32_t usage) {
  if (!IsDxtTextureFormat(format)) return false;
  const int32_t paddedWidth = std::max(4, width);
  const int32_t blocksX = (width + 3) / 4;
  const int32_t blocksY = (height + 3) / 4;
  const int32_t blockBytes = format == 10 ? 8 : 16;
  for (int32_t by = 0; by < blocksY; ++by) {
    for (int32_t bx = 0; bx < blocksX; ++bx) {
      const uint8_t* block = data + (static_cast<int64_t>(by) * blocksX + bx) * blockBytes;
      // In the 16-byte formats the alpha half comes first.
      const uint8_t* colorBlock = format == 10 ? block : block + 8;
      uint8_t colors[4][4];
      DecodeColorBlock(colorBlock, format == 10, colors);
      uint8_t alphas[8] = {255, 255, 255, 255, 255, 255, 255, 255};
      if (format == 12) {
        alphas[0] = block[0];
        alphas[1] = block[1];
        for (int32_t i = 2; i < 8; ++i) {
          // The endpoint order selects the ramp. 200 and 60 give six steps between, starting at
          // 180; 60 and 200 give four, from 88 to 172, then fixed 0 and 255.
          if (alphas[0] > alphas[1]) {
            alphas[i] = static_cast<uint8_t>(((8 - i) * alphas[0] + (i - 1) * alphas[1]) / 7);
          } else if (i < 6) {
            alphas[i] = static_cast<uint8_t>(((6 - i) * alphas[0] + (i - 1) * alphas[1]) / 5);
          } else {
            alphas[i] = i == 6 ? 0 : 255;
          }
        }
      }
      uint64_t alphaBits = 0;
      // Sixteen 3-bit indices, lowest bits first; used for format 12 only.
      for (int32_t i = 0; i < 6; ++i) alphaBits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
      const uint32_t indices = static_cast<uint32_t>(colorBlock[4]) | (colorBlock[5] << 8) |
                               (colorBlock[6] << 16) | (static_cast<uint32_t>(colorBlock[7]) << 24);
      for (int32_t py = 0; py < 4; ++py) {
        for (int32_t px = 0; px < 4; ++px) {
          const int32_t x = bx * 4 + px;
          const int32_t y = by * 4 + py;
          // Drops block pixels beyond the padded image, such as columns 6 and 7 of a width of 6.
          if (x >= paddedWidth || y >= std::max(4, height)) continue;
          const int32_t pixel = py * 4 + px;
          uint8_t* out = rgba + (static_cast<int64_t>(y) * paddedWidth + x) * 4;
          std::memcpy(out, colors[(indices >> (2 * pixel)) & 3], 4);
          if (format == 11) {
            // Even pixels take the low half of the byte; times 17 maps 15 to 255.
            const uint8_t nibble = (block[pixel / 2] >> (4 * (pixel & 1))) & 15;
            out[3] = static_cast<uint8_t>(nibble * 17);
          } else if (format == 12) {
            out[3] = alphas[(alphaBits >> (3 * pixel)) & 7];
          }
          if (usage == 2) {
            // Alpha is folded into the colour before being overwritten with 255. Colour 100 with
            // alpha 51 gives 20, then 160; dividing first makes results multiples of 8 until the
            // cap.
            for (int32_t c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(std::min(255, out[c] * out[3] / 255 * 8));
            out[3] = 255;
          }
        }
      }
    }
  }
  return true;
}

void ScaleImageNearest(const uint8_t* source, int32_t width, int32_t height, int32_t bytesPerPixel,
                       uint8_t* destination, int32_t targetWidth, int32_t targetHeight) {
  for (int32_t y = 0; y < targetHeight; ++y) {
    // Rounding down keeps the index inside the source: 4 rows to 2 picks 0 and 2, 2 rows to 4
    // picks 0, 0, 1, 1. The 64-bit product avoids overflow.
    const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y) * height / targetHeight);
    for (int32_t x = 0; x < targetWidth; ++x) {
      const int32_t sx = static_cast<int32_t>(static_cast<int64_t>(x) * width / targetWidth);
      std::memcpy(destination + (static_cast<int64_t>(y) * targetWidth + x) * bytesPerPixel,
                  source + (static_cast<int64_t>(sy) * width + sx) * bytesPerPixel, bytesPerPixel);
    }
  }
}

}  // namespace orrery
