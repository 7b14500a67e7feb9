// The fixed-function texture stage of a pass as the devices read it: the
// texture and texture-matrix properties, the colour and alpha combiner words
// and an optional constant colour. The shader system builds these records
// (one array per pass); the devices validate and apply them.
//
// Combiner word, from the most significant byte: scale; first operand
// (source in bits 0-1, operand selector in bits 2-7); operation (below 128 a
// two-operand function 0-15; 128 and above a three-operand operation whose
// bits 0-1 are the third source, bits 3-4 its operand and bits 5-6 the mode);
// last operand.
#pragma once

#include <cstdint>

#include "render/device/RenderDeviceTypes.h"

namespace orrery {

struct TextureCombinerStage {
  int32_t textureProperty;        // -1 none
  int32_t textureMatrixProperty;  // -1 none
  int32_t colorCombiner;
  int32_t alphaCombiner;
  ShaderValueVector constantColor;
  uint8_t hasConstantColor;
  uint8_t padding[3];
};
static_assert(sizeof(TextureCombinerStage) == 56, "texture stages are 56-byte records");

// Sources of an operand byte (bits 0-1) and its selector bits.
inline constexpr int32_t kCombinerSourcePrevious = 0;
inline constexpr int32_t kCombinerSourceTexture = 1;
inline constexpr int32_t kCombinerSourceConstant = 2;
inline constexpr int32_t kCombinerSourcePrimary = 3;
inline constexpr int32_t kCombinerOperandAlpha = 0x04;
inline constexpr int32_t kCombinerOperandOneMinus = 0x08;
// Two-operand functions (operation byte below 128).
inline constexpr int32_t kCombineReplace = 0;
inline constexpr int32_t kCombineModulate = 1;
inline constexpr int32_t kCombineAdd = 2;
inline constexpr int32_t kCombineAddSigned = 3;
inline constexpr int32_t kCombineSubtract = 4;
inline constexpr int32_t kCombineDot3Rgb = 6;
inline constexpr int32_t kCombineDot3Rgba = 7;
// Three-operand operations: 0x80 | mode << 5 | operand-of-source-2 << 3 |
// source 2; modes 0 interpolate, 1 multiply-add, 3 multiply-subtract.
inline constexpr int32_t kCombineThreeOperand = 0x80;

// Builds a word: scale, first operand, operation, last operand.
constexpr int32_t MakeCombinerWord(int32_t scale, int32_t first, int32_t operation, int32_t last) {
  return static_cast<int32_t>((static_cast<uint32_t>(scale) << 24) | (static_cast<uint32_t>(first) << 16) |
                              (static_cast<uint32_t>(operation) << 8) | static_cast<uint32_t>(last));
}

// The default words: the texture's colour times the previous stage's, and
// the same for alpha.
inline constexpr int32_t kDefaultColorCombiner = 0x01010000;
inline constexpr int32_t kDefaultAlphaCombiner = 0x01050004;

// One constant colour per stage, resolved.
struct CombinerExtraValue {
  float color[4];
};
static_assert(sizeof(CombinerExtraValue) == 16, "extra values are 16 bytes");

}  // namespace orrery
