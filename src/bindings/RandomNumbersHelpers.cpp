/*
 * Gives scripts their random values from one shared generator state, and builds random rotations
 * from a generator the caller passes in. The script functions all go through ScriptRandomState, so
 * a draw by one moves the sequence on for the others. Setting the seed restarts that sequence.
 */
#include "bindings/RandomNumbersHelpers.h"

#include <cmath>

#include "core/math/MathConstants.h"
#include "core/math/RotationConversions.h"
#include "particles/ParticleRandom.h"

namespace orrery {

namespace {

// The smallest w a rotation from angles keeps; below it the quaternion is
// negated (the same rotation with w >= 0).
constexpr float kRotationMinimumW = 0.0f;

}  // namespace

RandomGeneratorState& ScriptRandomState() { return *GetRandomGeneratorState(1); }

// Reads the live state, so it matches the seed last set only until draws change the first word.
int32_t ScriptRandomSeed() { return static_cast<int32_t>(ScriptRandomState().words[0]); }

void SetScriptRandomSeed(int32_t seed) { SeedRandomGeneratorState(ScriptRandomState(), static_cast<uint32_t>(seed)); }

float ScriptRandomValue() { return RandomUnitOfWord(XorShiftNext(ScriptRandomState())); }

float ScriptRandomFloatRange(float a, float b) { return RandomRange(ScriptRandomState(), a, b); }

int32_t ScriptRandomIntRange(int32_t a, int32_t b) { return RandomRangeInt(ScriptRandomState(), a, b); }

Vector3 ScriptRandomPointInsideBall() { return RandomInsideUnitSphere(ScriptRandomState()); }

Vector2 ScriptRandomPointInsideDisc() { return RandomInsideUnitCircle(ScriptRandomState()); }

Vector3 ScriptRandomPointOnSphere() { return RandomOnUnitSphere(ScriptRandomState()); }

Quaternion RandomRotationFromAngles(RandomGeneratorState& random) {
  // Separate statements fix the draw order x, y, z; as constructor arguments the draws would have
  // no specified order, and one seed could give different rotations.
  const float x = RandomUnitOfWord(XorShiftNext(random)) * kTwoPi;
  const float y = RandomUnitOfWord(XorShiftNext(random)) * kTwoPi;
  const float z = RandomUnitOfWord(XorShiftNext(random)) * kTwoPi;
  const Quaternion q = EulerToQuaternion(Vector3(x, y, z));
  return q.w < kRotationMinimumW ? -q : q;
}

Quaternion RandomRotationUniform(RandomGeneratorState& random) {
  const float u1 = RandomUnitOfWord(XorShiftNext(random));
  const float u2 = RandomUnitOfWord(XorShiftNext(random)) * kTwoPi;
  const float u3 = RandomUnitOfWord(XorShiftNext(random)) * kTwoPi;
  // The squares of a and b add up to 1, which makes the quaternion unit length: u1 = 0.25 gives a
  // = 0.866 and b = 0.5. The fmax keeps a negative number from under the root.
  const float a = std::sqrt(std::fmax(1.0f - u1, 0.0f));
  const float b = std::sqrt(u1);
  return NormalizeQuaternionSafe(Quaternion(a * std::sin(u2), a * std::cos(u2), b * std::sin(u3), b * std::cos(u3)));
}

}  // namespace orrery
