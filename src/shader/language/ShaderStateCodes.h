// The numbers that shader-definition texts give render settings, texture
// stages and vertex inputs. The parse tree stores them, the compiled passes
// copy them and every device maps them onto its graphics API. The codes that
// the devices read are the device layer's own (RenderStateCodes.h,
// TextureCombinerStage.h); this header adds the ones only the language has.
// The spellings of the names that yield them are in ShaderLanguageTexts.h.
#pragma once

#include <cstdint>

#include "render/device/RenderStateCodes.h"      // compare, blend, fog, colour-material and colour-mask codes
#include "render/device/TextureCombinerStage.h"  // combiner words and their codes

namespace orrery {

// Faces removed by the cull setting.
enum ShaderCullMode : int32_t {
  kCullOff = 0,
  kCullFront = 1,
  kCullBack = 2,
};

// Fog curves are the device layer's (kFogNone ... kFogExponentialSquared);
// the language adds one that follows the global fog mode.
inline constexpr int32_t kFogModeGlobal = -1;

// Texture-coordinate generation modes of texture properties.
enum ShaderTexGenMode : int32_t {
  kTexGenNone = 0,
  kTexGenSphereMap = 1,
  kTexGenObjectLinear = 2,
  kTexGenEyeLinear = 3,
  kTexGenReflectionMap = 4,
  kTexGenNormalMap = 5,
};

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
