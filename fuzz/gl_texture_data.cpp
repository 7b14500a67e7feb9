// The OpenGL device's checks of texture data from content: a 12-byte
// header (width, height as 16-bit values, format, mip count, skip, usage,
// colour space, one spare byte, and a 32-bit maximum texture size) and the
// pixel bytes. Whatever the header says, the planning and the DXT decoder
// read only the bytes given, the way LoadTexture2DData uses them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/gl/opengl/GlTextureUpload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orrery;
  if (size < 12) return 0;
  uint16_t width16 = 0;
  uint16_t height16 = 0;
  std::memcpy(&width16, data, 2);
  std::memcpy(&height16, data + 2, 2);
  const int32_t width = static_cast<int16_t>(width16);
  const int32_t height = static_cast<int16_t>(height16);
  const int32_t format = data[4] % 42;
  const int32_t mipCount = data[5] % 20;
  const int32_t skip = data[6] % 20;
  const int32_t usage = data[7] % 3;
  const int32_t colorSpace = data[8] % 3;
  uint16_t maxSize = 0;
  std::memcpy(&maxSize, data + 10, 2);
  const uint8_t* pixels = data + 12;
  const int64_t given = static_cast<int64_t>(size - 12);

  // The checks LoadTexture2DData makes before it reads anything.
  if (width <= 0 || height <= 0 || mipCount < 1 || !IsValidTextureFormat(format)) return 0;
  const int64_t needed = ComputeMipOffset64(width, height, format, mipCount);
  if (needed <= 0 || needed > given) return 0;
  const UploadPath path = SelectTextureUploadPath(format, usage, colorSpace, (data[9] & 1) != 0, 8, true);
  const UploadMipRange range = SelectUploadMipRange(skip, format, path.decompress ? 4 : format, mipCount,
                                                    IsCompressedTextureFormat(format), pixels, width, height,
                                                    std::max<int32_t>(maxSize, 1), 1 << 20);
  const uint8_t* level = range.data;
  int32_t w = range.width;
  int32_t h = range.height;
  int32_t tw = range.targetWidth;
  int32_t th = range.targetHeight;
  std::vector<uint8_t> decoded;
  for (int32_t i = range.firstLevel; i <= range.lastLevel; ++i) {
    const int64_t levelBytes = ComputeImageByteSize64(w, h, format);
    if (level < pixels || level + levelBytes > pixels + given) __builtin_trap();
    if (path.decompress && IsDxtTextureFormat(format)) {
      decoded.resize(static_cast<size_t>(ComputeImageByteSize64(std::max(4, w), std::max(4, h), 4)));
      DecompressForUpload(w, h, format, level, decoded.data(), path.usage);
    }
    AdvanceUploadMip(format, level, w, h, tw, th);
  }
  return 0;
}
