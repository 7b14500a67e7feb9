// Texture units, sampler settings and texture uploads of the OpenGL device.
// Every upload checks the sizes it is given against the bytes it is given
// before it reads anything: texture data comes from content.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/GlTextureUpload.h"
#include "gfx/gl/opengl/OpenGLDeviceTexts.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery {

namespace {

// Indexed by the dimension number callers pass: 1, 2 and 3 for 1D, 2D and 3D, and 4 for cube maps.
// Entry 0 stands for the value a unit record holds when no target is enabled.
constexpr GLenum kTargets[5] = {0, GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP};
// The bias a unit record is reset to: never one a caller passes.
constexpr float kResetLodBias = -1.0e30f;
// 32768 texels. A full chain from that side down to 1 has 16 levels, which is also the mip limit
// in ValidTextureSize.
constexpr int32_t kMaxTextureSide = 1 << 15;

// Gives 0 for a dimension outside 1 to 4, so the table is not read past its ends.
// ApplySamplerSettings takes 0 as the sign to stop.
GLenum TargetOf(int32_t dimension) { return dimension >= 1 && dimension <= 4 ? kTargets[dimension] : 0; }

// The uploads also call this for null data, bad sizes and unusable formats, so the needed size in
// the message can be 0 or smaller than the size given. The given size is narrowed to 32 bits for
// the format string; callers pass an int32_t, so nothing is lost.
void ReportShortData(int32_t textureId, int64_t given, int64_t needed) {
  ReportErrorString(FormatString(gltext::kTextureDataTooShort, textureId, static_cast<int32_t>(given),
                                 static_cast<long long>(needed)),
                    0, __FILE__, __LINE__, kReportError);
}

bool ValidTextureSize(int32_t width, int32_t height, int32_t mipCount) {
  return width > 0 && height > 0 && width <= kMaxTextureSide && height <= kMaxTextureSide && mipCount >= 1 &&
         mipCount <= 16;
}

// Swizzles belong to the texture bound to the target, so bind it first. A pixel stored as alpha
// 10, red 20, green 30, blue 40 fills the texture's red, green, blue and alpha channels in that
// order; sampling then takes red from green (20), green from blue (30), blue from alpha (40) and
// alpha from red (10).
void ApplyArgbSwizzle(GLenum target) {
  // Stored alpha, red, green, blue: texture red reads the second channel.
  gl::TexParameteri(target, GL_TEXTURE_SWIZZLE_R, GL_GREEN);
  gl::TexParameteri(target, GL_TEXTURE_SWIZZLE_G, GL_BLUE);
  gl::TexParameteri(target, GL_TEXTURE_SWIZZLE_B, GL_ALPHA);
  gl::TexParameteri(target, GL_TEXTURE_SWIZZLE_A, GL_RED);
}

}  // namespace

// Makes no GL call; it only forgets what the unit was last given, so that the next SetTexture
// sends its state again. A target of -1 means unknown, while 0 means that nothing is enabled.
void OpenGLRenderDevice::ResetUnit(int32_t unit) {
  TextureUnit& record = units_[unit];
  record.textureId = -1;
  record.target = -1;
  record.colorCombiner = -1;
  record.alphaCombiner = -1;
  for (float& value : record.environmentColor) value = kUnsetFloat;
  record.texGenMode = -1;
  record.lodBias = kResetLodBias;
}

// With a single unit there is nothing to switch, so the call is left out.
void OpenGLRenderDevice::SelectUnit(int32_t unit) {
  if (GetGraphicsCapabilities().maxTextureUnits > 1) gl::ActiveTexture(GL_TEXTURE0 + unit);
}

// glDisable acts on the active unit, so this unit must be selected before the call; the number
// here only finds the record.
void OpenGLRenderDevice::DisableUnitTarget(int32_t unit) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const int32_t target = units_[unit].target;
  if (target > 0) {
    gl::Disable(TargetOf(target));
  } else if (target < 0) {
    // The record is unknown, so each target the device supports is turned off. Naming an
    // unsupported one would raise a GL error.
    gl::Disable(GL_TEXTURE_1D);
    gl::Disable(GL_TEXTURE_2D);
    if (caps.has3DTextures != 0) gl::Disable(GL_TEXTURE_3D);
    if (caps.hasCubeMaps != 0) gl::Disable(GL_TEXTURE_CUBE_MAP);
  }
  units_[unit].target = 0;
}

