// What the OpenGL ES devices share of texture uploads and read-back.
#pragma once

#include <cstdint>

namespace orrery {

struct ImageReference;

// The upload table's entry of a texture format.
struct GlesUploadFormatEntry {
  int32_t internalFormat;  // 0 or less: cannot be uploaded as it is
  uint32_t pixelFormat;
  uint32_t pixelType;
  int32_t fallback;  // 0 or less: 4 (32-bit RGBA)
};
const GlesUploadFormatEntry& GlesUploadEntry(int32_t format);
bool IsGlesCompressedFormat(int32_t format);
bool IsPowerOfTwoSide(int32_t value);
// Bytes per pixel of the image formats read-back accepts (0 for others).
int32_t GlesReadBytesPerPixel(int32_t format);

// A device's texts for the reports and log lines of an upload.
struct GlesUploadTexts {
  const char* formatFormat;       // %d: the format
  const char* textureSizeFormat;  // %d x %d, largest %d
  const char* decompressDxt;      // %d
  const char* decompressOther;    // %d
};

// The format a texture goes up in: its own when the context takes it, else
// its fallback (decompressed, with a log line, when it was compressed).
int32_t SelectGlesUploadFormat(int32_t format, bool* compressed, bool* decompress, const GlesUploadTexts& texts);

// Uploads the mip chain of a texture bound on `target` (a 2D target or a
// cube face) level by level: levels before `skipMips` and levels larger
// than `maxSize` are left out (with `renumberAfterDropped` the next then
// becomes GL level 0, else it keeps its place after the skip); never reads
// past `dataSize`; converts or decompresses into the upload format.
void UploadGlesTextureLevels(uint32_t target, const uint8_t* data, int32_t dataSize, int32_t width, int32_t height,
                             int32_t format, int32_t mipCount, int32_t skipMips, int32_t maxSize, int32_t upload,
                             bool compressed, bool decompress, const GlesUploadTexts& texts,
                             bool renumberAfterDropped = false);

// Replaces a rectangle of level `mip` of the 2D texture bound on the
// active unit, converting uncompressed pixels of `format` into `upload`
// first when the two differ.
void UploadGlesTextureRegion(int32_t mip, int32_t x, int32_t y, int32_t width, int32_t height, int32_t format,
                             int32_t upload, const uint8_t* pixels);

// Copies a rectangle of the framebuffer into level 0 of the 2D texture
// bound on the active unit (of the given size and render-texture format):
// in place for power-of-two textures, else by reading it back and
// replacing the level, which only format 0 allows; false (nothing copied)
// for another format.
bool CopyGlesFramebufferToTexture(int32_t textureWidth, int32_t textureHeight, int32_t format, int32_t x, int32_t y,
                                  int32_t width, int32_t height);

// Reads a rectangle of the framebuffer into an image of format 1, 3, 4, 5
// or 7 at a destination position (straight when the implementation's read
// format is the image's, else through RGBA); false for other formats or a
// rectangle outside the image.
bool ReadGlesFramebufferToImage(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height,
                                int32_t destinationX, int32_t destinationY);

}  // namespace orrery
