/*
 * Runs small hand-assembled byte programs through RunValueProgram and checks the words left on its
 * stack, its writes to the value space and its changes to the seed. Push and Cat build programs
 * from byte pieces, and each table row feeds one parameterised test. Accepted programs must leave
 * exact results, while refused ones must give a matching reason and leave space and seed
 * untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "procedural/generator/GeneratorConstants.h"
#include "procedural/generator/ValueMachine.h"

namespace orrery::generator::value_machine_tests {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Bits(float v) {
  uint32_t w;
  std::memcpy(&w, &v, 4);
  return w;
}

// Opcode 2 takes the next four bytes as a little-endian word, so the float's bit pattern is stored
// lowest byte first, whatever the host's byte order.
Bytes Push(float v) {
  const uint32_t w = Bits(v);
  return {2, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
          static_cast<uint8_t>(w >> 24)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct RunCase {
  const char* name;
  Bytes program;
  std::vector<float> results;
  std::vector<uint32_t> spaceAfter;  // the first slots after the run, when given
};

class MachineRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(MachineRuns, LeaveTheseResults) {
  std::vector<uint32_t> space(24, 0);
  space[16] = Bits(3.0f);
  space[17] = static_cast<uint32_t>(-7);
  uint32_t seed = 0;
  std::vector<uint32_t> results;
  std::string reason;
  ASSERT_TRUE(RunValueProgram(GetParam().program.data(), GetParam().program.size(), space, seed, results, reason))
      << reason;
  // A fatal check, because the loop below indexes the expected results by the actual count.
  ASSERT_EQ(results.size(), GetParam().results.size());
  for (size_t i = 0; i < results.size(); ++i) {
    float got;
    std::memcpy(&got, &results[i], 4);
    EXPECT_FLOAT_EQ(got, GetParam().results[i]) << i;
  }
  // Slots 16 and 17 hold the inputs set above, so expected entry 0 is compared with slot 18.
  for (size_t i = 0; i < GetParam().spaceAfter.size(); ++i) EXPECT_EQ(space[18 + i], GetParam().spaceAfter[i]);
}

// Jump distances count from the jump's own opcode byte. In JumpIfTakenAndNot the first 18 sits at
// byte 1 and jumps 11 to byte 12, skipping Push(1); the second finds 0, falls through to Push(3),
// and the 17 at byte 26 jumps 8 to the end at byte 34. Remainder computes 7 - trunc(7 / 3) * 3 = 1
// by copying both operands first.
INSTANTIATE_TEST_SUITE_P(
    Table, MachineRuns,
    ::testing::Values(
        RunCase{"ZeroOneEnd", {36, 37, 1}, {0, 1}, {}},
        RunCase{"Arithmetic", Cat({Push(6), Push(4), {7}, Push(2), {8}, Push(3), {9}, Push(4), {10, 1}}), {6}, {}},
        RunCase{"CopyBelowTop", Cat({Push(5), Push(9), {4, 1, 1}}), {5, 9, 5}, {}},
        RunCase{"LoadStoreDrop", {0, 5, 16, 0, 4, 0, 0, 6, 18, 0, 36, 3, 1}, {3}, {Bits(3.0f)}},
        RunCase{"LoadInteger", {0, 35, 17, 0, 1}, {-7}, {}},
        RunCase{"Truncate", Cat({Push(-2.75f), {21, 1}}), {-2}, {}},
        RunCase{"Remainder", Cat({Push(7), Push(3), {4, 1, 4, 1, 10, 21, 9, 8, 1}}), {1}, {}},
        RunCase{"JumpIfTakenAndNot",
                Cat({{37, 18, 11, 0}, Push(1), {17, 8, 0}, Push(2), {36, 18, 11, 0}, Push(3), {17, 8, 0}, Push(4), {1}}),
                {2, 3}, {}},
        RunCase{"Logic", Cat({{37, 36, 13, 37, 37, 14, 36, 15}, Push(-1), {16, 1}}), {1, 1, 1, 0}, {}},
        RunCase{"PairInOrder", Cat({Push(5), Push(2), {31, 1}}), {2, 5}, {}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST(ValueMachine, APrefixProgramSetsTheSeed) {
  // The pushed words are raw integers, not floats: 33 xors 3 into the seed, then 34 adds 5, giving
  // 0x108. No opcode 1 is needed at the end.
  const Bytes program = {0, 0, 0, 2, 3, 0, 0, 0, 33, 0, 0, 2, 5, 0, 0, 0, 34};
  std::vector<uint32_t> space(16, 0);
  uint32_t seed = 0x100;
  std::vector<uint32_t> results;
  std::string reason;
  ASSERT_TRUE(RunValueProgram(program.data(), program.size(), space, seed, results, reason)) << reason;
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(seed, (0x100u ^ 3u) + 5u);
}

struct RefusalCase {
  const char* name;
  Bytes program;
  const char* reason;
};

class MachineRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MachineRefusal, IsRefusedBeforeItRuns) {
  // The non-zero fill makes a stray write of zero visible; with 20 slots, 19 is the last valid
  // index.
  std::vector<uint32_t> space(20, 0xABCD);
  const std::vector<uint32_t> before = space;
  uint32_t seed = 9;
  std::vector<uint32_t> results;
  std::string reason;
  EXPECT_FALSE(RunValueProgram(GetParam().program.data(), GetParam().program.size(), space, seed, results, reason));
  EXPECT_NE(reason.find(GetParam().reason), std::string::npos) << reason;
  // Nothing ran: the space and the seed are as they were.
  EXPECT_EQ(space, before);
  EXPECT_EQ(seed, 9u);
}

Bytes DeepStack() {
  // Parentheses matter here: braces would make a two-byte list instead of one push more than the
  // limit.
  Bytes program(kMaxValueStackDepth + 1, 36);
  program.push_back(1);
  return program;
}

// In DepthsDiffer the jump reaches the end with an empty stack, while falling through arrives with
// one value.
INSTANTIATE_TEST_SUITE_P(
    Table, MachineRefusal,
    ::testing::Values(
        RefusalCase{"UnknownOpcode", {36, 12, 1}, "unknown opcode 12"},
        RefusalCase{"UnknownOpcodeInDeadCode", {1, 26}, "unknown opcode 26"},
        RefusalCase{"OperandPastTheEnd", {2, 0, 0}, "past the program"},
        RefusalCase{"SlotOutsideTheSpace", {37, 6, 20, 0, 1}, "outside the value space"},
        RefusalCase{"JumpBackwards", {37, 0, 18, 0xFE, 0xFF, 1}, "not forward"},
        RefusalCase{"JumpOfZero", {37, 18, 0, 0, 1}, "not forward"},
        RefusalCase{"JumpPastTheEnd", {17, 9, 0, 1}, "not forward"},
        RefusalCase{"JumpIntoAnOperand", {17, 5, 0, 0, 5, 0, 0, 1}, "middle of an instruction"},
        RefusalCase{"Underflow", {36, 7, 1}, "underflow"},
        RefusalCase{"CopyBelowTheBottom", {36, 4, 1, 1}, "underflow"},
        RefusalCase{"Overflow", DeepStack(), "deeper"},
        RefusalCase{"DepthsDiffer", {37, 18, 4, 0, 36, 1}, "differ"},
        RefusalCase{"EndsDiffer", {37, 18, 5, 0, 36, 36, 1, 36, 1}, "differ"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::generator::value_machine_tests
