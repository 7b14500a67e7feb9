/*
 * Converts images between float or half pixels and integer ones, copies float channels between
 * layouts, scales four-float images and fills surfaces with a colour. ConvertFloatImage chooses
 * the path by the kinds of source and destination and by whether a scale is asked. The conversions
 * use ElementLayout to find channels, read absent ones as full intensity and write the
 * destination's element type. Half values go through two lookup tables, built together on first
 * use and only read afterwards. Integer layouts whose channels are not whole bytes take a detour
 * through an ARGB8888 work image.
 */
#include "texture/FloatImageConversion.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log/Log.h"
#include "texture/TextureNames.h"

namespace orrery {

namespace {

inline uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}
inline float BitsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Widens a half by moving its fields: the exponent bias goes from 15 to 127, hence the 112, and
// the 10 mantissa bits move up by 13. For 1.0, 0x3C00 has exponent 15 and becomes 127 << 23 =
// 0x3F800000.
uint32_t ComputeHalfToFloatBits(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h >> 15) << 31;
  const uint32_t exponent = (h >> 10) & 31u;
  uint32_t mantissa = h & 0x3FFu;
  if (exponent == 31) return sign | 0x7F800000u | (mantissa << 13);
  if (exponent != 0) return sign | ((exponent + 112u) << 23) | (mantissa << 13);
  if (mantissa == 0) return sign;
  int32_t e = 113;  // the exponent of 2^-14, lowered once per normalising shift
  // A subnormal half is a normal float, so the mantissa is shifted until its leading one reaches
  // bit 10, which is then dropped as implicit. For h = 1 that takes ten shifts and e ends at 103,
  // giving 2^-24.
  while ((mantissa & 0x400u) == 0) {
    mantissa <<= 1;
    --e;
  }
  return sign | (static_cast<uint32_t>(e) << 23) | ((mantissa & 0x3FFu) << 13);
}

// toFloat has one entry per half. exponent is indexed by a float's sign and exponent bits and
// holds the sign and exponent of the half; 0 sends the value to the slow path.
struct HalfTables {
  std::vector<uint32_t> toFloat;
  uint16_t exponent[512];
  HalfTables() : toFloat(65536) {
    for (uint32_t i = 0; i < 65536; ++i) toFloat[i] = ComputeHalfToFloatBits(static_cast<uint16_t>(i));
    for (uint32_t i = 0; i < 512; ++i) {
      const uint32_t e = i & 0xFF;
      uint16_t value = 0;
      // Covers half exponents 1 to 29. Exponent 30 is left to the slow path, since rounding up can
      // overflow there; from 29 a carry gets to 30 at most.
      if (e >= 113 && e <= 141) value = static_cast<uint16_t>((e - 112) << 10);
      if (value != 0 && (i & 0x100) != 0) value = static_cast<uint16_t>(value | 0x8000);
      exponent[i] = value;
    }
  }
};

const HalfTables& Tables() {
  static const HalfTables tables;
  return tables;
}

// Takes what the table leaves out: zeros, values too small for a normal half, half exponents from
// 30 up, infinities and NaN. Finite values round to nearest with ties away from zero, as the
// highest dropped bit alone decides.
uint16_t FloatToHalfSlow(uint32_t bits) {
  const uint16_t sign = (bits & 0x80000000u) != 0 ? 0x8000 : 0;
  const int32_t exponentByte = static_cast<int32_t>((bits >> 23) & 0xFF);
  uint32_t m = bits & 0x7FFFFFu;
  int32_t a = exponentByte - 112;
  if (exponentByte == 255) {
    if (m == 0) return static_cast<uint16_t>(sign | 0x7C00);
    return static_cast<uint16_t>(sign | 0x7C00 | (m >> 13));
  }
  // Sizes below 2^-25 give 0x0000 for either sign. 2^-25 itself has a = -10 and still rounds up to
  // the smallest half, 0x0001.
  if (a < -10) return 0x0000;
  if (a <= 0) {
    // A subnormal result: the implicit one is made explicit and shifted down. 2^-15 has a = 0 and
    // gives 0x400000 >> 13 = 0x200. Rounding up to 0x400 yields the smallest normal half, so it
    // needs no extra case.
    uint32_t shifted = (m | 0x800000u) >> (1 - a);
    if ((shifted & 0x1000u) != 0) shifted += 0x2000u;
    return static_cast<uint16_t>(sign | (shifted >> 13));
  }
  if ((m & 0x1000u) != 0) {
    // A carry out of the mantissa leaves it zero and raises the exponent. 65520 has a = 30 and m =
    // 0x7FF000; the carry makes a 31, which the test below turns into infinity.
    m += 0x2000u;
    if ((m & 0x800000u) != 0) {
      m = 0;
      a += 1;
    }
  }
  if (a > 30) return static_cast<uint16_t>(sign | 0x7C00);
  return static_cast<uint16_t>(sign | (a << 10) | (m >> 13));
}

