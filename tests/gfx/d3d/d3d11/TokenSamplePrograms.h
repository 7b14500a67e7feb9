// Small programs written with the token builder, in the shapes the
// fixed-function generator writes: the unlit vertex program (colour move
// and position transform), a pixel program returning the interpolated
// colour, one sampling a 2D texture, one with negation, saturation,
// immediates and the alpha test's discard, and a vertex program with the
// lighting, specular and fog instructions. The Linux tests give them to
// vkd3d and spirv-val, the Winelib tests to Wine's runtime.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/d3d/d3d11/D3D11AlphaTestTokens.h"
#include "gfx/d3d/d3d11/D3D11CombinerTokens.h"
#include "gfx/d3d/d3d11/D3D11FogTokens.h"
#include "gfx/d3d/d3d11/D3D11LightingTokens.h"
#include "gfx/d3d/d3d11/D3D11TexCoordTokens.h"
#include "gfx/d3d/d3d11/D3D11TokenBuilder.h"
#include "gfx/d3d/d3d11/DxbcContainer.h"

namespace orrery::gfx_test::token_sample_programs {

namespace d = d3d11;

// The constant buffers' sizes in vectors: the vertex program's 63, the
// pixel program's 10.
inline constexpr uint32_t kVertexVectors = 63;
inline constexpr uint32_t kPixelVectors = 10;

// Lighting off, no units, no fog: o0 = saturate(v1); o1 = c0..c3 x v0.
inline bool UnlitVertexProgram(std::vector<uint8_t>& out, d::ShaderTokenBuilder* keep = nullptr) {
  d::ShaderTokenBuilder local;
  d::ShaderTokenBuilder& b = keep != nullptr ? *keep : local;
  b.Begin(4, 0, d::kProgramTypeVertex);
  b.AddInputElement("POSITION", 0, 0, 4);
  b.AddInputElement("COLOR", 0, 1, 4);
  b.AddOutputElement("COLOR", 0, 0, 4);
  b.AddOutputElement(d::kPositionSemanticName, 0, 1, 4);
  b.DeclareConstantBuffer(0, kVertexVectors);
  b.EmitOpcode(d::kOpMov, true);
  b.EmitDest(d::kOperandOutput, 0, d::kMaskAll);
  b.EmitSource(d::kOperandInput, 1, d::kSwizzleXyzw);
  d::EmitMatrixTimesVector(b, d::kOperandOutput, 1, d::kMaskAll, 0, d::kOperandInput, 0, true, 0);
  b.EmitOpcode(d::kOpRet);
  return b.Finish(out);
}

// o0 = v0.
inline bool ColourPixelProgram(std::vector<uint8_t>& out) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypePixel);
  b.AddInputElement("COLOR", 0, 0, 4);
  b.AddOutputElement(d::kRenderTargetSemanticName, 0, 0, 4);
  b.EmitOpcode(d::kOpMov);
  b.EmitDest(d::kOperandOutput, 0, d::kMaskAll);
  b.EmitSource(d::kOperandInput, 0, d::kSwizzleXyzw);
  b.EmitOpcode(d::kOpRet);
  return b.Finish(out);
}

// r1 = sample(t0, s0, v1.xy); o0 = r1 x v0.
inline bool TexturedPixelProgram(std::vector<uint8_t>& out) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypePixel);
  b.AddInputElement("COLOR", 0, 0, 4);
  b.AddInputElement("TEXCOORD", 0, 1, 4);
  b.AddOutputElement(d::kRenderTargetSemanticName, 0, 0, 4);
  b.DeclareTexture(0, d::kTextureDimension2D);
  b.EmitOpcode(d::kOpSample);
  b.EmitDest(d::kOperandTemp, 1, d::kMaskAll);
  b.EmitSource(d::kOperandInput, 1, d::kSwizzleXyxx);
  b.EmitSource(d::kOperandResource, 0, d::kSwizzleXyzw);
  b.EmitSource(d::kOperandSampler, 0, d::kSwizzleXyzw);
  b.EmitOpcode(d::kOpMul);
  b.EmitDest(d::kOperandTemp, 0, d::kMaskAll);
  b.EmitSource(d::kOperandTemp, 1, d::kSwizzleXyzw);
  b.EmitSource(d::kOperandInput, 0, d::kSwizzleXyzw);
  b.EmitOpcode(d::kOpMov);
  b.EmitDest(d::kOperandOutput, 0, d::kMaskAll);
  b.EmitSource(d::kOperandTemp, 0, d::kSwizzleXyzw);
  b.EmitOpcode(d::kOpRet);
  return b.Finish(out);
}

