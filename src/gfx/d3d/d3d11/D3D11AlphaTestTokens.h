// The alpha test of the Direct3D 11 device's generated pixel programs,
// written with the token builder: a comparison of the colour's alpha
// (r0.w) with the reference (element 8 of constant buffer 0, x) that is
// true where the test fails, then discard where it is. Compare functions
// are the render state codes (render/device/RenderStateCodes.h).
#pragma once

#include <cstdint>

#include "gfx/d3d/d3d11/D3D11TokenBuilder.h"

namespace orrery::d3d11 {

inline constexpr uint32_t kAlphaReferenceVector = 8;

// One compare function's failing comparison: the instruction and whether
// the reference is its first operand (else the alpha is).
struct AlphaTestComparison {
  uint32_t opcode;
  bool referenceFirst;
};
// For the functions less (2) to greater-equal (7): a < ref fails where
// a >= ref (ge a, ref); a == ref where a != ref (ne); a <= ref where ref < a
// (lt ref, a); a > ref where ref >= a (ge ref, a); a != ref where a == ref
// (eq); a >= ref where a < ref (lt a, ref).
inline constexpr AlphaTestComparison kAlphaTestComparisons[6] = {
    {kOpGe, false}, {kOpNe, false}, {kOpLt, true}, {kOpGe, true}, {kOpEq, false}, {kOpLt, false}};

// Writes the test of the function into `temp`.x and the discard: nothing
// for 0 (off) and 8 (always), a discard of every pixel for 1 (never).
// `*usesReference` is set when the reference is read. False (nothing
// written) for a function outside 0..8.
bool EmitAlphaTest(ShaderTokenBuilder& builder, int32_t function, uint32_t temp, bool* usesReference);

}  // namespace orrery::d3d11