// Element layout of a float or half surface.
struct ElementLayout {
  int32_t elementBytes;  // 4 float, 2 half
  int32_t elements;      // per pixel
  int32_t red, green, blue, alpha;  // element index, -1 when absent (grey in blue)
  bool grey;
  bool half;
};

// In float and half layouts topBits is used as an element number rather than a bit position. A
// number at or past the element count is taken as an absent channel.
int32_t ElementIndex(uint32_t mask, uint8_t topBit, int32_t elements) {
  if (mask == 0 || topBit >= elements) return -1;
  return topBit;
}

ElementLayout DescribeElements(const PixelFormatDesc& desc) {
  ElementLayout layout{};
  layout.half = desc.IsHalf();
  layout.elementBytes = layout.half ? 2 : 4;
  layout.elements = desc.BytesPerPixel() / layout.elementBytes;
  layout.grey = desc.IsGrey();
  layout.red = ElementIndex(desc.redMask, desc.topBits[kSlotRed], layout.elements);
  layout.green = ElementIndex(desc.greenMask, desc.topBits[kSlotGreen], layout.elements);
  layout.blue = ElementIndex(desc.blueMask, desc.topBits[kSlotBlue], layout.elements);
  layout.alpha = ElementIndex(desc.alphaMask, desc.topBits[kSlotAlpha], layout.elements);
  return layout;
}

inline float ReadElement(const uint8_t* pixel, const ElementLayout& layout, int32_t index, float missing) {
  if (index < 0) return missing;
  if (layout.half) {
    uint16_t h;
    std::memcpy(&h, pixel + index * 2, 2);
    return BitsFloat(GetHalfToFloatTable()[h]);
  }
  float f;
  std::memcpy(&f, pixel + index * 4, 4);
  return f;
}

inline void WriteElement(uint8_t* pixel, const ElementLayout& layout, int32_t index, float value) {
  if (index < 0) return;
  if (layout.half) {
    // The comparison holds for -0.0 as well, so a half surface gets 0x0000 for it.
    const uint16_t h = value == 0.0f ? 0 : FloatToHalf(value);
    std::memcpy(pixel + index * 2, &h, 2);
  } else {
    std::memcpy(pixel + index * 4, &value, 4);
  }
}

// Rounds to nearest: 0.5 gives 127.5 + 0.5 = 128. Large values and infinity leave before the cast,
// which could not hold them.
inline uint32_t UnitToByte(float value) {
  if (!(value > 0.0f)) return 0;  // NaN and negatives
  if (value >= 1.0f) return 255;
  return static_cast<uint32_t>(value * 255.0f + 0.5f);
}