// One-minus of the colour, saturated product with c0, the alpha test
// (discard where r0.w < c8.x) and a signed bias.
inline bool ModifiersPixelProgram(std::vector<uint8_t>& out) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypePixel);
  b.AddInputElement("COLOR", 0, 0, 4);
  b.AddOutputElement(d::kRenderTargetSemanticName, 0, 0, 4);
  b.DeclareConstantBuffer(0, kPixelVectors);
  b.EmitOpcode(d::kOpAdd);
  b.EmitDest(d::kOperandTemp, 0, d::kMaskAll);
  b.EmitSource(d::kOperandInput, 0, d::kSwizzleXyzw, true);
  b.EmitImmediate4(1.0f, 1.0f, 1.0f, 1.0f);
  b.EmitOpcode(d::kOpMul, true);
  b.EmitDest(d::kOperandTemp, 0, d::kMaskXyz);
  b.EmitSource(d::kOperandTemp, 0, d::kSwizzleXyzx);
  b.EmitSource(d::kOperandConstantBuffer, 0, d::kSwizzleXyzx);
  b.EmitOpcode(d::kOpLt);
  b.EmitDest(d::kOperandTemp, 1, d::kMaskX);
  b.EmitSource(d::kOperandTemp, 0, d::kSwizzleWwww);
  b.EmitSource(d::kOperandConstantBuffer, 8, d::kSwizzleXxxx);
  b.EmitOpcode(d::kOpDiscard, false, true);
  b.EmitSource(d::kOperandTemp, 1, d::kSwizzleXxxx);
  b.EmitOpcode(d::kOpAdd);
  b.EmitDest(d::kOperandTemp, 0, d::kMaskXyz);
  b.EmitSource(d::kOperandTemp, 0, d::kSwizzleXyzx);
  b.EmitImmediate4(-0.5f, -0.5f, -0.5f, -0.5f);
  b.EmitOpcode(d::kOpMov);
  b.EmitDest(d::kOperandOutput, 0, d::kMaskAll);
  b.EmitSource(d::kOperandTemp, 0, d::kSwizzleXyzw);
  b.EmitOpcode(d::kOpRet);
  return b.Finish(out);
}

