// A texture property's declaration as the shader-definition parser records
// it: its default texture name, the option naming its texture-matrix
// property, its dimension and coordinate generation.
//
// Seam: the least the texture bindings need until the parser task defines
// the parse tree.
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"

namespace orrery {

struct TextureDefaultDecl {
  LabeledString defaultTextureName;
  LabeledString optionName;  // empty = no texture-matrix property
  int32_t dimension = 2;
  int32_t texGenMode = 0;
};

}  // namespace orrery
