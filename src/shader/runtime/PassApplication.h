// Pass application helpers shared with the device front end and the
// devices: property-driven matrices, texture parameters resolved against a
// sheet, and the screen copies that screen-copy passes publish.
#pragma once

#include <cstdint>

namespace orrery {

class BindableTexture;
class MaterialPropertySheet;
class TexturePropertyBinding;

// Sixteen literal floats, or a matrix property when the id is not -1.
struct ShaderMatrixValue {
  float literal[16];
  int32_t propertyId;

  const float* Evaluate(const MaterialPropertySheet* sheet) const;
};

// A texture parameter as the devices name it: its texture property and an
// optional texture-matrix property.
struct TextureParamRef {
  int32_t textureProperty;
  int32_t matrixProperty;
};

// The binding to draw the parameter with; a matrix property, when given,
// becomes the binding's texture-matrix property (changed in place).
TexturePropertyBinding* ResolveTextureParamBinding(const TextureParamRef& param, const MaterialPropertySheet* sheet);
// Dimension and coordinate generation of the texture bound under the
// parameter's property; -1 and -1 when none.
void QueryTextureParamInfo(const TextureParamRef& param, int32_t* dimension, int32_t* texGenMode,
                           const MaterialPropertySheet* sheet);

// The property name under which unnamed screen copies are published.
int32_t DefaultScreenCopyNameId();

// Screen copies of the camera being rendered (main thread).
BindableTexture* AcquireScreenCopyTexture(void* camera, int32_t nameId);
void PublishScreenCopyTexture(BindableTexture* texture, int32_t nameId);
// Returns every copy to the pool (a camera finished rendering).
void ReleaseScreenCopyTextures();
// Forgets every copy without returning it (all objects are being destroyed).
void ResetScreenCopyTextures();
// Number of named copies held (for tests and statistics).
int32_t CountNamedScreenCopies();

}  // namespace orrery
