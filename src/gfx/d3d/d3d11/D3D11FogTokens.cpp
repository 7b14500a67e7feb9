#include "gfx/d3d/d3d11/D3D11FogTokens.h"

namespace orrery::d3d11 {

bool EmitVertexFog(ShaderTokenBuilder& b, int32_t mode, uint32_t eyePosition, uint32_t output, uint32_t temp) {
  if (mode == 0) return true;
  if (mode < 1 || mode > 3) return false;
  b.EmitOpcode(kOpDp3);
  b.EmitDest(kOperandTemp, temp, kMaskX);
  b.EmitSource(kOperandTemp, eyePosition, kSwizzleXyzx);
  b.EmitSource(kOperandTemp, eyePosition, kSwizzleXyzx);
  b.EmitOpcode(kOpSqrt);
  b.EmitDest(kOperandTemp, temp, kMaskX);
  b.EmitSource(kOperandTemp, temp, kSwizzleXxxx);
  return EmitVertexFogFromDistance(b, mode, temp, output);
}

bool EmitVertexFogFromDistance(ShaderTokenBuilder& b, int32_t mode, uint32_t temp, uint32_t output) {
  if (mode == 0) return true;
  if (mode < 1 || mode > 3) return false;
  if (mode == 1) {
    b.EmitOpcode(kOpMad, true);
    b.EmitDest(kOperandOutput, output, kMaskX);
    b.EmitSource(kOperandTemp, temp, kSwizzleXxxx);
    b.EmitSource(kOperandConstantBuffer, kVertexFogVector, kSwizzleZzzz);
    b.EmitSource(kOperandConstantBuffer, kVertexFogVector, kSwizzleWwww);
    return true;
  }
  // The exponent constant of the mode is in x: log2(e) x density for the
  // exponential mode and sqrt(log2(e)) x density for the squared one, so
  // that the base-2 exp gives e^-(density d) and e^-(density d)^2. (y
  // holds the squared mode's constant in both modes and would give the
  // exponential mode the wrong base.)
  b.EmitOpcode(kOpMul);
  b.EmitDest(kOperandTemp, temp, kMaskX);
  b.EmitSource(kOperandTemp, temp, kSwizzleXxxx);
  b.EmitSource(kOperandConstantBuffer, kVertexFogVector, kSwizzleXxxx);
  if (mode == 3) {
    b.EmitOpcode(kOpMul);
    b.EmitDest(kOperandTemp, temp, kMaskX);
    b.EmitSource(kOperandTemp, temp, kSwizzleXxxx);
    b.EmitSource(kOperandTemp, temp, kSwizzleXxxx);
  }
  b.EmitOpcode(kOpExp, true);
  b.EmitDest(kOperandOutput, output, kMaskX);
  b.EmitSource(kOperandTemp, temp, kSwizzleXxxx, true);
  return true;
}

void EmitPixelFog(ShaderTokenBuilder& b, uint32_t input) {
  b.EmitOpcode(kOpAdd);
  b.EmitDest(kOperandTemp, 0, kMaskXyz);
  b.EmitSource(kOperandTemp, 0, kSwizzleXyzx);
  b.EmitSource(kOperandConstantBuffer, kPixelFogColourVector, kSwizzleXyzx, true);
  b.EmitOpcode(kOpMad);
  b.EmitDest(kOperandTemp, 0, kMaskXyz);
  b.EmitSource(kOperandTemp, 0, kSwizzleXyzx);
  b.EmitSource(kOperandInput, input, kSwizzleXxxx);
  b.EmitSource(kOperandConstantBuffer, kPixelFogColourVector, kSwizzleXyzx);
}

}  // namespace orrery::d3d11
