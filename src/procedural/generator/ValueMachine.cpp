/*
 * Checks and interprets small stack programs, with helpers that measure one and list its slots.
 * All the walks step by the same opcode table, so they agree on where each instruction starts. The
 * checker passes over the bytes once, tracking only the stack depth; jumps go forward, so the
 * jumps into a position are known when the walk reaches it. The interpreter then pops, indexes and
 * jumps without tests of its own, which is why the check has to succeed first.
 */
#include "procedural/generator/ValueMachine.h"

#include <cmath>
#include <cstring>

#include "procedural/generator/GeneratorConstants.h"
#include "procedural/generator/GeneratorNames.h"

namespace orrery::generator {

namespace {

// Operand bytes, values popped and pushed, and what the operand is.
enum OperandKind : uint8_t { kNone, kByte, kSlot, kJump, kWord };

struct OpcodeShape {
  bool known;
  OperandKind operand;
  uint8_t pops;
  uint8_t pushes;
};

// The pops and pushes here must match what RunCheckedValueProgram does for the same opcode, since
// the depth check relies on them. Numbers not listed, such as 12 and 26, are refused.
OpcodeShape ShapeOf(uint8_t opcode) {
  switch (opcode) {
    case 0: return {true, kNone, 0, 0};    // padding
    case 1: return {true, kNone, 0, 0};    // end
    case 2: return {true, kWord, 0, 1};    // push a word
    case 3: return {true, kNone, 1, 0};    // drop
    case 4: return {true, kByte, 0, 1};    // copy the value n below the top
    case 5: return {true, kSlot, 0, 1};    // load
    case 6: return {true, kSlot, 1, 0};    // store
    case 7: case 8: case 9: case 10: return {true, kNone, 2, 1};  // + - * /
    case 11: return {true, kNone, 1, 1};   // negate
    case 13: case 14: return {true, kNone, 2, 1};  // and-not, and
    case 15: case 16: return {true, kNone, 1, 1};  // not, positive
    case 17: return {true, kJump, 0, 0};   // jump
    case 18: return {true, kJump, 1, 0};   // jump if not zero
    case 19: case 20: case 21: case 22: case 23: case 24: case 25: return {true, kNone, 1, 1};
    case 27: return {true, kNone, 2, 1};   // atan2
    case 28: return {true, kNone, 1, 1};   // saturate
    case 29: return {true, kNone, 3, 1};   // lerp
    case 30: return {true, kNone, 2, 1};   // hypot
    case 31: return {true, kNone, 2, 2};   // the pair in order
    case 32: return {true, kNone, 0, 0};   // marks a program that uses op 50
    case 33: case 34: return {true, kNone, 1, 0};  // into the seed
    case 35: return {true, kSlot, 0, 1};   // load an integer
    case 36: case 37: return {true, kNone, 0, 1};
    default: return {false, kNone, 0, 0};
  }
}

uint32_t OperandBytes(OperandKind kind) {
  switch (kind) {
    case kByte: return 1;
    case kSlot: case kJump: return 2;
    case kWord: return 4;
    default: return 0;
  }
}

// Joining single bytes needs no alignment, which operands lack as they follow a one-byte opcode:
// 0x34, 0x12 gives 0x1234.
uint32_t Read16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

float AsFloat(uint32_t word) {
  float value;
  std::memcpy(&value, &word, 4);
  return value;
}
uint32_t AsWord(float value) {
  uint32_t word;
  std::memcpy(&word, &value, 4);
  return word;
}

}  // namespace

// Simulates the depth along the straight path and carries it over jumps through `arriving`.
// Example: opcode 37 at 0, opcode 18 at 1 with offset 4, padding at 4, end at 5. The depth is 1,
// then 0 after the test; position 5 expects 0 from the jump and finds 0, so the program passes
// with no results.
bool CheckValueProgram(const uint8_t* program, size_t size, size_t spaceSize, uint32_t& resultCount,
                       std::string& reason) {
  resultCount = 0;
  if (program == nullptr && size != 0) {
    reason = kReasonNoProgram;
    return false;
  }
  // Depth on arrival at each position from jumps: -1 none yet.
  std::vector<int32_t> arriving(size + 1, -1);
  // One entry beyond the last byte, because a jump may land exactly on the program's end.
  std::vector<uint8_t> isStart(size + 1, 0);
  int32_t depth = 0;  // -1: this point is reached only by a jump, if at all
  int32_t endDepth = -1;
  auto fail = [&](const std::string& why, size_t at) {
    reason = why + kReasonAtByte + std::to_string(at);
    return false;
  };
  // The first depth to reach a point is adopted; a later one must equal it, otherwise a pop
  // further on could underflow on one path only.
  auto meet = [&](int32_t& into, int32_t incoming, size_t at) {
    if (into == -1) {
      into = incoming;
      return true;
    }
    return into == incoming || fail(kReasonDepthsDiffer, at);
  };
  size_t pc = 0;
  while (pc < size) {
    isStart[pc] = 1;
    if (arriving[pc] != -1 && !meet(depth, arriving[pc], pc)) return false;
    const uint8_t opcode = program[pc];
    const OpcodeShape shape = ShapeOf(opcode);
    if (!shape.known) return fail(kReasonUnknownOpcode + std::to_string(opcode), pc);
    const uint32_t operandBytes = OperandBytes(shape.operand);
    if (size - pc - 1 < operandBytes) return fail(kReasonOperandPastEnd, pc);
    const uint8_t* operand = program + pc + 1;
    if (shape.operand == kSlot && Read16(operand) >= spaceSize) {
      return fail(kReasonSlotOutside + std::to_string(Read16(operand)), pc);
    }
    const size_t next = pc + 1 + operandBytes;
    if (depth != -1) {
      uint32_t needs = shape.pops;
      // The copy pops nothing but reads below the top: operand 2 needs three values present.
      if (opcode == 4) needs = operand[0] + 1u;
      if (static_cast<uint32_t>(depth) < needs) return fail(kReasonUnderflow, pc);
      depth = depth - shape.pops + shape.pushes;
      if (static_cast<uint32_t>(depth) > kMaxValueStackDepth) return fail(kReasonTooDeep, pc);
      if (shape.operand == kJump) {
        const uint32_t offset = Read16(operand);
        // Offsets count from the opcode byte, not from the next instruction, so the smallest one
        // that passes both tests is 3, the instruction's own length.
        if (offset == 0 || offset > size - pc) return fail(kReasonJumpNotForward, pc);
        const size_t target = pc + offset;
        if (target < next) return fail(kReasonJumpIntoOperand, pc);
        if (!meet(arriving[target], depth, pc)) return false;
      }
      // Nothing falls through these two, so the depth is unknown until a recorded jump lands. End
      // opcodes that can be reached must agree on the depth, as it becomes the result count.
      if (opcode == 17 || opcode == 1) {
        if (opcode == 1 && !meet(endDepth, depth, pc)) return false;
        depth = -1;
      }
    } else if (shape.operand == kJump) {
      // Unreachable code is still checked for its shape.
      const uint32_t offset = Read16(operand);
      if (offset == 0 || offset > size - pc) return fail(kReasonJumpNotForward, pc);
    }
    pc = next;
  }
  isStart[size] = 1;
  if (arriving[size] != -1 && !meet(depth, arriving[size], size)) return false;
  // Running off the last byte counts as an end and must leave the same number of values.
  if (depth != -1 && !meet(endDepth, depth, size)) return false;
  // Has to wait for the whole walk: when a jump is met, the instruction starts ahead of it are not
  // known yet.
  for (size_t at = 0; at <= size; ++at) {
    if (arriving[at] != -1 && !isStart[at]) return fail(kReasonJumpIntoInstruction, at);
  }
  resultCount = endDepth == -1 ? 0 : static_cast<uint32_t>(endDepth);
  return true;
}

// Tests no depth, slot or jump, so the measured program still has to go through CheckValueProgram.
// A word push followed by an end gives 5 + 1 = 6 bytes.
bool MeasureValueProgram(const uint8_t* program, size_t available, size_t& size) {
  size = 0;
  size_t pc = 0;
  while (pc < available) {
    const uint8_t opcode = program[pc];
    const OpcodeShape shape = ShapeOf(opcode);
    if (!shape.known) return false;
    const uint32_t operandBytes = OperandBytes(shape.operand);
    if (available - pc - 1 < operandBytes) return false;
    pc += 1 + operandBytes;
    if (opcode == 1) {
      size = pc;
      return true;
    }
  }
  return false;
}

// Jumps are not followed and an end opcode does not stop the walk, so slots on all branches are
// listed, repeats included. The lists are appended to, and after a failure they keep what was
// found before it.
bool ValueProgramSlots(const uint8_t* program, size_t size, std::vector<uint32_t>& loads,
                       std::vector<uint32_t>& stores) {
  size_t pc = 0;
  while (pc < size) {
    const uint8_t opcode = program[pc];
    const OpcodeShape shape = ShapeOf(opcode);
    if (!shape.known) return false;
    const uint32_t operandBytes = OperandBytes(shape.operand);
    if (size - pc - 1 < operandBytes) return false;
    if (shape.operand == kSlot) (opcode == 6 ? stores : loads).push_back(Read16(program + pc + 1));
    pc += 1 + operandBytes;
  }
  return true;
}

// A refused program leaves `results` empty and `space` and `seed` unchanged, because nothing runs
// before the check has passed.
bool RunValueProgram(const uint8_t* program, size_t size, std::vector<uint32_t>& space, uint32_t& seed,
                     std::vector<uint32_t>& results, std::string& reason) {
  results.clear();
  uint32_t count = 0;
  if (!CheckValueProgram(program, size, space.size(), count, reason)) return false;
  results.reserve(kMaxValueStackDepth);
  RunCheckedValueProgram(program, size, space.data(), seed, results);
  return true;
}

void RunCheckedValueProgram(const uint8_t* program, size_t size, uint32_t* space, uint32_t& seed,
                            std::vector<uint32_t>& results) {
  results.clear();
  // The result vector serves as the stack itself, so whatever remains at the end is the result,
  // without a copy.
  std::vector<uint32_t>& stack = results;
  auto pop = [&]() {
    const uint32_t word = stack.back();
    stack.pop_back();
    return word;
  };
  auto popFloat = [&]() { return AsFloat(pop()); };
  auto push = [&](float value) { stack.push_back(AsWord(value)); };
  // NaN counts as true and negative zero as false.
  auto truth = [](float value) { return value != 0.0f; };
  size_t pc = 0;
  while (pc < size) {
    const uint8_t opcode = program[pc];
    const OpcodeShape shape = ShapeOf(opcode);
    const uint8_t* operand = program + pc + 1;
    size_t next = pc + 1 + OperandBytes(shape.operand);
    switch (opcode) {
      case 0: break;
      case 1: return;
      case 2: stack.push_back(Read32(operand)); break;
      case 3: pop(); break;
      case 4: stack.push_back(stack[stack.size() - 1 - operand[0]]); break;
      case 5: stack.push_back(space[Read16(operand)]); break;
      case 6: space[Read16(operand)] = pop(); break;
      case 7: case 8: case 9: case 10: {
        // The right-hand value is on top, so it is popped first. Separate declarators fix that
        // order; two pops within one expression could run either way. 7, then 2, under opcode 8
        // gives 5.
        const float b = popFloat(), a = popFloat();
        push(opcode == 7 ? a + b : opcode == 8 ? a - b : opcode == 9 ? a * b : a / b);
        break;
      }
      case 11: push(-popFloat()); break;
      case 13: {
        const float b = popFloat(), a = popFloat();
        push(truth(a) && !truth(b) ? 1.0f : 0.0f);
        break;
      }
      case 14: {
        const float b = popFloat(), a = popFloat();
        push(truth(a) && truth(b) ? 1.0f : 0.0f);
        break;
      }
      case 15: push(truth(popFloat()) ? 0.0f : 1.0f); break;
      case 16: push(popFloat() > 0.0f ? 1.0f : 0.0f); break;
      case 17: next = pc + Read16(operand); break;
      case 18:
        if (truth(popFloat())) next = pc + Read16(operand);
        break;
      case 19: { const float a = popFloat(); push(a - std::floor(a)); break; }
      case 20: push(std::floor(popFloat())); break;
      case 21: push(std::trunc(popFloat())); break;
      case 22: push(std::sqrt(std::fabs(popFloat()))); break;
      case 23: push(std::cos(popFloat())); break;
      case 24: push(std::sin(popFloat())); break;
      case 25: push(std::fabs(popFloat())); break;
      case 27: { const float b = popFloat(), a = popFloat(); push(std::atan2(a, b)); break; }
      case 28: { const float a = popFloat(); push(a < 0.0f ? 0.0f : a > 1.0f ? 1.0f : a); break; }
      case 29: {
        const float t = popFloat(), b = popFloat(), a = popFloat();
        push(a + (b - a) * t);
        break;
      }
      case 30: { const float b = popFloat(), a = popFloat(); push(std::hypot(a, b)); break; }
      case 31: {
        const float b = popFloat(), a = popFloat();
        // The smaller goes below, the larger on top: 5, 2 becomes 2, 5.
        push(b < a ? b : a);
        push(b < a ? a : b);
        break;
      }
      case 32: break;
      // The seed takes the raw word, not its float value, and the addition below wraps modulo
      // 2^32.
      case 33: seed ^= pop(); break;
      case 34: seed += pop(); break;
      // The slot's word is a signed integer here, unlike in opcode 5; above 2^24 in magnitude the
      // float may round.
      case 35: push(static_cast<float>(static_cast<int32_t>(space[Read16(operand)]))); break;
      case 36: push(0.0f); break;
      case 37: push(1.0f); break;
      default:
        return;  // never reached: the check refused it
    }
    pc = next;
  }
}

}  // namespace orrery::generator