// A whole-byte integer layout: every present channel is one byte at a byte
// boundary (ARGB8888, RGB888, texture formats 3, 4, 5, 37 and L8).
bool IsByteLayout(const PixelFormatDesc& desc) {
  if (!desc.IsInteger() || desc.BytesPerPixel() < 1 || desc.BytesPerPixel() > 4) return false;
  const uint32_t masks[4] = {desc.redMask, desc.greenMask, desc.blueMask, desc.alphaMask};
  for (uint32_t m : masks) {
    if (m != 0 && m != 0xFFu && m != 0xFF00u && m != 0xFF0000u && m != 0xFF000000u) return false;
    // The channel's byte must lie inside the pixel: 0xFF0000 is byte 2 and needs at least 3 bytes
    // per pixel.
    if (m != 0 && static_cast<int32_t>(LowestBitIndex(m) / 8) >= desc.BytesPerPixel()) return false;
  }
  return true;
}

// Turns a mask into a byte offset, low byte first in memory: 0xFF00 gives 1.
inline int32_t ByteOf(uint32_t mask) { return mask == 0 ? -1 : LowestBitIndex(mask) / 8; }

const PixelFormatDesc& Argb8888() { return GetStandardPixelFormat(kStandardARGB8888); }

bool AllocateWork(ImageSurface& work, int32_t width, int32_t height, const PixelFormatDesc& desc) {
  return work.Allocate(width, height, desc);
}

float GreyOf(float red, float green, float blue) { return blue * kLumaBlue + green * kLumaGreen + red * kLumaRed; }

}  // namespace

const uint32_t* GetHalfToFloatTable() { return Tables().toFloat.data(); }
const uint16_t* GetHalfExponentTable() { return Tables().exponent; }

float HalfToFloat(uint16_t half) { return BitsFloat(GetHalfToFloatTable()[half]); }

uint16_t FloatToHalf(float value) {
  const uint32_t bits = FloatBits(value);
  // The shift leaves the sign and exponent, nine bits, so the index is below 512. For 1.0f it is
  // 127 and the entry is (127 - 112) << 10 = 0x3C00.
  const uint16_t entry = GetHalfExponentTable()[bits >> 23];
  if (entry != 0) {
    // For 0x3FFFFFFF, just under 2, m + 0x1000 shifts down to 0x400, and 0x3C00 + 0x400 = 0x4000
    // is 2.0.
    const uint32_t m = bits & 0x7FFFFFu;
    // A carry out of the mantissa moves into the exponent, exactly as the
    // rounding of the slow path does; the largest exponent then overflows to
    // infinity.
    return static_cast<uint16_t>(entry + ((m + 0x1000u) >> 13));
  }
  return FloatToHalfSlow(bits);
}

// Writes the area both images share; destination pixels outside it stay as they were. When the
// work image cannot be allocated, nothing is written.
void ConvertIntegerToFloatImage(const ImageSurface& source, ImageSurface& destination) {
  ImageSurface work;
  const ImageSurface* from = &source;
  if (!IsByteLayout(source.desc)) {
    if (!AllocateWork(work, source.width, source.height, Argb8888())) return;
    work.ConvertTo(source, kConvertCopy);
    from = &work;
  }
  const PixelFormatDesc& sd = from->desc;
  const int32_t sourceBytes = sd.BytesPerPixel();
  const bool sourceGrey = sd.IsGrey();
  // A grey source keeps its value under the blue mask, so the three colours read the same byte.
  const int32_t redByte = ByteOf(sourceGrey ? sd.blueMask : sd.redMask);
  const int32_t greenByte = ByteOf(sourceGrey ? sd.blueMask : sd.greenMask);
  const int32_t blueByte = ByteOf(sd.blueMask);
  const int32_t alphaByte = ByteOf(sd.alphaMask);
  const ElementLayout dl = DescribeElements(destination.desc);
  const int32_t destinationBytes = destination.desc.BytesPerPixel();
  const int32_t rows = std::min(from->height, destination.height);
  const int32_t columns = std::min(from->width, destination.width);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = from->pixels + static_cast<size_t>(y) * from->rowBytes;
    uint8_t* d = destination.pixels + static_cast<size_t>(y) * destination.rowBytes;
    for (int32_t x = 0; x < columns; ++x, s += sourceBytes, d += destinationBytes) {
      const float r = redByte < 0 ? 255.0f : s[redByte];
      const float g = greenByte < 0 ? 255.0f : s[greenByte];
      const float b = blueByte < 0 ? 255.0f : s[blueByte];
      const float a = alphaByte < 0 ? 255.0f : s[alphaByte];
      if (dl.grey) {
        WriteElement(d, dl, dl.blue, GreyOf(r, g, b) / 255.0f);
      } else {
        WriteElement(d, dl, dl.red, r / 255.0f);
        WriteElement(d, dl, dl.green, g / 255.0f);
        WriteElement(d, dl, dl.blue, b / 255.0f);
      }
      WriteElement(d, dl, dl.alpha, a / 255.0f);
    }
  }
  if (from == &work) work.Destroy();
}