// A directional light's diffuse and specular terms with the range test,
// linear fog from the eye distance, and the position transform.
inline bool LitVertexProgram(std::vector<uint8_t>& out) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypeVertex);
  b.AddInputElement("POSITION", 0, 0, 4);
  b.AddInputElement("NORMAL", 0, 1, 3);
  b.AddOutputElement("COLOR", 0, 0, 4);
  b.AddOutputElement(d::kFogSemanticName, 0, 1, 1);
  b.AddOutputElement(d::kPositionSemanticName, 0, 2, 4);
  b.DeclareConstantBuffer(0, kVertexVectors);
  // r3 = eye position
  d::EmitMatrixTimesVector(b, d::kOperandTemp, 3, d::kMaskAll, 4, d::kOperandInput, 0, false, 2);
  // r0.xyz = normalise(v1)
  b.EmitOpcode(d::kOpDp3);
  b.EmitDest(d::kOperandTemp, 0, d::kMaskX);
  b.EmitSource(d::kOperandInput, 1, d::kSwizzleXyzx);
  b.EmitSource(d::kOperandInput, 1, d::kSwizzleXyzx);
  b.EmitOpcode(d::kOpRsq);
  b.EmitDest(d::kOperandTemp, 0, d::kMaskX);
  b.EmitSource(d::kOperandTemp, 0, d::kSwizzleXxxx);
  b.EmitOpcode(d::kOpMul);
  b.EmitDest(d::kOperandTemp, 0, d::kMaskXyz);
  b.EmitSource(d::kOperandTemp, 0, d::kSwizzleXxxx);
  b.EmitSource(d::kOperandInput, 1, d::kSwizzleXyzx);
  // r0.w = max(N . L, 0)
  b.EmitOpcode(d::kOpDp3);
  b.EmitDest(d::kOperandTemp, 0, d::kMaskW);
  b.EmitSource(d::kOperandTemp, 0, d::kSwizzleXyzx);
  b.EmitSource(d::kOperandConstantBuffer, 18, d::kSwizzleXyzx);
  b.EmitOpcode(d::kOpMax);
  b.EmitDest(d::kOperandTemp, 0, d::kMaskW);
  b.EmitSource(d::kOperandTemp, 0, d::kSwizzleWwww);
  b.EmitImmediate(0.0f);
  // r1.x = min(exp(log(r0.w) x c44.w), 1)
  b.EmitOpcode(d::kOpLog);
  b.EmitDest(d::kOperandTemp, 1, d::kMaskX);
  b.EmitSource(d::kOperandTemp, 0, d::kSwizzleWwww);
  b.EmitOpcode(d::kOpMul);
  b.EmitDest(d::kOperandTemp, 1, d::kMaskX);
  b.EmitSource(d::kOperandTemp, 1, d::kSwizzleXxxx);
  b.EmitSource(d::kOperandConstantBuffer, 44, d::kSwizzleWwww);
  b.EmitOpcode(d::kOpExp);
  b.EmitDest(d::kOperandTemp, 1, d::kMaskX);
  b.EmitSource(d::kOperandTemp, 1, d::kSwizzleXxxx);
  b.EmitOpcode(d::kOpMin);
  b.EmitDest(d::kOperandTemp, 1, d::kMaskX);
  b.EmitSource(d::kOperandTemp, 1, d::kSwizzleXxxx);
  b.EmitImmediate(1.0f);
  // r1.x = 0 where c18.w != 0 and c26.w < r0.w
  b.EmitOpcode(d::kOpNe);
  b.EmitDest(d::kOperandTemp, 1, d::kMaskY);
  b.EmitSource(d::kOperandConstantBuffer, 18, d::kSwizzleWwww);
  b.EmitImmediate(0.0f);
  b.EmitOpcode(d::kOpLt);
  b.EmitDest(d::kOperandTemp, 1, d::kMaskZ);
  b.EmitSource(d::kOperandConstantBuffer, 26, d::kSwizzleWwww);
  b.EmitSource(d::kOperandTemp, 0, d::kSwizzleWwww);
  b.EmitOpcode(d::kOpAnd);
  b.EmitDest(d::kOperandTemp, 1, d::kMaskY);
  b.EmitSource(d::kOperandTemp, 1, d::kSwizzleYyyy);
  b.EmitSource(d::kOperandTemp, 1, d::kSwizzleZzzz);
  b.EmitOpcode(d::kOpMovc);
  b.EmitDest(d::kOperandTemp, 1, d::kMaskX);
  b.EmitSource(d::kOperandTemp, 1, d::kSwizzleYyyy);
  b.EmitImmediate(0.0f);
  b.EmitSource(d::kOperandTemp, 1, d::kSwizzleXxxx);
  // o0 = saturate(r0.w x c10 + r1.x x c44)
  b.EmitOpcode(d::kOpMul);
  b.EmitDest(d::kOperandTemp, 2, d::kMaskAll);
  b.EmitSource(d::kOperandTemp, 1, d::kSwizzleXxxx);
  b.EmitSource(d::kOperandConstantBuffer, 44, d::kSwizzleXyzw);
  b.EmitOpcode(d::kOpMad, true);
  b.EmitDest(d::kOperandOutput, 0, d::kMaskAll);
  b.EmitSource(d::kOperandTemp, 0, d::kSwizzleWwww);
  b.EmitSource(d::kOperandConstantBuffer, 10, d::kSwizzleXyzw);
  b.EmitSource(d::kOperandTemp, 2, d::kSwizzleXyzw);
  // o1.x = saturate(length(r3) x c62.z + c62.w)
  b.EmitOpcode(d::kOpDp3);
  b.EmitDest(d::kOperandTemp, 4, d::kMaskX);
  b.EmitSource(d::kOperandTemp, 3, d::kSwizzleXyzx);
  b.EmitSource(d::kOperandTemp, 3, d::kSwizzleXyzx);
  b.EmitOpcode(d::kOpSqrt);
  b.EmitDest(d::kOperandTemp, 4, d::kMaskX);
  b.EmitSource(d::kOperandTemp, 4, d::kSwizzleXxxx);
  b.EmitOpcode(d::kOpMad, true);
  b.EmitDest(d::kOperandOutput, 1, d::kMaskX);
  b.EmitSource(d::kOperandTemp, 4, d::kSwizzleXxxx);
  b.EmitSource(d::kOperandConstantBuffer, 62, d::kSwizzleZzzz);
  b.EmitSource(d::kOperandConstantBuffer, 62, d::kSwizzleWwww);
  d::EmitMatrixTimesVector(b, d::kOperandOutput, 2, d::kMaskAll, 0, d::kOperandInput, 0, true, 2);
  b.EmitOpcode(d::kOpRet);
  return b.Finish(out);
}

