// TextureFormat: the pixel-layout id that every texture, image, device
// upload and pixel conversion names its data by; what each id means, how
// many bytes an image of it takes, how mip chains are counted and laid out,
// and the PixelFormatDesc through which the pixel-format converter sees the
// layouts that the processor can address. Everything here is a pure
// function of its arguments. (LinearToGammaChannel lives with the colour-space
// conversion of the device layer.)
#pragma once

#include <cstdint>

#include "render/device/ColorSpaceConversion.h"  // LinearToGammaChannel (the material colours share it)
#include "render/device/IndexHelpers.h"  // IsCompressedTextureFormat (the device layer keeps it)

namespace orrery {

using TextureFormat = int32_t;

// The ids (valid: 1-13 and 30-40).
inline constexpr TextureFormat kFormatAlpha8 = 1;       // one 8-bit alpha channel
inline constexpr TextureFormat kFormatARGB4444 = 2;     // 16-bit: a 12-15, r 8-11, g 4-7, b 0-3
inline constexpr TextureFormat kFormatRGB24 = 3;        // bytes r, g, b
inline constexpr TextureFormat kFormatRGBA32 = 4;       // bytes r, g, b, a
inline constexpr TextureFormat kFormatARGB32 = 5;       // bytes a, r, g, b
inline constexpr TextureFormat kFormatARGBFloat = 6;    // four floats a, r, g, b
inline constexpr TextureFormat kFormatRGB565 = 7;       // 16-bit: r 11-15, g 5-10, b 0-4
inline constexpr TextureFormat kFormatRGB24Second = 8;  // as 3
inline constexpr TextureFormat kFormatDeviceAlpha16 = 9;  // 16-bit with alpha, not addressed by the processor
inline constexpr TextureFormat kFormatDXT1 = 10;
inline constexpr TextureFormat kFormatDXT3 = 11;
inline constexpr TextureFormat kFormatDXT5 = 12;
inline constexpr TextureFormat kFormatRGBA4444 = 13;    // 16-bit: r 12-15, g 8-11, b 4-7, a 0-3
inline constexpr TextureFormat kFormatCompressed2Bpp = 30;
inline constexpr TextureFormat kFormatCompressed2BppAlpha = 31;
inline constexpr TextureFormat kFormatCompressed4Bpp = 32;
inline constexpr TextureFormat kFormatCompressed4BppAlpha = 33;
inline constexpr TextureFormat kFormatCompressed4BppMin4 = 34;
inline constexpr TextureFormat kFormatBlock8 = 35;      // 4x4 blocks of 8 bytes
inline constexpr TextureFormat kFormatBlock16 = 36;     // 4x4 blocks of 16 bytes
inline constexpr TextureFormat kFormatBGRA32 = 37;      // bytes b, g, r, a
inline constexpr TextureFormat kFormatContainer = 38;   // no byte size rule
inline constexpr TextureFormat kFormatContainerAlpha = 39;
inline constexpr TextureFormat kFormatContainerSecond = 40;
// Marks that no format is recorded.
inline constexpr TextureFormat kFormatNone = 41;

// Flags of PixelFormatDesc::code.
inline constexpr uint32_t kPixelFormatBitsMask = 0xFFFF;
inline constexpr uint32_t kPixelFormatFlagGrey = 0x08000000;
inline constexpr uint32_t kPixelFormatFlagColor = 0x10000000;
inline constexpr uint32_t kPixelFormatFlagFloat = 0x20000000;
inline constexpr uint32_t kPixelFormatFlagHalf = 0x40000000;
inline constexpr uint32_t kPixelFormatFlagInteger = 0x80000000;

// Channel slots of bitCounts and topBits.
inline constexpr int kSlotBlue = 0;
inline constexpr int kSlotGreen = 1;
inline constexpr int kSlotRed = 2;
inline constexpr int kSlotAlpha = 3;

// One pixel layout as the converter sees it. Masks are of the pixel read as
// a little-endian integer of its own width; in grey layouts the grey mask
// sits in blueMask; in float and half layouts each mask has one bit, whose
// index is the channel's element position. All zero: no processor layout.
struct PixelFormatDesc {
  uint32_t code = 0;
  uint32_t redMask = 0;
  uint32_t greenMask = 0;
  uint32_t blueMask = 0;
  uint32_t alphaMask = 0;
  uint8_t bitCounts[4] = {0, 0, 0, 0};  // blue, green, red, alpha
  uint8_t topBits[4] = {0, 0, 0, 0};    // blue, green, red, alpha; 255 for a zero mask

