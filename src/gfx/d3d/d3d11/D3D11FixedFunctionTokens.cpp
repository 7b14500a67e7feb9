/*
 * Builds the token streams of a key's vertex and pixel programs instruction by instruction, with
 * the list of block slots each constant buffer takes. The vertex side works out which eye-space
 * values are needed, declares its inputs and outputs, then emits lighting, a coordinate per drawn
 * unit, fog and position. The pixel side starts from the interpolated colour and runs the combiner
 * stages, the alpha test, specular and fog. The two sides share nothing but the key and derive the
 * same interpolator order from it, so a change to the vertex outputs needs the same change in the
 * pixel inputs.
 */
#include "gfx/d3d/d3d11/D3D11FixedFunctionTokens.h"

#include "gfx/d3d/d3d11/D3D11AlphaTestTokens.h"
#include "gfx/d3d/d3d11/D3D11CombinerTokens.h"
#include "gfx/d3d/d3d11/D3D11FogTokens.h"
#include "gfx/d3d/d3d11/D3D11LightingTokens.h"
#include "gfx/d3d/d3d11/D3D11TexCoordTokens.h"
#include "gfx/d3d/d3d11/D3D11TokenBuilder.h"
#include "gfx/d3d/d3d11/DxbcContainer.h"

namespace orrery::d3d11 {

namespace {

// The vertex program's temporaries.
constexpr uint32_t kEyePosition = 0;
// Stays live after EmitEyeNormal: the lights, the reflection and the cube-normal units read it, so
// later steps must not use it as scratch.
constexpr uint32_t kEyeNormal = 1;
constexpr uint32_t kColourSum = 2;
constexpr uint32_t kLightScratch = 3;  // r3-r5: L, the factors, the term
constexpr uint32_t kLightFactors = kLightScratch + 1;
constexpr uint32_t kLightTerm = kLightScratch + 2;
constexpr uint32_t kViewVector = 6;
constexpr uint32_t kReflection = 7;
constexpr uint32_t kSpecularSum = 8;
// Scratch for the matrix products and the reflection alike, so nothing may be kept in it from one
// helper to the next.
constexpr uint32_t kMatrixTemp = 9;
// Holds sphere-map coordinates during the unit loop and the fog distance after it; the two uses do
// not overlap.
constexpr uint32_t kCoordTemp = 10;

// Buffer vectors are 16 bytes, so slot 2 (the colour of light 2) going to vector 12 is listed at
// byte 192.
void AddEntry(FixedProgramCode* code, int32_t slot, int32_t vector) {
  code->parameters.push_back({slot, static_cast<uint32_t>(vector) * 16u, 16u});
}

bool AnySource(const FixedFunctionKey& key, int32_t units, int32_t source) {
  for (int32_t i = 0; i < units; ++i)
    if (FixedCoordSource(key, i) == source) return true;
  return false;
}

// Both generators ask this, so the fog output and the fog input appear together or not at all.
bool KeyFog(const FixedFunctionKey& key) { return key.fogMode >= 1 && key.fogMode <= 3; }

// The coordinate set a unit reads when it has no generation: its source,
// and the set 0 for the codes beyond the five generation modes (13-15).
int32_t SetOfSource(int32_t source) { return source < kSourceGenerationBit ? source : 0; }
bool IsKnownGeneration(int32_t source) { return source >= kSourceSphereMap && source <= kSourceCubeNormal; }

// A source operand: a register of a type.
struct Operand {
  uint32_t type;
  uint32_t reg;
};

// The specular term of light `light` added to the specular sum, after its
// diffuse term left L normalised in the scratch register, the attenuation
// in the factors' y and max(N . L, 0) in their z: min((N . H)^shininess, 1)
// x attenuation x C, nothing where N . L is not positive.
void EmitSpecularTerm(ShaderTokenBuilder& b, uint32_t light) {
  // h takes over the third scratch register: xyz holds H and w its inverse length, then x is
  // reused for the highlight factor and y for its mask.
  const uint32_t h = kLightTerm, l = kLightScratch, f = kLightFactors;
  // H = normalise(L + V)
  b.EmitOpcode(kOpAdd);
  b.EmitDest(kOperandTemp, h, kMaskXyz);
  b.EmitSource(kOperandTemp, l, kSwizzleXyzx);
  b.EmitSource(kOperandTemp, kViewVector, kSwizzleXyzx);
  b.EmitOpcode(kOpDp3);
  b.EmitDest(kOperandTemp, h, kMaskW);
  b.EmitSource(kOperandTemp, h, kSwizzleXyzx);
  b.EmitSource(kOperandTemp, h, kSwizzleXyzx);
  b.EmitOpcode(kOpRsq);
  b.EmitDest(kOperandTemp, h, kMaskW);
  b.EmitSource(kOperandTemp, h, kSwizzleWwww);
  b.EmitOpcode(kOpMul);
  b.EmitDest(kOperandTemp, h, kMaskXyz);
  b.EmitSource(kOperandTemp, h, kSwizzleXyzx);
  b.EmitSource(kOperandTemp, h, kSwizzleWwww);
  // h.x = min(2^(log2(max(N . H, 0)) x shininess), 1) x attenuation
  b.EmitOpcode(kOpDp3);
  b.EmitDest(kOperandTemp, h, kMaskX);
  b.EmitSource(kOperandTemp, kEyeNormal, kSwizzleXyzx);
  b.EmitSource(kOperandTemp, h, kSwizzleXyzx);
  b.EmitOpcode(kOpMax);
  b.EmitDest(kOperandTemp, h, kMaskX);
  b.EmitSource(kOperandTemp, h, kSwizzleXxxx);
  b.EmitImmediate(0.0f);
  // The power is built as log2, multiply, exp2: N . H 0.5 with exponent 2 gives -1, -2 and 0.25.
  // The max before it keeps negative values out of the logarithm, which would yield NaN; 0 yields
  // minus infinity and, for a positive exponent, a factor of 0.
  b.EmitOpcode(kOpLog);
  b.EmitDest(kOperandTemp, h, kMaskX);
  b.EmitSource(kOperandTemp, h, kSwizzleXxxx);
  b.EmitOpcode(kOpMul);
  b.EmitDest(kOperandTemp, h, kMaskX);
  b.EmitSource(kOperandTemp, h, kSwizzleXxxx);
  b.EmitSource(kOperandConstantBuffer, kVsMaterialSpecular, kSwizzleWwww);
  b.EmitOpcode(kOpExp);
  b.EmitDest(kOperandTemp, h, kMaskX);
  b.EmitSource(kOperandTemp, h, kSwizzleXxxx);
  b.EmitOpcode(kOpMin);
  b.EmitDest(kOperandTemp, h, kMaskX);
  b.EmitSource(kOperandTemp, h, kSwizzleXxxx);
  b.EmitImmediate(1.0f);
  b.EmitOpcode(kOpMul);
  b.EmitDest(kOperandTemp, h, kMaskX);
  b.EmitSource(kOperandTemp, h, kSwizzleXxxx);
  b.EmitSource(kOperandTemp, f, kSwizzleYyyy);
  // Zero where N . L is not positive (the factors' z is max(N . L, 0)).
  b.EmitOpcode(kOpLt);
  b.EmitDest(kOperandTemp, h, kMaskY);
  b.EmitImmediate(0.0f);
  b.EmitSource(kOperandTemp, f, kSwizzleZzzz);
  // The comparison yields all ones or all zeros, so a bitwise and either keeps the float or turns
  // it into 0, without a branch.
  b.EmitOpcode(kOpAnd);
  b.EmitDest(kOperandTemp, h, kMaskX);
  b.EmitSource(kOperandTemp, h, kSwizzleXxxx);
  b.EmitSource(kOperandTemp, h, kSwizzleYyyy);
  // specular sum += C x h.x
  b.EmitOpcode(kOpMad);
  b.EmitDest(kOperandTemp, kSpecularSum, kMaskXyz);
  b.EmitSource(kOperandConstantBuffer, kVsLightColour + light, kSwizzleXyzx);
  b.EmitSource(kOperandTemp, h, kSwizzleXxxx);
  b.EmitSource(kOperandTemp, kSpecularSum, kSwizzleXyzx);
}

// The eye-space unit normal: the upper 3 x 3 of model-view times the
// normal input, normalised.
void EmitEyeNormal(ShaderTokenBuilder& b, uint32_t normalInput) {
  const uint32_t n = kEyeNormal;
  // The matrix is held by columns: c5 times y, c4 times x and c6 times z are summed. Column c7,
  // the translation, takes no part, because a normal is a direction.
  b.EmitOpcode(kOpMul);
  b.EmitDest(kOperandTemp, n, kMaskXyz);
  b.EmitSource(kOperandConstantBuffer, kVsModelView + 1, kSwizzleXyzx);
  b.EmitSource(kOperandInput, normalInput, kSwizzleYyyy);
  b.EmitOpcode(kOpMad);
  b.EmitDest(kOperandTemp, n, kMaskXyz);
  b.EmitSource(kOperandConstantBuffer, kVsModelView, kSwizzleXyzx);
  b.EmitSource(kOperandInput, normalInput, kSwizzleXxxx);
  b.EmitSource(kOperandTemp, n, kSwizzleXyzx);
  b.EmitOpcode(kOpMad);
  b.EmitDest(kOperandTemp, n, kMaskXyz);
  b.EmitSource(kOperandConstantBuffer, kVsModelView + 2, kSwizzleXyzx);
  b.EmitSource(kOperandInput, normalInput, kSwizzleZzzz);
  b.EmitSource(kOperandTemp, n, kSwizzleXyzx);
  // w is scratch for 1 / length. For (0, 3, 4) the dot product is 25, w becomes 0.2 and the normal
  // (0, 0.6, 0.8). A uniform scale in model-view drops out this way.
  b.EmitOpcode(kOpDp3);
  b.EmitDest(kOperandTemp, n, kMaskW);
  b.EmitSource(kOperandTemp, n, kSwizzleXyzx);
  b.EmitSource(kOperandTemp, n, kSwizzleXyzx);
  b.EmitOpcode(kOpRsq);
  b.EmitDest(kOperandTemp, n, kMaskW);
  b.EmitSource(kOperandTemp, n, kSwizzleWwww);
  b.EmitOpcode(kOpMul);
  b.EmitDest(kOperandTemp, n, kMaskXyz);
  b.EmitSource(kOperandTemp, n, kSwizzleXyzx);
  b.EmitSource(kOperandTemp, n, kSwizzleWwww);
}

}  // namespace

bool GenerateFixedFunctionVertexProgram(const FixedFunctionKey& key, FixedProgramCode* code) {
  *code = FixedProgramCode{};
  const int32_t units = DrawnUnitCount(key);
  const bool lighting = key.lighting != 0;
  const int32_t lights =
      lighting ? (key.lightCount < 0 ? 0 : key.lightCount > kFixedMaxLights ? kFixedMaxLights : key.lightCount) : 0;
  const bool separate = lighting && key.separateSpecular != 0;
  const bool fog = KeyFog(key);
  // The needs pass: what the lights, the fog and the units read, each
  // computed once.
  const bool reflection = AnySource(key, units, kSourceSphereMap) || AnySource(key, units, kSourceCubeReflection);
  // The needs build on each other. A lone sphere-map unit without lighting turns on the
  // reflection, the normal, the view vector and the eye position; a lone cube-normal unit turns on
  // the normal and the eye position.
  const bool eyeNormal = lights > 0 || reflection || AnySource(key, units, kSourceCubeNormal);
  const bool viewVector = separate || reflection;
  const bool eyePosition = lights > 0 || fog || eyeNormal || viewVector || AnySource(key, units, kSourceEyeLinear);
  code->bufferBytes = static_cast<uint32_t>(kVsVectorsWithFog) * 16u;
  code->modelViewProjectionOffset = kVsModelViewProjection * 16;
  // Without an eye position none of the steps below reads model-view, and the offset keeps its
  // default.
  if (eyePosition) code->modelViewOffset = kVsModelView * 16;

  ShaderTokenBuilder b;
  b.Begin(4, 0, kProgramTypeVertex);
  // Inputs: the position, the colour, the normal, the coordinate sets.
  uint32_t nextInput = 0;
  // The position has to stay input 0, because the matrix products below name that register
  // directly.
  b.AddInputElement(kFixedPositionSemantic, 0, nextInput++, 4);
  // The colour is carried as an operand, so the lit and unlit paths read it the same way whether
  // it comes from the vertex or from c8. The constant gets its entry just when the vertex has no
  // colour.
  Operand colour{kOperandConstantBuffer, static_cast<uint32_t>(kVsVertexColour)};
  if (key.vertexColourMissing == 0) {
    colour = Operand{kOperandInput, nextInput};
    b.AddInputElement(kFixedColourSemantic, 0, nextInput++, 4);
  } else {
    AddEntry(code, kSlotVertexColour, kVsVertexColour);
  }
  uint32_t normalInput = 0;
  if (eyeNormal) {
    normalInput = nextInput;
    b.AddInputElement(kFixedNormalSemantic, 0, nextInput++, 3);
  }
  // The input register of each coordinate set, -1 while undeclared. If units 0 and 1 both read set
  // 0, one input is declared and serves both.
  int32_t setInput[kFixedDrawnUnits] = {-1, -1, -1, -1, -1, -1, -1, -1};
  for (int32_t u = 0; u < units; ++u) {
    const int32_t source = FixedCoordSource(key, u);
    if (IsKnownGeneration(source) || source == kSourceObjectLinear) continue;
    const int32_t set = SetOfSource(source);
    if (setInput[set] >= 0) continue;
    setInput[set] = static_cast<int32_t>(nextInput);
    b.AddInputElement(kFixedTexCoordSemantic, static_cast<uint32_t>(set), nextInput++, 4);
  }
  // Outputs: colour, specular, a coordinate per unit, fog, position.
  uint32_t nextOutput = 0;
  // With separate specular, two units and fog, the outputs are colour 0, specular 1, coordinates 2
  // and 3, fog 4 and position 5. The position goes last, so the pixel inputs, which leave it out,
  // keep the same register numbers.
  b.AddOutputElement(kFixedColourSemantic, 0, nextOutput++, 4);
  if (separate) b.AddOutputElement(kFixedColourSemantic, 1, nextOutput++, 3);
  const uint32_t firstCoordOutput = nextOutput;
  for (int32_t u = 0; u < units; ++u) b.AddOutputElement(kFixedTexCoordSemantic, static_cast<uint32_t>(u), nextOutput++, 4);
  const uint32_t fogOutput = nextOutput;
  if (fog) b.AddOutputElement(kFogSemanticName, 0, nextOutput++, 1);
  const uint32_t positionOutput = nextOutput;
  b.AddOutputElement(kPositionSemanticName, 0, nextOutput++, 4);
  // Declared at its full 79 vectors whatever the key reads, so the offsets hold for any key.
  b.DeclareConstantBuffer(0, static_cast<uint32_t>(kVsVectorsWithFog));

  // The order follows what the steps read: the view vector needs the eye position, and the
  // reflection needs both the normal and the view vector.
  if (eyePosition)
    EmitMatrixTimesVector(b, kOperandTemp, kEyePosition, kMaskAll, kVsModelView, kOperandInput, 0, true, kMatrixTemp);
  if (eyeNormal) EmitEyeNormal(b, normalInput);
  if (viewVector) EmitViewVector(b, kEyePosition, kViewVector);
  if (reflection) EmitReflection(b, kEyeNormal, kViewVector, kReflection, kMatrixTemp);

  if (lighting) {
    const int32_t mode = key.colorMaterialMode;
    // Mode 2 puts the vertex colour in place of ambient and diffuse, mode 1 in place of emission.
    // The replaced material vectors are not read, so they get no entries below.
    const Operand ambient = mode == 2 ? colour : Operand{kOperandConstantBuffer, static_cast<uint32_t>(kVsMaterialAmbient)};
    const Operand diffuse = mode == 2 ? colour : Operand{kOperandConstantBuffer, static_cast<uint32_t>(kVsMaterialDiffuse)};
    const Operand emission =
        mode == 1 ? colour : Operand{kOperandConstantBuffer, static_cast<uint32_t>(kVsMaterialEmission)};
    AddEntry(code, kSlotAmbient, kVsAmbient);
    if (mode != 2) {
      AddEntry(code, kSlotMaterialAmbient, kVsMaterialAmbient);
      AddEntry(code, kSlotMaterialDiffuse, kVsMaterialDiffuse);
    }
    if (mode != 1) AddEntry(code, kSlotMaterialEmission, kVsMaterialEmission);
    // colour.rgb = ambient x ambient light + emission
    b.EmitOpcode(kOpMad);
    b.EmitDest(kOperandTemp, kColourSum, kMaskXyz);
    b.EmitSource(ambient.type, ambient.reg, kSwizzleXyzx);
    b.EmitSource(kOperandConstantBuffer, kVsAmbient, kSwizzleXyzx);
    b.EmitSource(emission.type, emission.reg, kSwizzleXyzx);
    if (separate) {
      AddEntry(code, kSlotMaterialSpecular, kVsMaterialSpecular);
      // The lights add to this register, and a temporary has no defined starting value, so it has
      // to be cleared even when there are no lights.
      b.EmitOpcode(kOpMov);
      b.EmitDest(kOperandTemp, kSpecularSum, kMaskXyz);
      b.EmitImmediate4(0.0f, 0.0f, 0.0f, 0.0f);
    }
    LightTermRegisters registers;
    registers.eyePosition = kEyePosition;
    registers.eyeNormal = kEyeNormal;
    registers.colour = kColourSum;
    registers.diffuseType = diffuse.type;
    registers.diffuse = diffuse.reg;
    registers.scratch = kLightScratch;
    for (int32_t l = 0; l < lights; ++l) {
      // Light 1 takes slots 1, 9, 25 and 17 to vectors 11, 19, 27 and 35. Spot parameters and spot
      // directions stand in opposite order in the block and the buffer, so the two ranges cannot
      // be copied as one.
      AddEntry(code, kSlotLightColour + l, kVsLightColour + l);
      AddEntry(code, kSlotLightPosition + l, kVsLightPosition + l);
      AddEntry(code, kSlotSpotParameters + l, kVsSpotParameters + l);
      AddEntry(code, kSlotSpotDirection + l, kVsSpotDirection + l);
      EmitLightDiffuseTerm(b, static_cast<uint32_t>(l), registers);
      // Has to come before the next light's diffuse term, which works in the same scratch
      // registers this one reads.
      if (separate) EmitSpecularTerm(b, static_cast<uint32_t>(l));
    }
    // colour.a = the diffuse source's alpha
    b.EmitOpcode(kOpMov);
    b.EmitDest(kOperandTemp, kColourSum, kMaskW);
    b.EmitSource(diffuse.type, diffuse.reg, kSwizzleWwww);
    b.EmitOpcode(kOpMov, true);
    b.EmitDest(kOperandOutput, 0, kMaskAll);
    b.EmitSource(kOperandTemp, kColourSum, kSwizzleXyzw);
    if (separate) {
      // The sum holds light colours times their factors; the material's specular colour is common
      // to the lights, so one multiply at the end is enough.
      b.EmitOpcode(kOpMul, true);
      b.EmitDest(kOperandOutput, 1, kMaskXyz);
      b.EmitSource(kOperandTemp, kSpecularSum, kSwizzleXyzx);
      b.EmitSource(kOperandConstantBuffer, kVsMaterialSpecular, kSwizzleXyzx);
    }
  } else {
    b.EmitOpcode(kOpMov, true);
    b.EmitDest(kOperandOutput, 0, kMaskAll);
    b.EmitSource(colour.type, colour.reg, kSwizzleXyzw);
  }

  for (int32_t u = 0; u < units; ++u) {
    const int32_t source = FixedCoordSource(key, u);
    // The fog layout is used even with fog off, as the buffer size does not change: unit 3 starts
    // at vector 58, but unit 4 at 63, past the fog vector at 62.
    const int32_t q = VsTextureMatrixVector(u, true);
    code->textureMatrixOffsets[u] = q * 16;
    const uint32_t out = firstCoordOutput + static_cast<uint32_t>(u);
    const uint32_t first = static_cast<uint32_t>(q);
    switch (source) {
      // Generated coordinates need no coordinate input: this case sends the untransformed position
      // through the unit's matrix, the next ones a register computed earlier.
      case kSourceObjectLinear:
        EmitMatrixTimesVector(b, kOperandOutput, out, kMaskAll, first, kOperandInput, 0, true, kMatrixTemp);
        break;
      case kSourceEyeLinear:
        EmitMatrixTimesVector(b, kOperandOutput, out, kMaskAll, first, kOperandTemp, kEyePosition, false, kMatrixTemp);
        break;
      case kSourceCubeReflection:
        EmitMatrixTimesVector(b, kOperandOutput, out, kMaskAll, first, kOperandTemp, kReflection, false, kMatrixTemp);
        break;
      case kSourceCubeNormal:
        EmitMatrixTimesVector(b, kOperandOutput, out, kMaskAll, first, kOperandTemp, kEyeNormal, false, kMatrixTemp);
        break;
      case kSourceSphereMap:
        // (R.xy / m + h, 0, 1) through the matrix.
        EmitSphereMapCoordinates(b, kReflection, kCoordTemp);
        b.EmitOpcode(kOpMov);
        b.EmitDest(kOperandTemp, kCoordTemp, kMaskZ);
        b.EmitImmediate(0.0f);
        EmitMatrixTimesVector(b, kOperandOutput, out, kMaskAll, first, kOperandTemp, kCoordTemp, false, kMatrixTemp);
        break;
      default:
        // Sources 0-7 and 13-15 arrive here. The input loop skipped just 8-12, which have their
        // own cases, so the register looked up is declared and not -1.
        EmitMatrixTimesVector(b, kOperandOutput, out, kMaskAll, first, kOperandInput,
                              static_cast<uint32_t>(setInput[SetOfSource(source)]), true, kMatrixTemp);
        break;
    }
  }
  if (fog) {
    // The distance is max(z, -z), so z = -5 gives 5. The coordinate register is free again, since
    // the units have written their outputs.
    AddEntry(code, kSlotFogParameters, kVsFog);
    // The eye-space depth |z|, as the OpenGL devices' fog coordinate.
    b.EmitOpcode(kOpMax);
    b.EmitDest(kOperandTemp, kCoordTemp, kMaskX);
    b.EmitSource(kOperandTemp, kEyePosition, kSwizzleZzzz);
    b.EmitSource(kOperandTemp, kEyePosition, kSwizzleZzzz, true);
    EmitVertexFogFromDistance(b, key.fogMode, kCoordTemp, fogOutput);
  }
  // Computed from the input position with the combined matrix, not from the eye position, which
  // exists just for keys that need it.
  EmitMatrixTimesVector(b, kOperandOutput, positionOutput, kMaskAll, kVsModelViewProjection, kOperandInput, 0, true,
                        kMatrixTemp);
  b.EmitOpcode(kOpRet);
  // If the container cannot be finished, the entries and offsets gathered so far are dropped too,
  // so a caller does not get them without a program.
  if (!b.Finish(code->container)) {
    *code = FixedProgramCode{};
    return false;
  }
  return true;
}

// Validates while it builds: a combiner word or alpha function that a helper refuses ends the work
// at once, with an empty result and false.
bool GenerateFixedFunctionPixelProgram(const FixedFunctionKey& key, FixedProgramCode* code) {
  *code = FixedProgramCode{};
  const int32_t units = DrawnUnitCount(key);
  const bool separate = key.lighting != 0 && key.separateSpecular != 0;
  const bool fog = KeyFog(key);
  ShaderTokenBuilder b;
  b.Begin(4, 0, kProgramTypePixel);
  uint32_t nextInput = 0;
  // Follows the order of the vertex outputs. With separate specular the coordinates start at input
  // 2, without it at input 1, and fog comes after the last of them.
  b.AddInputElement(kFixedColourSemantic, 0, nextInput++, 4);
  if (separate) b.AddInputElement(kFixedColourSemantic, 1, nextInput++, 3);
  const uint32_t firstCoordInput = nextInput;
  for (int32_t u = 0; u < units; ++u) b.AddInputElement(kFixedTexCoordSemantic, static_cast<uint32_t>(u), nextInput++, 4);
  const uint32_t fogInput = nextInput;
  if (fog) b.AddInputElement(kFogSemanticName, 0, nextInput++, 1);
  b.AddOutputElement(kRenderTargetSemanticName, 0, 0, 4);
  // Whether the program reads its constant buffer, learned first so that
  // the buffer is declared before the textures, as compilers order them.
  bool readsBuffer = fog || (key.alphaFunction >= 2 && key.alphaFunction <= 7);
  // A trial run into a throwaway builder, made for the flag alone. It ends at the first unit that
  // reads its constant, and a refused word is passed over here because the real pass below repeats
  // the call and checks its result.
  for (int32_t u = 0; u < units && !readsBuffer; ++u) {
    ShaderTokenBuilder scratch;
    scratch.Begin(4, 0, kProgramTypePixel);
    bool usesConstant = false;
    WriteCombinerStageTokens(scratch, key.colorCombiners[u], key.alphaCombiners[u], static_cast<uint32_t>(u),
                             &usesConstant);
    readsBuffer = usesConstant;
  }
  if (readsBuffer) {
    // Ten vectors, 160 bytes, whichever of them are read. A program that reads none declares no
    // buffer and leaves the size at its default.
    b.DeclareConstantBuffer(0, static_cast<uint32_t>(kPsVectorsWithFog));
    code->bufferBytes = static_cast<uint32_t>(kPsVectorsWithFog) * 16u;
  }

  // The running colour starts as the primary colour (unit 0's previous).
  b.EmitOpcode(kOpMov);
  b.EmitDest(kOperandTemp, kCombinerResultRegister, kMaskAll);
  b.EmitSource(kOperandInput, 0, kSwizzleXyzw);
  for (int32_t u = 0; u < units; ++u) {
    const int32_t bit = 1 << u;
    const uint32_t unit = static_cast<uint32_t>(u);
    const uint32_t coords = firstCoordInput + unit;
    const bool volume = (key.volumeBits & bit) != 0, cube = (key.cubeBits & bit) != 0;
    // Volume is tested first and would win if both bits were set; SetPixelTexture leaves at most
    // one of them on.
    b.DeclareTexture(unit, volume ? kTextureDimension3D : cube ? kTextureDimensionCube : kTextureDimension2D);
    uint32_t addressType = kOperandInput, address = coords, swizzle = kSwizzleXyxx;
    if (volume || cube) {
      swizzle = kSwizzleXyzx;
    } else if ((key.projectedBits & bit) != 0) {
      // The divide is done per pixel, because coordinates divided in the vertex program would not
      // interpolate to the same values. (2, 1, 0, 4) samples at (0.5, 0.25). Volume and cube
      // textures use x, y and z undivided.
      b.EmitOpcode(kOpDiv);
      b.EmitDest(kOperandTemp, kCombinerTextureRegister, kMaskXy);
      b.EmitSource(kOperandInput, coords, kSwizzleXyxx);
      b.EmitSource(kOperandInput, coords, kSwizzleWwww);
      // The quotient waits in the register the sample is about to overwrite. An instruction reads
      // its sources before it writes, so no further temporary is needed.
      addressType = kOperandTemp;
      address = kCombinerTextureRegister;
    }
    b.EmitOpcode(kOpSample);
    b.EmitDest(kOperandTemp, kCombinerTextureRegister, kMaskAll);
    b.EmitSource(addressType, address, swizzle);
    // Texture and sampler both carry the unit's number, so whatever is bound for unit 2 has to sit
    // in slot 2 of each.
    b.EmitSource(kOperandResource, unit, kSwizzleXyzw);
    b.EmitSource(kOperandSampler, unit, kSwizzleXyzw);
    bool usesConstant = false;
    if (!WriteCombinerStageTokens(b, key.colorCombiners[u], key.alphaCombiners[u], unit, &usesConstant)) {
      *code = FixedProgramCode{};
      return false;
    }
    // Listed just for units that read it: unit 3 takes slot 105 to vector 3, byte 48.
    if (usesConstant) AddEntry(code, kSlotStageConstant + u, kPsStageConstant + u);
  }
  bool usesReference = false;
  // The last sample has been consumed by its stage, so the texture register can serve as scratch
  // here.
  if (!EmitAlphaTest(b, key.alphaFunction, kCombinerTextureRegister, &usesReference)) {
    *code = FixedProgramCode{};
    return false;
  }
  if (usesReference) AddEntry(code, kSlotAlphaReference, kPsAlphaReference);
  if (separate) {
    // Added after the stages, so that textures do not scale the highlight, and under an xyz mask,
    // so that alpha stays as the stages left it.
    b.EmitOpcode(kOpAdd);
    b.EmitDest(kOperandTemp, kCombinerResultRegister, kMaskXyz);
    b.EmitSource(kOperandTemp, kCombinerResultRegister, kSwizzleXyzx);
    b.EmitSource(kOperandInput, 1, kSwizzleXyzx);
  }
  if (fog) {
    // Fog follows the specular sum and so covers the highlight as well. Slot 116 goes to vector 9,
    // byte 144.
    AddEntry(code, kSlotFogColour, kPsFogColour);
    EmitPixelFog(b, fogInput);
  }
  b.EmitOpcode(kOpMov);
  b.EmitDest(kOperandOutput, 0, kMaskAll);
  b.EmitSource(kOperandTemp, kCombinerResultRegister, kSwizzleXyzw);
  b.EmitOpcode(kOpRet);
  if (!b.Finish(code->container)) {
    *code = FixedProgramCode{};
    return false;
  }
  return true;
}

}  // namespace orrery::d3d11
