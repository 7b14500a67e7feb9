/*
 * Rewrites a compiled program's tokens so that fog is worked out at its end. Both entry points run
 * the same sequence: Prepare extends the signature and reads the program chunk into a token
 * vector, a scan of the declarations finds the register to intercept, new declarations and temps
 * are added, RedirectOutput turns writes to that register into writes to a temp, and a tail
 * computes the real output from the temp before Rebuild packs the container. The steps share the
 * token vector and declarationsEnd, which must move with every insertion among the declarations.
 * The tail is appended after the redirection, since its own write to the output would otherwise be
 * redirected too.
 */
#include "gfx/d3d/d3d11/D3D11FogPatch.h"

#include <cstring>

#include "core/log/Log.h"
#include "gfx/d3d/d3d11/D3D11ProgramText.h"
#include "gfx/d3d/d3d11/D3D11TokenBuilder.h"
#include "gfx/d3d/d3d11/DxbcContainer.h"

namespace orrery::d3d11 {

namespace {

// Token fields: the opcode is in bits 0 to 10 and the instruction length, counted in tokens with
// the opcode token included, in bits 24 to 30. An operand token has its type in bits 12 to 19 and
// its number of indices in bits 20 and 21.
uint32_t Opcode(uint32_t token) { return token & 0x7ff; }
uint32_t Length(uint32_t token) { return (token >> 24) & 0x7f; }
uint32_t OperandType(uint32_t token) { return (token >> 12) & 0xff; }
uint32_t IndexDimension(uint32_t token) { return (token >> 20) & 3; }

// Custom data counts as a declaration so that a block of it among the declarations does not end
// the walk in ReadProgram early.
bool IsDeclaration(uint32_t opcode) {
  return (opcode >= 88 && opcode <= 106) || (opcode >= 143 && opcode <= 162) || opcode == 206 ||
         opcode == kOpCustomData;
}

// Always returns false, so a caller can log and fail in one return statement.
bool Refuse(const char* what) {
  LogPrintf("Fog variant not made: %s\n", what);
  return false;
}

// Copies the bytes instead of casting the pointer, so the address need not be aligned to four.
uint32_t ReadWord(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  return value;
}

// The length of the instruction at `at` (custom data: its second token),
// 0 when it is 0 or runs past the end.
size_t InstructionLength(const std::vector<uint32_t>& tokens, size_t at) {
  if (at >= tokens.size()) return 0;
  size_t length = Length(tokens[at]);
  if (Opcode(tokens[at]) == kOpCustomData) {
    if (at + 1 >= tokens.size()) return 0;
    length = tokens[at + 1];
    // The count includes the opcode token and the count itself, so less than 2 is malformed.
    if (length < 2) return 0;
  }
  // Compares with the tokens left instead of adding to `at`, which cannot wrap because `at` is
  // already known to be inside the vector.
  if (length == 0 || length > tokens.size() - at) return 0;
  return length;
}

// The program chunk's tokens with what the patch needs to know of them.
struct ProgramTokens {
  uint32_t version = 0;
  std::vector<uint32_t> body;  // after the version and length tokens
  // Index in body of the first token after the leading declarations; new declarations are inserted
  // here.
  size_t declarationsEnd = 0;
  // Set only once every leading declaration has been walked; until then the other members may be
  // half filled.
  bool valid = false;
};

// Copies the program out of the chunk and walks its leading declarations. Each is proved here to
// have a nonzero length that fits, which is why the later loops up to declarationsEnd step by
// InstructionLength without testing for 0.
ProgramTokens ReadProgram(const DxbcChunkView& chunk) {
  ProgramTokens program;
  if (chunk.size < 8 || chunk.size % 4 != 0) return program;
  program.version = ReadWord(chunk.data);
  const uint32_t length = ReadWord(chunk.data + 4);
  // The stored length counts the version and length tokens too: a 40-byte chunk with length 10
  // gives 8 body tokens. A length below the chunk's size is accepted and the surplus is not
  // copied.
  if (length < 2 || length > chunk.size / 4) return program;
  program.body.resize(length - 2);
  if (!program.body.empty()) std::memcpy(program.body.data(), chunk.data + 8, 4 * program.body.size());
  size_t at = 0;
  while (at < program.body.size() && IsDeclaration(Opcode(program.body[at]))) {
    // In a custom data token the top bit belongs to the data class, not to an extension flag,
    // hence the exception.
    if ((program.body[at] & kExtendedBit) != 0 && Opcode(program.body[at]) != kOpCustomData) return program;
    const size_t step = InstructionLength(program.body, at);
    if (step == 0) return program;
    at += step;
  }
  program.declarationsEnd = at;
  program.valid = true;
  return program;
}

// Redirects every operand that names output register `reg` to temp `temp`
// in the instructions after the declarations. False when an instruction
// cannot be walked.
bool RedirectOutput(std::vector<uint32_t>& body, size_t from, uint32_t reg, uint32_t temp) {
  size_t at = from;
  while (at < body.size()) {
    const uint32_t opcodeToken = body[at];
    const size_t length = InstructionLength(body, at);
    if (length == 0) return false;
    const uint32_t opcode = Opcode(opcodeToken);
    // These hold no operands to redirect and are stepped over whole.
    if (opcode == kOpCustomData || IsDeclaration(opcode)) {
      at += length;
      continue;
    }
    if ((opcodeToken & kExtendedBit) != 0 || opcode == kOpInterfaceCall) return false;
    const size_t end = at + length;
    size_t operand = at + 1;
    while (operand < end) {
      const uint32_t token = body[operand];
      if ((token & kExtendedBit) != 0) {
        // One modifier token is all the patcher knows; chains are refused.
        if (operand + 1 >= end || body[operand + 1] & kExtendedBit || (body[operand + 1] & 0x3f) != 1) return false;
      }
      const uint32_t componentKind = token & 3;
      // Kind 3 is none of the zero, one or four component forms whose size is known here.
      if (componentKind == 3) return false;
      const uint32_t type = OperandType(token);
      const uint32_t dimensions = IndexDimension(token);
      // Skips the operand token and its modifier, if there is one, to reach the first index or
      // immediate value.
      size_t next = operand + 1 + ((token & kExtendedBit) != 0 ? 1 : 0);
      if (type == kOperandImmediate32) {
        // Immediate values follow the operand directly: four for a four-component operand, one for
        // a scalar.
        next += componentKind == 2 ? 4 : componentKind == 1 ? 1 : 0;
      } else if (type == 5) {
        return false;  // 64-bit immediates
      } else {
        for (uint32_t d = 0; d < dimensions; ++d) {
          // Each index has a three-bit representation field starting at bit 22. Zero means one
          // plain token per index, which the advance by `dimensions` below relies on.
          if (((token >> (22 + 3 * d)) & 7) != 0) return false;  // only immediate indices
        }
        if (type == kOperandOutput && dimensions == 1 && next < end && body[next] == reg) {
          body[operand] = (token & ~(0xffu << 12)) | kOperandTemp << 12;
          body[next] = temp;
        }
        next += dimensions;
      }
      // An operand running past its instruction means the walk has lost its place, so nothing
      // after it can be believed.
      if (next > end) return false;
      operand = next;
    }
    at = end;
  }
  return true;
}

// Raises the temp count by n (or declares n temps); the first new temp.
uint32_t AddTemps(std::vector<uint32_t>& body, size_t& declarationsEnd, uint32_t n) {
  for (size_t at = 0; at < declarationsEnd;) {
    const size_t length = InstructionLength(body, at);
    if (Opcode(body[at]) == kOpDclTemps && length == 2) {
      const uint32_t first = body[at + 1];
      body[at + 1] += n;
      return first;
    }
    at += length;
  }
  const uint32_t declaration[] = {OpcodeToken(kOpDclTemps, 2), n};
  body.insert(body.begin() + static_cast<ptrdiff_t>(declarationsEnd), std::begin(declaration), std::end(declaration));
  declarationsEnd += 2;
  return 0;
}

// Keeps the chunks in their order and swaps in new data for just the signature and the program.
// The program's length token is recomputed from the edited body, plus 2 for the head. The sources
// only point at their data, so programData has to live until the container is built.
bool Rebuild(const uint8_t* container, size_t size, const std::vector<DxbcChunkView>& chunks,
             const DxbcProgramChunks& found, size_t signatureIndex, const std::vector<uint8_t>& signature,
             const ProgramTokens& program, std::vector<uint8_t>& out) {
  (void)container;
  (void)size;
  std::vector<uint8_t> programData(4 * (program.body.size() + 2));
  const uint32_t head[2] = {program.version, static_cast<uint32_t>(program.body.size() + 2)};
  std::memcpy(programData.data(), head, 8);
  if (!program.body.empty()) std::memcpy(programData.data() + 8, program.body.data(), 4 * program.body.size());
  std::vector<DxbcChunkSource> sources;
  sources.reserve(chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    DxbcChunkSource source{chunks[i].fourCC, chunks[i].data, chunks[i].size};
    if (i == signatureIndex) {
      source.data = signature.data();
      source.size = static_cast<uint32_t>(signature.size());
    } else if (i == found.program) {
      source.data = programData.data();
      source.size = static_cast<uint32_t>(programData.size());
    }
    sources.push_back(source);
  }
  if (!BuildDxbcContainer(sources.data(), sources.size(), out)) {
    out.clear();
    return Refuse("the container cannot be rebuilt");
  }
  return true;
}

// The steps both patches share. `output` picks the signature that gains the fog element: the
// output one for a vertex program, the input one for a pixel program, so that the two stages can
// be linked through it.
bool Prepare(const uint8_t* container, size_t size, bool output, std::vector<DxbcChunkView>& chunks,
             DxbcProgramChunks& found, std::vector<uint8_t>& signature, ProgramTokens& program) {
  if (!CheckProgramStructure(container, size)) return Refuse("not a program container");
  if (!ParseDxbcChunks(container, size, chunks)) return Refuse("not a shader container");
  if (!FindProgramChunks(chunks, &found)) return Refuse("no signatures or program chunk");
  if (!AddSignatureElement(chunks[output ? found.outputSignature : found.inputSignature], output, signature))
    return Refuse("the signature cannot take the fog element");
  program = ReadProgram(chunks[found.program]);
  if (!program.valid) return Refuse("the program's declarations cannot be read");
  return true;
}

// Removes a closing return so that execution runs on into the appended tail, which ends with its
// own.
void DropFinalReturn(std::vector<uint32_t>& body) {
  if (!body.empty() && Opcode(body.back()) == kOpRet && Length(body.back()) == 1 && (body.back() & kExtendedBit) == 0)
    body.pop_back();
}

}  // namespace

bool PatchVertexProgramForFog(const uint8_t* container, size_t size, std::vector<uint8_t>& out) {
  out.clear();
  std::vector<DxbcChunkView> chunks;
  DxbcProgramChunks found;
  std::vector<uint8_t> signature;
  ProgramTokens program;
  if (!Prepare(container, size, true, chunks, found, signature, program)) return false;
  std::vector<uint32_t>& body = program.body;
  bool havePosition = false;
  uint32_t position = 0;
  for (size_t at = 0; at < program.declarationsEnd;) {
    const size_t length = InstructionLength(body, at);
    // The length test comes before the reads of the later tokens, which a shorter declaration
    // would not have.
    if (Opcode(body[at]) == kOpDclOutputSiv && length == 4 && body[at + 3] == kSystemValuePosition &&
        OperandType(body[at + 1]) == kOperandOutput && IndexDimension(body[at + 1]) == 1) {
      position = body[at + 2];
      havePosition = true;
      break;
    }
    at += length;
  }
  if (!havePosition) return Refuse("no position output");
  // Declares only the x component of the fog output, the one the tail writes.
  const uint32_t declaration[] = {OpcodeToken(kOpDclOutput, 3), DestOperandToken(kOperandOutput, 1), kFogRegister};
  body.insert(body.begin() + static_cast<ptrdiff_t>(program.declarationsEnd), std::begin(declaration),
              std::end(declaration));
  program.declarationsEnd += 3;
  const uint32_t t = AddTemps(body, program.declarationsEnd, 1);
  // Shader model 4 programs cannot read their outputs back, so the position must gather in a temp
  // before its w can be used.
  if (!RedirectOutput(body, program.declarationsEnd, position, t)) return Refuse("an instruction cannot be read");
  DropFinalReturn(body);
  // Copies the whole temp to the position register, then its w to the fog output's x.
  const uint32_t tail[] = {
      OpcodeToken(kOpMov, 5), DestOperandToken(kOperandOutput, 0xf), position, SourceOperandToken(kOperandTemp, kSwizzleXyzw, 1), t,
      OpcodeToken(kOpMov, 5), DestOperandToken(kOperandOutput, 1),   kFogRegister, SourceOperandToken(kOperandTemp, kSwizzleWwww, 1), t,
      OpcodeToken(kOpRet, 1)};
  body.insert(body.end(), std::begin(tail), std::end(tail));
  return Rebuild(container, size, chunks, found, found.outputSignature, signature, program, out);
}

bool PatchPixelProgramForFog(const uint8_t* container, size_t size, int32_t fogMode, std::vector<uint8_t>& out) {
  out.clear();
  if (fogMode < 1 || fogMode > 3) return Refuse("no such fog mode");
  std::vector<DxbcChunkView> chunks;
  DxbcProgramChunks found;
  std::vector<uint8_t> signature;
  ProgramTokens program;
  if (!Prepare(container, size, false, chunks, found, signature, program)) return false;
  std::vector<uint32_t>& body = program.body;
  bool haveColour = false;
  uint32_t colour = 0;
  for (size_t at = 0; at < program.declarationsEnd;) {
    const size_t length = InstructionLength(body, at);
    const uint32_t opcode = Opcode(body[at]);
    // A second declaration of the same slot would clash with the one added below, and the
    // program's own data would be taken for fog values.
    if (opcode == kOpDclConstantBuffer && length == 4 && body[at + 2] == kFogConstantBuffer)
      return Refuse("the program declares the fog constant buffer itself");
    // The first output with a single register index is taken as the colour; later ones are left
    // unfogged.
    if (!haveColour && opcode == kOpDclOutput && length == 3 && OperandType(body[at + 1]) == kOperandOutput &&
        IndexDimension(body[at + 1]) == 1) {
      colour = body[at + 2];
      haveColour = true;
    }
    at += length;
  }
  if (!haveColour) return Refuse("no colour output");
  // Seven tokens: the fog input's x with linear interpolation, then the constant buffer with its
  // slot and its size in vectors.
  const uint32_t declarations[] = {OpcodeToken(kOpDclInputPs, 3) | kInterpolationLinear << 11,
                                   DestOperandToken(kOperandInput, 1),
                                   kFogRegister,
                                   OpcodeToken(kOpDclConstantBuffer, 4),
                                   SourceOperandToken(kOperandConstantBuffer, kSwizzleXyzw, 2),
                                   kFogConstantBuffer,
                                   kFogConstantVectors};
  body.insert(body.begin() + static_cast<ptrdiff_t>(program.declarationsEnd), std::begin(declarations),
              std::end(declarations));
  program.declarationsEnd += std::size(declarations);
  // t holds the program's colour and u the fog factor in its x.
  const uint32_t t = AddTemps(body, program.declarationsEnd, 2);
  const uint32_t u = t + 1;
  if (!RedirectOutput(body, program.declarationsEnd, colour, t)) return Refuse("an instruction cannot be read");
  DropFinalReturn(body);
  const uint32_t fogInput[] = {SourceOperandToken(kOperandInput, kSwizzleXxxx, 1), kFogRegister};
  const uint32_t factorDest[] = {DestOperandToken(kOperandTemp, 1), u};
  const uint32_t factorSource[] = {SourceOperandToken(kOperandTemp, kSwizzleXxxx, 1), u};
  std::vector<uint32_t> tail;
  auto add = [&tail](std::initializer_list<uint32_t> tokens) { tail.insert(tail.end(), tokens); };
  // Linear: factor = distance * z + w from the second vector. With z = -0.01 and w = 1, a distance
  // of 25 gives 0.75.
  if (fogMode == 1) {
    add({OpcodeToken(kOpMad, 11, true), factorDest[0], factorDest[1], fogInput[0], fogInput[1],
         SourceOperandToken(kOperandConstantBuffer, kSwizzleZzzz, 2), kFogConstantBuffer, 1,
         SourceOperandToken(kOperandConstantBuffer, kSwizzleWwww, 2), kFogConstantBuffer, 1});
  } else {
    // Exponential: the distance is scaled by x of the second vector, squared for mode 3, then
    // negated as the power of two. A scaled distance of 2 gives 0.25 in mode 2 and 0.0625 in mode
    // 3.
    add({OpcodeToken(kOpMul, 8), factorDest[0], factorDest[1], SourceOperandToken(kOperandConstantBuffer, kSwizzleXxxx, 2),
         kFogConstantBuffer, 1, fogInput[0], fogInput[1]});
    if (fogMode == 3)
      add({OpcodeToken(kOpMul, 7), factorDest[0], factorDest[1], factorSource[0], factorSource[1], factorSource[0],
           factorSource[1]});
    add({OpcodeToken(kOpExp, 6, true), factorDest[0], factorDest[1], factorSource[0] | kExtendedBit, kNegateModifier, u});
  }
  // Blends as (colour - fog) * factor + fog, so factor 1 keeps the colour and 0 gives pure fog.
  // Colour 0.8 with fog 0.2 and factor 0.25 becomes 0.6 * 0.25 + 0.2 = 0.35. Write mask 7 covers
  // xyz only, so alpha reaches the output unfogged.
  add({OpcodeToken(kOpAdd, 9), DestOperandToken(kOperandTemp, 7), t, SourceOperandToken(kOperandTemp, kSwizzleXyzx, 1), t,
       SourceOperandToken(kOperandConstantBuffer, kSwizzleXyzx, 2) | kExtendedBit, kNegateModifier, kFogConstantBuffer, 0});
  add({OpcodeToken(kOpMad, 10), DestOperandToken(kOperandTemp, 7), t, SourceOperandToken(kOperandTemp, kSwizzleXyzx, 1), t,
       factorSource[0], factorSource[1], SourceOperandToken(kOperandConstantBuffer, kSwizzleXyzx, 2), kFogConstantBuffer, 0});
  add({OpcodeToken(kOpMov, 5), DestOperandToken(kOperandOutput, 0xf), colour, SourceOperandToken(kOperandTemp, kSwizzleXyzw, 1), t,
       OpcodeToken(kOpRet, 1)});
  body.insert(body.end(), tail.begin(), tail.end());
  return Rebuild(container, size, chunks, found, found.inputSignature, signature, program, out);
}

}  // namespace orrery::d3d11