void ConvertFloatToIntegerImage(ImageSurface& destination, const ImageSurface& source) {
  ImageSurface work;
  // Pixels are packed straight into the destination when its channels are whole bytes, otherwise
  // into the ARGB8888 work image, which is repacked after the loop.
  ImageSurface* to = &destination;
  const int32_t rows = std::min(source.height, destination.height);
  const int32_t columns = std::min(source.width, destination.width);
  if (!IsByteLayout(destination.desc)) {
    if (!AllocateWork(work, destination.width, destination.height, Argb8888())) return;
    to = &work;
  }
  const PixelFormatDesc& dd = to->desc;
  const int32_t destinationBytes = dd.BytesPerPixel();
  const bool destinationGrey = dd.IsGrey();
  const int32_t redByte = destinationGrey ? -1 : ByteOf(dd.redMask);
  const int32_t greenByte = destinationGrey ? -1 : ByteOf(dd.greenMask);
  const int32_t blueByte = ByteOf(dd.blueMask);
  const int32_t alphaByte = ByteOf(dd.alphaMask);
  const ElementLayout sl = DescribeElements(source.desc);
  const int32_t sourceBytes = source.desc.BytesPerPixel();
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = source.pixels + static_cast<size_t>(y) * source.rowBytes;
    uint8_t* d = to->pixels + static_cast<size_t>(y) * to->rowBytes;
    for (int32_t x = 0; x < columns; ++x, s += sourceBytes, d += destinationBytes) {
      uint32_t r, g, b;
      if (sl.grey) {
        r = g = b = UnitToByte(ReadElement(s, sl, sl.blue, 1.0f));
      } else {
        r = UnitToByte(ReadElement(s, sl, sl.red, 1.0f));
        g = UnitToByte(ReadElement(s, sl, sl.green, 1.0f));
        b = UnitToByte(ReadElement(s, sl, sl.blue, 1.0f));
      }
      const uint32_t a = UnitToByte(ReadElement(s, sl, sl.alpha, 1.0f));
      if (destinationGrey) {
        // A grey destination keeps the grey it is given (red, green and blue
        // carry the same value from a grey source).
        if (blueByte >= 0) d[blueByte] = static_cast<uint8_t>(sl.grey ? b : LuminanceOf(r, g, b));
      } else {
        if (redByte >= 0) d[redByte] = static_cast<uint8_t>(r);
        if (greenByte >= 0) d[greenByte] = static_cast<uint8_t>(g);
        if (blueByte >= 0) d[blueByte] = static_cast<uint8_t>(b);
      }
      if (alphaByte >= 0) d[alphaByte] = static_cast<uint8_t>(a);
    }
  }
  if (to == &work) {
    destination.ConvertTo(work, kConvertCopy);
    work.Destroy();
  }
}

