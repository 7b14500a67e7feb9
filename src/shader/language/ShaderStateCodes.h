// The numbers that shader-definition texts give render settings, texture
// stages and vertex inputs. The parse tree stores them, the compiled passes
// copy them and every device maps them onto its graphics API with tables of
// its own, so those tables must follow the numbering here. The spellings of
// the names that yield them are in ShaderLanguageTexts.h.
#pragma once

#include <cstdint>

namespace orrery {

// Compare functions of the depth and alpha tests; 0 turns the test off.
enum ShaderCompareFunction : int32_t {
  kCompareOff = 0,
  kCompareNever = 1,
  kCompareLess = 2,
  kCompareEqual = 3,
  kCompareLessEqual = 4,
  kCompareGreater = 5,
  kCompareNotEqual = 6,
  kCompareGreaterEqual = 7,
  kCompareAlways = 8,
};

// Blend factors. Source factors 3 and 6 and destination factors 2 and 4 are
// the ones that need the extra-factor capability of older drivers.
enum ShaderBlendFactor : int32_t {
  kBlendZero = 0,
  kBlendOne = 1,
  kBlendDestinationColor = 2,
  kBlendSourceColor = 3,
  kBlendOneMinusDestinationColor = 4,
  kBlendSourceAlpha = 5,
  kBlendOneMinusSourceColor = 6,
  kBlendDestinationAlpha = 7,
  kBlendOneMinusDestinationAlpha = 8,
  kBlendSourceAlphaSaturate = 9,
  kBlendOneMinusSourceAlpha = 10,
};

// Blend operations (equations); add is the default.
enum ShaderBlendOperation : int32_t {
  kBlendOpAdd = 0,
  kBlendOpSubtract = 1,
  kBlendOpReverseSubtract = 2,
  kBlendOpMin = 3,
  kBlendOpMax = 4,
};

// Faces removed by the cull setting.
enum ShaderCullMode : int32_t {
  kCullOff = 0,
  kCullFront = 1,
  kCullBack = 2,
};

// Fog curves; -1 follows the global fog mode.
enum ShaderFogMode : int32_t {
  kFogModeGlobal = -1,
  kFogModeOff = 0,
  kFogModeLinear = 1,
  kFogModeExponential = 2,
  kFogModeExponentialSquared = 3,
};

// Material colours that follow the vertex colour; 0 = none.
enum ShaderColorMaterialMode : int32_t {
  kColorMaterialNone = 0,
  kColorMaterialEmission = 1,
  kColorMaterialAmbientAndDiffuse = 2,
};

// Colour-mask bits.
inline constexpr int32_t kColorMaskRed = 8;
inline constexpr int32_t kColorMaskGreen = 4;
inline constexpr int32_t kColorMaskBlue = 2;
inline constexpr int32_t kColorMaskAlpha = 1;
inline constexpr int32_t kColorMaskAll = 15;

// Texture-coordinate generation modes of texture properties.
enum ShaderTexGenMode : int32_t {
  kTexGenNone = 0,
  kTexGenSphereMap = 1,
  kTexGenObjectLinear = 2,
  kTexGenEyeLinear = 3,
  kTexGenReflectionMap = 4,
  kTexGenNormalMap = 5,
};

// Texture combiner words. An operand byte holds its source in bits 0-1 and
// its modifier in bits 2-3 (0 colour, 1 alpha, 2 one minus colour, 3 one
// minus alpha); a word is scale << 24 | first operand << 16 | operation << 8
// | last operand, and a three-operand word keeps its middle operand in the
// operation byte with bit 7 set and its form in bits 5-6.
enum ShaderCombinerSource : int32_t {
  kCombinerPrevious = 0,
  kCombinerTexture = 1,
  kCombinerConstant = 2,
  kCombinerPrimary = 3,
};
inline constexpr int32_t kCombinerAlphaBit = 0x04;     // the operand's alpha
inline constexpr int32_t kCombinerOneMinusBit = 0x08;  // one minus the operand
// Operations of the two-operand form.
enum ShaderCombinerOperation : int32_t {
  kCombinerReplace = 0,
  kCombinerModulate = 1,
  kCombinerAdd = 2,
  kCombinerAddSigned = 3,
  kCombinerSubtract = 4,
  kCombinerInterpolate = 5,
  kCombinerDot3 = 6,
  kCombinerDot3Rgba = 7,
};
// Operation-byte marks of the three-operand forms (ORed into the middle
// operand): interpolation by the middle operand's alpha, and the
// multiply-then-add, multiply-then-signed-add and multiply-then-subtract
// forms.
inline constexpr int32_t kCombinerInterpolateMark = 0x80;
inline constexpr int32_t kCombinerMultiplyAddMark = 0xA0;
inline constexpr int32_t kCombinerMultiplyAddSignedMark = 0xC0;
inline constexpr int32_t kCombinerMultiplySubtractMark = 0xE0;
// ORed into the second (alpha) expression of a two-expression combine, so
// that both of its outer operands read alpha.
inline constexpr uint32_t kCombinerAlphaExpressionBits = 0x00040004u;

// Vertex-input targets of channel bindings: 1 position, 2 colour, 3 normal,
// 4 every texture-coordinate input at once, 5-12 the texture coordinates of
// units 0-7, 13-28 the generic attributes 0-15.
inline constexpr int32_t kBindingTargetPosition = 1;
inline constexpr int32_t kBindingTargetColor = 2;
inline constexpr int32_t kBindingTargetNormal = 3;
inline constexpr int32_t kBindingTargetAllTexCoords = 4;
inline constexpr int32_t kBindingTargetTexCoord0 = 5;
inline constexpr int32_t kBindingTargetAttribute0 = 13;
inline constexpr int32_t kBindingTargetCount = 29;  // slots 0-28; 0 is never written by the language

}  // namespace orrery