  int32_t BitsPerPixel() const { return static_cast<int32_t>(code & kPixelFormatBitsMask); }
  int32_t BytesPerPixel() const { return static_cast<int32_t>((code >> 3) & 0x1FFF); }
  bool IsGrey() const { return (code & kPixelFormatFlagGrey) != 0; }
  bool IsInteger() const { return (code & kPixelFormatFlagInteger) != 0; }
  bool IsFloat() const { return (code & kPixelFormatFlagFloat) != 0; }
  bool IsHalf() const { return (code & kPixelFormatFlagHalf) != 0; }
  bool IsEmpty() const { return code == 0; }
};

int32_t HighestBitIndex(uint32_t value);
int32_t LowestBitIndex(uint32_t value);

PixelFormatDesc MakeColorPixelFormatDesc(int32_t bitsPerPixel, uint32_t redMask, uint32_t greenMask,
                                         uint32_t blueMask, uint32_t alphaMask, uint32_t familyFlags);
PixelFormatDesc MakeGreyPixelFormatDesc(int32_t bitsPerPixel, uint32_t greyMask, uint32_t alphaMask,
                                        uint32_t familyFlags);
// The descriptor of a format; all zero for formats without one.
PixelFormatDesc GetPixelFormatDesc(TextureFormat format);

bool IsValidTextureFormat(TextureFormat format);
bool TextureFormatHasAlpha(TextureFormat format);
bool IsDxtTextureFormat(TextureFormat format);
// The formats whose pixels the processor addresses (1-8, 13, 37).
bool IsCpuAddressableTextureFormat(TextureFormat format);
// 4x4 block formats (DXT and 35, 36).
bool IsBlockTextureFormat(TextureFormat format);
bool IsBlockFormatOtherThanDxt(TextureFormat format);
bool IsSizelessTextureFormat(TextureFormat format);

// Bytes per pixel: 0 for compressed and invalid ids.
int32_t GetTextureFormatBytesPerPixel(TextureFormat format);
int32_t ComputeTextureRowBytes(int32_t width, TextureFormat format);
int32_t GetTextureFormatMinimumWidth(TextureFormat format);

// Bytes of one image (one mip level of one face or slice); 0 for a negative
// side or one above 65536. The 64-bit forms never wrap; the 32-bit ones are
// for sizes already known to fit.
int64_t ComputeImageByteSize64(int64_t width, int64_t height, TextureFormat format);
int32_t ComputeImageByteSize(int32_t width, int32_t height, TextureFormat format);
// Levels of a full mip chain down to 1 x 1 (x 1); 1 when all sides are 0.
int32_t ComputeMipCount(int32_t width, int32_t height, int32_t depth = 1);
// Byte offset of mip `level` in a chain stored largest level first.
int64_t ComputeMipOffset64(int32_t width, int32_t height, TextureFormat format, int32_t level);
int32_t ComputeMipOffset(int32_t width, int32_t height, TextureFormat format, int32_t level);
int64_t ComputeMipChainByteSize64(int32_t width, int32_t height, TextureFormat format);
int32_t ComputeMipChainByteSize(int32_t width, int32_t height, TextureFormat format);

// The next power of two at or above value (1 for values below 2).
int32_t NextPowerOfTwo(int32_t value);
bool IsPowerOfTwo(int32_t value);

}  // namespace orrery
