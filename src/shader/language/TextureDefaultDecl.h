// A texture property's declaration as the shader-definition parser records
// it: the property naming its texture matrix, its default texture, its
// dimension and its coordinate generation. A shader's default property
// sheet builds the property's texture binding from it.
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"

namespace orrery {

struct TextureDefaultDecl {
  LabeledString matrixPropertyName;  // empty = no texture-matrix property
  LabeledString defaultTextureName;  // a global property or a built-in texture
  int32_t dimension = 5;             // TextureDimension code; 5 = any
  int32_t texGenMode = 0;            // ShaderTexGenMode; 0 = none
};

}  // namespace orrery
