// Plain image views and owned images: ImageReference (a view of rows of
// pixels in some TextureFormat), ImageBuffer (one that owns its pixels), the
// single-pixel, rectangle and bilinear accessors over raw image memory that
// texture scripting uses, the blit that copies one image into another with
// conversion and scaling, mip-chain building on the processor, and helpers
// for block-compressed and padded images.
#pragma once

#include <cstdint>

#include "core/math/Color.h"
#include "core/memory/AllocationLabel.h"
#include "texture/ImageSurface.h"
#include "texture/TextureFormat.h"

namespace orrery {

// Allocation labels of texture data: the texture objects' own label, their
// pixel storage and image memory.
inline constexpr AllocationLabel kLabelTextureAssets = 11;
inline constexpr AllocationLabel kLabelTexturePixels = 12;
inline constexpr AllocationLabel kLabelImageMemory = 12;

// Memory for image data whose size comes from outside: null (with one error
// report) when it cannot be had, never a fatal out-of-memory report.
void* AllocateImageMemory(int64_t size, size_t alignment, AllocationLabel label);

// The wrap rule of the single-pixel and bilinear accessors: clamp into
// [0, size - 1], or wrap around; size 0 gives 0.
int32_t WrapImageCoordinate(int32_t coordinate, int32_t size, bool clamp);

struct ImageReference {
  TextureFormat format = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rowBytes = 0;
  // Null unless the format is processor-addressable, both sides are
  // positive and memory was given.
  uint8_t* pixels = nullptr;

  void Init(int32_t width, int32_t height, int32_t rowBytes, TextureFormat format, void* pixels);
  bool HasPixels() const { return pixels != nullptr; }
  ImageSurface ToSurface() const;

  // A view of a rectangle inside this one, clipped to the image.
  ImageReference GetSubRect(int32_t x, int32_t y, int32_t width, int32_t height) const;
  // Copies `source` into this image (modes of ImageSurface::ConvertTo); 0
  // when either has no pixels.
  int32_t BlitFrom(const ImageReference& source, int32_t mode);
  void FlipVertically();
  // The picture occupies the top-left contentWidth x contentHeight pixels:
  // its last column and row are repeated out to the edges.
  void PadByEdgeReplication(int32_t contentWidth, int32_t contentHeight);
  // Formats 1, 3, 4 and 5; others are reported.
  void SetPixel(int32_t x, int32_t y, bool clamp, const ColorRGBA& color);
};

// An ImageReference that owns its pixels (rows packed, 16 bytes of slack,
// image-memory label).
class ImageBuffer : public ImageReference {
 public:
  ImageBuffer() = default;
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;
  ImageBuffer(ImageBuffer&& other) noexcept;
  ImageBuffer& operator=(ImageBuffer&& other) noexcept;
  ~ImageBuffer() { Release(); }

  // Sets the fields and allocates when the format has a processor layout and
  // both sides are positive. False when memory was needed and could not be
  // had (the buffer then has no pixels).
  bool Allocate(int32_t width, int32_t height, TextureFormat format);
  // Keeps the memory when the new measure equals (exact) or does not exceed
  // the old one; the contents are not kept.
  bool Reallocate(int32_t width, int32_t height, TextureFormat format, bool exact);
  // A new block of the new size and format receives `source` (which may be
  // this buffer), then replaces the old block.
  bool ReformatFrom(const ImageReference& source, int32_t width, int32_t height, TextureFormat format, int32_t mode);
  bool Reformat(int32_t width, int32_t height, TextureFormat format, int32_t mode);
  // channels bit 0: red, green and blue; bit 1: alpha.
  void Fill(const ColorRGBA32& color, int32_t channels);
  void Release();

 private:
  void SetFields(int32_t width, int32_t height, TextureFormat format);
  bool AllocateBlock();
};

// --- Accessors over raw image memory (tightly packed rows of one level) ---

ColorRGBA32 GetImagePixel32(const uint8_t* data, int32_t width, int32_t height, TextureFormat format, bool clamp,
                            int32_t x, int32_t y);
bool GetImagePixels(const uint8_t* data, int32_t width, int32_t height, TextureFormat format, int32_t x, int32_t y,
                    int32_t blockWidth, int32_t blockHeight, ColorRGBA* out);
bool SetImagePixels(uint8_t* data, int32_t width, int32_t height, TextureFormat format, int32_t x, int32_t y,
                    int32_t blockWidth, int32_t blockHeight, int64_t colorCount, const ColorRGBA* colors);
ColorRGBA GetImagePixelBilinear(const uint8_t* data, int32_t width, int32_t height, TextureFormat format, bool clamp,
                                float u, float v);
// The rectangle check shared by the rectangle accessors: one report (the
// last check that fails) and false when it lies outside the image.
bool CheckImageRectangle(int32_t x, int32_t y, int32_t blockWidth, int32_t blockHeight, int32_t width, int32_t height);

// --- Free functions ---

// Fills levels 1 and up of a chain stored level after level (each level
// holding all its depth slices) from level 0.
void BuildMipChain(uint8_t* data, int32_t width, int32_t height, int32_t depth, TextureFormat format);
void CopyCompressedBlocks(TextureFormat format, const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                          uint8_t* destination, int32_t destinationWidth, int32_t destinationHeight, bool clearRest);
int32_t ExpandDxt1ToDxt5(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination,
                         int32_t destinationWidth);
void DecodeAlphaScaledColors(int32_t width, int32_t height, uint8_t* pixels, int32_t rowBytes,
                             const PixelFormatDesc& desc);

}  // namespace orrery