// Compares with the unit's record to skip GL calls that would change nothing. The given unit is
// left active, and the uploads rely on that: they pass unit 0 and then aim their texture calls at
// it. A unit or dimension out of range is ignored without a report.
void OpenGLRenderDevice::SetTexture(int32_t, int32_t unit, int32_t, int32_t textureId, int32_t dimension,
                                    float mipBias) {
  if (unit < 0 || unit >= kGlTextureUnitCount || dimension < 1 || dimension > 4) return;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (caps.maxTextureUnits > 1) gl::ActiveTexture(GL_TEXTURE0 + unit);
  TextureUnit& record = units_[unit];
  // While this capability is on, the enable calls are skipped and the target is marked unknown.
  // The first call after it goes off then takes the branch that disables the other targets.
  if (IsCapabilityEnabled(2)) {
    record.target = -1;
  } else if (record.target != dimension) {
    if (record.target < 0) {
      // When several targets are enabled, fixed-function texturing picks cube before 3D before 2D
      // before 1D, so a leftover enable of a higher one would win over the texture set here.
      for (int32_t other = 1; other <= 4; ++other) {
        if (other == dimension) continue;
        if (other == 3 && caps.has3DTextures == 0) continue;
        if (other == 4 && caps.hasCubeMaps == 0) continue;
        gl::Disable(kTargets[other]);
      }
    } else if (record.target > 0) {
      gl::Disable(kTargets[record.target]);
    }
    gl::Enable(kTargets[dimension]);
    record.target = dimension;
  }
  // Comparing the name alone is enough, because a GL texture keeps the target it was first bound
  // to.
  if (textureId != record.textureId) {
    gl::BindTexture(kTargets[dimension], static_cast<GLuint>(textureId));
    record.textureId = textureId;
  }
  // kDefaultMipBias means "keep the unit's present bias", which is why the uploads pass it. After
  // ResetUnit the record holds kResetLodBias, so the next real bias is sent even if GL already has
  // it.
  if (caps.hasLodBias != 0 && mipBias != record.lodBias && mipBias != kDefaultMipBias) {
    gl::TexEnvf(GL_TEXTURE_FILTER_CONTROL, GL_TEXTURE_LOD_BIAS, mipBias);
    record.lodBias = mipBias;
  }
}

// The parameters are stored in the texture bound to unit 0, so they last until set again, and the
// texture stays bound there afterwards.
void OpenGLRenderDevice::ApplySamplerSettings(int32_t textureId, int32_t dimension, int32_t filter, int32_t wrap,
                                              int32_t aniso, bool hasMipMaps, const uint8_t*) {
  const GLenum target = TargetOf(dimension);
  if (target == 0) return;
  SetTexture(0, 0, -1, textureId, dimension, kDefaultMipBias);
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (caps.hasEdgeClamp != 0) clampWrap_ = GL_CLAMP_TO_EDGE;
  if (caps.hasAnisotropicFilter != 0 && target != GL_TEXTURE_3D) {
    // The request is held between 1 and the device's limit: with a limit of 8, 16 becomes 8 and 0
    // becomes 1. The inner max keeps the upper bound from falling below the lower one, which
    // std::clamp does not allow.
    gl::TexParameteri(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::clamp(aniso, 1, std::max(caps.maxAnisotropy, 1)));
  }
  const GLint wrapMode = wrap == 0 ? GL_REPEAT : static_cast<GLint>(clampWrap_);
  gl::TexParameteri(target, GL_TEXTURE_WRAP_S, wrapMode);
  gl::TexParameteri(target, GL_TEXTURE_WRAP_T, wrapMode);
  if (target == GL_TEXTURE_3D || target == GL_TEXTURE_CUBE_MAP) gl::TexParameteri(target, GL_TEXTURE_WRAP_R, wrapMode);
  if (!hasMipMaps && filter == 2) filter = 1;
  static constexpr GLint kMipFilters[3] = {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST,
                                           GL_LINEAR_MIPMAP_LINEAR};
  const GLint magnification = filter == 0 ? GL_NEAREST : GL_LINEAR;
  gl::TexParameteri(target, GL_TEXTURE_MAG_FILTER, magnification);
  // Without mips the minification filter has to be a plain one, or GL treats the texture as
  // incomplete. With mips, filters 0, 1 and 2 give nearest, bilinear and trilinear, and numbers
  // outside that range are clamped into it.
  gl::TexParameteri(target, GL_TEXTURE_MIN_FILTER,
                    hasMipMaps ? kMipFilters[std::clamp(filter, 0, 2)] : magnification);
}

