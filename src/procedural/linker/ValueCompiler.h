// The value-program compiler: a value graph becomes a per-component dataflow
// graph and then a byte-coded stack program in an output block, which the
// node's block refers to. Values shared between a conditional's branch and
// anything outside it are hoisted before the jump; a value with more than one
// use is computed once and kept in a temporary of variable space 3.
//
// The graph comes from package data: every walk uses explicit stacks, the
// work of one compilation is bounded (kMaxValueCompileVisits), graphs that
// refer to themselves or use operations that give no value are refused, and
// a program beyond what 16-bit jumps span is refused, each with a reason in
// the context's `failure`.
#pragma once

#include <cstdint>

#include "procedural/linker/DecodeContext.h"
#include "procedural/linker/ValueGraph.h"

namespace orrery::linker {

class OutputBlock;

// The reserved input that source operation 1 with value 0 reads.
inline constexpr uint32_t kReservedInputUid = 0x80000000u;

// The encoding of the opcodes the compiler emits (their meaning is the
// generator's).
enum ValueOpcode : uint8_t {
  kOpEnd = 1,
  kOpPush32 = 2,
  kOpDrop = 3,
  kOpCopy = 4,
  kOpLoad = 5,
  kOpStore = 6,
  kOpAdd = 7,
  kOpSubtract = 8,
  kOpMultiply = 9,
  kOpDivide = 10,
  kOpJump = 17,
  kOpJumpIf = 18,
  kOpTruncate = 21,
  kOpRandomUse = 32,
  kOpSeedMarked = 33,
  kOpSeed = 34,
  kOpLoadInteger = 35,
  kOpZero = 36,
  kOpOne = 37,
};

// Compiles into a new block, or into the context's pending prefix block.
// Null when the graph is refused (context.failure says why). The pending
// seed, prefix block and marker are clear afterwards either way.
OutputBlock* CompileValueProgram(DecodeContext& context, const ValueGraph& graph, bool prefix);
// The graph at the data base plus `offset`.
OutputBlock* CompileValueFromStream(DecodeContext& context, uint64_t offset, bool prefix = false);
// A one-node graph {op 0, type 4, x}.
OutputBlock* CompileConstant(DecodeContext& context, float x);

}  // namespace orrery::linker
