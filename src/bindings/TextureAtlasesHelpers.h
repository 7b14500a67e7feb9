// Native half of the atlas-packing entry.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Rect.h"

namespace orrery {

class ImageTexture;

// The largest atlas side a script may ask for (8,192: an atlas of 256 MiB
// in RGBA32); the packer sizes the atlas up to it.
inline constexpr int32_t kMaxScriptAtlasSide = 8192;

// Packs the pictures into `atlas` and applies it to the device (without
// mip maps; readable unless asked otherwise). One rectangle per picture,
// or none when packing failed.
std::vector<Rect> PackTexturesForScript(ImageTexture& atlas, const std::vector<ImageTexture*>& textures,
                                        int32_t padding, int32_t maximumSize, bool makeNoLongerReadable);

}  // namespace orrery
