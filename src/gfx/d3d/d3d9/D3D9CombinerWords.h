// What the Direct3D 9 device makes of a pass's texture-combiner stages,
// as plain code: each stage's colour and alpha combiner words (the
// project's own encoding, render/device/TextureCombinerStage.h) decoded
// into Direct3D texture-stage operations and arguments, and the same
// stages written as a pixel shader of the first shader model (ps_1_1
// assembly) for the adapters that have it. No Direct3D header: the values
// Direct3D defines are named here and checked against Wine's headers by
// the device's Winelib unit.
#pragma once

#include <cstdint>
#include <string>

#include "render/device/TextureCombinerStage.h"

namespace orrery {

namespace d3d9 {

// Texture-stage operations (D3DTEXTUREOP).
inline constexpr uint32_t kTopDisable = 1;
inline constexpr uint32_t kTopSelectArg1 = 2;
inline constexpr uint32_t kTopModulate = 4;
inline constexpr uint32_t kTopModulate2x = 5;
inline constexpr uint32_t kTopModulate4x = 6;
inline constexpr uint32_t kTopAdd = 7;
inline constexpr uint32_t kTopAddSigned = 8;
inline constexpr uint32_t kTopAddSigned2x = 9;
inline constexpr uint32_t kTopSubtract = 10;
inline constexpr uint32_t kTopBlendFactorAlpha = 14;
inline constexpr uint32_t kTopDotProduct3 = 24;
inline constexpr uint32_t kTopMultiplyAdd = 25;
inline constexpr uint32_t kTopLerp = 26;
// Texture-stage arguments (D3DTA) and their modifier bits.
inline constexpr uint32_t kTaDiffuse = 0;
inline constexpr uint32_t kTaCurrent = 1;
inline constexpr uint32_t kTaTexture = 2;
inline constexpr uint32_t kTaTFactor = 3;
inline constexpr uint32_t kTaComplement = 0x10;
inline constexpr uint32_t kTaAlphaReplicate = 0x20;
// TextureOpCaps: operation N (1 to 26) is offered when bit N - 1 is set.
constexpr uint32_t TextureOpCapBit(uint32_t operation) { return 1u << (operation - 1); }
inline constexpr uint32_t kTextureOpCapsMultiplyAdd = 0x1000000;
inline constexpr uint32_t kTextureOpCapsLerp = 0x2000000;

}  // namespace d3d9

// The most stages a generated pixel shader combines (ps_1_1 has four
// texture registers), and the most a program holds (the eight stages of
// Direct3D 9's fixed-function pipeline).
inline constexpr int32_t kD3D9ShaderCombinerStages = 4;
inline constexpr int32_t kD3D9CombinerStageLimit = 8;

// Why a setup cannot be made.
enum class D3D9CombinerFault : int32_t {
  kNone = 0,
  kBadStageCount,       // below zero or beyond the eight stages
  kBadOperand,          // an operand byte with bits beyond source and modifier
  kBadOperation,        // an operation byte outside the two- and three-operand forms
  kBadScale,            // a scale other than 1, 2 or 4
  kUnsupportedOperation,  // a form the adapter (or Direct3D's stages) lacks
  kDisabledResult,      // the word decodes to the disabling operation
  kTooManyStages,       // more stages than the adapter combines at once
};
// A plain English name of the fault, for reports.
const char* D3D9CombinerFaultName(D3D9CombinerFault fault);

// Whether the word's fields all lie within the tables (operands, operation,
// scale): the words are content and a word outside them is refused, never
// looked up.
D3D9CombinerFault CheckD3D9CombinerWord(uint32_t word);

// One Direct3D stage: colour operation, argument 1, argument 2, argument 0,
// then the same four for alpha.
struct D3D9StageEntry {
  uint32_t values[8];
};

// Decodes one half (colour or alpha) of stage `stage` into operation,
// argument 1, argument 2 and argument 0 (out[0..3]). `primary` is the
// primary colour's argument (the vertex colour, or the texture factor when
// the pass neither lights nor colours its vertices), which the previous
// result of the first stage is too.
D3D9CombinerFault DecodeD3D9CombinerHalf(uint32_t word, bool alpha, int32_t stage, uint32_t primary,
                                         uint32_t textureOpCaps, uint32_t out[4]);

// Decodes every stage into `entries` (at most kD3D9CombinerStageLimit
// stages; nothing is written beyond `count` entries). A stage whose colour
// is a dot product (function 6) decodes its alpha as its first operand
// alone. *failedStage (when given) names the stage that failed, -1 none.
D3D9CombinerFault DecodeD3D9CombinerStages(int32_t count, const TextureCombinerStage* stages, bool useVertexColour,
                                           uint32_t textureOpCaps, D3D9StageEntry* entries,
                                           int32_t* failedStage = nullptr);

// Writes the stages as ps_1_1 assembly: the version line, one sampling
// line per stage, then per stage its colour instruction and the co-issued
// alpha instruction (none after a dot product written to alpha too), lines
// a stage needs first (complemented constants, a second constant) before
// it, saturation added to the instruction whose result the next stage
// reads, and the specular line with addSpecular. False (nothing usable in
// *text) for more than four stages or a setup the two temporaries of the
// model cannot express.
bool WriteD3D9CombinerShaderText(int32_t count, const TextureCombinerStage* stages, bool useVertexColour,
                                 bool addSpecular, std::string* text);

// Whether the device can combine a stage of this colour word: on the
// texture-stage path with the adapter's operations, or in a generated
// shader when the adapter has pixel shader 1.1.
bool IsD3D9CombinerWordSupported(uint32_t word, uint32_t textureOpCaps, bool hasPixelShader11);

}  // namespace orrery
