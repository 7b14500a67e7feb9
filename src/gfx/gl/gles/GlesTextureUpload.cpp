// Texture uploads and framebuffer read-back of the OpenGL ES devices: the
// upload table by texture format, the choice of the format a texture goes
// up in, the upload of a mip chain into one target and the read-back into
// an image of another format. The calls are ones OpenGL ES 1.1 and 2.0
// share.
#include "gfx/gl/gles/GlesTextureUpload.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "gfx/gl/gles/GlesCalls.h"
#include "gfx/gl/opengl/GlTextureUpload.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/GraphicsCapabilities.h"
#include "texture/ImageBuffer.h"
#include "texture/TextureFormat.h"

namespace orrery {

namespace {

// Internal formats defined by compression extensions, written as numbers so that no extension
// header is needed. They are signed because the table's field is, where 0 or less means not
// uploadable.
constexpr int32_t kDxt1 = 0x83F0;
constexpr int32_t kDxt3 = 0x83F2;
constexpr int32_t kDxt5 = 0x83F3;
constexpr int32_t kPvrtcRgb2 = 0x8C01;
constexpr int32_t kPvrtcRgba2 = 0x8C03;
constexpr int32_t kPvrtcRgb4 = 0x8C00;
constexpr int32_t kPvrtcRgba4 = 0x8C02;
constexpr int32_t kEtc1 = 0x8D64;
constexpr int32_t kAtcRgb = 0x8C92;
constexpr int32_t kAtcRgba = 0x8C93;

// Indexed by texture format, so the order of the rows matters. The columns are internal format,
// pixel format, pixel type and fallback. Compressed rows leave the pixel columns 0, as
// glCompressedTexImage2D takes neither. A row without a fallback falls back to 32-bit RGBA: format
// 5 goes up as RGBA, format 2 as RGBA 4444. Row 8 has both, so it goes up as it is where supported
// and otherwise as RGB24.
constexpr GlesUploadFormatEntry kFormats[41] = {
    {0, 0, 0, 0},                                               // 0
    {GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, 0},                  // 1 alpha
    {0, 0, 0, kFormatRGBA4444},                                 // 2 ARGB 4444: reordered
    {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, 0},                      // 3 RGB
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 0},                    // 4 RGBA
    {0, 0, 0, 0},                                               // 5 ARGB: to RGBA
    {0, 0, 0, 0},                                               // 6 float: to RGBA
    {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 0},               // 7 RGB 565
    {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, kFormatRGB24},           // 8
    {0, 0, 0, 0},                                               // 9
    {kDxt1, 0, 0, 0},                                           // 10 DXT1
    {kDxt3, 0, 0, 0},                                           // 11 DXT3
    {kDxt5, 0, 0, 0},                                           // 12 DXT5
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 0},           // 13 RGBA 4444
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},  // 14-29
    {kPvrtcRgb2, 0, 0, 0},                                      // 30
    {kPvrtcRgba2, 0, 0, 0},                                     // 31
    {kPvrtcRgb4, 0, 0, 0},                                      // 32
    {kPvrtcRgba4, 0, 0, 0},                                     // 33
    {kEtc1, 0, 0, 0},                                           // 34
    {kAtcRgb, 0, 0, 0},                                         // 35
    {kAtcRgba, 0, 0, 0},                                        // 36
    {0, 0, 0, 0},                                               // 37 BGRA: to RGBA
    {0, 0, 0, 0},                                               // 38-40: containers
    {0, 0, 0, 0},
    {0, 0, 0, 0},
};

}  // namespace

// The containers 38 to 40 count as compressed although their table rows have no internal format,
// so SelectGlesUploadFormat always sends them to decompression.
bool IsGlesCompressedFormat(int32_t format) {
  return (format >= 10 && format <= 12) || (format >= 30 && format <= 36) || (format >= 38 && format <= 40);
}

// A format outside 0 to 40 gets an all-zero entry, which reads as not uploadable with 32-bit RGBA
// as the fallback. Both possible results are static, so the reference stays valid.
const GlesUploadFormatEntry& GlesUploadEntry(int32_t format) {
  static constexpr GlesUploadFormatEntry kNone = {0, 0, 0, 0};
  return format >= 0 && format <= 40 ? kFormats[format] : kNone;
}