// Values are not clamped, so numbers below 0 or above 1 carry over, within the range of a half
// where the destination holds halves. Grey spreads to the three colours, and colours reduce to
// grey by the luma weights.
void CopyFloatChannels(ImageSurface& destination, const ImageSurface& source) {
  const ElementLayout sl = DescribeElements(source.desc);
  const ElementLayout dl = DescribeElements(destination.desc);
  const int32_t sourceBytes = source.desc.BytesPerPixel();
  const int32_t destinationBytes = destination.desc.BytesPerPixel();
  const int32_t rows = std::min(source.height, destination.height);
  const int32_t columns = std::min(source.width, destination.width);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = source.pixels + static_cast<size_t>(y) * source.rowBytes;
    uint8_t* d = destination.pixels + static_cast<size_t>(y) * destination.rowBytes;
    for (int32_t x = 0; x < columns; ++x, s += sourceBytes, d += destinationBytes) {
      const float a = ReadElement(s, sl, sl.alpha, 1.0f);
      if (sl.grey) {
        const float grey = ReadElement(s, sl, sl.blue, 1.0f);
        if (dl.grey) {
          WriteElement(d, dl, dl.blue, grey);
        } else {
          WriteElement(d, dl, dl.red, grey);
          WriteElement(d, dl, dl.green, grey);
          WriteElement(d, dl, dl.blue, grey);
        }
      } else {
        const float r = ReadElement(s, sl, sl.red, 1.0f);
        const float g = ReadElement(s, sl, sl.green, 1.0f);
        const float b = ReadElement(s, sl, sl.blue, 1.0f);
        if (dl.grey) {
          WriteElement(d, dl, dl.blue, GreyOf(r, g, b));
        } else {
          WriteElement(d, dl, dl.red, r);
          WriteElement(d, dl, dl.green, g);
          WriteElement(d, dl, dl.blue, b);
        }
      }
      WriteElement(d, dl, dl.alpha, a);
    }
  }
}

bool ScaleFloatImageBilinear(ImageSurface& destination, const ImageSurface& source) {
  // The loops read and write four floats per pixel, so just the 16-byte float layout is taken, the
  // same on both sides.
  if (PixelFormatDescsDiffer(destination.desc, source.desc) || destination.desc.BitsPerPixel() != 128 ||
      !destination.desc.IsFloat()) {
    ReportError(kMessageFloatScaleLayouts, 0, __FILE__, __LINE__, kReportError);
    return false;
  }
  if (!destination.HasPixels() || !source.HasPixels()) return false;
  // Positions are 16.16 fixed point, and a side shifted left by 16 fits a signed 32-bit value only
  // up to 32767, hence a limit on the sides.
  if (destination.width > kMaxScaledSide || destination.height > kMaxScaledSide || source.width > kMaxScaledSide ||
      source.height > kMaxScaledSide) {
    ReportError(kMessageScaleTooLarge, 0, __FILE__, __LINE__, kReportError);
    return false;
  }
  auto steps = [](int32_t sourceSide, int32_t destinationSide, uint32_t& start, uint32_t& step) {
    const int32_t shifted = sourceSide << 16;
    // Shrinking lines up pixel centres: 4 to 2 gives step 2.0 and start 1.0 - 0.5 = 0.5, so the
    // samples at 0.5 and 2.5 average neighbouring pairs. Otherwise the first and last pixels line
    // up: 2 to 4 gives step 0x5555, about a third, and positions 0, 0.33, 0.67 and just under 1.
    // The max avoids a division by zero for a side of 1.
    if (destinationSide < sourceSide) {
      step = static_cast<uint32_t>(shifted / destinationSide);
      start = step / 2 - 0x8000u;
    } else {
      step = static_cast<uint32_t>((shifted - 0x10000) / std::max(destinationSide - 1, 1));
      start = 0;
    }
  };
  uint32_t xStart, xStep, yStart, yStep;
  steps(source.width, destination.width, xStart, xStep);
  steps(source.height, destination.height, yStart, yStep);
  const int32_t last = source.width - 1;
  uint32_t yPosition = yStart;
  for (int32_t j = 0; j < destination.height; ++j, yPosition += yStep) {
    // The clamps keep the row and its neighbour inside the source. At the last row both are the
    // same, so the vertical blend has no effect there.
    const int32_t row = std::min(static_cast<int32_t>(yPosition >> 16), source.height - 1);
    const int32_t nextRow = row + 1 < source.height ? row + 1 : row;
    const float* r0 = reinterpret_cast<const float*>(source.pixels + static_cast<size_t>(row) * source.rowBytes);
    const float* r1 = reinterpret_cast<const float*>(source.pixels + static_cast<size_t>(nextRow) * source.rowBytes);
    float* out = reinterpret_cast<float*>(destination.pixels + static_cast<size_t>(j) * destination.rowBytes);
    const float fy = static_cast<float>(yPosition & 0xFFFF) / 65536.0f;
    uint32_t x = xStart;
    for (int32_t i = 0; i < destination.width; ++i, x += xStep) {
      const int32_t c0 = std::min(static_cast<int32_t>(x >> 16), last);
      const int32_t c1 = c0 < last ? c0 + 1 : last;
      const float fx = static_cast<float>(x & 0xFFFF) / 65536.0f;
      for (int e = 0; e < 4; ++e) {
        const float c00 = r0[c0 * 4 + e], c10 = r0[c1 * 4 + e], c01 = r1[c0 * 4 + e], c11 = r1[c1 * 4 + e];
        // Blends along x in both rows, then blends the two results along y. The weights sum to 1,
        // so a flat colour stays flat but for rounding.
        out[i * 4 + e] = (c00 * (1.0f - fx) + c10 * fx) * (1.0f - fy) + (c01 * (1.0f - fx) + c11 * fx) * fy;
      }
    }
  }
  return true;
}

