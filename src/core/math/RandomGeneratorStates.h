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

// The state seeded with `seed`: s0 = seed and s(k+1) = s(k) * 1812433253 + 1
// (modulo 2^32).
void SeedRandomGeneratorState(RandomGeneratorState& state, uint32_t seed);

// State i (1 to 5) becomes (s0, s1, s2, s3) with s0 = i and
// s(k+1) = s(k) * 1812433253 + 1 (modulo 2^32). The states start out
// seeded the same way.
void ResetRandomGeneratorStates();

// The seeded value of state `number` (what a reset gives it).
RandomGeneratorState SeededRandomGeneratorState(int32_t number);

// Maps the 23 low bits of a draw (0 to 8388607) onto [0, 1].
inline constexpr float kRandomRangeScale = 1.0f / 8388607.0f;

// The word one xorshift-128 step appends, from the oldest word x and the
// newest word w: t = x ^ (x << 11); w ^ (w >> 19) ^ t ^ (t >> 8). The core's
// five states and the particle generators step through it.
inline constexpr uint32_t XorShiftWord(uint32_t x, uint32_t w) {
  const uint32_t t = x ^ (x << 11);
  return w ^ (w >> 19) ^ t ^ (t >> 8);
}

// One step of the state: the words move down by one and the new word
// (XorShiftWord of the oldest and the newest) becomes the last; returns it.
inline uint32_t XorShiftNext(RandomGeneratorState& state) {
  uint32_t* words = state.words;
  const uint32_t next = XorShiftWord(words[0], words[3]);
  words[0] = words[1];
  words[1] = words[2];
  words[2] = words[3];
  words[3] = next;
  return next;
}

// The unit value of a drawn word: its 23 low bits times kRandomRangeScale.
inline constexpr float RandomUnitOfWord(uint32_t word) {
  return static_cast<float>(word & 0x7FFFFFu) * kRandomRangeScale;
}

// One xorshift-128 step of the state (words x, y, z, w: t = x ^ (x << 11);
// x = y; y = z; z = w; w = w ^ (w >> 19) ^ t ^ (t >> 8)), then with e = the
// 23 low bits of the new w times kRandomRangeScale: e x a + (1 - e) x b, in
// single precision. e = 0 gives exactly b; a and b need not be ordered. A
// state of four zero words stays zero and always gives b.
float RandomRange(RandomGeneratorState& state, float a, float b);

}  // namespace orrery
