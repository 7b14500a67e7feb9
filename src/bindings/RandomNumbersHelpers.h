// The scripts' random numbers: one xorshift-128 generator for the whole
// program (the core's first process-wide state, reseeded with the others on
// a level switch), its seeding, ranges and the geometric samplers, which are
// the particle systems' own so that scripts and emitters draw alike.
#pragma once

#include <cstdint>

#include "core/math/Quaternion.h"
#include "core/math/RandomGeneratorStates.h"
#include "core/math/Vector2.h"
#include "core/math/Vector3.h"

namespace orrery {

// The generator the script entries share.
RandomGeneratorState& ScriptRandomState();

// s0 of the shared state.
int32_t ScriptRandomSeed();
// s0 = x, then s(k+1) = s(k) x 1812433253 + 1 (modulo 2^32).
void SetScriptRandomSeed(int32_t seed);
// One unit float in [0, 1].
float ScriptRandomValue();
// e = one unit float: (1 - e) b + e a; a = b gives a.
float ScriptRandomFloatRange(float a, float b);
// a < b: in [a, b); a = b: a without a draw; a > b: in (b, a]. The span is
// taken without overflow for any two ints.
int32_t ScriptRandomIntRange(int32_t a, int32_t b);
Vector3 ScriptRandomPointInsideBall();
Vector2 ScriptRandomPointInsideDisc();
Vector3 ScriptRandomPointOnSphere();

// Three unit floats as Euler angles of a whole turn each; negated when its
// w is negative, so that w >= 0.
Quaternion RandomRotationFromAngles(RandomGeneratorState& random);
// Uniform over all rotations (three unit floats, Shoemake's construction),
// normalised with NormalizeQuaternionSafe.
Quaternion RandomRotationUniform(RandomGeneratorState& random);

}  // namespace orrery
