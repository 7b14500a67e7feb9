/*
 * Writes the shader instructions for texture coordinates derived from the view direction. The
 * three steps can be chained: a unit vector toward the eye, its reflection about the normal, and
 * the sphere-map position of that reflection. Values pass between them in temporaries whose
 * numbers the caller chooses, so the caller must keep those registers from clashing.
 */
#include "gfx/d3d/d3d11/D3D11TexCoordTokens.h"

namespace orrery::d3d11 {

// The position is negated because the eye is the origin of eye space. dest.w is used for the
// inverse length and is left holding it.
void EmitViewVector(ShaderTokenBuilder& b, uint32_t eyePosition, uint32_t dest) {
  b.EmitOpcode(kOpDp3);
  b.EmitDest(kOperandTemp, dest, kMaskW);
  b.EmitSource(kOperandTemp, eyePosition, kSwizzleXyzx);
  b.EmitSource(kOperandTemp, eyePosition, kSwizzleXyzx);
  b.EmitOpcode(kOpRsq);
  b.EmitDest(kOperandTemp, dest, kMaskW);
  b.EmitSource(kOperandTemp, dest, kSwizzleWwww);
  b.EmitOpcode(kOpMul);
  b.EmitDest(kOperandTemp, dest, kMaskXyz);
  b.EmitSource(kOperandTemp, eyePosition, kSwizzleXyzx, true);
  b.EmitSource(kOperandTemp, dest, kSwizzleWwww);
}

void EmitReflection(ShaderTokenBuilder& b, uint32_t normal, uint32_t view, uint32_t dest, uint32_t temp) {
  b.EmitOpcode(kOpDp3);
  b.EmitDest(kOperandTemp, temp, kMaskX);
  b.EmitSource(kOperandTemp, normal, kSwizzleXyzx);
  b.EmitSource(kOperandTemp, view, kSwizzleXyzx);
  b.EmitOpcode(kOpAdd);
  b.EmitDest(kOperandTemp, temp, kMaskX);
  b.EmitSource(kOperandTemp, temp, kSwizzleXxxx);
  b.EmitSource(kOperandTemp, temp, kSwizzleXxxx);
  b.EmitOpcode(kOpMad);
  b.EmitDest(kOperandTemp, dest, kMaskXyz);
  b.EmitSource(kOperandTemp, normal, kSwizzleXyzx);
  b.EmitSource(kOperandTemp, temp, kSwizzleXxxx);
  b.EmitSource(kOperandTemp, view, kSwizzleXyzx, true);
}

// Divides R.xy by m = 2 sqrt(x^2 + y^2 + (z + 1)^2) and adds the offset. For R = (1, 0, 0), m is
// about 2.83 and x about 0.354 before the offset. dest.z and dest.w are used as scratch.
void EmitSphereMapCoordinates(ShaderTokenBuilder& b, uint32_t reflection, uint32_t dest) {
  b.EmitOpcode(kOpDp2);
  b.EmitDest(kOperandTemp, dest, kMaskW);
  b.EmitSource(kOperandTemp, reflection, kSwizzleXyxx);
  b.EmitSource(kOperandTemp, reflection, kSwizzleXyxx);
  b.EmitOpcode(kOpAdd);
  b.EmitDest(kOperandTemp, dest, kMaskZ);
  b.EmitSource(kOperandTemp, reflection, kSwizzleZzzz);
  b.EmitImmediate(1.0f);
  b.EmitOpcode(kOpMad);
  b.EmitDest(kOperandTemp, dest, kMaskZ);
  b.EmitSource(kOperandTemp, dest, kSwizzleZzzz);
  b.EmitSource(kOperandTemp, dest, kSwizzleZzzz);
  b.EmitSource(kOperandTemp, dest, kSwizzleWwww);
  b.EmitOpcode(kOpSqrt);
  b.EmitDest(kOperandTemp, dest, kMaskZ);
  b.EmitSource(kOperandTemp, dest, kSwizzleZzzz);
  b.EmitOpcode(kOpAdd);
  // Adding the root to itself supplies the factor 2 of m.
  b.EmitDest(kOperandTemp, dest, kMaskZ);
  b.EmitSource(kOperandTemp, dest, kSwizzleZzzz);
  b.EmitSource(kOperandTemp, dest, kSwizzleZzzz);
  b.EmitOpcode(kOpDiv);
  b.EmitDest(kOperandTemp, dest, kMaskXy);
  b.EmitSource(kOperandTemp, reflection, kSwizzleXyxx);
  b.EmitSource(kOperandTemp, dest, kSwizzleZzzz);
  b.EmitOpcode(kOpAdd);
  b.EmitDest(kOperandTemp, dest, kMaskXy);
  b.EmitSource(kOperandTemp, dest, kSwizzleXyxx);
  b.EmitImmediate4(kSphereMapOffset, kSphereMapOffset, 0.0f, 0.0f);
}

}  // namespace orrery::d3d11