// The format a texture goes up in: its own when the context takes it,
// else its fallback (decompressed when it was block-compressed).
int32_t SelectGlesUploadFormat(int32_t format, bool* compressed, bool* decompress, const GlesUploadTexts& texts) {
  *compressed = IsGlesCompressedFormat(format);
  *decompress = false;
  // A format needs both a table entry and the context's support. The range test stands before the
  // support array is indexed, so an odd format number never reaches it.
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (GlesUploadEntry(format).internalFormat > 0 && format >= 0 && format < kTextureFormatSlots &&
      caps.textureFormatSupport[format] != 0) {
    return format;
  }
  // The two flags are never both true: once a texture is to be decompressed, it goes up through
  // the uncompressed call. DXT5 (12) without support ends with `compressed` false, `decompress`
  // true and 32-bit RGBA as the result.
  if (*compressed) {
    *compressed = false;
    *decompress = true;
  }
  // No compressed row names a fallback, so decompression always targets 32-bit RGBA. The row
  // packing in UploadGlesTextureLevels depends on this with its fixed 4 bytes per pixel; a new
  // fallback there would break it.
  const int32_t fallback = GlesUploadEntry(format).fallback;
  const int32_t upload = fallback > 0 ? fallback : kFormatRGBA32;
  // Only the text differs by family; formats 38 to 40 are decompressed without a log line.
  if (*decompress) {
    if (format >= 30 && format <= 33) {
      LogPrintf(texts.decompressOther, format);
    } else if (format >= 10 && format <= 12) {
      LogPrintf(texts.decompressDxt, format);
    } else if (format == 34 || format == 35 || format == 36) {
      LogPrintf(texts.decompressOther, format);
    }
  }
  return upload;
}

// A power of two shares no bit with the number below it: 64 & 63 is 0, but 48 & 47 is 32. The test
// for more than 0 is needed because 0 would pass the bit test.
bool IsPowerOfTwoSide(int32_t value) { return value > 0 && (value & (value - 1)) == 0; }

// The 0 for other formats is what makes ReadGlesFramebufferToImage refuse them.
int32_t GlesReadBytesPerPixel(int32_t format) {
  switch (format) {
    case kFormatAlpha8: return 1;
    case kFormatRGB24: return 3;
    case kFormatRGBA32: return 4;
    case kFormatARGB32: return 4;
    case kFormatRGB565: return 2;
    default: return 0;
  }
}


