// The OpenGL layout of every texture format (GlTextureFormatTable). The
// device-independent planning (upload paths, mip ranges, DXT decoding,
// scaling) is the texture library's (TextureUploadPlanning.h), byte sizes
// and format groups too (TextureFormat.h).
#pragma once

#include <cstdint>

#include "texture/TextureFormat.h"  // the formats' ids, predicates and byte sizes
#include "texture/TextureUploadPlanning.h"  // the shared planning the OpenGL devices call

namespace orrery {

struct GlFormatRow {
  uint32_t linearInternal;  // 0: not uploadable in its own layout
  uint32_t srgbInternal;
  uint32_t clientFormat;
  uint32_t clientType;
  int32_t conversionFormat;
  uint8_t swizzleArgb;  // channels stored alpha first: swizzled on the texture
};

// The row of a TextureFormat id; a row of zeros for an unknown id.
const GlFormatRow& GlTextureFormatRow(int32_t format);

// Bytes and internal format of a compressed level (formats 10, 11, 12,
// 34, 35, 36).
int64_t ComputeCompressedUploadSize(int32_t format, bool srgb, int32_t width, int32_t height,
                                    uint32_t* internalFormat);

}  // namespace orrery
