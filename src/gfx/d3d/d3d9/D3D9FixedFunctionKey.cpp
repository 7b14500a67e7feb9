/*
 * Picks the transform kind of a texture coordinate from the texture's dimension, the generation
 * mode and the matrix, rewriting the matrix in the two-component case.
 */
#include "gfx/d3d/d3d9/D3D9FixedFunctionKey.h"

namespace orrery::d3d9 {

TexTransformChoice ChooseTexTransformKind(int32_t dimension, int32_t texGenMode, bool identity, float matrix[16],
                                          bool projectedTextures, bool noProjectiveTransform, bool cubeMaps) {
  TexTransformChoice choice;
  if (identity) return choice;
  if (dimension == 3 || dimension == 4) {
    choice.kind = kTexKindThreeComponent;
    return choice;
  }
  const bool projective = matrix[3] != 0.0f || matrix[7] != 0.0f || matrix[11] != 0.0f || matrix[15] != 1.0f;
  const bool generated = texGenMode >= 2 && texGenMode <= 5 && (projectedTextures || cubeMaps);
  if (projective) {
    choice.projective = projectedTextures && !noProjectiveTransform;
    choice.kind = choice.projective ? kTexKindProjective : kTexKindThreeComponent;
  } else if (generated) {
    choice.kind = kTexKindThreeComponent;
  } else {
    // Direct3D 9 extends a two-component coordinate with a 1 in third place, so the translation
    // has to sit in the third column: 0.5 in element 12 is copied to element 8.
    for (int32_t i = 0; i < 4; ++i) matrix[8 + i] = matrix[12 + i];
    choice.kind = kTexKindTwoComponent;
  }
  return choice;
}

}  // namespace orrery::d3d9
