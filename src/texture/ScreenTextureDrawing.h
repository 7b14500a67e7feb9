// Drawing a texture into a rectangle of screen pixels (y downward, the
// interface's coordinates) through a material's passes, or the default
// screen material's: the GUI, the cursor and scripts draw with these. The
// geometry comes from render/screen/ScreenRectangles.h; the caller sets
// the projection. Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Color.h"
#include "core/math/Rect.h"

namespace orrery {

class MaterialAsset;
class MaterialPropertySheet;
class ShaderAsset;
class TextureBase;

// The built-in shader of the default screen material, and the texture
// property the screen drawing binds.
inline constexpr const char* kDefaultScreenShaderName = "Interface/Texture";
inline constexpr const char* kScreenTextureProperty = "albedo";
inline constexpr const char* kScreenNullTextureText = "Screen drawing: no texture to draw";

void DrawScreenTexture(const Rect& screenRect, TextureBase* texture, ColorRGBA32 color, MaterialAsset* material);
void DrawScreenTextureBordered(const Rect& screenRect, TextureBase* texture, int32_t left, int32_t right, int32_t top,
                               int32_t bottom, ColorRGBA32 color, MaterialAsset* material);
void DrawScreenTextureEx(const Rect& screenRect, TextureBase* texture, const Rect& sourceUv, int32_t leftBorder,
                         int32_t rightBorder, int32_t topBorder, int32_t bottomBorder, ColorRGBA32 color,
                         MaterialAsset* material);

// Sets the sheet's screen-texture property to the texture with its
// scale-and-offset vector. A 2D texture whose width or height is not a
// power of two is sampled from its unscaled copy (the image in the corner
// of a power-of-two device texture) with the texture coordinates scaled to
// the image's part of it: (image / device size, per side, at the current
// mip skip when it has mip maps; a streaming texture's UV scale is that
// same part and is not applied again); any other texture takes its UV
// scale.
void SetScreenTextureProperty(MaterialPropertySheet& sheet, TextureBase* texture);
// The same for an image of the given size (the screen image element's
// cached size); other textures get the vector (1, 1, 0, 0) when
// `unitScaleOtherwise`.
void SetScreenTexturePropertyForImage(MaterialPropertySheet& sheet, TextureBase* texture, int32_t imageWidth,
                                      int32_t imageHeight, bool unitScaleOtherwise);

// The default screen material and its shader, made on first use (from the
// built-in resources, or from the player's own copy when they lack it).
void EnsureDefaultScreenMaterial();
MaterialAsset* GetDefaultScreenMaterial();
ShaderAsset* GetDefaultScreenShader();
void ForgetDefaultScreenMaterial();

}  // namespace orrery
