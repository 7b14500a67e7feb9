// Small shader-model-5 compute programs written token by token, in
// containers of their own (empty signatures and a SHEX chunk, signed): the
// device tests' kernels, since Wine's HLSL compiler makes no compute
// program. Each is checked by vkd3d's compiler and spirv-val before a
// device test runs it, and each has the plain loop its results must equal.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/d3d/d3d11/DxbcContainer.h"

namespace orrery::test {

// Opcodes and operand words of the tokens used below.
namespace kernel_tokens {
inline constexpr uint32_t kComputeVersion50 = 0x00050050;
inline constexpr uint32_t Opcode(uint32_t opcode, uint32_t length) { return opcode | (length << 24); }
inline constexpr uint32_t kIAdd = 30, kIShl = 41, kMov = 54, kMul = 56, kUToF = 86, kRet = 62, kDclConstantBuffer = 89, kDclInput = 95,
                          kDclTemps = 104, kDclGlobalFlags = 106, kDclThreadGroup = 155, kDclUavTyped = 156,
                          kDclUavStructured = 158, kDclResourceStructured = 162, kStoreUavTyped = 164,
                          kLdStructured = 167, kStoreStructured = 168, kImmAtomicAlloc = 178;
inline constexpr uint32_t kRefactoringAllowed = 1u << 11;
// A typed random-write declaration's 2D texture dimension, and its return
// type word (float in all four components).
inline constexpr uint32_t kTexture2DDimension = 3u << 11;
inline constexpr uint32_t kFloatReturnTypes = 0x5555;
inline constexpr uint32_t kUavHasCounter = 1u << 23;
// Operands: r0.x written, r0.x read, vThreadID.x read, vThreadID.xyyy read,
// u0 declared, u0.x written, u0.xxxx read, u0 as a counter, t0 declared,
// t0.xxxx read, cb0 declared, cb0[0].x read, an immediate, r0.xyzw read and
// vThreadID.xy declared.
inline constexpr uint32_t kTempWriteX = 0x00100012, kTempReadX = 0x0010000A, kThreadIdX = 0x0002000A,
                          kThreadIdXyyy = 0x00020546, kUavDecl = 0x0011E000, kUavWriteX = 0x0011E012,
                          kUavWriteXyzw = 0x0011E0F2, kUavReadXxxx = 0x0011E006, kUavCounter = 0x0011E000,
                          kResourceDecl = 0x00107000, kResourceReadXxxx = 0x00107006, kCbDecl = 0x00208E46,
                          kCbReadX = 0x0020800A, kImmediate1 = 0x00004001, kImmediate4 = 0x00004E46,
                          kThreadIdDeclX = 0x00020012, kThreadIdDeclXy = 0x00020032;
// r0.xy and r0.zw written, r0.xyxx and r0.xyzw read, vThreadID.xyxx read.
inline constexpr uint32_t kTempWriteXy = 0x00100032, kTempWriteZw = 0x001000C2, kTempReadXyxx = 0x00100046,
                          kTempReadXyzw = 0x00100E46, kThreadIdXyxx = 0x00020046;
inline uint32_t FloatBits(float value) {
  uint32_t bits = 0;
  static_assert(sizeof(bits) == sizeof(value));
  __builtin_memcpy(&bits, &value, 4);
  return bits;
}
}  // namespace kernel_tokens

// The container of a program's tokens (the version and length words are
// added here).
inline std::vector<uint8_t> KernelContainer(const std::vector<uint32_t>& body) {
  std::vector<uint32_t> tokens = {kernel_tokens::kComputeVersion50, static_cast<uint32_t>(body.size() + 2)};
  tokens.insert(tokens.end(), body.begin(), body.end());
  static const uint32_t kEmptySignature[2] = {0, 8};
  const d3d11::DxbcChunkSource chunks[3] = {
      {d3d11::kInputSignatureFourCC, reinterpret_cast<const uint8_t*>(kEmptySignature), 8},
      {d3d11::kOutputSignatureFourCC, reinterpret_cast<const uint8_t*>(kEmptySignature), 8},
      {d3d11::kModel5ProgramFourCC, reinterpret_cast<const uint8_t*>(tokens.data()),
       static_cast<uint32_t>(tokens.size() * 4)}};
  std::vector<uint8_t> out;
  d3d11::BuildDxbcContainer(chunks, 3, out);
  return out;
}

inline constexpr uint32_t kKernelGroupSize = 64;

// u0[i] = u0[i] * 2 + cb0[0].x for the structured buffer of 32-bit integers
// at u0, one thread per element, groups of 64.
inline std::vector<uint8_t> DoublingKernel() {
  using namespace kernel_tokens;
  return KernelContainer({
      Opcode(kDclGlobalFlags, 1) | kRefactoringAllowed,
      Opcode(kDclConstantBuffer, 4), kCbDecl, 0, 1,
      Opcode(kDclUavStructured, 4), kUavDecl, 0, 4,
      Opcode(kDclInput, 2), kThreadIdDeclX,
      Opcode(kDclTemps, 2), 1,
      Opcode(kDclThreadGroup, 4), kKernelGroupSize, 1, 1,
      Opcode(kLdStructured, 8), kTempWriteX, 0, kThreadIdX, kImmediate1, 0, kUavReadXxxx, 0,
      Opcode(kIShl, 7), kTempWriteX, 0, kTempReadX, 0, kImmediate1, 1,
      Opcode(kIAdd, 8), kTempWriteX, 0, kTempReadX, 0, kCbReadX, 0, 0,
      Opcode(kStoreStructured, 8), kUavWriteX, 0, kThreadIdX, kImmediate1, 0, kTempReadX, 0,
      Opcode(kRet, 1),
  });
}
inline uint32_t DoublingKernelResult(uint32_t value, uint32_t addend) { return value * 2u + addend; }

// u0[i] = t0[i] + cb0[0].x: reads the structured buffer bound as a shader
// view at t0 and writes the one at u0.
inline std::vector<uint8_t> CopyingKernel() {
  using namespace kernel_tokens;
  return KernelContainer({
      Opcode(kDclGlobalFlags, 1) | kRefactoringAllowed,
      Opcode(kDclConstantBuffer, 4), kCbDecl, 0, 1,
      Opcode(kDclResourceStructured, 4), kResourceDecl, 0, 4,
      Opcode(kDclUavStructured, 4), kUavDecl, 0, 4,
      Opcode(kDclInput, 2), kThreadIdDeclX,
      Opcode(kDclTemps, 2), 1,
      Opcode(kDclThreadGroup, 4), kKernelGroupSize, 1, 1,
      Opcode(kLdStructured, 8), kTempWriteX, 0, kThreadIdX, kImmediate1, 0, kResourceReadXxxx, 0,
      Opcode(kIAdd, 8), kTempWriteX, 0, kTempReadX, 0, kCbReadX, 0, 0,
      Opcode(kStoreStructured, 8), kUavWriteX, 0, kThreadIdX, kImmediate1, 0, kTempReadX, 0,
      Opcode(kRet, 1),
  });
}

// Appends its thread's index to the counted structured buffer at u0: the
// counter ends at the thread count and the buffer holds each index once.
inline std::vector<uint8_t> AppendingKernel() {
  using namespace kernel_tokens;
  return KernelContainer({
      Opcode(kDclGlobalFlags, 1) | kRefactoringAllowed,
      Opcode(kDclUavStructured, 4) | kUavHasCounter, kUavDecl, 0, 4,
      Opcode(kDclInput, 2), kThreadIdDeclX,
      Opcode(kDclTemps, 2), 1,
      Opcode(kDclThreadGroup, 4), kKernelGroupSize, 1, 1,
      Opcode(kImmAtomicAlloc, 5), kTempWriteX, 0, kUavCounter, 0,
      Opcode(kStoreStructured, 8), kUavWriteX, 0, kTempReadX, 0, kImmediate1, 0, kThreadIdX,
      Opcode(kRet, 1),
  });
}
// Writes (4 x, 8 y, 128, 255) / 255 at pixel (x, y) of the 2D texture of
// 8-bit RGBA at u0, one thread per pixel, groups of 8 x 8.
inline constexpr uint32_t kTextureKernelSide = 8;
inline std::vector<uint8_t> TextureKernel() {
  using namespace kernel_tokens;
  return KernelContainer({
      Opcode(kDclGlobalFlags, 1) | kRefactoringAllowed,
      Opcode(kDclUavTyped, 4) | kTexture2DDimension, kUavDecl, 0, kFloatReturnTypes,
      Opcode(kDclInput, 2), kThreadIdDeclXy,
      Opcode(kDclTemps, 2), 1,
      Opcode(kDclThreadGroup, 4), kTextureKernelSide, kTextureKernelSide, 1,
      Opcode(kUToF, 4), kTempWriteXy, 0, kThreadIdXyxx,
      Opcode(kMul, 10), kTempWriteXy, 0, kTempReadXyxx, 0, kImmediate4, FloatBits(4.0f / 255.0f),
      FloatBits(8.0f / 255.0f), 0, 0,
      Opcode(kMov, 8), kTempWriteZw, 0, kImmediate4, 0, 0, FloatBits(128.0f / 255.0f), FloatBits(1.0f),
      Opcode(kStoreUavTyped, 6), kUavWriteXyzw, 0, kThreadIdXyyy, kTempReadXyzw, 0,
      Opcode(kRet, 1),
  });
}
// The texel the texture kernel writes at (x, y), red in the low byte.
inline uint32_t TextureKernelTexel(uint32_t x, uint32_t y) { return (4 * x) | (8 * y) << 8 | 128u << 16 | 255u << 24; }

}  // namespace orrery::test
