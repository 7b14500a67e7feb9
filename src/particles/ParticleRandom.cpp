/*
 * Draws random numbers in two ways: from a particle's seed, through a generator built for that
 * call, which gives the same values each time, and from a stream passed by reference, which each
 * draw advances. The geometric samplers build on one another: ball and shell on the sphere, disc
 * on the circle, edge on the triangle. Adding, dropping or reordering a draw in one therefore
 * shifts what later callers of the same stream receive.
 */
#include "particles/ParticleRandom.h"

#include <cmath>

#include "core/math/MathConstants.h"

namespace orrery {

namespace {

// The exponents that make the radii uniform over a ball and a disc.
constexpr float kBallRadiusExponent = 1.0f / 3.0f;
constexpr float kDiscRadiusExponent = 0.5f;

}  // namespace

Vector3 ParticleRandomValues3(uint32_t seed, int32_t k) {
  XorShiftRandom random(seed + static_cast<uint32_t>(k));
  // Separate locals fix the order of the draws; as constructor arguments the three calls could be
  // evaluated in a different order.
  const float x = random.NextUnit();
  const float y = random.NextUnit();
  const float z = random.NextUnit();
  return Vector3(x, y, z);
}

RandomGeneratorState& AnimationForceRandom() { return *GetRandomGeneratorState(2); }
RandomGeneratorState& VolumeEmitterRandom() { return *GetRandomGeneratorState(3); }
RandomGeneratorState& MeshEmitterRandom() { return *GetRandomGeneratorState(4); }
RandomGeneratorState& EmissionRateRandom() { return *GetRandomGeneratorState(5); }

int32_t RandomRangeInt(RandomGeneratorState& random, int32_t a, int32_t b) {
  if (a == b) return a;
  if (a < b) {
    const uint32_t span = static_cast<uint32_t>(b) - static_cast<uint32_t>(a);
    // The unsigned span cannot overflow, even for the full int32 range. With a = -2, b = 3 and a
    // draw of 7, the span is 5, the remainder 2 and the result 0.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + XorShiftNext(random) % span);
  }
  const uint32_t span = static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
  return static_cast<int32_t>(static_cast<uint32_t>(a) - XorShiftNext(random) % span);
}

Vector3 RandomOnUnitSphere(RandomGeneratorState& random) {
  const float u1 = RandomUnitOfWord(XorShiftNext(random));
  const float u2 = RandomUnitOfWord(XorShiftNext(random));
  // A uniform height gives a uniform surface, since a slice of a sphere has an area proportional
  // to its thickness. For u1 = 0.25, z is 0.5 and r about 0.866.
  const float z = 1.0f - 2.0f * u1;
  const float r = std::sqrt(std::fmax(1.0f - z * z, 0.0f));
  const float angle = (1.0f - u2) * kTwoPi;
  return Vector3(r * std::cos(angle), r * std::sin(angle), z);
}

Vector2 RandomOnUnitCircle(RandomGeneratorState& random) {
  const float u = RandomUnitOfWord(XorShiftNext(random));
  const float angle = (1.0f - u) * kTwoPi;
  return Vector2(std::cos(angle), std::sin(angle));
}

Vector3 RandomInsideUnitSphere(RandomGeneratorState& random) {
  const Vector3 v = RandomOnUnitSphere(random);
  const float u = RandomUnitOfWord(XorShiftNext(random));
  // Volume grows with the cube of the radius, so the cube root evens it out: u = 0.125 gives
  // radius 0.5, which encloses an eighth of the ball.
  return v * std::pow(u, kBallRadiusExponent);
}

Vector2 RandomInsideUnitCircle(RandomGeneratorState& random) {
  const Vector2 v = RandomOnUnitCircle(random);
  const float u = RandomUnitOfWord(XorShiftNext(random));
  // (1 - u)^(1/2) as a square root: the same value, without the general
  // power function's cost on every particle of a disc or cone.
  static_assert(kDiscRadiusExponent == 0.5f);
  const float s = std::sqrt(1.0f - u);
  return Vector2(v.x * s, v.y * s);
}

Vector3 RandomBarycentric(RandomGeneratorState& random) {
  float u = RandomUnitOfWord(XorShiftNext(random));
  float v = RandomUnitOfWord(XorShiftNext(random));
  if (u + v > 1.0f) {
    // Mirrors the outer half of the unit square back into the triangle without another draw: (0.7,
    // 0.6) becomes (0.3, 0.4), with a third weight of 0.3.
    u = 1.0f - u;
    v = 1.0f - v;
  }
  return Vector3(u, v, 1.0f - u - v);
}

Vector3 RandomBarycentricOnEdge(RandomGeneratorState& random) {
  const Vector3 w = RandomBarycentric(random);
  switch (RandomRangeInt(random, 0, 3)) {
    // The weights still sum to 1: (0.2, 0.5, 0.3) becomes (0, 0.6, 0.4).
    case 0: return Vector3(0.0f, w.y + w.x * 0.5f, w.z + w.x * 0.5f);
    case 1: return Vector3(w.x + w.y * 0.5f, 0.0f, w.z + w.y * 0.5f);
    default: return Vector3(w.x + w.z * 0.5f, w.y + w.z * 0.5f, 0.0f);
  }
}

Vector3 RandomInEllipsoidShell(RandomGeneratorState& random, const Vector3& extents, float inner) {
  const Vector3 on = RandomOnUnitSphere(random);
  const Vector3 d(on.x * extents.x, on.y * extents.y, on.z * extents.z);
  const float u = RandomUnitOfWord(XorShiftNext(random));
  // Inner is a share of the volume, not of the radius: 0.5 keeps points beyond about 0.79 of the
  // extents.
  return d * std::pow(u * inner + (1.0f - u), kBallRadiusExponent);
}

Vector3 RandomInsideBox(RandomGeneratorState& random, const Vector3& halfExtents) {
  const float u1 = RandomUnitOfWord(XorShiftNext(random));
  const float u2 = RandomUnitOfWord(XorShiftNext(random));
  const float u3 = RandomUnitOfWord(XorShiftNext(random));
  const float z = halfExtents.z + (-halfExtents.z - halfExtents.z) * u1;
  const float y = halfExtents.y + (-halfExtents.y - halfExtents.y) * u2;
  // The lerp runs from the positive face to the negative one: u3 = 0 gives +x, 0.25 half of it and
  // 1 gives -x.
  const float x = halfExtents.x + (-halfExtents.x - halfExtents.x) * u3;
  return Vector3(x, y, z);
}

}  // namespace orrery
