/*
 * Brings one stored level into a device's rows in at most two steps: a nearest-sample resize that
 * stays in the source layout, then a single conversion pass into the caller's buffer. When the
 * sizes already match, the converter reads the caller's rows directly.
 */
#include "texture/TextureLevelWrite.h"

#include <cstring>
#include <vector>

#include "texture/ImageSurface.h"
#include "texture/TextureUploadPlanning.h"

namespace orrery {

bool WriteConvertedTextureLevel(int32_t sourceLayout, const uint8_t* source, int32_t width, int32_t height,
                                int32_t sourceRowBytes, const PixelFormatDesc& target, uint8_t* bits, int32_t pitch,
                                int32_t targetWidth, int32_t targetHeight) {
  ImageSurface from;
  from.Init(width, height, sourceRowBytes, GetPixelFormatDesc(sourceLayout), const_cast<uint8_t*>(source));
  // The size-independent test comes first, so a layout without a descriptor ends the call before
  // any buffer is allocated or `bits` is written.
  if (target.code == 0 || from.desc.code == 0) return false;
  ImageSurface to;
  to.Init(targetWidth, targetHeight, pitch, target, bits);
  std::vector<uint8_t> scaled;
  if (targetWidth != width || targetHeight != height) {
    const int32_t bytes = from.desc.BytesPerPixel();
    std::vector<uint8_t> packed(static_cast<size_t>(width) * height * bytes);
    // ScaleImageNearest takes no pitch, so row padding has to go first.
    for (int32_t row = 0; row < height; ++row)
      std::memcpy(packed.data() + static_cast<size_t>(row) * width * bytes,
                  source + static_cast<int64_t>(row) * sourceRowBytes, static_cast<size_t>(width) * bytes);
    scaled.resize(static_cast<size_t>(targetWidth) * targetHeight * bytes);
    ScaleImageNearest(packed.data(), width, height, bytes, scaled.data(), targetWidth, targetHeight);
    // `scaled` is declared outside this block because `from` points into it until ConvertTo
    // returns.
    from.Init(targetWidth, targetHeight, targetWidth * bytes, from.desc, scaled.data());
  }
  return to.ConvertTo(from, kConvertCopy) == 1;
}

}  // namespace orrery