// Returns 0 for a refused or failed scale and when neither image is float or half. Different sizes
// under a mode other than the two scaling ones are not scaled: the shared area is converted pixel
// for pixel.
int32_t ConvertFloatImage(ImageSurface& destination, const ImageSurface& source, int32_t mode) {
  const bool sourceFloat = source.desc.IsFloat() || source.desc.IsHalf();
  const bool destinationFloat = destination.desc.IsFloat() || destination.desc.IsHalf();
  const bool sourceInteger = source.desc.IsInteger();
  const bool destinationInteger = destination.desc.IsInteger();
  const bool scale = (destination.width != source.width || destination.height != source.height) &&
                     (mode == kConvertScaleNearest || mode == kConvertScaleFiltered);
  if (sourceInteger && destinationFloat) {
    if (!scale) {
      ConvertIntegerToFloatImage(source, destination);
      return 1;
    }
    if (destination.desc.IsHalf()) {
      ReportError(kMessageHalfScale, 0, __FILE__, __LINE__, kReportError);
      return 0;
    }
    // The scaler needs equal layouts, so the source is first turned into the destination's float
    // layout at its own size, then scaled.
    ImageSurface work;
    if (!work.Allocate(source.width, source.height, destination.desc)) return 0;
    ConvertIntegerToFloatImage(source, work);
    const bool done = ScaleFloatImageBilinear(destination, work);
    work.Destroy();
    return done ? 1 : 0;
  }
  if (sourceFloat && destinationInteger) {
    if (!scale) {
      ConvertFloatToIntegerImage(destination, source);
      return 1;
    }
    if (source.desc.IsHalf()) {
      ReportError(kMessageHalfScale, 0, __FILE__, __LINE__, kReportError);
      return 0;
    }
    // Here the scale comes first, in floats, and the integers are packed last, so that blending
    // works on unrounded values.
    ImageSurface work;
    if (!work.Allocate(destination.width, destination.height, source.desc)) return 0;
    bool done = ScaleFloatImageBilinear(work, source);
    if (done) ConvertFloatToIntegerImage(destination, work);
    work.Destroy();
    return done ? 1 : 0;
  }
  if (sourceFloat && destinationFloat) {
    if (!scale) {
      CopyFloatChannels(destination, source);
      return 1;
    }
    if (source.desc.IsHalf() || destination.desc.IsHalf()) {
      ReportError(PixelFormatDescsEqual(source.desc, destination.desc) ? kMessageHalfScale : kMessageHalfScaleConvert, 0,
                  __FILE__, __LINE__, kReportError);
      return 0;
    }
    return ScaleFloatImageBilinear(destination, source) ? 1 : 0;
  }
  return 0;
}