// Combiner stages of unit `unit` in a row: r0 starts as `previous`, r1
// holds `texture` for every stage (in place of a sample), then each stage's
// two words; o0 = r0. False when a word is refused.
struct CombinerWords {
  uint32_t colour;
  uint32_t alpha;
};
inline bool CombinerChainPixelProgram(const std::vector<CombinerWords>& stages, uint32_t unit,
                                      const float previous[4], const float texture[4], std::vector<uint8_t>& out) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypePixel);
  b.AddInputElement("COLOR", 0, 0, 4);
  b.AddOutputElement(d::kRenderTargetSemanticName, 0, 0, 4);
  b.DeclareConstantBuffer(0, kVertexVectors);
  b.EmitOpcode(d::kOpMov);
  b.EmitDest(d::kOperandTemp, d::kCombinerResultRegister, d::kMaskAll);
  b.EmitImmediate4(previous[0], previous[1], previous[2], previous[3]);
  bool constant = false;
  for (const CombinerWords& stage : stages) {
    b.EmitOpcode(d::kOpMov);
    b.EmitDest(d::kOperandTemp, d::kCombinerTextureRegister, d::kMaskAll);
    b.EmitImmediate4(texture[0], texture[1], texture[2], texture[3]);
    if (!d::WriteCombinerStageTokens(b, stage.colour, stage.alpha, unit, &constant)) return false;
  }
  b.EmitOpcode(d::kOpMov);
  b.EmitDest(d::kOperandOutput, 0, d::kMaskAll);
  b.EmitSource(d::kOperandTemp, d::kCombinerResultRegister, d::kSwizzleXyzw);
  b.EmitOpcode(d::kOpRet);
  return b.Finish(out);
}

