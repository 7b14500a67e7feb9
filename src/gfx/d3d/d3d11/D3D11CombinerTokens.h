// The texture-combiner code of the Direct3D 11 device's generated pixel
// programs, written with the token builder: one combiner word (the
// project's encoding, render/device/TextureCombinerStage.h) into instructions on r0 with a colour,
// alpha or all-component mask, and a unit's two words into one or two
// combiners. Registers: r0 the running colour, r1 the unit's sample, v0
// the primary colour (also the previous colour of unit 0), element j of
// constant buffer 0 the unit's constant colour; the combiners' own
// temporaries start at r2.
#pragma once

#include <cstdint>

#include "gfx/d3d/d3d11/D3D11FixedFunctionKey.h"
#include "gfx/d3d/d3d11/D3D11TokenBuilder.h"

namespace orrery::d3d11 {

// The generator's two constants: B, the signed bias and the dot-product
// bias (the 0.5 that centres a 0..1 value on zero), and S, the dot-product
// scale and the scale-4 factor (4 (a - 0.5) . (b - 0.5) is the signed
// dot product of the two vectors stored as colours).
inline constexpr float kCombinerBias = -0.5f;
inline constexpr float kCombinerScale = 4.0f;
inline constexpr uint32_t kCombinerResultRegister = 0;
inline constexpr uint32_t kCombinerTextureRegister = 1;
inline constexpr uint32_t kCombinerFirstTemp = 2;
inline constexpr uint32_t kCombinerTempCount = 5;  // r2-r6

// Words are decoded by DecodeFixedCombiner (D3D11FixedFunctionKey.h), the
// one decoder the token and the text paths share, so that both read a
// word alike.

// One combiner on r0 with the mask (7 colour, 8 alpha, 15 both). The dot
// products write no alpha combiner. `*usesConstant` is set when the code
// reads the unit's constant colour. False (nothing written) for a word
// outside the tables.
bool WriteCombinerTokens(ShaderTokenBuilder& builder, uint32_t word, uint32_t unit, uint32_t mask,
                         bool* usesConstant);
// The unit's two words: equal words as one combiner on all four
// components; otherwise the colour combiner on xyz and the alpha combiner
// on w, except that a colour dot product into alpha too writes all four
// and leaves the alpha word unused. False (nothing written) when either
// word is outside the tables.
bool WriteCombinerStageTokens(ShaderTokenBuilder& builder, uint32_t colourWord, uint32_t alphaWord, uint32_t unit,
                              bool* usesConstant);

}  // namespace orrery::d3d11
