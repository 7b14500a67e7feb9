/*
 * Writes the shader instructions that add one light's diffuse contribution to a running colour
 * sum. Nothing is lit here: each group of builder calls appends one instruction, an opcode
 * followed by its destination and then its sources. The generated code is free of branches, so a
 * light out of range is still computed in full and then zeroed by a select. Three consecutive
 * scratch temporaries carry the light vector, the scalar factors and the colour product from one
 * step to the next.
 */
#include "gfx/d3d/d3d11/D3D11LightingTokens.h"

namespace orrery::d3d11 {

// The same instructions serve both kinds of light. With P.w = 0 the eye position drops out and l
// is P.xyz itself; with P.w = 1 it is the vector from the vertex to the light.
bool EmitLightDiffuseTerm(ShaderTokenBuilder& b, uint32_t light, const LightTermRegisters& r) {
  // Checked before the first emit, so a refused index leaves the builder untouched. Index 7 still
  // reads inside its own group of vectors (c17 for the colour), while 8 would run into the next
  // group.
  if (light >= kMostGeneratedLights) return false;
  const uint32_t p = kLightPositionVector + light, s = kLightSpotVector + light;
  const uint32_t c = kLightColourVector + light, d = kLightDirectionVector + light;
  const uint32_t l = r.scratch, f = r.scratch + 1, t = r.scratch + 2;
  // l.xyz = P.xyz - position x P.w
  b.EmitOpcode(kOpMad);
  b.EmitDest(kOperandTemp, l, kMaskXyz);
  b.EmitSource(kOperandTemp, r.eyePosition, kSwizzleXyzx, true);
  b.EmitSource(kOperandConstantBuffer, p, kSwizzleWwww);
  b.EmitSource(kOperandConstantBuffer, p, kSwizzleXyzx);
  // f.x = |l|^2; f.y = 1 / |l|; l = l / |l|
  b.EmitOpcode(kOpDp3);
  // f.x has to survive until the range test near the end, which is why the later steps work only
  // in f.y, f.z and f.w.
  b.EmitDest(kOperandTemp, f, kMaskX);
  b.EmitSource(kOperandTemp, l, kSwizzleXyzx);
  b.EmitSource(kOperandTemp, l, kSwizzleXyzx);
  b.EmitOpcode(kOpRsq);
  b.EmitDest(kOperandTemp, f, kMaskY);
  b.EmitSource(kOperandTemp, f, kSwizzleXxxx);
  b.EmitOpcode(kOpMul);
  b.EmitDest(kOperandTemp, l, kMaskXyz);
  b.EmitSource(kOperandTemp, l, kSwizzleXyzx);
  b.EmitSource(kOperandTemp, f, kSwizzleYyyy);
  // f.y = spot = saturate((max(L . D, 0) - S.x) x S.y)
  b.EmitOpcode(kOpDp3);
  b.EmitDest(kOperandTemp, f, kMaskY);
  b.EmitSource(kOperandTemp, l, kSwizzleXyzx);
  b.EmitSource(kOperandConstantBuffer, d, kSwizzleXyzx);
  b.EmitOpcode(kOpMax);
  b.EmitDest(kOperandTemp, f, kMaskY);
  b.EmitSource(kOperandTemp, f, kSwizzleYyyy);
  b.EmitImmediate(0.0f);
  b.EmitOpcode(kOpAdd);
  b.EmitDest(kOperandTemp, f, kMaskY);
  b.EmitSource(kOperandTemp, f, kSwizzleYyyy);
  b.EmitSource(kOperandConstantBuffer, s, kSwizzleXxxx, true);
  b.EmitOpcode(kOpMul, true);
  b.EmitDest(kOperandTemp, f, kMaskY);
  b.EmitSource(kOperandTemp, f, kSwizzleYyyy);
  b.EmitSource(kOperandConstantBuffer, s, kSwizzleYyyy);
  // f.y = attenuation = spot / (S.z x |l|^2 + 1)
  b.EmitOpcode(kOpMad);
  // With S.z = 0.25 and |l|^2 = 4 the divisor is 2, which halves the spot factor.
  b.EmitDest(kOperandTemp, f, kMaskZ);
  b.EmitSource(kOperandConstantBuffer, s, kSwizzleZzzz);
  b.EmitSource(kOperandTemp, f, kSwizzleXxxx);
  b.EmitImmediate(1.0f);
  b.EmitOpcode(kOpDiv);
  b.EmitDest(kOperandTemp, f, kMaskY);
  b.EmitSource(kOperandTemp, f, kSwizzleYyyy);
  b.EmitSource(kOperandTemp, f, kSwizzleZzzz);
  // A positioned light beyond its range gives nothing.
  b.EmitOpcode(kOpNe);
  // The comparisons give all-ones or all-zero masks, so a bitwise and joins them, and movc takes
  // the 0 where the joined mask is set. A direction has P.w = 0 and is never cut off, whatever S.w
  // holds.
  b.EmitDest(kOperandTemp, f, kMaskZ);
  b.EmitSource(kOperandConstantBuffer, p, kSwizzleWwww);
  b.EmitImmediate(0.0f);
  b.EmitOpcode(kOpLt);
  b.EmitDest(kOperandTemp, f, kMaskW);
  b.EmitSource(kOperandConstantBuffer, s, kSwizzleWwww);
  b.EmitSource(kOperandTemp, f, kSwizzleXxxx);
  b.EmitOpcode(kOpAnd);
  b.EmitDest(kOperandTemp, f, kMaskZ);
  b.EmitSource(kOperandTemp, f, kSwizzleZzzz);
  b.EmitSource(kOperandTemp, f, kSwizzleWwww);
  b.EmitOpcode(kOpMovc);
  b.EmitDest(kOperandTemp, f, kMaskY);
  b.EmitSource(kOperandTemp, f, kSwizzleZzzz);
  b.EmitImmediate(0.0f);
  b.EmitSource(kOperandTemp, f, kSwizzleYyyy);
  // colour.xyz += saturate(max(N . L, 0) x diffuse x C x attenuation)
  b.EmitOpcode(kOpDp3);
  b.EmitDest(kOperandTemp, f, kMaskZ);
  b.EmitSource(kOperandTemp, r.eyeNormal, kSwizzleXyzx);
  b.EmitSource(kOperandTemp, l, kSwizzleXyzx);
  b.EmitOpcode(kOpMax);
  b.EmitDest(kOperandTemp, f, kMaskZ);
  b.EmitSource(kOperandTemp, f, kSwizzleZzzz);
  b.EmitImmediate(0.0f);
  b.EmitOpcode(kOpMul);
  b.EmitDest(kOperandTemp, t, kMaskXyz);
  b.EmitSource(r.diffuseType, r.diffuse, kSwizzleXyzx);
  b.EmitSource(kOperandConstantBuffer, c, kSwizzleXyzx);
  b.EmitOpcode(kOpMul);
  b.EmitDest(kOperandTemp, t, kMaskXyz);
  b.EmitSource(kOperandTemp, t, kSwizzleXyzx);
  b.EmitSource(kOperandTemp, f, kSwizzleZzzz);
  // The clamp is on this light's share alone. The sum is left unclamped, so two lights giving 0.8
  // each bring it to 1.6.
  b.EmitOpcode(kOpMul, true);
  b.EmitDest(kOperandTemp, t, kMaskXyz);
  b.EmitSource(kOperandTemp, t, kSwizzleXyzx);
  b.EmitSource(kOperandTemp, f, kSwizzleYyyy);
  b.EmitOpcode(kOpAdd);
  b.EmitDest(kOperandTemp, r.colour, kMaskXyz);
  b.EmitSource(kOperandTemp, r.colour, kSwizzleXyzx);
  b.EmitSource(kOperandTemp, t, kSwizzleXyzx);
  return true;
}

}  // namespace orrery::d3d11