// Works in three steps: refuse input that does not add up, choose the upload format and mip range,
// then send level by level, decoding or scaling where needed. The refusals come before the texture
// is bound, so its contents stay as they were.
void OpenGLRenderDevice::LoadTexture2DData(int32_t textureId, int32_t dimension, const void* data, int32_t dataSize,
                                           int32_t width, int32_t height, int32_t format, int32_t mipCount,
                                           int32_t uploadFlags, int32_t skipMips, int32_t usage, int32_t colorSpace) {
  if (dimension != 2) {
    ORRERY_ERROR(gltext::kNot2DUpload);
    return;
  }
  if (data == nullptr || !ValidTextureSize(width, height, mipCount) || !IsValidTextureFormat(format)) {
    ReportShortData(textureId, dataSize, ComputeImageByteSize64(width, height, format));
    return;
  }
  // The offset just past the last level is the size of the whole chain. It is kept in 64 bits so
  // that a large total is compared with dataSize as it is instead of wrapping to a small number.
  const int64_t needed = ComputeMipOffset64(width, height, format, mipCount);
  if (needed <= 0 || needed > dataSize) {
    ReportShortData(textureId, dataSize, needed);
    return;
  }
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const UploadPath path = SelectTextureUploadPath(format, usage, colorSpace, caps.hasDxt != 0, caps.maxTextureUnits,
                                                  caps.uploadDecodesAlphaScaledColor != 0);
  int32_t uploadFormat = format;
  bool compressed = false;
  if (path.decompress) {
    // Decoded levels go up as format 4 with four bytes a pixel, which the row copy in the loop
    // counts on.
    uploadFormat = 4;
    if (!IsDxtTextureFormat(format)) {
      ReportErrorString(FormatString("Texture %d: format %d cannot be decoded for this device", textureId, format), 0,
                        __FILE__, __LINE__, kReportError);
      return;
    }
  } else {
    // Without packed pixel uploads the conversion format is looked up, but no pixels are converted
    // here: the check below refuses a result that differs from the source format.
    uploadFormat = caps.hasPackedPixelUploads != 0 ? format : GlTextureFormatRow(format).conversionFormat;
    compressed = IsCompressedTextureFormat(format);
  }
  const GlFormatRow& row = GlTextureFormatRow(uploadFormat);
  if (row.linearInternal == 0 || (!compressed && row.clientFormat == 0) ||
      (uploadFormat != format && !path.decompress)) {
    ReportErrorString(FormatString("Texture %d: format %d has no upload layout on this device", textureId, format), 0,
                      __FILE__, __LINE__, kReportError);
    return;
  }
  // The range can leave out levels, and its target size can differ from the source size, in which
  // case the loop scales.
  UploadMipRange range = SelectUploadMipRange(skipMips, format, uploadFormat, mipCount, compressed,
                                              static_cast<const uint8_t*>(data), width, height, caps.maxTextureSize,
                                              TextureBudgetKilobytes(caps.videoMemoryMB, 0));
  // Has to run before SetTexture: a generated name becomes a texture on its first bind, and
  // glIsTexture would then answer true. Flag 1 makes the loop create storage instead of writing
  // into storage that does not exist yet.
  if (gl::IsTexture(static_cast<GLuint>(textureId)) == GL_FALSE) uploadFlags |= 1;
  SetTexture(0, 0, -1, textureId, 2, kDefaultMipBias);
  gl::PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // Rows are packed without padding. With GL's default alignment of 4, a row of 9 bytes would be
  // read as 12 and the image would shear.
  gl::PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (row.swizzleArgb != 0) ApplyArgbSwizzle(GL_TEXTURE_2D);
  std::vector<uint8_t> decoded;
  std::vector<uint8_t> scaled;
  const bool srgb = colorSpace == 1 || colorSpace == 2;
  const uint8_t* level = range.data;
  int32_t w = range.width;
  int32_t h = range.height;
  int32_t tw = range.targetWidth;
  int32_t th = range.targetHeight;
  // GL levels start at 0 whatever range was chosen: source levels 2 to 6 go up as 0 to 4.
  for (int32_t i = 0; range.firstLevel + i <= range.lastLevel; ++i) {
    const uint8_t* pixels = level;
    if (path.decompress) {
      decoded.resize(static_cast<size_t>(ComputeImageByteSize64(std::max(4, w), std::max(4, h), 4)));
      DecompressForUpload(w, h, format, level, decoded.data(), path.usage);
      pixels = decoded.data();
      if (w < 4 || h < 4) {
        // The decoder wrote a padded 4-wide image; keep the top-left corner.
        const int32_t padded = std::max(4, w);
        // Packs the rows in place: in a 2x2 level, row 1 moves from byte 16 to byte 8. Source and
        // destination can overlap (3 wide, bytes 16 to 27 move to 12), hence memmove, and going
        // from the top down keeps a row from being overwritten before it has moved.
        for (int32_t y = 0; y < h; ++y) std::memmove(decoded.data() + y * w * 4, decoded.data() + y * padded * 4, w * 4);
      }
    }
    // Compressed levels with a side under 4 are specified whole instead of as a sub-image. The
    // flag stays set for the remaining levels.
    if (compressed && (tw < 4 || th < 4)) uploadFlags |= 1;
    if (!compressed && (w != tw || h != th)) {
      const int32_t bytes = GetTextureFormatBytesPerPixel(uploadFormat);
      scaled.resize(static_cast<size_t>(tw) * th * bytes);
      ScaleImageNearest(pixels, w, h, bytes, scaled.data(), tw, th);
      pixels = scaled.data();
    }
    const GLint internal = static_cast<GLint>(srgb ? row.srgbInternal : row.linearInternal);
    if (compressed) {
      uint32_t compressedFormat = 0;
      const int64_t size = ComputeCompressedUploadSize(uploadFormat, srgb, tw, th, &compressedFormat);
      if ((uploadFlags & 1) != 0) {
        gl::CompressedTexImage2D(GL_TEXTURE_2D, i, compressedFormat, tw, th, 0, static_cast<GLsizei>(size), pixels);
      } else {
        gl::CompressedTexSubImage2D(GL_TEXTURE_2D, i, 0, 0, tw, th, compressedFormat, static_cast<GLsizei>(size),
                                    pixels);
      }
    } else if ((uploadFlags & 1) != 0) {
      gl::TexImage2D(GL_TEXTURE_2D, i, internal, tw, th, 0, row.clientFormat, row.clientType, pixels);
    } else {
      gl::TexSubImage2D(GL_TEXTURE_2D, i, 0, 0, tw, th, row.clientFormat, row.clientType, pixels);
    }
    // Steps by the source format, not the upload format, because level walks the caller's data
    // even when pixels points into a scratch buffer.
    AdvanceUploadMip(format, level, w, h, tw, th);
  }
  // GL's default maximum level is 1000, and under it a chain that stops before 1x1 counts as
  // incomplete and cannot be sampled through mip filters.
  gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, range.lastLevel - range.firstLevel);
}