// Walks the chain from the largest level, keeping the byte offset and size in step even for levels
// it leaves out. `upload`, `compressed` and `decompress` are expected as SelectGlesUploadFormat
// gave them. With null `data`, uncompressed levels get storage without contents and compressed
// ones are passed over. The unpack alignment is not set here, so GL reads rows with whatever the
// caller has set.
void UploadGlesTextureLevels(uint32_t target, const uint8_t* data, int32_t dataSize, int32_t width, int32_t height,
                             int32_t format, int32_t mipCount, int32_t skipMips, int32_t maxSize, int32_t upload,
                             bool compressed, bool decompress, const GlesUploadTexts& texts,
                             bool renumberAfterDropped) {
  // At least the last level survives the skip: 3 levels with `skipMips` 5 give a skip of 2. A
  // negative request counts as 0.
  const int32_t skip = std::min(mipCount - 1, std::max(skipMips, 0));
  // The highest level number a texture of the largest size can have: 2048 gives 11, as its chain
  // 2048, 1024 ... 1 has levels 0 to 11.
  const int32_t levelLimit = static_cast<int32_t>(std::floor(std::log(static_cast<double>(maxSize)) / std::log(2.0)));
  const GlesUploadFormatEntry& entry = GlesUploadEntry(upload);
  uint8_t* scratch = nullptr;
  int64_t scratchSize = 0;
  int64_t offset = 0;
  int32_t w = width;
  int32_t h = height;
  bool uploaded = false;
  bool tooLarge = false;
  int32_t dropped = 0;
  // Each side halves, rounding down, and stops at 1, so 8 x 2 goes on as 4 x 1, 2 x 1, 1 x 1.
  for (int32_t i = 0; i < mipCount; ++i, w = std::max(w / 2, 1), h = std::max(h / 2, 1)) {
    const int64_t levelBytes = ComputeImageByteSize64(w, h, format);
    const uint8_t* level = nullptr;
    if (data != nullptr) {
      // Never read past the bytes the caller holds.
      if (levelBytes <= 0 || offset + levelBytes > static_cast<int64_t>(dataSize)) break;
      level = data + offset;
    }
    // This must precede the tests below: a level that is left out still occupies its bytes, and
    // the next one starts after them.
    offset += levelBytes;
    if (i < skip) continue;
    if (w > maxSize || h > maxSize) {
      tooLarge = true;
      ++dropped;
      continue;
    }
    // Take a 4096-wide texture with a limit of 2048 and no skip. Level 0 is dropped, and level 1
    // goes up as GL level 1, or as GL level 0 when renumbering.
    const int32_t glLevel = i - skip - (renumberAfterDropped ? dropped : 0);
    if (glLevel > levelLimit) continue;
    const uint8_t* source = level;
    if (level != nullptr && (decompress || upload != format)) {
      // Compressed data comes in whole blocks, so a side under 4 is decoded at 4. The scratch
      // holds that decoded image followed by the tightly packed level: a 2 x 1 level needs 4 x 4 x
      // 4 = 64 bytes plus 2 x 1 x 4 = 8.
      const int32_t blockW = decompress ? std::max(w, 4) : w;
      const int32_t blockH = decompress ? std::max(h, 4) : h;
      const int64_t need = ComputeImageByteSize64(blockW, blockH, upload) + ComputeImageByteSize64(w, h, upload);
      // Levels only shrink, so the buffer made for the first converted level serves the later
      // ones. If it cannot be allocated, the chain ends there and the levels already sent stay.
      if (need > scratchSize) {
        if (scratch != nullptr) ORRERY_FREE(scratch, kLabelDeviceObjects);
        scratch = static_cast<uint8_t*>(AllocateImageMemory(need, 16, kLabelDeviceObjects));
        scratchSize = scratch != nullptr ? need : 0;
        if (scratch == nullptr) break;
      }
      if (decompress) {
        uint8_t* block = scratch;
        // The packed copy starts behind the decoded image, so the row copies never overlap their
        // source.
        uint8_t* packed = scratch + ComputeImageByteSize64(blockW, blockH, upload);
        // A level that fails to decode ends the chain; the break still reaches the release of the
        // scratch buffer below.
        if (!DecompressForUpload(w, h, format, level, block, 0)) break;
        // The level's own pixels: the top-left w x h of the decoded block.
        for (int32_t row = 0; row < h; ++row) {
          std::memcpy(packed + static_cast<int64_t>(row) * w * 4, block + static_cast<int64_t>(row) * blockW * 4,
                      static_cast<size_t>(w) * 4);
        }
        source = packed;
      } else {
        // The const_cast is there because an ImageReference holds a writable pointer; the caller's
        // pixels are only the source of the blit.
        ImageReference from;
        from.Init(w, h, ComputeTextureRowBytes(w, format), format, const_cast<uint8_t*>(level));
        ImageReference to;
        to.Init(w, h, ComputeTextureRowBytes(w, upload), upload, scratch);
        to.BlitFrom(from, 0);
        source = scratch;
      }
    }
    // This concerns the upload format, which is the same for all levels, so one report is made and
    // the loop stops.
    if (entry.internalFormat <= 0) {
      ReportErrorString(FormatString(texts.formatFormat, upload), 0, __FILE__, __LINE__, kReportError);
      break;
    }
    if (compressed) {
      if (source == nullptr) continue;
      ORRERY_ES(glCompressedTexImage2D)(target, glLevel, static_cast<GLenum>(entry.internalFormat), w, h, 0,
                                        ComputeImageByteSize(w, h, upload), source);
    } else {
      ORRERY_ES(glTexImage2D)(target, glLevel, entry.internalFormat, w, h, 0, entry.pixelFormat,
                              entry.pixelType, source);
    }
    uploaded = true;
  }
  // Reported only if nothing at all went up. A 4096 x 4096 texture with a single level and a limit
  // of 2048 gets the report; with a second level, that one is uploaded and the drop stays silent.
  if (tooLarge && !uploaded) {
    ReportErrorString(FormatString(texts.textureSizeFormat, width, height, maxSize), 0, __FILE__, __LINE__,
                      kReportError);
  }
  if (scratch != nullptr) ORRERY_FREE(scratch, kLabelDeviceObjects);
}

// The level must already have storage in the `upload` format, because glTexSubImage2D only
// replaces pixels. If the conversion buffer cannot be allocated, the texture stays as it was.
void UploadGlesTextureRegion(int32_t mip, int32_t x, int32_t y, int32_t width, int32_t height, int32_t format,
                             int32_t upload, const uint8_t* pixels) {
  // Rows follow each other without padding. Three RGB pixels take 9 bytes, and with GL's default
  // alignment of 4 it would step 12 bytes to the next row.
  ORRERY_ES(glPixelStorei)(GL_UNPACK_ALIGNMENT, 1);
  uint8_t* converted = nullptr;
  if (upload != format) {
    converted = static_cast<uint8_t*>(
        AllocateImageMemory(ComputeImageByteSize64(width, height, upload), 16, kLabelDeviceObjects));
    if (converted == nullptr) return;
    ImageReference from;
    from.Init(width, height, ComputeTextureRowBytes(width, format), format, const_cast<uint8_t*>(pixels));
    ImageReference to;
    to.Init(width, height, ComputeTextureRowBytes(width, upload), upload, converted);
    to.BlitFrom(from, 0);
    pixels = converted;
  }
  // The pixel layout comes from `upload`, which describes the buffer in both cases: after a
  // conversion, and when the two formats were equal to begin with.
  const GlesUploadFormatEntry& entry = GlesUploadEntry(upload);
  ORRERY_ES(glTexSubImage2D)(GL_TEXTURE_2D, mip, x, y, width, height, entry.pixelFormat, entry.pixelType, pixels);
  if (converted != nullptr) ORRERY_FREE(converted, kLabelDeviceObjects);
}

