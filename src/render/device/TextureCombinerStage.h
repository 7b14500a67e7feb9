// The fixed-function texture stage of a pass as the devices read it: the
// texture and texture-matrix properties, the colour and alpha combiner words
// and an optional constant colour. The shader system builds these records
// (one array per pass); the devices validate and apply them.
//
// The combiner codes here are the numbering that shader-definition texts
// give and every device maps onto its API.
#pragma once

#include <cstdint>

#include "render/device/RenderDeviceTypes.h"

namespace orrery {

// Combiner word, from the most significant byte: scale, first operand,
// operation (or middle operand with the operation mark), last operand.
using TextureCombinerWord = uint32_t;

// Sources of an operand byte (bits 0-1) and its modifier bits: 0 colour,
// alpha, one minus colour, one minus alpha.
inline constexpr int32_t kCombinerPrevious = 0;
inline constexpr int32_t kCombinerTexture = 1;
inline constexpr int32_t kCombinerConstant = 2;
inline constexpr int32_t kCombinerPrimary = 3;
inline constexpr int32_t kCombinerAlphaBit = 0x04;     // the operand's alpha
inline constexpr int32_t kCombinerOneMinusBit = 0x08;  // one minus the operand
// Functions of the two-operand form (operation byte below 128).
inline constexpr int32_t kCombinerReplace = 0;
inline constexpr int32_t kCombinerModulate = 1;
inline constexpr int32_t kCombinerAdd = 2;
inline constexpr int32_t kCombinerAddSigned = 3;
inline constexpr int32_t kCombinerSubtract = 4;
inline constexpr int32_t kCombinerInterpolate = 5;
inline constexpr int32_t kCombinerDot3 = 6;
inline constexpr int32_t kCombinerDot3Rgba = 7;
// Operation-byte marks of the three-operand forms (bit 7 and the form in
// bits 5-6), ORed into the middle operand: interpolation by the middle
// operand, and the multiply-then-add, multiply-then-signed-add and
// multiply-then-subtract forms.
inline constexpr int32_t kCombinerInterpolateMark = 0x80;
inline constexpr int32_t kCombinerMultiplyAddMark = 0xA0;
inline constexpr int32_t kCombinerMultiplyAddSignedMark = 0xC0;
inline constexpr int32_t kCombinerMultiplySubtractMark = 0xE0;

// Builds a word: scale, first operand, operation, last operand.
constexpr TextureCombinerWord MakeCombinerWord(int32_t scale, int32_t first, int32_t operation, int32_t last) {
  return (static_cast<uint32_t>(scale) << 24) | (static_cast<uint32_t>(first) << 16) |
         (static_cast<uint32_t>(operation) << 8) | static_cast<uint32_t>(last);
}

// The default words: the texture's colour times the previous stage's, and
// the same for alpha.
inline constexpr TextureCombinerWord kDefaultColorCombiner = 0x01010000u;
inline constexpr TextureCombinerWord kDefaultAlphaCombiner = 0x01050004u;

struct TextureCombinerStage {
  int32_t textureProperty = -1;  // -1 none
  int32_t matrixProperty = -1;   // the texture-matrix property; -1 none
  TextureCombinerWord colorCombiner = kDefaultColorCombiner;
  TextureCombinerWord alphaCombiner = kDefaultAlphaCombiner;
  ShaderValueVector constantColor = {{{0.0f, -1}, {0.0f, -1}, {0.0f, -1}, {0.0f, -1}}, -1};
  uint8_t hasConstantColor = 0;
};
static_assert(sizeof(TextureCombinerStage) == 56, "texture stages are 56-byte records");

// One constant colour per stage, resolved.
struct CombinerExtraValue {
  float color[4];
};
static_assert(sizeof(CombinerExtraValue) == 16, "extra values are 16 bytes");

}  // namespace orrery