// Overwrites a rectangle of a level that already has storage. The bytes go to GL unconverted, so a
// format without a client layout is refused, and mip counts the levels as uploaded, not as they
// were in the source data.
void OpenGLRenderDevice::UpdateTexture2DRegion(int32_t textureId, const void* data, int32_t dataSize, int32_t mip,
                                               int32_t x, int32_t y, int32_t width, int32_t height, int32_t format,
                                               int32_t) {
  const GlFormatRow& row = GlTextureFormatRow(format);
  if (data == nullptr || !ValidTextureSize(width, height, 1) || x < 0 || y < 0 || mip < 0 || row.clientFormat == 0) {
    ReportShortData(textureId, dataSize, ComputeImageByteSize64(width, height, format));
    return;
  }
  const int64_t needed = ComputeImageByteSize64(width, height, format);
  if (needed <= 0 || needed > dataSize) {
    ReportShortData(textureId, dataSize, needed);
    return;
  }
  SetTexture(0, 0, -1, textureId, 2, kDefaultMipBias);
  gl::PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl::PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl::TexSubImage2D(GL_TEXTURE_2D, mip, x, y, width, height, row.clientFormat, row.clientType, data);
}

void OpenGLRenderDevice::LoadCubeTextureData(int32_t textureId, const void* data, int32_t totalSize,
                                             int32_t faceStride, int32_t edge, int32_t format, int32_t mipCount,
                                             int32_t, int32_t colorSpace) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (caps.hasCubeMaps == 0) return;
  if (data == nullptr || !ValidTextureSize(edge, edge, mipCount) || !IsValidTextureFormat(format) ||
      faceStride <= 0) {
    ReportShortData(textureId, totalSize, ComputeImageByteSize64(edge, edge, format) * 6);
    return;
  }
  const int64_t faceBytes = ComputeMipOffset64(edge, edge, format, mipCount);
  // The last face needs only its own bytes, not a whole stride: with 84 bytes a face and a stride
  // of 100, 584 bytes are enough. The product is taken in 64 bits so that a large stride cannot
  // wrap.
  const int64_t needed = static_cast<int64_t>(faceStride) * 5 + faceBytes;
  if (faceBytes <= 0 || faceBytes > faceStride || needed > totalSize) {
    ReportShortData(textureId, totalSize, std::max(needed, faceBytes * 6));
    return;
  }
  gl::IsTexture(static_cast<GLuint>(textureId));
  SetTexture(0, 0, -1, textureId, 4, kDefaultMipBias);
  gl::PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl::PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const bool blockCompressed = IsCompressedTextureFormat(format);
  const bool decompress = blockCompressed && caps.hasDxt == 0;
  if (blockCompressed && !IsDxtTextureFormat(format)) {
    ReportErrorString(FormatString("Texture %d: format %d cannot be decoded for this device", textureId, format), 0,
                      __FILE__, __LINE__, kReportError);
    return;
  }
  const int32_t uploadFormat =
      decompress ? 4 : (caps.hasPackedPixelUploads != 0 ? format : GlTextureFormatRow(format).conversionFormat);
  const GlFormatRow& row = GlTextureFormatRow(uploadFormat);
  if (row.linearInternal == 0 || (uploadFormat != format && !decompress)) {
    ReportErrorString(FormatString("Texture %d: format %d has no upload layout on this device", textureId, format), 0,
                      __FILE__, __LINE__, kReportError);
    return;
  }
  if (row.swizzleArgb != 0) ApplyArgbSwizzle(GL_TEXTURE_CUBE_MAP);
  const bool srgb = colorSpace == 1 || colorSpace == 2;
  std::vector<uint8_t> scratch;
  for (int32_t face = 0; face < 6; ++face) {
    const uint8_t* level = static_cast<const uint8_t*>(data) + static_cast<int64_t>(face) * faceStride;
    int32_t size = edge;
    for (int32_t l = 0; l < mipCount; ++l) {
      // GL numbers the face targets in a row as +X, -X, +Y, -Y, +Z, -Z, so the data has to hold
      // its faces in that order.
      const GLenum target = GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
      if (decompress) {
        scratch.resize(static_cast<size_t>(ComputeImageByteSize64(std::max(4, size), std::max(4, size), 4)));
        DecompressForUpload(size, size, format, level, scratch.data(), 0);
        // The 2D path packs small decoded rows; here GL is told instead that a row is at least 4
        // pixels long and takes the first size pixels of it. The value has to go back to 0, or
        // later uploads would step by the wrong row length.
        gl::PixelStorei(GL_UNPACK_ROW_LENGTH, std::max(4, size));
        gl::TexImage2D(target, l, static_cast<GLint>(srgb ? row.srgbInternal : row.linearInternal), size, size, 0,
                       row.clientFormat, row.clientType, scratch.data());
        gl::PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      } else if (blockCompressed) {
        uint32_t internal = 0;
        const int64_t bytes = ComputeCompressedUploadSize(format, srgb, size, size, &internal);
        gl::CompressedTexImage2D(target, l, internal, size, size, 0, static_cast<GLsizei>(bytes), level);
      } else {
        gl::TexImage2D(target, l, static_cast<GLint>(srgb ? row.srgbInternal : row.linearInternal), size, size, 0,
                       row.clientFormat, row.clientType, level);
      }
      level += ComputeImageByteSize64(size, size, format);
      // Halves down to 1 and stays there: an edge of 8 gives 8, 4, 2, 1.
      size = std::max(1, size / 2);
    }
  }
  gl::TexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, mipCount - 1);
}

