// One fixed-function texture stage of a pass, as the shader-definition
// parser records it and the compiled pass keeps it; the devices read arrays
// of it when they build their texture-stage set-up
// (RenderDevice::CreateTextureCombiners).
#pragma once

#include <cstdint>

#include "render/device/RenderDeviceTypes.h"

namespace orrery {

// Combiner word, from the most significant byte: scale, first operand,
// operation (or middle operand with the operation in bits 5-7), last operand.
using TextureCombinerWord = uint32_t;
inline constexpr TextureCombinerWord kDefaultColorCombiner = 0x01010000u;
inline constexpr TextureCombinerWord kDefaultAlphaCombiner = 0x01050004u;

struct TextureCombinerStage {
  int32_t textureProperty = -1;
  int32_t matrixProperty = -1;
  TextureCombinerWord colorCombiner = kDefaultColorCombiner;
  TextureCombinerWord alphaCombiner = kDefaultAlphaCombiner;
  ShaderValueVector constantColor = {{{0.0f, -1}, {0.0f, -1}, {0.0f, -1}, {0.0f, -1}}, -1};
  uint8_t hasConstantColor = 0;
};
static_assert(sizeof(TextureCombinerStage) == 56, "the combiner stage is the 56-byte record devices read");

using ShaderTextureStage = TextureCombinerStage;

}  // namespace orrery
