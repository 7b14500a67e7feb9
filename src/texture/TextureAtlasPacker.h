// Packing textures into one atlas texture: each input's pixels copied into
// its own rectangle of the atlas (render/TextureAtlasLayout.h places them),
// and each input told its rectangle in 0..1 atlas coordinates. The same
// texture passed twice takes one place; a null input takes none and gets
// the empty rectangle.
//
// The atlas is always 32-bit ARGB: block-compressed inputs are decoded and
// copied as pixels. Inputs come from scripts: a negative count, a missing
// list, inputs without a size and sizes beyond the device are refused or
// scaled, never written past the atlas. Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Rect.h"

namespace orrery {

class ImageTexture;
class TextureBase;

inline constexpr const char* kAtlasPackFailedText =
    "Atlas packing: %d textures do not fit in %d x %d pixels even scaled down; nothing was packed";
inline constexpr const char* kAtlasBadInputText = "Atlas packing: %s";
inline constexpr const char* kAtlasUnreadableText =
    "Atlas packing: the pixels of texture '%s' cannot be read; its place in the atlas stays empty";
inline constexpr const char* kAtlasNoSizeText =
    "Atlas packing: texture '%s' has no pixels (%d x %d); it gets the empty rectangle";

class AtlasPacker {
 public:
  // The atlas re-made at the packed size with the inputs' pixels, or null
  // when they could not be packed (the atlas is then left as it was).
  // `rects` receives one rectangle per input. The flag is kept for the
  // atlas's re-initialisation: set, the atlas keeps no mip maps.
  static ImageTexture* PackTextures(ImageTexture* atlas, int32_t maxSize, int32_t count, TextureBase* const* textures,
                                    Rect* rects, int32_t padding, bool flag);
};

}  // namespace orrery
