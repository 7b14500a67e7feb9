// Shader-model-4 token streams written directly, for the programs the
// Direct3D 11 device generates itself (fixed-function emulation at feature
// level 10_0 and above needs no compiler). The builder keeps declarations
// and instructions apart, grows each instruction's length field as its
// operands are written, counts the temporaries used, and on Finish writes
// the declarations of its input and output elements, the temp count, both
// signatures and the program into a signed three-chunk container.
//
// The token encodings are shared with the fog patch, which writes tokens
// into programs it did not make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orrery::d3d11 {

// Opcodes (bits 0-10 of an instruction token).
inline constexpr uint32_t kOpAdd = 0, kOpAnd = 1, kOpDiscard = 13, kOpDiv = 14, kOpDp2 = 15, kOpDp3 = 16,
                          kOpDp4 = 17, kOpEq = 24, kOpExp = 25, kOpGe = 29, kOpLog = 47, kOpLt = 49, kOpMad = 50,
                          kOpMin = 51, kOpMax = 52, kOpCustomData = 53, kOpMov = 54, kOpMovc = 55, kOpMul = 56,
                          kOpNe = 57, kOpRet = 62, kOpRsq = 68, kOpSample = 69, kOpSqrt = 75;
inline constexpr uint32_t kOpInterfaceCall = 131;
inline constexpr uint32_t kOpDclResource = 88, kOpDclConstantBuffer = 89, kOpDclSampler = 90, kOpDclInput = 95,
                          kOpDclInputPs = 98, kOpDclOutput = 101, kOpDclOutputSiv = 103, kOpDclTemps = 104;
// Instruction token fields: saturate, test-non-zero (the discard that
// fires on a non-zero operand), length in bits 24-30.
inline constexpr uint32_t kSaturateBit = 1u << 13;
inline constexpr uint32_t kTestNonZeroBit = 1u << 18;
inline constexpr uint32_t kInstructionLengthShift = 24;
inline constexpr uint32_t kInstructionLengthMost = 0x7f;
// An operand (or opcode) token followed by an extended token.
inline constexpr uint32_t kExtendedBit = 1u << 31;
// The extended operand token of a negated source: kind 1 (modifier),
// modifier 1 (negate) in bits 6-13.
inline constexpr uint32_t kNegateModifier = 0x41;

// Operand types (bits 12-19).
inline constexpr uint32_t kOperandTemp = 0, kOperandInput = 1, kOperandOutput = 2, kOperandImmediate32 = 4,
                          kOperandSampler = 6, kOperandResource = 7, kOperandConstantBuffer = 8;
// Swizzles, two bits per component, x in the lowest.
inline constexpr uint32_t kSwizzleXyzw = 0xe4, kSwizzleXxxx = 0x00, kSwizzleYyyy = 0x55, kSwizzleZzzz = 0xaa,
                          kSwizzleWwww = 0xff, kSwizzleXyzx = 0x24, kSwizzleXyxx = 0x04;
// Write masks.
inline constexpr uint32_t kMaskX = 1, kMaskY = 2, kMaskZ = 4, kMaskW = 8, kMaskXy = 3, kMaskXyz = 7, kMaskAll = 15;
// The interpolation of pixel inputs (bits 11-14 of dcl_input_ps).
inline constexpr uint32_t kInterpolationLinear = 2;
// Resource dimensions of DeclareTexture.
inline constexpr uint32_t kTextureDimension2D = 3, kTextureDimension3D = 5, kTextureDimensionCube = 6;
// The return type of a sampled resource: float in all four components.
inline constexpr uint32_t kResourceReturnFloat4 = 0x5555;
// The version token's program types.
inline constexpr uint32_t kProgramTypePixel = 0, kProgramTypeVertex = 1;
// The render-target output's semantic (Direct3D's own name; the position
// output's is kPositionSemanticName).
inline constexpr const char* kRenderTargetSemanticName = "SV_Target";

