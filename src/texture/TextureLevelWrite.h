// Writing one stored texture level into a device's own layout: the level is
// scaled to the target size with the shared nearest-sample scaler when the
// upload was planned down, then converted by the pixel-format converter.
// Shared by the devices that convert on upload (Direct3D 9 and 11).
#pragma once

#include <cstdint>

#include "texture/TextureFormat.h"

namespace orrery {

// `source` is `width` x `height` in program format `sourceLayout` with
// rows of `sourceRowBytes`; `bits` is `targetWidth` x `targetHeight` in
// `target` with rows of `pitch`. False when either layout is unknown to
// the converter.
bool WriteConvertedTextureLevel(int32_t sourceLayout, const uint8_t* source, int32_t width, int32_t height,
                                int32_t sourceRowBytes, const PixelFormatDesc& target, uint8_t* bits, int32_t pitch,
                                int32_t targetWidth, int32_t targetHeight);

}  // namespace orrery
