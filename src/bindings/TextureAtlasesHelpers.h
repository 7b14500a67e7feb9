// Native half of the atlas-packing entry.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Rect.h"

namespace orrery {

class ImageTexture;

// Packs the pictures into `atlas` and applies it to the device (without
// mip maps; readable unless asked otherwise). One rectangle per picture,
// or none when packing failed.
std::vector<Rect> PackTexturesForScript(ImageTexture& atlas, const std::vector<ImageTexture*>& textures,
                                        int32_t padding, int32_t maximumSize, bool makeNoLongerReadable);

}  // namespace orrery
