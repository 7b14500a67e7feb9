/*
 * Assembles a generated shader program as tokens and packs it into a DXBC container. Begin resets
 * the state; after it EmitOpcode opens an instruction, the operand calls extend it through Append,
 * and the declaration calls write to a separate list, so they may come between instructions. A
 * misplaced or oversized operand does not stop the calls: it sets broken_, which makes Finish fail
 * and stays set until the next Begin. Finish puts declarations ahead of instructions and derives
 * the signatures from the same element lists as the register declarations, so the two agree.
 */
#include "gfx/d3d/d3d11/D3D11TokenBuilder.h"

#include <cstring>

#include "core/log/Log.h"
#include "gfx/d3d/d3d11/DxbcContainer.h"

namespace orrery::d3d11 {

namespace {

// The operand of dcl_constantbuffer: four components, no swizzle, two
// indices (the buffer and its vector count).
constexpr uint32_t kConstantBufferDeclarationOperand = 0x00208002;
// The operand of dcl_resource: the resource with no components.
constexpr uint32_t kResourceDeclarationOperand = 0x00107000;

// Copies the bit pattern without converting the value: 1.0f gives 0x3f800000.
uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

uint32_t MaskFor(int32_t components) { return SignatureMaskFor(components); }

bool IsPosition(const ShaderElement& element) { return element.name == kPositionSemanticName; }

// Only an output can carry the position system value; an input of the same name gets 0. Three
// components give mask 7, with second mask 7 for an input and 8 for an output.
DxbcSignatureElement SignatureElementOf(const ShaderElement& element, bool output) {
  DxbcSignatureElement out;
  out.name = element.name;
  out.semanticIndex = element.semanticIndex;
  out.systemValue = output && IsPosition(element) ? kSystemValuePosition : 0;
  out.componentType = kComponentTypeFloat32;
  out.registerIndex = element.registerIndex;
  out.mask = SignatureMaskFor(element.components);
  out.secondMask = SignatureSecondMaskFor(out.mask, output);
  return out;
}

}  // namespace

void ShaderTokenBuilder::Begin(uint32_t major, uint32_t minor, uint32_t type) {
  major_ = major;
  minor_ = minor;
  type_ = type;
  declarations_.clear();
  instructions_.clear();
  program_.clear();
  current_ = 0;
  open_ = false;
  broken_ = false;
  tempCount_ = 0;
  inputs_.clear();
  outputs_.clear();
}

void ShaderTokenBuilder::AddInputElement(const char* name, uint32_t semanticIndex, uint32_t reg, int32_t components) {
  inputs_.push_back(ShaderElement{name, semanticIndex, reg, components});
}

void ShaderTokenBuilder::AddOutputElement(const char* name, uint32_t semanticIndex, uint32_t reg, int32_t components) {
  outputs_.push_back(ShaderElement{name, semanticIndex, reg, components});
}

void ShaderTokenBuilder::EmitOpcode(uint32_t opcode, bool saturate, bool testNonZero) {
  // An index is kept rather than a pointer, because later push_backs may move the vector's
  // storage. Moving it on is also what closes the previous instruction.
  current_ = instructions_.size();
  open_ = true;
  instructions_.push_back(OpcodeToken(opcode, 1, saturate) | (testNonZero ? kTestNonZeroBit : 0));
}

// Adds one operand token to the open instruction and counts it in the opcode token's length field.
// A mov from one temp to another ends at length 5: the opcode, then two tokens for each operand.
void ShaderTokenBuilder::Append(uint32_t token) {
  if (!open_) {
    broken_ = true;
    return;
  }
  uint32_t& head = instructions_[current_];
  const uint32_t length = (head >> kInstructionLengthShift) & kInstructionLengthMost;
  if (length == kInstructionLengthMost) {
    broken_ = true;
    return;
  }
  // The old length is cleared before the new one is OR-ed in; otherwise going from 1 to 2 would
  // leave 3. This must precede the push_back, which may invalidate `head`.
  head = (head & ~(kInstructionLengthMost << kInstructionLengthShift)) | (length + 1) << kInstructionLengthShift;
  instructions_.push_back(token);
}

// The count is the highest temp index plus one, so using r5 alone declares six temps.
void ShaderTokenBuilder::UseTemp(uint32_t type, uint32_t reg) {
  if (type == kOperandTemp && reg + 1 > tempCount_) tempCount_ = reg + 1;
}

void ShaderTokenBuilder::EmitDest(uint32_t type, uint32_t reg, uint32_t mask) {
  UseTemp(type, reg);
  Append(type == kOperandSampler ? SamplerOperandToken() : DestOperandToken(type, mask & kMaskAll));
  Append(reg);
}

void ShaderTokenBuilder::EmitSource(uint32_t type, uint32_t reg, uint32_t swizzle, bool negate) {
  // The plain form has room for one index only, so a constant source goes to buffer 0 with `reg`
  // as the element.
  if (type == kOperandConstantBuffer) {
    EmitConstantSource(0, reg, swizzle, negate);
    return;
  }
  if (type == kOperandSampler) {
    Append(SamplerOperandToken());
    Append(reg);
    return;
  }
  UseTemp(type, reg);
  // The order is fixed: operand token, then the modifier that the extended bit announces, then the
  // index. Negation thus makes a temp source three tokens long instead of two.
  Append(SourceOperandToken(type, swizzle & 0xff, 1) | (negate ? kExtendedBit : 0));
  if (negate) Append(kNegateModifier);
  Append(reg);
}

// Takes four tokens when negated and three otherwise, the buffer index ahead of the element index.
void ShaderTokenBuilder::EmitConstantSource(uint32_t buffer, uint32_t element, uint32_t swizzle, bool negate) {
  Append(SourceOperandToken(kOperandConstantBuffer, swizzle & 0xff, 2) | (negate ? kExtendedBit : 0));
  if (negate) Append(kNegateModifier);
  Append(buffer);
  Append(element);
}

void ShaderTokenBuilder::EmitImmediate(float value) { EmitImmediateBits(FloatBits(value)); }

void ShaderTokenBuilder::EmitImmediateBits(uint32_t bits) {
  Append(kImmediateScalarToken);
  Append(bits);
}

void ShaderTokenBuilder::EmitImmediate4(float x, float y, float z, float w) {
  Append(kImmediateVectorToken);
  Append(FloatBits(x));
  Append(FloatBits(y));
  Append(FloatBits(z));
  Append(FloatBits(w));
}

// Declarations have fixed lengths that count their own opcode token, so they bypass Append and
// need no open instruction.
void ShaderTokenBuilder::DeclareConstantBuffer(uint32_t reg, uint32_t vectorCount) {
  const uint32_t tokens[] = {OpcodeToken(kOpDclConstantBuffer, 4), kConstantBufferDeclarationOperand, reg,
                             vectorCount};
  declarations_.insert(declarations_.end(), std::begin(tokens), std::end(tokens));
}

// Writes two declarations, of three and four tokens, that share one unit number. The dimension
// sits from bit 11 up: 2D, value 3, adds 0x1800.
void ShaderTokenBuilder::DeclareTexture(uint32_t unit, uint32_t dimension) {
  const uint32_t tokens[] = {OpcodeToken(kOpDclSampler, 3),
                             SamplerOperandToken(),
                             unit,
                             OpcodeToken(kOpDclResource, 4) | (dimension & 0x1f) << 11,
                             kResourceDeclarationOperand,
                             unit,
                             kResourceReturnFloat4};
  declarations_.insert(declarations_.end(), std::begin(tokens), std::end(tokens));
}

// Can be called again without Begin, since it builds a fresh body and leaves the declarations,
// instructions and element lists as they are.
bool ShaderTokenBuilder::Finish(std::vector<uint8_t>& container) {
  container.clear();
  program_.clear();
  if (broken_) {
    LogPrintf("A generated program was not finished: an operand without its instruction or one too long\n");
    return false;
  }
  std::vector<uint32_t> body = declarations_;
  const bool pixel = type_ == kProgramTypePixel;
  for (const ShaderElement& input : inputs_) {
    // Only pixel inputs are interpolated, so only they use the declaration with an interpolation
    // mode.
    const uint32_t head = pixel ? OpcodeToken(kOpDclInputPs, 3) | kInterpolationLinear << 11 : OpcodeToken(kOpDclInput, 3);
    body.insert(body.end(), {head, DestOperandToken(kOperandInput, MaskFor(input.components)), input.registerIndex});
  }
  for (const ShaderElement& output : outputs_) {
    const uint32_t operand = DestOperandToken(kOperandOutput, MaskFor(output.components));
    // Outside pixel programs the position needs the longer declaration that names its system
    // value, matching the value in the output signature.
    if (!pixel && IsPosition(output))
      body.insert(body.end(),
                  {OpcodeToken(kOpDclOutputSiv, 4), operand, output.registerIndex, kSystemValuePosition});
    else
      body.insert(body.end(), {OpcodeToken(kOpDclOutput, 3), operand, output.registerIndex});
  }
  if (tempCount_ > 0) body.insert(body.end(), {OpcodeToken(kOpDclTemps, 2), tempCount_});
  // The instructions are copied as they stand, so a closing ret has to be emitted by the caller.
  body.insert(body.end(), instructions_.begin(), instructions_.end());

  program_.reserve(body.size() + 2);
  program_.push_back(ProgramVersionToken(type_, major_, minor_));
  // The length counts the version token and itself, hence the 2 added to the body.
  program_.push_back(static_cast<uint32_t>(body.size() + 2));
  program_.insert(program_.end(), body.begin(), body.end());

  std::vector<DxbcSignatureElement> inputElements;
  for (const ShaderElement& input : inputs_) inputElements.push_back(SignatureElementOf(input, false));
  std::vector<DxbcSignatureElement> outputElements;
  for (const ShaderElement& output : outputs_) outputElements.push_back(SignatureElementOf(output, true));
  const std::vector<uint8_t> inputSignature = WriteDxbcSignatureData(inputElements);
  const std::vector<uint8_t> outputSignature = WriteDxbcSignatureData(outputElements);
  // The chunks only point at the two signature vectors and program_, which must stay unchanged
  // until BuildDxbcContainer has copied them.
  const DxbcChunkSource chunks[3] = {
      {kInputSignatureFourCC, inputSignature.data(), static_cast<uint32_t>(inputSignature.size())},
      {kOutputSignatureFourCC, outputSignature.data(), static_cast<uint32_t>(outputSignature.size())},
      {kModel4ProgramFourCC, reinterpret_cast<const uint8_t*>(program_.data()),
       static_cast<uint32_t>(4 * program_.size())}};
  if (!BuildDxbcContainer(chunks, 3, container)) {
    container.clear();
    LogPrintf("A generated program's container could not be written\n");
    return false;
  }
  return true;
}

// Accumulates y, x and z times their columns in `temp` and adds the fourth column last. `temp`
// must not be the source register, because the first instruction overwrites it while x and z are
// still to be read. `dest` is written only by the last instruction, so it may be the source or
// `temp` itself.
void EmitMatrixTimesVector(ShaderTokenBuilder& b, uint32_t destType, uint32_t dest, uint32_t mask, uint32_t first,
                           uint32_t sourceType, uint32_t source, bool wFromSource, uint32_t temp) {
  b.EmitOpcode(kOpMul);
  b.EmitDest(kOperandTemp, temp, kMaskAll);
  b.EmitSource(sourceType, source, kSwizzleYyyy);
  b.EmitSource(kOperandConstantBuffer, first + 1, kSwizzleXyzw);
  b.EmitOpcode(kOpMad);
  b.EmitDest(kOperandTemp, temp, kMaskAll);
  b.EmitSource(kOperandConstantBuffer, first, kSwizzleXyzw);
  b.EmitSource(sourceType, source, kSwizzleXxxx);
  b.EmitSource(kOperandTemp, temp, kSwizzleXyzw);
  b.EmitOpcode(kOpMad);
  b.EmitDest(kOperandTemp, temp, kMaskAll);
  b.EmitSource(kOperandConstantBuffer, first + 2, kSwizzleXyzw);
  b.EmitSource(sourceType, source, kSwizzleZzzz);
  b.EmitSource(kOperandTemp, temp, kSwizzleXyzw);
  if (wFromSource) {
    b.EmitOpcode(kOpMad);
    b.EmitDest(destType, dest, mask);
    b.EmitSource(kOperandConstantBuffer, first + 3, kSwizzleXyzw);
    b.EmitSource(sourceType, source, kSwizzleWwww);
    b.EmitSource(kOperandTemp, temp, kSwizzleXyzw);
  } else {
    b.EmitOpcode(kOpAdd);
    b.EmitDest(destType, dest, mask);
    b.EmitSource(kOperandConstantBuffer, first + 3, kSwizzleXyzw);
    b.EmitSource(kOperandTemp, temp, kSwizzleXyzw);
  }
}

}  // namespace orrery::d3d11