// An instruction token of `length` tokens.
constexpr uint32_t OpcodeToken(uint32_t opcode, uint32_t length, bool saturate = false) {
  return opcode | length << kInstructionLengthShift | (saturate ? kSaturateBit : 0);
}
// A four-component operand with a write mask and one immediate index.
constexpr uint32_t DestOperandToken(uint32_t type, uint32_t mask) { return 0x00100002u | type << 12 | mask << 4; }
// A four-component operand with a swizzle and `dimensions` immediate
// indices (constant buffers: two, buffer and element).
constexpr uint32_t SourceOperandToken(uint32_t type, uint32_t swizzle, uint32_t dimensions) {
  return 0x00000006u | dimensions << 20 | type << 12 | swizzle << 4;
}
// A zero-component operand with one index (samplers).
constexpr uint32_t SamplerOperandToken() { return 0x00100000u | kOperandSampler << 12; }
// Immediates: one value, or four.
inline constexpr uint32_t kImmediateScalarToken = 0x00004001;
inline constexpr uint32_t kImmediateVectorToken = 0x00004002;
// The version token of a program chunk.
constexpr uint32_t ProgramVersionToken(uint32_t type, uint32_t major, uint32_t minor) {
  return type << 16 | major << 4 | minor;
}

// An input or output of the program: its semantic, the register it takes
// and its component count (1 to 4, from x).
struct ShaderElement {
  std::string name;
  uint32_t semanticIndex = 0;
  uint32_t registerIndex = 0;
  int32_t components = 4;
};

class ShaderTokenBuilder {
 public:
  // Starts a program of the type (kProgramTypeVertex or kProgramTypePixel),
  // forgetting everything written before.
  void Begin(uint32_t major, uint32_t minor, uint32_t type);

  void AddInputElement(const char* name, uint32_t semanticIndex, uint32_t reg, int32_t components);
  void AddOutputElement(const char* name, uint32_t semanticIndex, uint32_t reg, int32_t components);

  // Opens an instruction of length 1; the operands after it grow it.
  void EmitOpcode(uint32_t opcode, bool saturate = false, bool testNonZero = false);
  // A destination of a type and register with a write mask (samplers take
  // no components and ignore the mask).
  void EmitDest(uint32_t type, uint32_t reg, uint32_t mask);
  // A source with a swizzle, negated through the extended token. Constant
  // buffer sources read element `reg` of buffer 0; samplers take no
  // components and ignore swizzle and negation.
  void EmitSource(uint32_t type, uint32_t reg, uint32_t swizzle, bool negate = false);
  // A constant-buffer source with both indices.
  void EmitConstantSource(uint32_t buffer, uint32_t element, uint32_t swizzle, bool negate = false);
  void EmitImmediate(float value);
  void EmitImmediateBits(uint32_t bits);
  void EmitImmediate4(float x, float y, float z, float w);

  // dcl_constantbuffer cb<reg>[count], immediately indexed.
  void DeclareConstantBuffer(uint32_t reg, uint32_t vectorCount);
  // The sampler s<unit> and the resource t<unit> of the dimension.
  void DeclareTexture(uint32_t unit, uint32_t dimension);

  // The container: input signature, output signature, program. False (one
  // log line, `container` empty) when an operand came without an open
  // instruction or an instruction grew past its length field.
  bool Finish(std::vector<uint8_t>& container);

  uint32_t ProgramType() const { return type_; }
  uint32_t TempCount() const { return tempCount_; }
  const std::vector<uint32_t>& Declarations() const { return declarations_; }
  const std::vector<uint32_t>& Instructions() const { return instructions_; }
  // The program chunk's tokens Finish wrote (version, length, body).
  const std::vector<uint32_t>& ProgramTokens() const { return program_; }

 private:
  void Append(uint32_t token);
  void UseTemp(uint32_t type, uint32_t reg);

  uint32_t major_ = 4;
  uint32_t minor_ = 0;
  uint32_t type_ = kProgramTypeVertex;
  std::vector<uint32_t> declarations_;
  std::vector<uint32_t> instructions_;
  std::vector<uint32_t> program_;
  size_t current_ = 0;
  bool open_ = false;
  bool broken_ = false;
  uint32_t tempCount_ = 0;
  std::vector<ShaderElement> inputs_;
  std::vector<ShaderElement> outputs_;
};

// dest = columns c[first] .. c[first + 3] of constant buffer 0 times the
// source (mul, mad, mad, then mad with the source's w, or add when w is
// taken as 1), through the temporary `temp`; dest written with `mask`.
void EmitMatrixTimesVector(ShaderTokenBuilder& builder, uint32_t destType, uint32_t dest, uint32_t mask,
                           uint32_t first, uint32_t sourceType, uint32_t source, bool wFromSource, uint32_t temp);

}  // namespace orrery::d3d11