bool CopyGlesFramebufferToTexture(int32_t textureWidth, int32_t textureHeight, int32_t format, int32_t x, int32_t y,
                                  int32_t width, int32_t height) {
  ORRERY_ES(glPixelStorei)(GL_UNPACK_ALIGNMENT, 1);
  // The texture's own size decides the path, not the rectangle's.
  if (IsPowerOfTwoSide(textureWidth) && IsPowerOfTwoSide(textureHeight)) {
    ORRERY_ES(glCopyTexSubImage2D)(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
    return true;
  }
  // The path below rebuilds the level from 8-bit RGBA pixels, so it is closed to the other
  // formats.
  if (format != 0) return false;
  const int64_t bytes = static_cast<int64_t>(width) * height * 4;
  auto* block = static_cast<uint8_t*>(AllocateImageMemory(bytes, 16, kLabelDeviceObjects));
  if (block == nullptr) return true;
  ORRERY_ES(glPixelStorei)(GL_PACK_ALIGNMENT, 1);
  ORRERY_ES(glReadPixels)(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, block);
  // Unlike the copy above, this specifies level 0 anew, and the level takes the size of the copied
  // rectangle.
  ORRERY_ES(glTexImage2D)(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, block);
  ORRERY_FREE(block, kLabelDeviceObjects);
  return true;
}

// All checks on the image come before any pixel is read, so a refused call leaves the image
// unchanged. The framebuffer position is not checked.
bool ReadGlesFramebufferToImage(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height,
                                int32_t destinationX, int32_t destinationY) {
  ORRERY_ES(glPixelStorei)(GL_PACK_ALIGNMENT, 1);
  const int32_t bytes = GlesReadBytesPerPixel(image.format);
  if (bytes == 0 || image.pixels == nullptr || width <= 0 || height <= 0 || destinationX < 0 || destinationY < 0 ||
      destinationX + width > image.width || destinationY + height > image.height ||
      image.rowBytes < image.width * bytes) {
    return false;
  }
  // Position (2, 3) in a 4-byte image with 64-byte rows is 3 * 64 + 2 * 4 = 200 bytes in.
  uint8_t* target = image.pixels + static_cast<int64_t>(destinationY) * image.rowBytes +
                    static_cast<int64_t>(destinationX) * bytes;
  GLint readFormat = 0;
  GLint readType = 0;
  // OpenGL ES guarantees glReadPixels for RGBA bytes and for one further pair that the
  // implementation names here.
  ORRERY_ES(glGetIntegerv)(GL_IMPLEMENTATION_COLOR_READ_FORMAT_OES, &readFormat);
  ORRERY_ES(glGetIntegerv)(GL_IMPLEMENTATION_COLOR_READ_TYPE_OES, &readType);
  const GlesUploadFormatEntry& entry = GlesUploadEntry(image.format);
  // GL writes rows back to back and has no row length to set here, so a direct read needs the full
  // image width and unpadded rows. Format 5 has no internal format in the table and always takes
  // the path through RGBA.
  if (entry.internalFormat > 0 && static_cast<GLenum>(readFormat) == entry.pixelFormat &&
      static_cast<GLenum>(readType) == entry.pixelType && width == image.width &&
      image.rowBytes == image.width * bytes) {
    ORRERY_ES(glReadPixels)(x, y, width, height, entry.pixelFormat, entry.pixelType, target);
    return true;
  }
  const int64_t blockBytes = static_cast<int64_t>(width) * height * 4;
  auto* block = static_cast<uint8_t*>(AllocateImageMemory(blockBytes, 16, kLabelDeviceObjects));
  if (block == nullptr) return false;
  ORRERY_ES(glReadPixels)(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, block);
  ImageReference from;
  from.Init(width, height, width * 4, kFormatRGBA32, block);
  ImageReference to;
  // The image's own row size lets the blit step over the pixels beside the rectangle, which keep
  // their values.
  to.Init(width, height, image.rowBytes, image.format, target);
  to.BlitFrom(from, 0);
  ORRERY_FREE(block, kLabelDeviceObjects);
  return true;
}

}  // namespace orrery
