#include "gfx/d3d/d3d11/D3D11CombinerTokens.h"

namespace orrery::d3d11 {

namespace {

// A source as the instructions read it.
struct Source {
  uint32_t type = kOperandTemp;
  uint32_t reg = 0;
  uint32_t swizzle = kSwizzleXyzw;
  bool negate = false;
};

void Emit(ShaderTokenBuilder& b, const Source& s) { b.EmitSource(s.type, s.reg, s.swizzle, s.negate); }
Source Negated(Source s) {
  s.negate = !s.negate;
  return s;
}
Source Replicated(Source s, uint32_t swizzle) {
  s.swizzle = swizzle;
  return s;
}
Source Temp(uint32_t reg) { return Source{kOperandTemp, reg, kSwizzleXyzw, false}; }

// The register an operand names, its one-minus computed into `temp` first
// (add temp = -source + 1). Only the flag fields 1 to 3 act (a decoded
// operand has no others).
Source ResolveOperand(ShaderTokenBuilder& b, const FixedOperand& operand, uint32_t unit, uint32_t temp,
                      bool* usesConstant) {
  Source s;
  switch (operand.source) {
    case kOperandPrevious:
      s.type = unit == 0 ? kOperandInput : kOperandTemp;
      s.reg = unit == 0 ? 0 : kCombinerResultRegister;
      break;
    case kOperandTexture: s.reg = kCombinerTextureRegister; break;
    case kOperandConstant:
      s.type = kOperandConstantBuffer;
      s.reg = unit;
      *usesConstant = true;
      break;
    default: s.type = kOperandInput; s.reg = 0; break;
  }
  if ((operand.flags & kOperandAlpha) != 0) s.swizzle = kSwizzleWwww;
  if ((operand.flags & kOperandOneMinus) == 0) return s;
  b.EmitOpcode(kOpAdd);
  b.EmitDest(kOperandTemp, temp, kMaskAll);
  Emit(b, Negated(s));
  b.EmitImmediate4(1.0f, 1.0f, 1.0f, 1.0f);
  return Temp(temp);
}

void EmitBias(ShaderTokenBuilder& b, uint32_t mask, bool saturate) {
  b.EmitOpcode(kOpAdd, saturate);
  b.EmitDest(kOperandTemp, kCombinerResultRegister, mask);
  b.EmitSource(kOperandTemp, kCombinerResultRegister, kSwizzleXyzw);
  b.EmitImmediate4(kCombinerBias, kCombinerBias, kCombinerBias, kCombinerBias);
}

void EmitScaleBy(ShaderTokenBuilder& b, uint32_t mask, bool saturate) {
  b.EmitOpcode(kOpMul, saturate);
  b.EmitDest(kOperandTemp, kCombinerResultRegister, mask);
  b.EmitSource(kOperandTemp, kCombinerResultRegister, kSwizzleXyzw);
  b.EmitImmediate4(kCombinerScale, kCombinerScale, kCombinerScale, kCombinerScale);
}

bool IsDot(int32_t operation) { return operation == kFixedOpDot3Rgb || operation == kFixedOpDot3Rgba; }

}  // namespace

bool WriteCombinerTokens(ShaderTokenBuilder& b, uint32_t word, uint32_t unit, uint32_t mask, bool* usesConstant) {
  FixedCombiner f;
  if (!DecodeFixedCombiner(word, &f)) return false;
  bool constant = false;
  if (mask == kMaskW && IsDot(f.operation)) return true;
  const uint32_t t1 = kCombinerFirstTemp + 3, t2 = kCombinerFirstTemp + 4;
  const Source a = ResolveOperand(b, f.a, unit, kCombinerFirstTemp, &constant);
  const bool readsB = f.operation != kFixedOpReplace;
  const Source bb = readsB ? ResolveOperand(b, f.b, unit, kCombinerFirstTemp + 1, &constant) : Source{};
  const bool readsC = f.operation == kFixedOpBlend || f.operation >= kFixedOpMultiplyAdd;
  const Source c = readsC ? ResolveOperand(b, f.c, unit, kCombinerFirstTemp + 2, &constant) : Source{};
  const uint32_t r0 = kCombinerResultRegister;
  // Each combiner's result is clamped to 0..1, as fixed-function stages
  // clamp theirs, so that the next unit reads what it would on the other
  // devices: the last instruction writing r0 saturates (the scale's when
  // there is one; clamping before a scale of 2 or 4 changes nothing).
  const bool last = f.scale == 1;
  switch (f.operation) {
    case kFixedOpReplace:
      b.EmitOpcode(kOpMov, last);
      b.EmitDest(kOperandTemp, r0, mask);
      Emit(b, a);
      break;
    case kFixedOpModulate:
    case kFixedOpAdd:
    case kFixedOpAddSigned:
    case kFixedOpSubtract:
      b.EmitOpcode(f.operation == kFixedOpModulate ? kOpMul : kOpAdd, last && f.operation != kFixedOpAddSigned);
      b.EmitDest(kOperandTemp, r0, mask);
      Emit(b, a);
      Emit(b, f.operation == kFixedOpSubtract ? Negated(bb) : bb);
      if (f.operation == kFixedOpAddSigned) EmitBias(b, mask, last);
      break;
    case kFixedOpBlend:
      // a x c.w + b x (1 - c.w), as (a - b) x c.w + b.
      b.EmitOpcode(kOpAdd);
      b.EmitDest(kOperandTemp, t1, kMaskAll);
      Emit(b, a);
      Emit(b, Negated(bb));
      b.EmitOpcode(kOpMad, last);
      b.EmitDest(kOperandTemp, r0, mask);
      Emit(b, Temp(t1));
      Emit(b, Replicated(c, kSwizzleWwww));
      Emit(b, bb);
      break;
    case kFixedOpDot3Rgb:
    case kFixedOpDot3Rgba: {
      const bool intoAlpha = f.operation == kFixedOpDot3Rgba;
      const uint32_t dotMask = intoAlpha ? kMaskAll : kMaskXyz;
      b.EmitOpcode(kOpAdd);
      b.EmitDest(kOperandTemp, t1, kMaskAll);
      Emit(b, a);
      b.EmitImmediate4(kCombinerBias, kCombinerBias, kCombinerBias, kCombinerBias);
      b.EmitOpcode(kOpAdd);
      b.EmitDest(kOperandTemp, t2, kMaskAll);
      Emit(b, bb);
      b.EmitImmediate4(kCombinerBias, kCombinerBias, kCombinerBias, kCombinerBias);
      b.EmitOpcode(kOpDp3);
      b.EmitDest(kOperandTemp, r0, dotMask);
      Emit(b, Replicated(Temp(t1), kSwizzleXyzx));
      Emit(b, Replicated(Temp(t2), kSwizzleXyzx));
      EmitScaleBy(b, dotMask, last);
      // Only a combiner on all four components owns alpha here; beside a
      // separate alpha combiner, writing w would change the previous alpha
      // that combiner may read.
      if (!intoAlpha && mask == kMaskAll) {
        b.EmitOpcode(kOpMov);
        b.EmitDest(kOperandTemp, r0, kMaskW);
        Emit(b, Replicated(a, kSwizzleWwww));
      }
      break;
    }
    default:
      // The multiply-add forms: a x c + b, a x c - b, a x c + b + B.
      b.EmitOpcode(kOpMad, last && f.operation != kFixedOpMultiplyAddSigned);
      b.EmitDest(kOperandTemp, r0, mask);
      Emit(b, a);
      Emit(b, c);
      Emit(b, f.operation == kFixedOpMultiplySubtract ? Negated(bb) : bb);
      if (f.operation == kFixedOpMultiplyAddSigned) EmitBias(b, mask, last);
      break;
  }
  const uint32_t scaleMask = IsDot(f.operation) ? (f.operation == kFixedOpDot3Rgba ? kMaskAll : mask) : mask;
  if (f.scale == 2) {
    b.EmitOpcode(kOpAdd, true);
    b.EmitDest(kOperandTemp, r0, scaleMask);
    b.EmitSource(kOperandTemp, r0, kSwizzleXyzw);
    b.EmitSource(kOperandTemp, r0, kSwizzleXyzw);
  } else if (f.scale == 4) {
    EmitScaleBy(b, scaleMask, true);
  }
  if (constant && usesConstant != nullptr) *usesConstant = true;
  return true;
}

bool WriteCombinerStageTokens(ShaderTokenBuilder& b, uint32_t colourWord, uint32_t alphaWord, uint32_t unit,
                              bool* usesConstant) {
  FixedCombiner colour, alpha;
  if (!DecodeFixedCombiner(colourWord, &colour) || !DecodeFixedCombiner(alphaWord, &alpha)) return false;
  if (colourWord == alphaWord) return WriteCombinerTokens(b, colourWord, unit, kMaskAll, usesConstant);
  if (colour.operation == kFixedOpDot3Rgba) return WriteCombinerTokens(b, colourWord, unit, kMaskAll, usesConstant);
  WriteCombinerTokens(b, colourWord, unit, kMaskXyz, usesConstant);
  WriteCombinerTokens(b, alphaWord, unit, kMaskW, usesConstant);
  return true;
}

}  // namespace orrery::d3d11
