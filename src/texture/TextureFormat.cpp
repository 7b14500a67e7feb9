/*
 * Answers questions about pixel formats and image sizes with functions that keep no state. The
 * size functions build on one another: bytes per pixel give the size of one image, image sizes add
 * up to the offset of a mip level, and the offset just past the last level is the size of the
 * whole chain. The 64-bit forms do the arithmetic and the 32-bit ones only narrow the result.
 * Pixel descriptions are derived separately, from the channel masks of each format.
 */
#include "texture/TextureFormat.h"

#include <algorithm>

namespace orrery {

namespace {

// Bytes per pixel of ids 0-13 (0 for compressed formats and id 0); format 9
// is a 16-bit layout on the devices that take it.
constexpr int32_t kBytesPerPixel[14] = {0, 1, 2, 3, 4, 4, 16, 2, 3, 2, 0, 0, 0, 2};

}  // namespace

// Zero is answered first because the builtin is undefined for it. For 0x00F0 there are 24 leading
// zeros, which gives bit 7.
int32_t HighestBitIndex(uint32_t value) { return value == 0 ? -1 : 31 - __builtin_clz(value); }

int32_t LowestBitIndex(uint32_t value) { return value == 0 ? -1 : __builtin_ctz(value); }

namespace {

// For the mask 0x07E0 the highest bit is 10 and the lowest is 5, so the channel has 6 bits. The
// mask must be one unbroken run, since gaps would be counted as well. An absent channel gets 0
// bits and the top bit 255, which no 32-bit mask can produce.
void DeriveChannel(PixelFormatDesc& desc, int slot, uint32_t mask) {
  if (mask == 0) {
    desc.bitCounts[slot] = 0;
    desc.topBits[slot] = 255;
    return;
  }
  desc.topBits[slot] = static_cast<uint8_t>(HighestBitIndex(mask));
  desc.bitCounts[slot] = static_cast<uint8_t>(HighestBitIndex(mask) - LowestBitIndex(mask) + 1);
}

}  // namespace

PixelFormatDesc MakeColorPixelFormatDesc(int32_t bitsPerPixel, uint32_t redMask, uint32_t greenMask,
                                         uint32_t blueMask, uint32_t alphaMask, uint32_t familyFlags) {
  PixelFormatDesc desc;
  // Masking the bit count keeps a value that is too large from spilling into the flag bits of the
  // code.
  desc.code = (static_cast<uint32_t>(bitsPerPixel) & kPixelFormatBitsMask) | familyFlags | kPixelFormatFlagColor;
  desc.redMask = redMask;
  desc.greenMask = greenMask;
  desc.blueMask = blueMask;
  desc.alphaMask = alphaMask;
  DeriveChannel(desc, kSlotBlue, blueMask);
  DeriveChannel(desc, kSlotGreen, greenMask);
  DeriveChannel(desc, kSlotRed, redMask);
  DeriveChannel(desc, kSlotAlpha, alphaMask);
  return desc;
}

// Grey takes the blue mask and slot; red and green keep the defaults of the description.
PixelFormatDesc MakeGreyPixelFormatDesc(int32_t bitsPerPixel, uint32_t greyMask, uint32_t alphaMask,
                                        uint32_t familyFlags) {
  PixelFormatDesc desc;
  desc.code = (static_cast<uint32_t>(bitsPerPixel) & kPixelFormatBitsMask) | familyFlags | kPixelFormatFlagGrey;
  desc.blueMask = greyMask;
  desc.alphaMask = alphaMask;
  DeriveChannel(desc, kSlotBlue, greyMask);
  DeriveChannel(desc, kSlotAlpha, alphaMask);
  return desc;
}

// Masks apply to the pixel read as a little-endian word: RGBA32 has red in the lowest byte, ARGB32
// has alpha there. Formats without a case, the block-compressed ones among them, get the default
// description.
PixelFormatDesc GetPixelFormatDesc(TextureFormat format) {
  switch (format) {
    case kFormatAlpha8:
      return MakeGreyPixelFormatDesc(8, 0, 0xFF, kPixelFormatFlagInteger);
    case kFormatARGB4444:
      return MakeColorPixelFormatDesc(16, 0x0F00, 0x00F0, 0x000F, 0xF000, kPixelFormatFlagInteger);
    case kFormatRGB24:
    case kFormatRGB24Second:
      return MakeColorPixelFormatDesc(24, 0xFF, 0xFF00, 0xFF0000, 0, kPixelFormatFlagInteger);
    case kFormatRGBA32:
      return MakeColorPixelFormatDesc(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, kPixelFormatFlagInteger);
    case kFormatARGB32:
      return MakeColorPixelFormatDesc(32, 0xFF00, 0xFF0000, 0xFF000000u, 0xFF, kPixelFormatFlagInteger);
    case kFormatARGBFloat:
      // Bit ranges in a 128-bit pixel do not fit 32-bit masks, so each channel has a single bit
      // instead: alpha 1, red 2, green 4, blue 8. The bit counts derived from them are 1 and not
      // the channel widths.
      return MakeColorPixelFormatDesc(128, 2, 4, 8, 1, kPixelFormatFlagFloat);
    case kFormatRGB565:
      return MakeColorPixelFormatDesc(16, 0xF800, 0x07E0, 0x001F, 0, kPixelFormatFlagInteger);
    case kFormatRGBA4444:
      return MakeColorPixelFormatDesc(16, 0xF000, 0x0F00, 0x00F0, 0x000F, kPixelFormatFlagInteger);
    case kFormatBGRA32:
      return MakeColorPixelFormatDesc(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, kPixelFormatFlagInteger);
    default:
      return PixelFormatDesc{};
  }
}

bool IsValidTextureFormat(TextureFormat format) {
  return (format >= 1 && format <= 13) || (format >= 30 && format <= 40);
}

// The ids are listed by number, so a new format with alpha has to be added here; ids not listed
// count as opaque.
bool TextureFormatHasAlpha(TextureFormat format) {
  switch (format) {
    case 1: case 2: case 4: case 5: case 6: case 9: case 11: case 12: case 13:
    case 31: case 33: case 36: case 37: case 39:
      return true;
    default:
      return false;
  }
}

// Relies on the DXT ids being consecutive.
bool IsDxtTextureFormat(TextureFormat format) { return format >= kFormatDXT1 && format <= kFormatDXT5; }

// The range stops before id 9, whose 16-bit layout exists only on some devices.
bool IsCpuAddressableTextureFormat(TextureFormat format) {
  return (format >= 1 && format <= 8) || format == kFormatRGBA4444 || format == kFormatBGRA32;
}

bool IsBlockFormatOtherThanDxt(TextureFormat format) { return format == kFormatBlock8 || format == kFormatBlock16; }

bool IsBlockTextureFormat(TextureFormat format) {
  return IsDxtTextureFormat(format) || IsBlockFormatOtherThanDxt(format);
}

bool IsSizelessTextureFormat(TextureFormat format) { return format >= kFormatContainer && format <= kFormatContainerSecond; }

int32_t GetTextureFormatBytesPerPixel(TextureFormat format) {
  // Answered ahead of the table, which covers ids 0 to 13 only.
  if (format == kFormatBGRA32) return 4;
  if (format < 0 || format > 13) return 0;
  return kBytesPerPixel[format];
}

// Rows are tightly packed: 5 pixels of 3 bytes take 15, with no alignment. Compressed formats give
// 0, so their sizes must come from ComputeImageByteSize64.
int32_t ComputeTextureRowBytes(int32_t width, TextureFormat format) {
  return width * GetTextureFormatBytesPerPixel(format);
}

int32_t GetTextureFormatMinimumWidth(TextureFormat format) {
  switch (format) {
    case kFormatCompressed2Bpp:
    case kFormatCompressed2BppAlpha:
      return 16;
    case kFormatCompressed4Bpp:
    case kFormatCompressed4BppAlpha:
      return 8;
    case kFormatCompressed4BppMin4:
    case kFormatBlock8:
    case kFormatBlock16:
    case kFormatDXT1:
    case kFormatDXT3:
    case kFormatDXT5:
      return 4;
    default:
      return 1;
  }
}

int64_t ComputeImageByteSize64(int64_t w, int64_t h, TextureFormat format) {
  // No device or image takes a side this long; beyond it the products below
  // could wrap, and a negative side has no size.
  constexpr int64_t kLongestCountedSide = int64_t{1} << 16;
  // A side of exactly 65536 still counts; even at 16 bytes per pixel such a square is 2^36 bytes,
  // well within 64 bits.
  if (w < 0 || h < 0 || w > kLongestCountedSide || h > kLongestCountedSide) return 0;
  switch (format) {
    case kFormatDXT1:
    case kFormatBlock8:
      // Partial blocks count as whole ones: 5 x 5 pixels need 2 x 2 blocks, so 32 bytes here and
      // 64 with the 16-byte blocks below.
      return ((w + 3) / 4) * ((h + 3) / 4) * 8;
    case kFormatDXT3:
    case kFormatDXT5:
    case kFormatBlock16:
      return ((w + 3) / 4) * ((h + 3) / 4) * 16;
    case kFormatCompressed2Bpp:
    case kFormatCompressed2BppAlpha:
      // Small images are charged the minimum of 16 x 8 pixels: 4 x 4 costs 128 pixels at 2 bits,
      // which is 32 bytes. This matters for the last mip levels.
      return (std::max<int64_t>(w, 16) * std::max<int64_t>(h, 8) * 2 + 7) / 8;
    case kFormatCompressed4Bpp:
    case kFormatCompressed4BppAlpha:
      return (std::max<int64_t>(w, 8) * std::max<int64_t>(h, 8) * 4 + 7) / 8;
    case kFormatCompressed4BppMin4:
      return (std::max<int64_t>(w, 4) * std::max<int64_t>(h, 4) * 4 + 7) / 8;
    case kFormatContainer:
    case kFormatContainerAlpha:
    case kFormatContainerSecond:
      return 0;
    default:
      // Formats without a byte size per pixel end up as 0.
      return w * GetTextureFormatBytesPerPixel(format) * h;
  }
}

// Only for sizes below 2^31 bytes: 32768 x 16384 at 4 bytes per pixel already reaches that, and
// needs the 64-bit form.
int32_t ComputeImageByteSize(int32_t width, int32_t height, TextureFormat format) {
  return static_cast<int32_t>(ComputeImageByteSize64(width, height, format));
}

// The largest side decides: 256 x 64 x 1 has highest bit 8 and so 9 levels, and 300 gives 9 too.
// All sides 0 give 1 level. Sides must not be negative, as the cast would turn them into huge
// values.
int32_t ComputeMipCount(int32_t width, int32_t height, int32_t depth) {
  const int32_t highest = std::max({HighestBitIndex(static_cast<uint32_t>(width)),
                                    HighestBitIndex(static_cast<uint32_t>(height)),
                                    HighestBitIndex(static_cast<uint32_t>(depth))});
  return highest < 0 ? 1 : highest + 1;
}

int64_t ComputeMipOffset64(int32_t width, int32_t height, TextureFormat format, int32_t level) {
  if (width <= 0 || height <= 0 || level < 1) return 0;
  int64_t offset = 0;
  // Adds up the levels before the wanted one: for 256 x 256 at 4 bytes, level 2 starts at 262144 +
  // 65536 = 327680. Sides stop shrinking at 1, and the bound of 32 keeps the shift within the
  // width of the type.
  for (int32_t i = 0; i < level && i < 32; ++i) {
    offset += ComputeImageByteSize64(std::max(width >> i, 1), std::max(height >> i, 1), format);
  }
  return offset;
}

int32_t ComputeMipOffset(int32_t width, int32_t height, TextureFormat format, int32_t level) {
  return static_cast<int32_t>(ComputeMipOffset64(width, height, format, level));
}

// The level count used as a level index points just past the last level, so its offset is the
// total: 4 x 4 at 4 bytes gives 64 + 16 + 4 = 84.
int64_t ComputeMipChainByteSize64(int32_t width, int32_t height, TextureFormat format) {
  return ComputeMipOffset64(width, height, format, ComputeMipCount(width, height, 1));
}

int32_t ComputeMipChainByteSize(int32_t width, int32_t height, TextureFormat format) {
  return static_cast<int32_t>(ComputeMipChainByteSize64(width, height, format));
}

int32_t NextPowerOfTwo(int32_t value) {
  if (value <= 1) return 1;
  // The next power, 2^31, does not fit a signed 32-bit value, so the result stops at 2^30.
  if (value > (1 << 30)) return 1 << 30;
  // Subtracting 1 first keeps exact powers as they are: 8 becomes 7, highest bit 2, result 8; 5
  // becomes 4 and also gives 8.
  return 1 << (HighestBitIndex(static_cast<uint32_t>(value - 1)) + 1);
}

// Clearing the lowest set bit leaves 0 only for a single bit; the sign test rules out 0 and the
// lowest negative value, which would pass too.
bool IsPowerOfTwo(int32_t value) { return value > 0 && (value & (value - 1)) == 0; }

}  // namespace orrery