// Per-vertex diffuse lighting by `lights` lights: eye position (c4-c7,
// w taken as 1) in r0, unit normal in r1, colour = c43 x c9 + c45, alpha
// c42.w, each light's term with c42 as the diffuse source; o0 = saturate
// (colour), o1 = c0-c3 x v0.
inline bool DiffuseLitVertexProgram(uint32_t lights, std::vector<uint8_t>& out) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypeVertex);
  b.AddInputElement("POSITION", 0, 0, 4);
  b.AddInputElement("NORMAL", 0, 1, 3);
  b.AddOutputElement("COLOR", 0, 0, 4);
  b.AddOutputElement(d::kPositionSemanticName, 0, 1, 4);
  b.DeclareConstantBuffer(0, kVertexVectors);
  d::EmitMatrixTimesVector(b, d::kOperandTemp, 0, d::kMaskXyz, 4, d::kOperandInput, 0, false, 6);
  b.EmitOpcode(d::kOpDp3);
  b.EmitDest(d::kOperandTemp, 1, d::kMaskW);
  b.EmitSource(d::kOperandInput, 1, d::kSwizzleXyzx);
  b.EmitSource(d::kOperandInput, 1, d::kSwizzleXyzx);
  b.EmitOpcode(d::kOpRsq);
  b.EmitDest(d::kOperandTemp, 1, d::kMaskW);
  b.EmitSource(d::kOperandTemp, 1, d::kSwizzleWwww);
  b.EmitOpcode(d::kOpMul);
  b.EmitDest(d::kOperandTemp, 1, d::kMaskXyz);
  b.EmitSource(d::kOperandInput, 1, d::kSwizzleXyzx);
  b.EmitSource(d::kOperandTemp, 1, d::kSwizzleWwww);
  b.EmitOpcode(d::kOpMad);
  b.EmitDest(d::kOperandTemp, 2, d::kMaskXyz);
  b.EmitSource(d::kOperandConstantBuffer, 43, d::kSwizzleXyzx);
  b.EmitSource(d::kOperandConstantBuffer, 9, d::kSwizzleXyzx);
  b.EmitSource(d::kOperandConstantBuffer, 45, d::kSwizzleXyzx);
  b.EmitOpcode(d::kOpMov);
  b.EmitDest(d::kOperandTemp, 2, d::kMaskW);
  b.EmitSource(d::kOperandConstantBuffer, 42, d::kSwizzleWwww);
  const d::LightTermRegisters registers;
  for (uint32_t light = 0; light < lights; ++light)
    if (!d::EmitLightDiffuseTerm(b, light, registers)) return false;
  b.EmitOpcode(d::kOpMov, true);
  b.EmitDest(d::kOperandOutput, 0, d::kMaskAll);
  b.EmitSource(d::kOperandTemp, 2, d::kSwizzleXyzw);
  d::EmitMatrixTimesVector(b, d::kOperandOutput, 1, d::kMaskAll, 0, d::kOperandInput, 0, true, 6);
  b.EmitOpcode(d::kOpRet);
  return b.Finish(out);
}

// r0 = the immediate colour; the alpha test of the function against
// c8.x; o0 = r0. False when the function is refused.
inline bool AlphaTestPixelProgram(int32_t function, const float colour[4], std::vector<uint8_t>& out) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypePixel);
  b.AddInputElement("COLOR", 0, 0, 4);
  b.AddOutputElement(d::kRenderTargetSemanticName, 0, 0, 4);
  b.DeclareConstantBuffer(0, kVertexVectors);
  b.EmitOpcode(d::kOpMov);
  b.EmitDest(d::kOperandTemp, 0, d::kMaskAll);
  b.EmitImmediate4(colour[0], colour[1], colour[2], colour[3]);
  bool reference = false;
  if (!d::EmitAlphaTest(b, function, 1, &reference)) return false;
  b.EmitOpcode(d::kOpMov);
  b.EmitDest(d::kOperandOutput, 0, d::kMaskAll);
  b.EmitSource(d::kOperandTemp, 0, d::kSwizzleXyzw);
  b.EmitOpcode(d::kOpRet);
  return b.Finish(out);
}

