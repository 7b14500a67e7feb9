/*
 * Appends an alpha test to a pixel program under construction, each instruction written as an
 * opcode followed by its operands in order.
 */
#include "gfx/d3d/d3d11/D3D11AlphaTestTokens.h"

#include "render/device/RenderStateCodes.h"

namespace orrery::d3d11 {

bool EmitAlphaTest(ShaderTokenBuilder& b, int32_t function, uint32_t temp, bool* usesReference) {
  if (function < kCompareOff || function > kCompareAlways) return false;
  if (function == kCompareOff || function == kCompareAlways) return true;
  if (function == kCompareNever) {
    b.EmitOpcode(kOpDiscard, false, true);
    b.EmitImmediateBits(0xFFFFFFFFu);
    return true;
  }
  // The table starts at less, so less (2) reads entry 0 with the alpha first, and greater (5)
  // reads entry 3 with the reference first.
  const AlphaTestComparison& comparison = kAlphaTestComparisons[function - kCompareLess];
  b.EmitOpcode(comparison.opcode);
  b.EmitDest(kOperandTemp, temp, kMaskX);
  if (comparison.referenceFirst) {
    b.EmitSource(kOperandConstantBuffer, kAlphaReferenceVector, kSwizzleXxxx);
    b.EmitSource(kOperandTemp, 0, kSwizzleWwww);
  } else {
    b.EmitSource(kOperandTemp, 0, kSwizzleWwww);
    b.EmitSource(kOperandConstantBuffer, kAlphaReferenceVector, kSwizzleXxxx);
  }
  b.EmitOpcode(kOpDiscard, false, true);
  b.EmitSource(kOperandTemp, temp, kSwizzleXxxx);
  // Off, always and never return earlier and leave the caller's flag as it was.
  if (usesReference != nullptr) *usesReference = true;
  return true;
}

}  // namespace orrery::d3d11
