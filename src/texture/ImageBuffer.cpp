/*
 * Provides image memory, views over pixel blocks, owning buffers, pixel access by coordinate, mip
 * chains and block-level copies of compressed data. ImageReference is a view that describes itself
 * as an ImageSurface whenever it needs conversion, scaling, filling or flipping, and ImageBuffer
 * adds a block that it allocates and frees. The free accessors take a bare pointer and assume rows
 * packed without padding, whereas the ImageReference methods step by rowBytes. Reads pass through
 * LoadColor32 or a DXT decode, and writes pass through StoreColor, which accepts fewer formats and
 * no compressed one.
 */
#include "texture/ImageBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/ColorConversion.h"
#include "core/text/FormatString.h"
#include "texture/DxtCodec.h"
#include "texture/TextureNames.h"

namespace orrery {

// A size of zero or less returns null without a report. A size above 2^40 never reaches the
// allocator and is reported like a failed allocation. The allocator is asked to fail silently, so
// the report comes from here with the requested size.
void* AllocateImageMemory(int64_t size, size_t alignment, AllocationLabel label) {
  if (size <= 0) return nullptr;
  void* memory = nullptr;
  if (static_cast<uint64_t>(size) <= (uint64_t{1} << 40)) {
    memory = LabeledAllocAligned(static_cast<size_t>(size), alignment, label, kAllocFailSilently, __FILE__, __LINE__);
  }
  if (memory == nullptr) {
    ReportErrorString(FormatString(kMessageImageMemory, static_cast<long long>(size)), 0, __FILE__, __LINE__,
                      kReportError);
  }
  return memory;
}

// Brings a coordinate into 0 to size - 1, either at the nearest edge or by repeating the image. An
// empty size gives 0, which is then no valid index.
int32_t WrapImageCoordinate(int32_t coordinate, int32_t size, bool clamp) {
  if (size <= 0) return 0;
  if (coordinate >= 0 && coordinate < size) return coordinate;
  if (clamp) return coordinate < 0 ? 0 : size - 1;
  int64_t c = coordinate;
  // Adds enough whole sizes to make the value non-negative, because % keeps the sign of a negative
  // operand. With size 4, -5 becomes -5 + 2 * 4 = 3, and -4 becomes 4, which the final % turns
  // into 0. The sum can pass the 32-bit range, hence the 64-bit copy.
  if (c < 0) c += (1 - c / size) * static_cast<int64_t>(size);
  return static_cast<int32_t>(c % size);
}

// --- ImageReference ---

void ImageReference::Init(int32_t w, int32_t h, int32_t pitch, TextureFormat f, void* p) {
  format = f;
  width = w;
  height = h;
  rowBytes = pitch;
  // The other fields are stored even when the pointer is refused, so a null pixels is the one sign
  // of an unusable view, and the methods below test just that.
  pixels = (p != nullptr && w > 0 && h > 0 && IsCpuAddressableTextureFormat(f)) ? static_cast<uint8_t*>(p) : nullptr;
}

ImageSurface ImageReference::ToSurface() const {
  ImageSurface surface;
  surface.width = width;
  surface.height = height;
  surface.rowBytes = rowBytes;
  surface.desc = GetPixelFormatDesc(format);
  surface.pixels = pixels;
  return surface;
}

// Clips the rectangle to the image and returns a view that shares the pixels and the row pitch, so
// writes through it change this image. In an image 10 wide, x 8 with w 5 leaves width 2. The right
// edge is measured from the clamped left one, so x -2 with w 5 covers columns 0 to 4. An empty
// result keeps null pixels.
ImageReference ImageReference::GetSubRect(int32_t x, int32_t y, int32_t w, int32_t h) const {
  ImageReference view;
  view.format = format;
  if (pixels == nullptr) return view;
  const int64_t left = std::clamp<int64_t>(x, 0, width);
  const int64_t top = std::clamp<int64_t>(y, 0, height);
  const int64_t right = std::min<int64_t>(left + w, width);
  const int64_t bottom = std::min<int64_t>(top + h, height);
  view.width = static_cast<int32_t>(std::max<int64_t>(right - left, 0));
  view.height = static_cast<int32_t>(std::max<int64_t>(bottom - top, 0));
  view.rowBytes = rowBytes;
  if (view.width > 0 && view.height > 0) {
    view.pixels = pixels + top * rowBytes + left * GetTextureFormatBytesPerPixel(format);
  }
  return view;
}

// Returns 0 when either side has no pixels, otherwise the result of ConvertTo. The local surface
// points at this image's own pixels, so the conversion writes straight into them.
int32_t ImageReference::BlitFrom(const ImageReference& source, int32_t mode) {
  if (pixels == nullptr || source.pixels == nullptr) return 0;
  ImageSurface destination = ToSurface();
  return destination.ConvertTo(source.ToSurface(), mode);
}

void ImageReference::FlipVertically() {
  if (pixels == nullptr) return;
  ImageSurface surface = ToSurface();
  surface.FlipVertical();
}

// Treats the top left contentWidth by contentHeight pixels as valid and spreads their border over
// the rest. With 3x3 content in a 4x4 image, column 3 repeats column 2 in the first three rows,
// then row 3 repeats row 2, and pixel (3, 3) takes the value of (2, 2).
void ImageReference::PadByEdgeReplication(int32_t contentWidth, int32_t contentHeight) {
  if (pixels == nullptr || contentWidth <= 0 || contentHeight <= 0) return;
  // Content larger than the image is cut down here, which keeps the edge and corner pointers
  // inside the pixels.
  contentWidth = std::min(contentWidth, width);
  contentHeight = std::min(contentHeight, height);
  const size_t bpp = static_cast<size_t>(GetTextureFormatBytesPerPixel(format));
  for (int32_t y = 0; y < contentHeight; ++y) {
    uint8_t* row = pixels + static_cast<size_t>(y) * rowBytes;
    const uint8_t* edge = row + static_cast<size_t>(contentWidth - 1) * bpp;
    for (int32_t x = contentWidth; x < width; ++x) std::memcpy(row + static_cast<size_t>(x) * bpp, edge, bpp);
  }
  const uint8_t* lastRow = pixels + static_cast<size_t>(contentHeight - 1) * rowBytes;
  const uint8_t* corner = lastRow + static_cast<size_t>(contentWidth - 1) * bpp;
  for (int32_t y = contentHeight; y < height; ++y) {
    uint8_t* row = pixels + static_cast<size_t>(y) * rowBytes;
    std::memcpy(row, lastRow, static_cast<size_t>(contentWidth) * bpp);
    for (int32_t x = contentWidth; x < width; ++x) std::memcpy(row + static_cast<size_t>(x) * bpp, corner, bpp);
  }
}

namespace {

void ReportUnsupportedFormat(TextureFormat format) {
  ReportErrorString(FormatString(kMessageUnsupportedFormat, format), 0, __FILE__, __LINE__, kReportError);
}

// Writes one colour into a pixel of format 1, 3, 4 or 5; false otherwise.
bool StoreColor(uint8_t* p, TextureFormat format, const ColorRGBA& color) {
  const uint8_t r = QuantizeColorChannel(color.r), g = QuantizeColorChannel(color.g),
                b = QuantizeColorChannel(color.b), a = QuantizeColorChannel(color.a);
  switch (format) {
    case kFormatAlpha8:
      p[0] = a;
      return true;
    case kFormatRGB24:
      p[0] = r;
      p[1] = g;
      p[2] = b;
      return true;
    case kFormatRGBA32:
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = a;
      return true;
    case kFormatARGB32:
      p[0] = a;
      p[1] = r;
      p[2] = g;
      p[3] = b;
      return true;
    default:
      return false;
  }
}

// One pixel of an uncompressed readable format (1, 3, 4, 5, 37).
inline bool LoadColor32(const uint8_t* p, TextureFormat format, ColorRGBA32& out) {
  // Channels absent from a format are filled in: an alpha-only pixel reads as white with its
  // stored alpha, and RGB24 reads as opaque.
  switch (format) {
    case kFormatAlpha8:
      out = ColorRGBA32(255, 255, 255, p[0]);
      return true;
    case kFormatRGB24:
      out = ColorRGBA32(p[0], p[1], p[2], 255);
      return true;
    case kFormatRGBA32:
      out = ColorRGBA32(p[0], p[1], p[2], p[3]);
      return true;
    case kFormatARGB32:
      out = ColorRGBA32(p[1], p[2], p[3], p[0]);
      return true;
    case kFormatBGRA32:
      out = ColorRGBA32(p[2], p[1], p[0], p[3]);
      return true;
    default:
      return false;
  }
}

inline ColorRGBA ToFloatColor(const ColorRGBA32& c) {
  return ColorRGBA(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

}  // namespace

// Coordinates outside the image are wrapped or clamped rather than rejected. A format that
// StoreColor refuses leaves the pixel untouched and is reported.
void ImageReference::SetPixel(int32_t x, int32_t y, bool clamp, const ColorRGBA& color) {
  if (pixels == nullptr) return;
  x = WrapImageCoordinate(x, width, clamp);
  y = WrapImageCoordinate(y, height, clamp);
  uint8_t* p = pixels + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * GetTextureFormatBytesPerPixel(format);
  if (!StoreColor(p, format, color)) ReportUnsupportedFormat(format);
}

// --- ImageBuffer ---

ImageBuffer::ImageBuffer(ImageBuffer&& other) noexcept : ImageReference(other) {
  // The base copy has taken over the pointer. Clearing it in the source leaves one owner, since
  // Release frees whatever pixels holds.
  other.pixels = nullptr;
}

ImageBuffer& ImageBuffer::operator=(ImageBuffer&& other) noexcept {
  // Without this check a self-assignment would free the block and then keep the dangling pointer.
  if (this != &other) {
    Release();
    static_cast<ImageReference&>(*this) = other;
    other.pixels = nullptr;
  }
  return *this;
}

// Frees the block but leaves size, format and pitch as they were. Nulling the pointer makes a
// second call harmless.
void ImageBuffer::Release() {
  if (pixels != nullptr) LabeledFree(pixels, kLabelImageMemory);
  pixels = nullptr;
}

void ImageBuffer::SetFields(int32_t w, int32_t h, TextureFormat f) {
  format = f;
  width = w;
  height = h;
  rowBytes = ComputeTextureRowBytes(w, f);
}

// Overwrites pixels without freeing, so callers must have released the old block. An empty size or
// a format without CPU access counts as success with null pixels; false means a row too long for
// 32 bits or a failed allocation.
bool ImageBuffer::AllocateBlock() {
  pixels = nullptr;
  if (!IsCpuAddressableTextureFormat(format) || width <= 0 || height <= 0) return true;
  const int64_t bytes = static_cast<int64_t>(width) * GetTextureFormatBytesPerPixel(format) * height;
  if (static_cast<int64_t>(width) * GetTextureFormatBytesPerPixel(format) > INT32_MAX) return false;
  pixels = static_cast<uint8_t*>(AllocateImageMemory(bytes + 16, 4, kLabelImageMemory));
  return pixels != nullptr;
}

// Drops the old pixels even if size and format stay the same. After a failure the fields already
// describe the new image while pixels is null.
bool ImageBuffer::Allocate(int32_t w, int32_t h, TextureFormat f) {
  Release();
  SetFields(w, h, f);
  return AllocateBlock();
}

// Keeps the current block when the new image fits it, or with exact only when the measures are
// equal. Kept bytes are not converted to the new layout, so callers have to rewrite them.
bool ImageBuffer::Reallocate(int32_t w, int32_t h, TextureFormat f, bool exact) {
  // Must be taken before SetFields replaces the old values. It measures the current fields, not
  // the block's real capacity. With 4 bytes per pixel, 64 rows of 256 bytes give 16388; shrinking
  // to 32 rows of 128 bytes gives 4100 and keeps the block, yet growing back then exceeds 4100 and
  // allocates again.
  const int64_t oldMeasure = GetTextureFormatBytesPerPixel(format) + static_cast<int64_t>(rowBytes) * height;
  SetFields(w, h, f);
  const int64_t newMeasure = GetTextureFormatBytesPerPixel(format) + static_cast<int64_t>(rowBytes) * height;
  if (pixels != nullptr && IsCpuAddressableTextureFormat(f) && w > 0 && h > 0 &&
      (exact ? newMeasure == oldMeasure : newMeasure <= oldMeasure)) {
    return true;
  }
  if (pixels != nullptr) LabeledFree(pixels, kLabelImageMemory);
  pixels = nullptr;
  return AllocateBlock();
}

// Converts into a separate buffer before taking it over, so source may be this very image, as it
// is in Reformat. If the allocation fails, this image keeps its pixels and fields.
bool ImageBuffer::ReformatFrom(const ImageReference& source, int32_t w, int32_t h, TextureFormat f, int32_t mode) {
  ImageBuffer fresh;
  if (!fresh.Allocate(w, h, f)) return false;
  fresh.BlitFrom(source, mode);
  *this = std::move(fresh);
  return true;
}

bool ImageBuffer::Reformat(int32_t w, int32_t h, TextureFormat f, int32_t mode) {
  if (w == width && h == height && f == format) return true;
  return ReformatFrom(*this, w, h, f, mode);
}

void ImageBuffer::Fill(const ColorRGBA32& color, int32_t channels) {
  if (pixels == nullptr) return;
  ImageSurface surface = ToSurface();
  // Packs the colour as alpha, red, green, blue from the top byte down: r 0x11, g 0x22, b 0x33, a
  // 0x44 becomes 0x44112233.
  surface.Fill(static_cast<uint32_t>(color.a) << 24 | static_cast<uint32_t>(color.r) << 16 |
                   static_cast<uint32_t>(color.g) << 8 | color.b,
               channels);
}

// --- Accessors ---

ColorRGBA32 GetImagePixel32(const uint8_t* data, int32_t width, int32_t height, TextureFormat format, bool clamp,
                            int32_t x, int32_t y) {
  x = WrapImageCoordinate(x, width, clamp);
  y = WrapImageCoordinate(y, height, clamp);
  // Blocks lie row by row, (width + 3) / 4 to a row. At width 10 that is 3, so pixel (5, 6) sits
  // in block 1 * 3 + 1 = 4, and its texel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36 of the
  // decoded block. The whole block is decoded for each call, so GetImagePixels is cheaper for
  // rectangles.
  if (IsDxtTextureFormat(format)) {
    const int32_t blockBytes = DxtBlockBytes(format);
    const uint8_t* block =
        data + (static_cast<size_t>(y / 4) * static_cast<size_t>((width + 3) / 4) + static_cast<size_t>(x / 4)) * blockBytes;
    uint8_t decoded[64];
    DecodeDXTImage(format, 4, 4, block, 4, 4, decoded);
    const uint8_t* p = decoded + ((y % 4) * 4 + (x % 4)) * 4;
    return ColorRGBA32(p[0], p[1], p[2], p[3]);
  }
  ColorRGBA32 out;
  const uint8_t* p = data + (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * GetTextureFormatBytesPerPixel(format);
  if (!LoadColor32(p, format, out)) {
    ReportUnsupportedFormat(format);
    return ColorRGBA32::White();
  }
  return out;
}

// Expects a positive block size, which callers check first with CheckBlockSize. Each failed test
// replaces the message of the one before, so a rectangle that breaks several limits gives one
// report, for the last of them.
bool CheckImageRectangle(int32_t x, int32_t y, int32_t blockWidth, int32_t blockHeight, int32_t width, int32_t height) {
  LabeledString message;
  if (x < 0) message = FormatString(kMessageNegativeX, x);
  if (y < 0) message = FormatString(kMessageNegativeY, y);
  // The 64-bit sum keeps an x near the 32-bit maximum from wrapping to a negative value and
  // passing.
  if (static_cast<int64_t>(x) + blockWidth > width)
    message = FormatString(kMessageOverrunX, x, x, blockWidth, width);
  if (static_cast<int64_t>(y) + blockHeight > height)
    message = FormatString(kMessageOverrunY, y, y, blockHeight, height);
  if (message.Size() == 0) return true;
  ReportErrorString(message, 0, __FILE__, __LINE__, kReportError);
  return false;
}

namespace {

bool CheckBlockSize(int32_t blockWidth, int32_t blockHeight) {
  if (blockWidth > 0 && blockHeight > 0) return true;
  ReportErrorString(FormatString(kMessageBlockSize, blockWidth, blockHeight), 0, __FILE__, __LINE__, kReportError);
  return false;
}

// Whole block rows covering the rectangle, decoded into an RGBA32 area.
bool ReadDxtRectangle(const uint8_t* data, int32_t width, TextureFormat format, int32_t x, int32_t y, int32_t blockWidth,
                      int32_t blockHeight, ColorRGBA* out) {
  // Widens the rectangle to whole blocks on both sides. With x 3 and blockWidth 2 it straddles two
  // blocks: (3 + 2 + 3) / 4 * 4 = 8 texels.
  const int64_t areaWidth = ((x % 4) + static_cast<int64_t>(blockWidth) + 3) / 4 * 4;
  const int64_t areaHeight = ((y % 4) + static_cast<int64_t>(blockHeight) + 3) / 4 * 4;
  const int64_t areaBytes = areaWidth * areaHeight * 4;
  uint8_t stackArea[2000];
  uint8_t* area = stackArea;
  // Small areas stay on the stack. A 2x2 read that touches four blocks needs 8 * 8 * 4 = 256
  // bytes, for example.
  if (areaBytes + 3 > 1999) {
    area = static_cast<uint8_t*>(AllocateImageMemory(areaBytes, 16, kLabelImageMemory));
    if (area == nullptr) return false;
  }
  const int32_t blockBytes = DxtBlockBytes(format);
  const size_t blocksPerRow = static_cast<size_t>((width + 3) / 4);
  // Decodes one block row per pass, because block rows lie a full image width apart in the source
  // but only areaWidth apart in the area. y need not be a multiple of 4: with y 6, k 0 and 4
  // select block rows 1 and 2.
  for (int64_t k = 0; k < areaHeight; k += 4) {
    const uint8_t* blocks = data + (static_cast<size_t>((y + k) / 4) * blocksPerRow + static_cast<size_t>(x / 4)) * blockBytes;
    DecodeDXTImage(format, static_cast<int32_t>(areaWidth), 4, blocks, static_cast<int32_t>(areaWidth), 4,
                   area + k * areaWidth * 4);
  }
  for (int32_t row = 0; row < blockHeight; ++row) {
    // Skips the texels above and left of the rectangle that came along with the whole blocks.
    const uint8_t* p = area + ((row + y % 4) * areaWidth + x % 4) * 4;
    for (int32_t column = 0; column < blockWidth; ++column, p += 4) {
      *out++ = ColorRGBA(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
    }
  }
  if (area != stackArea) LabeledFree(area, kLabelImageMemory);
  return true;
}

}  // namespace

// Fills out row by row with blockWidth * blockHeight colours, which the caller must have room for.
// The checks on size, rectangle and format come before the first pixel read.
bool GetImagePixels(const uint8_t* data, int32_t width, int32_t height, TextureFormat format, int32_t x, int32_t y,
                    int32_t blockWidth, int32_t blockHeight, ColorRGBA* out) {
  if (!CheckBlockSize(blockWidth, blockHeight)) return false;
  if (!CheckImageRectangle(x, y, blockWidth, blockHeight, width, height)) return false;
  if (IsDxtTextureFormat(format)) return ReadDxtRectangle(data, width, format, x, y, blockWidth, blockHeight, out);
  const int32_t bpp = GetTextureFormatBytesPerPixel(format);
  ColorRGBA32 probe;
  const uint8_t dummy[4] = {0, 0, 0, 0};
  // Loading a dummy pixel tests the format once, so the loop below can ignore the result of
  // LoadColor32. Four bytes suffice for the formats it accepts.
  if (!LoadColor32(dummy, format, probe)) {
    ReportUnsupportedFormat(format);
    return false;
  }
  for (int32_t row = 0; row < blockHeight; ++row) {
    const uint8_t* p = data + (static_cast<size_t>(y + row) * width + static_cast<size_t>(x)) * bpp;
    for (int32_t column = 0; column < blockWidth; ++column, p += bpp) {
      ColorRGBA32 c;
      LoadColor32(p, format, c);
      *out++ = ToFloatColor(c);
    }
  }
  return true;
}

bool SetImagePixels(uint8_t* data, int32_t width, int32_t height, TextureFormat format, int32_t x, int32_t y,
                    int32_t blockWidth, int32_t blockHeight, int64_t colorCount, const ColorRGBA* colors) {
  // The checks all run before the first write, so a call refused by them leaves the image as it
  // was.
  if (IsCompressedTextureFormat(format)) {
    ReportUnsupportedFormat(format);
    return false;
  }
  if (!CheckBlockSize(blockWidth, blockHeight)) return false;
  // Multiplied in 64 bits: a block of 65536 by 65536 would wrap to 0 in 32 bits and pass the count
  // test, but here it is refused as above INT32_MAX.
  const int64_t needed = static_cast<int64_t>(blockWidth) * blockHeight;
  if (needed > INT32_MAX || colorCount < needed) {
    ReportErrorString(FormatString(kMessageNotEnoughColors, static_cast<int32_t>(std::min<int64_t>(colorCount, INT32_MAX)),
                                   blockWidth, blockHeight),
                      0, __FILE__, __LINE__, kReportError);
    return false;
  }
  if (!CheckImageRectangle(x, y, blockWidth, blockHeight, width, height)) return false;
  // A trial store into scratch memory tests the format without touching the image.
  uint8_t probe[4];
  if (!StoreColor(probe, format, ColorRGBA())) {
    ReportUnsupportedFormat(format);
    return false;
  }
  const int32_t bpp = GetTextureFormatBytesPerPixel(format);
  for (int32_t row = 0; row < blockHeight; ++row) {
    uint8_t* p = data + (static_cast<size_t>(y + row) * width + static_cast<size_t>(x)) * bpp;
    for (int32_t column = 0; column < blockWidth; ++column, p += bpp) StoreColor(p, format, *colors++);
  }
  return true;
}

ColorRGBA GetImagePixelBilinear(const uint8_t* data, int32_t width, int32_t height, TextureFormat format, bool clamp,
                                float u, float v) {
  const bool dxt = IsDxtTextureFormat(format);
  ColorRGBA32 probe;
  const uint8_t dummy[4] = {0, 0, 0, 0};
  if (!dxt && !LoadColor32(dummy, format, probe)) {
    ReportUnsupportedFormat(format);
    return ColorRGBA(1, 1, 1, 1);
  }
  // There is no half-pixel offset, so whole positions fall exactly on pixels. At width 4, u 0.5
  // gives position 2 and pixel 2 alone, while u 0.625 gives 2.5 and an equal mix of pixels 2 and
  // 3.
  const float fxPosition = static_cast<float>(width) * u;
  const float fyPosition = static_cast<float>(height) * v;
  const float floorX = std::floor(fxPosition);
  const float floorY = std::floor(fyPosition);
  // Positions beyond the integer range wrap or clamp like any other.
  const int32_t ix = static_cast<int32_t>(std::clamp(floorX, -2147483520.0f, 2147483520.0f));
  const int32_t iy = static_cast<int32_t>(std::clamp(floorY, -2147483520.0f, 2147483520.0f));
  // An infinite position minus its floor would be NaN and spoil the colour, so the weight becomes
  // 0 there.
  const float fx = std::isfinite(fxPosition) ? fxPosition - floorX : 0.0f;
  const float fy = std::isfinite(fyPosition) ? fyPosition - floorY : 0.0f;
  ColorRGBA c[4];
  // True when the pixel and its right and lower neighbours all exist. GetImagePixels refuses a
  // rectangle that leaves the image, so edge samples use single reads that wrap or clamp. For DXT
  // the 2x2 read decodes each touched block once instead of once per pixel.
  const bool inside = ix >= 0 && iy >= 0 && static_cast<int64_t>(ix) + 1 < width && static_cast<int64_t>(iy) + 1 < height;
  if (dxt && inside) {
    GetImagePixels(data, width, height, format, ix, iy, 2, 2, c);
  } else {
    const int32_t xs[2] = {ix, static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(ix) + 1, INT32_MAX))};
    const int32_t ys[2] = {iy, static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(iy) + 1, INT32_MAX))};
    // Bit 0 of k picks the column and bit 1 the row, giving top left, top right, bottom left,
    // bottom right as the blend below expects.
    for (int k = 0; k < 4; ++k) c[k] = ToFloatColor(GetImagePixel32(data, width, height, format, clamp, xs[k & 1], ys[k >> 1]));
  }
  const ColorRGBA top = c[0] * (1.0f - fx) + c[1] * fx;
  const ColorRGBA bottom = c[2] * (1.0f - fx) + c[3] * fx;
  return top * (1.0f - fy) + bottom * fy;
}

// --- Free functions ---

void BuildMipChain(uint8_t* data, int32_t width, int32_t height, int32_t depth, TextureFormat format) {
  // Levels follow one another in data without gaps, so the caller's block must hold the whole
  // chain. At 4 bytes per pixel, an 8x4 image puts level 1 at byte 128 and level 2 at byte 160.
  // Each level is scaled from the one before it.
  const int32_t levels = ComputeMipCount(width, height, depth);
  if (levels < 2 || data == nullptr || !IsCpuAddressableTextureFormat(format)) return;
  const int32_t bpp = GetTextureFormatBytesPerPixel(format);
  int32_t w = width, h = height, d = depth;
  uint8_t* current = data;
  uint8_t* temporary = nullptr;
  for (int32_t level = 1; level < levels; ++level) {
    const int32_t nw = std::max(w / 2, 1), nh = std::max(h / 2, 1), nd = std::max(d / 2, 1);
    const size_t sliceBytes = static_cast<size_t>(w) * bpp * h;
    const size_t nextSliceBytes = static_cast<size_t>(nw) * bpp * nh;
    uint8_t* next = current + sliceBytes * d;
    if (d <= 1) {
      ImageReference from, to;
      from.Init(w, h, w * bpp, format, current);
      to.Init(nw, nh, nw * bpp, format, next);
      to.BlitFrom(from, kConvertScaleFiltered);
    } else {
      if (temporary == nullptr) {
        // Allocated at level 1, where slices are largest, and reused for the smaller levels. If
        // this fails, nothing after the base level has been written.
        temporary = static_cast<uint8_t*>(AllocateImageMemory(static_cast<int64_t>(nw) * nh * bpp + bpp, 4, kLabelImageMemory));
        if (temporary == nullptr) return;
      }
      // Output slice s is the average of input slices 2s and 2s + 1, each scaled down first. Depth
      // 5 gives two slices, made from inputs 0 to 3.
      for (int32_t s = 0; s < nd; ++s) {
        ImageReference a, b, to, extra;
        a.Init(w, h, w * bpp, format, current + sliceBytes * (2 * s));
        to.Init(nw, nh, nw * bpp, format, next + nextSliceBytes * s);
        to.BlitFrom(a, kConvertScaleFiltered);
        if (2 * s + 1 < d) {
          b.Init(w, h, w * bpp, format, current + sliceBytes * (2 * s + 1));
          extra.Init(nw, nh, nw * bpp, format, temporary);
          extra.BlitFrom(b, kConvertScaleFiltered);
          uint8_t* out = next + nextSliceBytes * s;
          // The byte average rounds down: 10 and 13 give 11.
          for (size_t i = 0; i < nextSliceBytes; ++i) out[i] = static_cast<uint8_t>((out[i] + temporary[i]) >> 1);
        }
      }
    }
    current = next;
    w = nw;
    h = nh;
    d = nd;
  }
  if (temporary != nullptr) LabeledFree(temporary, kLabelImageMemory);
}

// Copies the top left overlap in whole 4x4 blocks, with no decoding. With 8-byte blocks, a source
// 10 wide has rows of 24 bytes and a destination 16 wide rows of 32, so 24 are copied and
// clearRest zeroes the other 8. Without clearRest, blocks outside the overlap keep their contents.
void CopyCompressedBlocks(TextureFormat format, const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                          uint8_t* destination, int32_t destinationWidth, int32_t destinationHeight, bool clearRest) {
  const size_t blockBytes = (format == kFormatDXT1 || format == kFormatCompressed4BppMin4 || format == kFormatBlock8) ? 8 : 16;
  const size_t sourceRow = blockBytes * static_cast<size_t>((sourceWidth + 3) / 4);
  const size_t destinationRow = blockBytes * static_cast<size_t>((destinationWidth + 3) / 4);
  const size_t copied = std::min(sourceRow, destinationRow);
  const int32_t sourceRows = (sourceHeight + 3) / 4;
  const int32_t destinationRows = (destinationHeight + 3) / 4;
  const int32_t rows = std::min(sourceRows, destinationRows);
  for (int32_t row = 0; row < rows; ++row) {
    uint8_t* out = destination + static_cast<size_t>(row) * destinationRow;
    std::memcpy(out, source + static_cast<size_t>(row) * sourceRow, copied);
    if (clearRest && destinationRow > copied) std::memset(out + copied, 0, destinationRow - copied);
  }
  if (clearRest && destinationRows > rows) {
    std::memset(destination + static_cast<size_t>(rows) * destinationRow, 0,
                static_cast<size_t>(destinationRows - rows) * destinationRow);
  }
}

// Puts a fully opaque alpha block before each unchanged colour block and returns the destination
// row size, 48 bytes for a width of 10. The source is read as packed blocks. destinationWidth must
// span at least as many blocks as width, or a row would run into the next. A height below 1 only
// yields the row size.
int32_t ExpandDxt1ToDxt5(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination,
                         int32_t destinationWidth) {
  const int32_t destinationRow = 16 * ((destinationWidth + 3) / 4);
  if (height < 1) return destinationRow;
  const int32_t blocksWide = (width + 3) / 4;
  const int32_t blocksHigh = (height + 3) / 4;
  for (int32_t by = 0; by < blocksHigh; ++by) {
    uint8_t* out = destination + static_cast<size_t>(by) * destinationRow;
    for (int32_t bx = 0; bx < blocksWide; ++bx, source += 8, out += 16) {
      std::memset(out, 0xFF, 8);
      std::memcpy(out + 8, source, 8);
    }
  }
  return destinationRow;
}

// Scales each colour channel by its pixel's alpha in place and leaves the pixel opaque. Layouts
// other than 4 bytes per pixel are left alone.
void DecodeAlphaScaledColors(int32_t width, int32_t height, uint8_t* pixels, int32_t rowBytes,
                             const PixelFormatDesc& desc) {
  if (pixels == nullptr || desc.BytesPerPixel() != 4) return;
  // The lower bound of 0 keeps the shifts valid for a channel with an empty mask, whose masked
  // value is 0 anyway.
  const int32_t shiftA = std::max(LowestBitIndex(desc.alphaMask), 0);
  const int32_t shiftR = std::max(LowestBitIndex(desc.redMask), 0);
  const int32_t shiftG = std::max(LowestBitIndex(desc.greenMask), 0);
  const int32_t shiftB = std::max(LowestBitIndex(desc.blueMask), 0);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = pixels + static_cast<size_t>(y) * rowBytes;
    for (int32_t x = 0; x < width; ++x) {
      uint32_t p;
      std::memcpy(&p, row + x * 4, 4);
      const uint32_t a = (p & desc.alphaMask) >> shiftA;
      auto scale = [&](uint32_t mask, int32_t shift) {
        const uint32_t c = (p & mask) >> shift;
        // The factor is a * 8 / 510, so alpha 255 multiplies by 4 and alpha 64 roughly by 1.
        // Channel 100 with alpha 64 gives 51200 / 510 = 100; channel 64 with alpha 255 gives 256
        // and is capped at 255, which keeps it from spilling into the neighbouring channel.
        return std::min<uint32_t>(255, c * a * 8 / 510);
      };
      const uint32_t out = (scale(desc.redMask, shiftR) << shiftR) | (scale(desc.greenMask, shiftG) << shiftG) |
                           (scale(desc.blueMask, shiftB) << shiftB) | ((255u << shiftA) & desc.alphaMask);
      std::memcpy(row + x * 4, &out, 4);
    }
  }
}

}  // namespace orrery
