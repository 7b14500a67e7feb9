// The pixel-format converter: every processor-side copy between two pixel
// layouts goes through ImageSurface::ConvertTo. Packed integer layouts of up
// to 32 bits per pixel convert channel by channel through span functions
// chosen once per call (dedicated spans for pairs of eight standard layouts,
// generic spans for every other pair), scale with nearest or bilinear
// sampling, fill selected channels and flip vertically. Layouts with float
// or half-float channels go to the float path (FloatImageConversion.h).
#pragma once

#include <cstdint>

#include "texture/TextureFormat.h"

namespace orrery {

// ConvertTo modes.
inline constexpr int32_t kConvertCopy = 0;            // the overlapping top-left rectangle
inline constexpr int32_t kConvertScaleNearest = 1;    // whole source onto whole destination
inline constexpr int32_t kConvertScaleFiltered = 2;   // bilinear when the layouts are equal, else nearest

// Fill channel selection.
inline constexpr int32_t kFillColorChannels = 1;
inline constexpr int32_t kFillAlphaChannel = 2;

// Sides above this are refused by the scaling modes (16.16 positions).
inline constexpr int32_t kMaxScaledSide = 32767;

struct ImageSurface {
  int32_t width = 0;
  int32_t height = 0;
  int32_t rowBytes = 0;
  PixelFormatDesc desc;
  uint8_t* pixels = nullptr;

  // Stores the fields; a side below 1 is reported (and stored anyway).
  void Init(int32_t width, int32_t height, int32_t rowBytes, const PixelFormatDesc& desc, void* pixels);
  // A surface of its own pixels (rows packed, one spare pixel) from the
  // global array allocator; a side below 1 is reported and leaves no pixels.
  // False when nothing was allocated.
  bool Allocate(int32_t width, int32_t height, const PixelFormatDesc& desc);
  // Frees pixels that Allocate made.
  void Destroy();

  // This surface is the destination. Returns 1 when pixels were written.
  int32_t ConvertTo(const ImageSurface& source, int32_t mode);
  // colour = a << 24 | r << 16 | g << 8 | b.
  void Fill(uint32_t color, int32_t channels);
  void FlipVertical();

  bool HasPixels() const { return pixels != nullptr && width > 0 && height > 0; }
};

// How one channel moves between two layouts: ((p >> right) << left) & mask.
struct ChannelShift {
  int32_t left = 0;
  int32_t right = 0;
  uint32_t mask = 0;

  uint32_t Apply(uint32_t pixel) const {
    return static_cast<uint32_t>(((static_cast<uint64_t>(pixel) >> right) << left) & mask);
  }
};

ChannelShift MakeChannelShift(uint32_t sourceMask, uint32_t destinationMask);
// The channel's top bits as an 8-bit value ((p >> right) << left) & 0xFF,
// written back as ((v >> left) << right) & mask.
ChannelShift MakeByteChannelShift(uint32_t mask);

bool PixelFormatDescsEqual(const PixelFormatDesc& a, const PixelFormatDesc& b);
bool PixelFormatDescsDiffer(const PixelFormatDesc& a, const PixelFormatDesc& b);

struct PixelConverter;

// What a span function receives for one destination row.
struct SpanJob {
  uint8_t* destination;
  const uint8_t* source;
  const uint8_t* nextSource;  // bilinear only
  int32_t count;
  uint32_t xStart;  // 16.16 in source pixels
  uint32_t xStep;
  uint32_t yFraction;  // low 16 bits used
  int32_t lastSourceColumn;  // the right neighbour of the last column is itself
};

using SpanFunction = void (*)(const PixelConverter& converter, const SpanJob& job);

// Converter modes.
inline constexpr int32_t kConverterNearestCopy = 1;
inline constexpr int32_t kConverterConvert = 2;
inline constexpr int32_t kConverterConvertNearest = 3;
inline constexpr int32_t kConverterFiltered = 5;

struct PixelConverter {
  ChannelShift red, green, blue, alpha, grey;
  uint32_t fillBits = 0;
  PixelFormatDesc destinationDesc;
  PixelFormatDesc sourceDesc;
  int32_t mode = 0;
  SpanFunction span = nullptr;

  static PixelConverter Build(const PixelFormatDesc& destination, const PixelFormatDesc& source, int32_t mode);
};

// The eight standard layouts (slot 1 repeats slot 0 and is never matched).
inline constexpr int32_t kStandardFormatCount = 8;
const PixelFormatDesc& GetStandardPixelFormat(int32_t slot);
// The lowest matching slot, or -1.
int32_t FindStandardPixelFormat(const PixelFormatDesc& desc);
inline constexpr int32_t kStandardL8 = 0;
inline constexpr int32_t kStandardRGB332 = 2;
inline constexpr int32_t kStandardRGB565 = 3;
inline constexpr int32_t kStandardRGB888 = 4;
inline constexpr int32_t kStandardARGB1555 = 5;
inline constexpr int32_t kStandardARGB4444 = 6;
inline constexpr int32_t kStandardARGB8888 = 7;

// Luminance weights shared with the float path (ITU-R BT.601).
inline constexpr float kLumaRed = 0.299f;
inline constexpr float kLumaGreen = 0.587f;
inline constexpr float kLumaBlue = 0.114f;
// The grey value of 8-bit red, green and blue through the luminance tables
// (three truncated contributions, kept to 8 bits).
uint8_t LuminanceOf(uint8_t red, uint8_t green, uint8_t blue);

}  // namespace orrery
