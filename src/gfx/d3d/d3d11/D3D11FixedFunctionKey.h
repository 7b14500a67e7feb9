// The Direct3D 11 device's fixed-function emulation as plain code: the
// compact key of everything a generated program pair depends on (ordered
// member by member so that the cache can be an ordered map), the slots of
// the device's fixed-function constant block the setters write, the
// constant-buffer layouts of the generated vertex and pixel programs, and
// the decoding of the project's combiner words
// (render/device/TextureCombinerStage.h) that both generators share.
#pragma once

#include <cstdint>

namespace orrery::d3d11 {

// --- Limits ---
inline constexpr int32_t kFixedMaxLights = 8;
// Stage programs and keys hold up to 16 units (the device's texture
// stages); the programs draw at most 8 (its texture-coordinate units, and
// room for one matrix and one stage constant each in the layouts below).
inline constexpr int32_t kFixedKeyUnits = 16;
inline constexpr int32_t kFixedDrawnUnits = 8;

// --- Coordinate sources (4 bits per unit) ---
// 0..7 read the vertex's texture-coordinate set n; the generation modes of
// SetTexCoordTransform (1 sphere map ... 5 cube normal) are stored as mode + 7.
inline constexpr int32_t kSourceGenerationBit = 8;
inline constexpr int32_t kSourceSphereMap = 8;
inline constexpr int32_t kSourceObjectLinear = 9;
inline constexpr int32_t kSourceEyeLinear = 10;
inline constexpr int32_t kSourceCubeReflection = 11;
inline constexpr int32_t kSourceCubeNormal = 12;

// --- Alpha-test functions (the interface's comparison numbering) ---
inline constexpr int32_t kAlphaTestOff = 0;
inline constexpr int32_t kAlphaTestNever = 1;
inline constexpr int32_t kAlphaTestAlways = 8;

// The key. Compared member by member in declaration order, each as an
// unsigned number; the combiner words only below the unit count.
struct FixedFunctionKey {
  uint8_t lighting = 0;
  uint8_t separateSpecular = 0;  // only while lighting is on
  int32_t lightCount = 0;        // 0..8
  int32_t unitCount = 0;         // 0..16
  uint64_t coordSources = 0;     // unit i in bits 4i..4i+3
  int32_t cubeBits = 0;          // bit i = unit i
  int32_t volumeBits = 0;
  int32_t projectedBits = 0;
  int32_t alphaFunction = 0;     // 0 off, 1 never, 8 always, others comparisons
  uint32_t colorCombiners[kFixedKeyUnits] = {};
  uint32_t alphaCombiners[kFixedKeyUnits] = {};
  uint8_t vertexColourMissing = 0;
  int32_t colorMaterialMode = 0;  // 0 none, 1 emission, 2 ambient and diffuse
  int32_t fogMode = 0;            // 0 off, 1 linear, 2 exponential, 3 squared exponential
};

// -1, 0 or 1: the first member that differs decides.
int32_t CompareFixedFunctionKeys(const FixedFunctionKey& a, const FixedFunctionKey& b);
struct FixedFunctionKeyLess {
  bool operator()(const FixedFunctionKey& a, const FixedFunctionKey& b) const {
    return CompareFixedFunctionKeys(a, b) < 0;
  }
};

// Every member 0, then vertex colour missing (the dynamic-state reset).
void ResetFixedFunctionKey(FixedFunctionKey* key);

// The unit's four source bits (units outside 0..15 read 0 and write nothing).
int32_t FixedCoordSource(const FixedFunctionKey& key, int32_t unit);
void SetFixedCoordSource(FixedFunctionKey* key, int32_t unit, int32_t source);

// The units a program pair draws: the unit count clamped to 0..8.
inline int32_t DrawnUnitCount(const FixedFunctionKey& key) {
  return key.unitCount < 0 ? 0 : key.unitCount > kFixedDrawnUnits ? kFixedDrawnUnits : key.unitCount;
}

// The fog mode a key takes from the device's: -1 (never configured nor
// turned off) and anything outside 1..3 is fog off.
inline int32_t KeyFogMode(int32_t deviceFogMode) {
  return deviceFogMode >= 1 && deviceFogMode <= 3 ? deviceFogMode : 0;
}

// --- The device's fixed-function constant block (16-byte slots) ---
inline constexpr int32_t kSlotLightColour = 0;     // 0-7
inline constexpr int32_t kSlotLightPosition = 8;   // 8-15, eye space; w 0 a negated direction
inline constexpr int32_t kSlotSpotDirection = 16;  // 16-23, negated eye-space direction
inline constexpr int32_t kSlotSpotParameters = 24; // 24-31 {outer cos, 1/(inner-outer), quadratic, range^2}
inline constexpr int32_t kSlotAmbient = 32;
inline constexpr int32_t kSlotVertexColour = 101;
inline constexpr int32_t kSlotStageConstant = 102;  // 102-109
inline constexpr int32_t kSlotMaterialEmission = 110;
inline constexpr int32_t kSlotMaterialAmbient = 111;
inline constexpr int32_t kSlotMaterialDiffuse = 112;
inline constexpr int32_t kSlotMaterialSpecular = 113;  // w the scaled shininess
inline constexpr int32_t kSlotAlphaReference = 115;
inline constexpr int32_t kSlotFogColour = 116;
inline constexpr int32_t kSlotFogParameters = 117;
inline constexpr int32_t kFixedBlockSlots = 118;

// SetMaterial's shininess is clamped to 0..1 and multiplied by this
// (the specular exponent the programs raise N.H to).
inline constexpr float kShininessScale = 128.0f;
// The spot parameters of a light without a spot angle: a cosine no
// direction is below, so that the spot factor is always 1.
inline constexpr float kNoSpotCosine = -2.0f;
// A spot angle (degrees, the whole cone) becomes g = angle / kSpotAngleDivisor
// x 2 x kSpotAngleFactor (the cone in radians); the outer cone's cosine is
// cos(g x kSpotOuterFactor) (the half angle), the inner's cos(g x
// kSpotInnerFactor) (an inner cone half as wide, as the Direct3D 9 device
// sets its lights).
inline constexpr float kSpotAngleDivisor = 360.0f;
inline constexpr float kSpotAngleFactor = 3.14159265f;
inline constexpr float kSpotOuterFactor = 0.5f;
inline constexpr float kSpotInnerFactor = 0.25f;
// Lights carry no range: the squared range nothing exceeds.
inline constexpr float kUnlimitedRangeSquared = 3.4e38f;

// --- The vertex program's constant buffer (register 0; vector n = c[n]) ---
// The token path: c0-c45 as below, texture matrices of units 0-3 at
// c46 + 4i, the fog vector at c62, and units 4-7 after it at c63 + 4(i - 4):
// 79 vectors, 1,264 bytes. The compiled (feature level 9) path has no fog
// vector: the eight matrices follow each other at c46 + 4i, 78 vectors.
inline constexpr int32_t kVsModelViewProjection = 0;
inline constexpr int32_t kVsModelView = 4;
inline constexpr int32_t kVsVertexColour = 8;
inline constexpr int32_t kVsAmbient = 9;
inline constexpr int32_t kVsLightColour = 10;
inline constexpr int32_t kVsLightPosition = 18;
inline constexpr int32_t kVsSpotParameters = 26;
inline constexpr int32_t kVsSpotDirection = 34;
inline constexpr int32_t kVsMaterialDiffuse = 42;
inline constexpr int32_t kVsMaterialAmbient = 43;
inline constexpr int32_t kVsMaterialSpecular = 44;
inline constexpr int32_t kVsMaterialEmission = 45;
inline constexpr int32_t kVsTextureMatrix = 46;
inline constexpr int32_t kVsFog = 62;
inline constexpr int32_t kVsVectorsWithFog = 79;
inline constexpr int32_t kVsVectorsWithoutFog = 78;
// The first vector of unit i's texture matrix (i = 0..7).
constexpr int32_t VsTextureMatrixVector(int32_t unit, bool fogLayout) {
  return fogLayout && unit >= 4 ? kVsFog + 1 + 4 * (unit - 4) : kVsTextureMatrix + 4 * unit;
}

// --- The pixel program's constant buffer ---
inline constexpr int32_t kPsStageConstant = 0;  // c0-c7
inline constexpr int32_t kPsAlphaReference = 8;
inline constexpr int32_t kPsFogColour = 9;
inline constexpr int32_t kPsVectorsWithFog = 10;
inline constexpr int32_t kPsVectorsWithoutFog = 9;

// Built-in name ids of the two generated buffers (the constant-buffer set
// tells buffers apart by name id and size; these lie outside the ids
// content's names get).
inline constexpr int32_t kFixedVertexBufferNameId = -1001;
inline constexpr int32_t kFixedPixelBufferNameId = -1002;

// --- Combiner words ---
// The operations of the generated combiners.
enum FixedCombinerOperation : int32_t {
  kFixedOpReplace = 0,
  kFixedOpModulate = 1,
  kFixedOpAdd = 2,
  kFixedOpAddSigned = 3,
  kFixedOpSubtract = 4,
  kFixedOpBlend = 5,         // a x c + b x (1 - c), c read as alpha
  kFixedOpDot3Rgb = 6,
  kFixedOpDot3Rgba = 7,
  kFixedOpMultiplyAdd = 8,   // a x c + b
  kFixedOpMultiplySubtract = 9,  // a x c - b
  kFixedOpMultiplyAddSigned = 10,  // a x c + b - 0.5
};
// Operand sources and flags (bit 0 alpha, bit 1 one minus).
inline constexpr int32_t kOperandPrevious = 0;
inline constexpr int32_t kOperandTexture = 1;
inline constexpr int32_t kOperandConstant = 2;
inline constexpr int32_t kOperandPrimary = 3;
inline constexpr int32_t kOperandAlpha = 1;
inline constexpr int32_t kOperandOneMinus = 2;

struct FixedOperand {
  int32_t source = 0;
  int32_t flags = 0;
};
// A word decoded: result = operation(a, b, c) x scale.
struct FixedCombiner {
  int32_t operation = kFixedOpReplace;
  FixedOperand a, b, c;  // c only for the blend and multiply forms
  int32_t scale = 1;     // 1, 2 or 4
};
// The table of the three-operand forms (operation byte with bit 7: form in
// bits 5-6): interpolate, multiply-add, multiply-add signed,
// multiply-subtract.
inline constexpr int32_t kFixedThreeOperandOperations[4] = {kFixedOpBlend, kFixedOpMultiplyAdd, kFixedOpMultiplyAddSigned,
                                                       kFixedOpMultiplySubtract};
// False for a word outside the tables (an operand byte with bits beyond
// source and modifiers, an operation beyond the forms, a scale other than
// 0, 1, 2 or 4): the pair for such a key is not generated.
bool DecodeFixedCombiner(uint32_t word, FixedCombiner* out);
// Whether every drawn unit's two words decode.
bool FixedKeyCombinersDecode(const FixedFunctionKey& key);

}  // namespace orrery::d3d11
