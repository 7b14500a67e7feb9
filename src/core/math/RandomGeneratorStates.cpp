/*
 * Keeps one table of generator states, built and seeded on first use, and hands out pointers into
 * it, so a draw through such a pointer advances the shared sequence. A reset rewrites the words in
 * place, so pointers obtained earlier stay valid and restart with it.
 */
#include "core/math/RandomGeneratorStates.h"

namespace orrery {

namespace {

constexpr uint32_t kSeedMultiplier = 1812433253u;

struct RandomGeneratorStates {
  // Seeded from the start: an all-zero state would give zeros for ever.
  RandomGeneratorStates() { Reset(); }
  void Reset() {
    for (int32_t number = 1; number <= kRandomGeneratorStateCount; ++number) {
      states[number - 1] = SeededRandomGeneratorState(number);
    }
  }
  RandomGeneratorState states[kRandomGeneratorStateCount];
};

RandomGeneratorStates& States() {
  static RandomGeneratorStates states;
  return states;
}

}  // namespace

void SeedRandomGeneratorState(RandomGeneratorState& state, uint32_t seed) {
  uint32_t word = seed;
  // Each word is stored before it is stepped: seed 1 gives 1, then 1812433254. Unsigned
  // wrap-around supplies the modulo.
  for (uint32_t& slot : state.words) {
    slot = word;
    word = word * kSeedMultiplier + 1u;
  }
}

RandomGeneratorState SeededRandomGeneratorState(int32_t number) {
  RandomGeneratorState state{};
  SeedRandomGeneratorState(state, static_cast<uint32_t>(number));
  return state;
}

RandomGeneratorState* GetRandomGeneratorState(int32_t number) {
  if (number < 1 || number > kRandomGeneratorStateCount) return nullptr;
  return &States().states[number - 1];
}

void ResetRandomGeneratorStates() { States().Reset(); }

float RandomRange(RandomGeneratorState& state, float a, float b) {
  // e weighs a, not b: e = 0.25 with a = 8 and b = 4 gives 2 + 3 = 5.
  const float e = RandomUnitOfWord(XorShiftNext(state));
  const float fromA = e * a;
  const float fromB = (1.0f - e) * b;
  return fromA + fromB;
}

}  // namespace orrery
