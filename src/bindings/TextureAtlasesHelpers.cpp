/*
 * Packs textures into one atlas and applies it, passing the packer plain base pointers and
 * returning the rectangles it filled in.
 */
#include "bindings/TextureAtlasesHelpers.h"

#include "texture/ImageTexture.h"
#include "texture/TextureAtlasPacker.h"

namespace orrery {

std::vector<Rect> PackTexturesForScript(ImageTexture& atlas, const std::vector<ImageTexture*>& textures,
                                        int32_t padding, int32_t maximumSize, bool makeNoLongerReadable) {
  std::vector<TextureBase*> list(textures.begin(), textures.end());
  std::vector<Rect> rects(textures.size());
  if (AtlasPacker::PackTextures(&atlas, maximumSize, static_cast<int32_t>(list.size()), list.data(), rects.data(),
                                padding, true) == nullptr) {
    // Apply is skipped as well, so a failed packing is not sent to the device.
    return {};
  }
  atlas.Apply(false, makeNoLongerReadable);
  return rects;
}

}  // namespace orrery
