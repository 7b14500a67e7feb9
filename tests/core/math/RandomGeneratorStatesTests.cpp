/*
 * Checks the shared table of numbered random generator states: that a reset restores their seeded
 * words, and that lookups outside the numbers 1 to 5 give null.
 */
#include <gtest/gtest.h>

#include "core/math/RandomGeneratorStates.h"

namespace random_generator_states_tests {

using namespace orrery;

namespace {

void ExpectWords(const RandomGeneratorState& state, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  EXPECT_EQ(state.words[0], w0);
  EXPECT_EQ(state.words[1], w1);
  EXPECT_EQ(state.words[2], w2);
  EXPECT_EQ(state.words[3], w3);
}

TEST(RandomGeneratorStates, AResetReseedsAllFiveFromTheirNumbers) {
  for (int32_t number = 1; number <= kRandomGeneratorStateCount; ++number) {
    // Damages one word in each state first, so a reset that skipped a state would be noticed.
    GetRandomGeneratorState(number)->words[2] = 0xDEADBEEF;
  }
  ResetRandomGeneratorStates();
  // Literal words pin the seeding itself. The loop below compares two results of the library, so a
  // change affecting both alike would pass there.
  ExpectWords(*GetRandomGeneratorState(1), 0x1, 0x6C078966, 0x714ACB3F, 0xDBFFE6DC);
  ExpectWords(*GetRandomGeneratorState(5), 0x5, 0x1C25AEFA, 0x8657D2A3, 0x86D45550);
  for (int32_t number = 1; number <= kRandomGeneratorStateCount; ++number) {
    RandomGeneratorState seeded = SeededRandomGeneratorState(number);
    const RandomGeneratorState& state = *GetRandomGeneratorState(number);
    for (int word = 0; word < 4; ++word) EXPECT_EQ(state.words[word], seeded.words[word]);
  }
}

TEST(RandomGeneratorStates, OnlyNumbersOneToFiveExist) {
  EXPECT_EQ(GetRandomGeneratorState(0), nullptr);
  EXPECT_EQ(GetRandomGeneratorState(6), nullptr);
  EXPECT_EQ(GetRandomGeneratorState(-1), nullptr);
  // Neighbouring numbers must not share storage.
  EXPECT_NE(GetRandomGeneratorState(3), GetRandomGeneratorState(4));
}

}  // namespace

}  // namespace random_generator_states_tests