// The fogged pair: the vertex program moves the colour (v1) to o0, writes
// the fog factor of the mode to o1.x from the eye position (c4-c7 x v0, w
// taken as 1) and the position (c0-c3 x v0) to o2; the pixel program
// blends v0 toward the fog colour c9 by v1.x.
inline bool FogVertexProgram(int32_t mode, std::vector<uint8_t>& out) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypeVertex);
  b.AddInputElement("POSITION", 0, 0, 4);
  b.AddInputElement("COLOR", 0, 1, 4);
  b.AddOutputElement("COLOR", 0, 0, 4);
  b.AddOutputElement(d::kFogSemanticName, 0, 1, 1);
  b.AddOutputElement(d::kPositionSemanticName, 0, 2, 4);
  b.DeclareConstantBuffer(0, kVertexVectors);
  d::EmitMatrixTimesVector(b, d::kOperandTemp, 0, d::kMaskXyz, 4, d::kOperandInput, 0, false, 1);
  b.EmitOpcode(d::kOpMov, true);
  b.EmitDest(d::kOperandOutput, 0, d::kMaskAll);
  b.EmitSource(d::kOperandInput, 1, d::kSwizzleXyzw);
  if (!d::EmitVertexFog(b, mode, 0, 1, 1)) return false;
  d::EmitMatrixTimesVector(b, d::kOperandOutput, 2, d::kMaskAll, 0, d::kOperandInput, 0, true, 1);
  b.EmitOpcode(d::kOpRet);
  return b.Finish(out);
}
inline bool FogPixelProgram(std::vector<uint8_t>& out) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypePixel);
  b.AddInputElement("COLOR", 0, 0, 4);
  b.AddInputElement(d::kFogSemanticName, 0, 1, 1);
  b.AddOutputElement(d::kRenderTargetSemanticName, 0, 0, 4);
  b.DeclareConstantBuffer(0, kVertexVectors);
  b.EmitOpcode(d::kOpMov);
  b.EmitDest(d::kOperandTemp, 0, d::kMaskAll);
  b.EmitSource(d::kOperandInput, 0, d::kSwizzleXyzw);
  d::EmitPixelFog(b, 1);
  b.EmitOpcode(d::kOpMov);
  b.EmitDest(d::kOperandOutput, 0, d::kMaskAll);
  b.EmitSource(d::kOperandTemp, 0, d::kSwizzleXyzw);
  b.EmitOpcode(d::kOpRet);
  return b.Finish(out);
}

// Sphere-map coordinates without lighting: eye position r0 (c4-c7, w
// taken as 1), unit normal r1, view vector r2, reflection r3, coordinates
// r4 through the texture matrix c46-c49 (w taken as 1) into r5; o0 =
// saturate(r5.xy, 0, 1) as a colour, o1 = c0-c3 x v0.
inline bool SphereMapVertexProgram(std::vector<uint8_t>& out) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypeVertex);
  b.AddInputElement("POSITION", 0, 0, 4);
  b.AddInputElement("NORMAL", 0, 1, 3);
  b.AddOutputElement("COLOR", 0, 0, 4);
  b.AddOutputElement(d::kPositionSemanticName, 0, 1, 4);
  b.DeclareConstantBuffer(0, kVertexVectors);
  d::EmitMatrixTimesVector(b, d::kOperandTemp, 0, d::kMaskXyz, 4, d::kOperandInput, 0, false, 6);
  b.EmitOpcode(d::kOpDp3);
  b.EmitDest(d::kOperandTemp, 1, d::kMaskW);
  b.EmitSource(d::kOperandInput, 1, d::kSwizzleXyzx);
  b.EmitSource(d::kOperandInput, 1, d::kSwizzleXyzx);
  b.EmitOpcode(d::kOpRsq);
  b.EmitDest(d::kOperandTemp, 1, d::kMaskW);
  b.EmitSource(d::kOperandTemp, 1, d::kSwizzleWwww);
  b.EmitOpcode(d::kOpMul);
  b.EmitDest(d::kOperandTemp, 1, d::kMaskXyz);
  b.EmitSource(d::kOperandInput, 1, d::kSwizzleXyzx);
  b.EmitSource(d::kOperandTemp, 1, d::kSwizzleWwww);
  d::EmitViewVector(b, 0, 2);
  d::EmitReflection(b, 1, 2, 3, 6);
  d::EmitSphereMapCoordinates(b, 3, 4);
  d::EmitMatrixTimesVector(b, d::kOperandTemp, 5, d::kMaskAll, 46, d::kOperandTemp, 4, false, 6);
  b.EmitOpcode(d::kOpMov, true);
  b.EmitDest(d::kOperandOutput, 0, d::kMaskXy);
  b.EmitSource(d::kOperandTemp, 5, d::kSwizzleXyxx);
  b.EmitOpcode(d::kOpMov);
  b.EmitDest(d::kOperandOutput, 0, d::kMaskZ | d::kMaskW);
  b.EmitImmediate4(0.0f, 0.0f, 0.0f, 1.0f);
  d::EmitMatrixTimesVector(b, d::kOperandOutput, 1, d::kMaskAll, 0, d::kOperandInput, 0, true, 6);
  b.EmitOpcode(d::kOpRet);
  return b.Finish(out);
}

}  // namespace orrery::gfx_test::token_sample_programs
