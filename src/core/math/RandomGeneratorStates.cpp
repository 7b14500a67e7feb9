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

RandomGeneratorState SeededRandomGeneratorState(int32_t number) {
  RandomGeneratorState state{};
  uint32_t word = static_cast<uint32_t>(number);
  for (uint32_t& slot : state.words) {
    slot = word;
    word = word * kSeedMultiplier + 1u;
  }
  return state;
}

RandomGeneratorState* GetRandomGeneratorState(int32_t number) {
  if (number < 1 || number > kRandomGeneratorStateCount) return nullptr;
  return &States().states[number - 1];
}

void ResetRandomGeneratorStates() { States().Reset(); }

}  // namespace orrery