namespace {

template <class Element>
void FillElements(ImageSurface& surface, const Element values[4], const bool selected[4], int32_t elements,
                  int32_t elementBytes) {
  const int32_t pixelBytes = surface.desc.BytesPerPixel();
  for (int32_t y = 0; y < surface.height; ++y) {
    uint8_t* p = surface.pixels + static_cast<size_t>(y) * surface.rowBytes;
    for (int32_t x = 0; x < surface.width; ++x, p += pixelBytes) {
      // Element must be elementBytes wide. The e < elements test keeps writes inside pixels that
      // have fewer than four elements.
      for (int e = 0; e < 4; ++e) {
        if (selected[e] && e < elements) std::memcpy(p + e * elementBytes, &values[e], sizeof(Element));
      }
    }
  }
}

// Which element each of the layout's channels fills for the channels word.
void SelectElements(const ElementLayout& layout, int32_t channels, const float colour[4], float values[4],
                    bool selected[4], float grey) {
  for (int e = 0; e < 4; ++e) selected[e] = false;
  auto put = [&](int32_t index, float value) {
    // An absent channel has index -1 and is passed over, so no element is selected for it.
    if (index < 0 || index > 3) return;
    values[index] = value;
    selected[index] = true;
  };
  // Any other channels word selects nothing, so the fill leaves the surface unchanged.
  if (channels != 1 && channels != 2 && channels != 3) return;
  if ((channels & kFillColorChannels) != 0) {
    if (layout.grey) {
      put(layout.blue, grey);
    } else {
      put(layout.red, colour[0]);
      put(layout.green, colour[1]);
      put(layout.blue, colour[2]);
    }
  }
  if ((channels & kFillAlphaChannel) != 0) put(layout.alpha, colour[3]);
}

void UnpackColour(uint32_t color, float out[4]) {
  // The word is ARGB with alpha in the top byte: 0x80FF0000 gives red 1, green and blue 0, alpha
  // 128 / 255 = 0.502.
  out[0] = static_cast<float>((color >> 16) & 0xFF) / 255.0f;
  out[1] = static_cast<float>((color >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>(color & 0xFF) / 255.0f;
  out[3] = static_cast<float>(color >> 24) / 255.0f;
}

}  // namespace

void FillFloatImage(ImageSurface& surface, uint32_t color, int32_t channels) {
  if (!surface.HasPixels()) return;
  const ElementLayout layout = DescribeElements(surface.desc);
  float colour[4];
  UnpackColour(color, colour);
  float values[4] = {0, 0, 0, 0};
  bool selected[4];
  SelectElements(layout, channels, colour, values, selected, GreyOf(colour[0], colour[1], colour[2]));
  // The element size is fixed at 4 here and at 2 in FillHalfImage, so the caller must choose the
  // function by the surface's format.
  FillElements<float>(surface, values, selected, layout.elements, 4);
}

void FillHalfImage(ImageSurface& surface, uint32_t color, int32_t channels) {
  if (!surface.HasPixels()) return;
  const ElementLayout layout = DescribeElements(surface.desc);
  float colour[4];
  UnpackColour(color, colour);
  // The grey of a half fill comes from the half-rounded components.
  float rounded[3];
  for (int i = 0; i < 3; ++i) rounded[i] = HalfToFloat(FloatToHalf(colour[i]));
  float values[4] = {0, 0, 0, 0};
  bool selected[4];
  SelectElements(layout, channels, colour, values, selected, GreyOf(rounded[0], rounded[1], rounded[2]));
  uint16_t halves[4];
  for (int e = 0; e < 4; ++e) halves[e] = values[e] == 0.0f ? 0 : FloatToHalf(values[e]);
  FillElements<uint16_t>(surface, halves, selected, layout.elements, 2);
}

}  // namespace orrery
