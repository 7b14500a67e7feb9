// The engine's own codes inside the state descriptions (RenderDeviceTypes.h):
// blend factors, blend operations, compare functions, stencil operations,
// fog modes and colour-material modes. Every device maps them to its API.
#pragma once

#include <cstdint>

namespace orrery {

// Blend factors (11 codes).
inline constexpr int32_t kBlendZero = 0;
inline constexpr int32_t kBlendOne = 1;
inline constexpr int32_t kBlendDestinationColor = 2;
inline constexpr int32_t kBlendSourceColor = 3;
inline constexpr int32_t kBlendOneMinusDestinationColor = 4;
inline constexpr int32_t kBlendSourceAlpha = 5;
inline constexpr int32_t kBlendOneMinusSourceColor = 6;
inline constexpr int32_t kBlendDestinationAlpha = 7;
inline constexpr int32_t kBlendOneMinusDestinationAlpha = 8;
inline constexpr int32_t kBlendSourceAlphaSaturate = 9;
inline constexpr int32_t kBlendOneMinusSourceAlpha = 10;
inline constexpr int32_t kBlendFactorCount = 11;

// Blend operations.
inline constexpr int32_t kBlendOpAdd = 0;
inline constexpr int32_t kBlendOpSubtract = 1;
inline constexpr int32_t kBlendOpReverseSubtract = 2;
inline constexpr int32_t kBlendOpMin = 3;
inline constexpr int32_t kBlendOpMax = 4;
inline constexpr int32_t kBlendOpCount = 5;

// Compare functions; 0 switches the test off.
inline constexpr int32_t kCompareOff = 0;
inline constexpr int32_t kCompareNever = 1;
inline constexpr int32_t kCompareLess = 2;
inline constexpr int32_t kCompareEqual = 3;
inline constexpr int32_t kCompareLessEqual = 4;
inline constexpr int32_t kCompareGreater = 5;
inline constexpr int32_t kCompareNotEqual = 6;
inline constexpr int32_t kCompareGreaterEqual = 7;
inline constexpr int32_t kCompareAlways = 8;
inline constexpr int32_t kCompareCount = 9;

// Stencil operations.
inline constexpr int32_t kStencilKeep = 0;
inline constexpr int32_t kStencilZero = 1;
inline constexpr int32_t kStencilReplace = 2;
inline constexpr int32_t kStencilIncrementSaturate = 3;
inline constexpr int32_t kStencilDecrementSaturate = 4;
inline constexpr int32_t kStencilInvert = 5;
inline constexpr int32_t kStencilIncrementWrap = 6;
inline constexpr int32_t kStencilDecrementWrap = 7;
inline constexpr int32_t kStencilOpCount = 8;

// Fog modes: 0 none, then the formulas.
inline constexpr int32_t kFogNone = 0;
inline constexpr int32_t kFogLinear = 1;
inline constexpr int32_t kFogExponential = 2;
inline constexpr int32_t kFogExponentialSquared = 3;

// Colour-material modes.
inline constexpr int32_t kColorMaterialOff = 0;
inline constexpr int32_t kColorMaterialEmission = 1;
inline constexpr int32_t kColorMaterialAmbientDiffuse = 2;

// Colour write mask bits.
inline constexpr int32_t kColorWriteRed = 8;
inline constexpr int32_t kColorWriteGreen = 4;
inline constexpr int32_t kColorWriteBlue = 2;
inline constexpr int32_t kColorWriteAlpha = 1;
inline constexpr int32_t kColorWriteAll = 15;

}  // namespace orrery
