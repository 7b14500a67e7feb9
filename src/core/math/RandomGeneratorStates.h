// The five process-wide random generator states of the physics and particle
// code (four 32-bit words each). They are reseeded together whenever a level
// is switched, so that a level plays the same random sequences each time it
// starts.
#pragma once

#include <cstdint>

namespace orrery {

struct RandomGeneratorState {
  uint32_t words[4];
};

inline constexpr int32_t kRandomGeneratorStateCount = 5;

// State `number` (1 to 5); null for any other number.
RandomGeneratorState* GetRandomGeneratorState(int32_t number);

// State i (1 to 5) becomes (s0, s1, s2, s3) with s0 = i and
// s(k+1) = s(k) * 1812433253 + 1 (modulo 2^32). The states start out
// seeded the same way.
void ResetRandomGeneratorStates();

// The seeded value of state `number` (what a reset gives it).
RandomGeneratorState SeededRandomGeneratorState(int32_t number);

}  // namespace orrery