// Specifies each level's storage anew, in the linear format: unlike the 2D and cube uploads, it
// takes no colour space.
void OpenGLRenderDevice::LoadVolumeTextureData(int32_t textureId, const void* data, int32_t dataSize, int32_t width,
                                               int32_t height, int32_t depth, int32_t format, int32_t mipCount,
                                               int32_t) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (caps.has3DTextures == 0) return;
  const GlFormatRow& row = GlTextureFormatRow(format);
  if (data == nullptr || !ValidTextureSize(width, height, mipCount) || depth <= 0 || depth > 4096 ||
      row.clientFormat == 0) {
    ReportShortData(textureId, dataSize, 0);
    return;
  }
  int64_t needed = 0;
  // Depth halves along with the sides. A 4x4x4 volume of 4-byte pixels with 3 levels needs 256 +
  // 32 + 4 = 292 bytes.
  for (int32_t l = 0, w = width, h = height, d = depth; l < mipCount; ++l) {
    needed += ComputeImageByteSize64(w, h, format) * d;
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
    d = std::max(1, d / 2);
  }
  if (needed <= 0 || needed > dataSize) {
    ReportShortData(textureId, dataSize, needed);
    return;
  }
  gl::IsTexture(static_cast<GLuint>(textureId));
  SetTexture(0, 0, -1, textureId, 3, kDefaultMipBias);
  gl::PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl::PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (row.swizzleArgb != 0) ApplyArgbSwizzle(GL_TEXTURE_3D);
  const uint8_t* level = static_cast<const uint8_t*>(data);
  // Has to step exactly as the size loop above does, since that sum is what keeps these reads
  // within dataSize.
  for (int32_t l = 0, w = width, h = height, d = depth; l < mipCount; ++l) {
    gl::TexImage3D(GL_TEXTURE_3D, l, static_cast<GLint>(row.linearInternal), w, h, d, 0, row.clientFormat,
                   row.clientType, level);
    level += ComputeImageByteSize64(w, h, format) * d;
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
    d = std::max(1, d / 2);
  }
  gl::TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, mipCount - 1);
}

void OpenGLRenderDevice::ReleaseTexture(int32_t textureId) {
  const GLuint name = static_cast<GLuint>(textureId);
  gl::DeleteTextures(1, &name);
  for (int32_t unit = 0; unit < kGlTextureUnitCount; ++unit) {
    // GL may hand the deleted name out again. A record still holding it would make SetTexture skip
    // the bind of the new texture.
    if (units_[unit].textureId == textureId) ResetUnit(unit);
  }
}

}  // namespace orrery
