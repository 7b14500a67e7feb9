/*
 * Forwards a script's draw request to the screen-texture drawing with its arguments unchanged;
 * finite rectangles and border ranges are not checked here.
 */
#include "bindings/TextureDrawingHelpers.h"

#include "texture/ScreenTextureDrawing.h"

namespace orrery {

void DrawTextureForScript(const Rect& screenRect, TextureBase* texture, const Rect& sourceRect, int32_t left,
                          int32_t right, int32_t top, int32_t bottom, ColorRGBA32 tint, MaterialAsset* material) {
  DrawScreenTextureEx(screenRect, texture, sourceRect, left, right, top, bottom, tint, material);
}

}  // namespace orrery
