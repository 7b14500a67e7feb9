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

// Maps the 23 low bits of a draw (0 to 8388607) onto [0, 1].
inline constexpr float kRandomRangeScale = 1.0f / 8388607.0f;

// One xorshift-128 step of the state (words x, y, z, w: t = x ^ (x << 11);
// x = y; y = z; z = w; w = w ^ (w >> 19) ^ t ^ (t >> 8)), then with e = the
// 23 low bits of the new w times kRandomRangeScale: e x a + (1 - e) x b, in
// single precision. e = 0 gives exactly b; a and b need not be ordered. A
// state of four zero words stays zero and always gives b.
float RandomRange(RandomGeneratorState& state, float a, float b);

}  // namespace orrery
