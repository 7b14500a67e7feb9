// The emission shapes: each kind replayed by hand from the shape's stream,
// the half shapes, the cone's edge cases, random directions, a mirrored
// emitter, the rotation-axis rule, the post-load check, the version-1
// cone, and the bounds every reached position stays inside.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "ParticleTestSupport.h"
#include "core/archive/FieldLayoutNode.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Quaternion.h"
#include "particles/EffectRuntimeState.h"
#include "particles/ParticleBuffer.h"
#include "particles/modules/EmitShapeModule.h"

namespace orrery::emit_shape_tests {
namespace {

// Turns the cone's half angle from degrees to radians in the replay; it is a float, so that the
// arithmetic there stays in single precision.
constexpr float kPi = 3.14159265358979323846f;
// Seeds both the shape's stream and the replay's in ShapeReplay. The two must start equal, because
// the comparison is draw by draw.
constexpr uint32_t kSeed = 9001;

// n particles as the start values leave them: at `origin`, moving along
// the forward axis at speed `speed`.
void FreshParticles(ParticleBuffer& buffer, uint32_t n, const Vector3& origin, float speed = 1.0f) {
  // ASSERT_TRUE needs a function that returns void, so the buffer is filled through a reference. A
  // failure here ends only this helper, not the test that called it.
  ASSERT_TRUE(buffer.Resize(n));
  for (uint32_t i = 0; i < n; ++i) {
    buffer.position[i] = origin;
    // Spawn keeps the speed and replaces the direction. With the default speed of 1 the velocity
    // after Spawn is therefore the unit direction itself, which several tests below read as such.
    buffer.velocity[i] = Vector3(0.0f, 0.0f, speed);
  }
}

// Divides by the length in double, so that squaring small floats does not underflow and rounding
// stays well below the tolerances used here. (3, 0, 4) gives (0.6, 0, 0.8); a length of 1e-6 or
// less gives the zero vector instead of a division by almost nothing.
Vector3 Normalized(const Vector3& v) {
  const double x = v.x, y = v.y, z = v.z;
  const double l = std::sqrt(x * x + y * y + z * z);
  if (l <= 1e-6) return Vector3::Zero();
  return Vector3(static_cast<float>(x / l), static_cast<float>(y / l), static_cast<float>(z / l));
}

// The tolerance holds for each component on its own, not for the distance between the points. A
// tolerance of 0 asks for equal values.
void ExpectNear(const Vector3& a, const Vector3& b, float tolerance, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// One row for both ShapeReplay and EmissionBounds. The name becomes the last part of the test's
// name, so it must be unique within its table and made only of letters, digits and underscores.
struct ShapeCase {
  const char* name;
  int32_t kind;
  bool randomDirection;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures;
// without it the parameter would be shown as raw bytes.
void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }

class ShapeReplay : public ::testing::TestWithParam<ShapeCase> {};

// The replay: the same stream, the samplers in the order each kind draws,
// and the placement written out (scale on positions, speed kept).
TEST_P(ShapeReplay, TheFirstParticlesMatchTheHandReplay) {
  const ShapeCase& c = GetParam();
  EmitShapeModule shape;
  shape.kind = c.kind;
  shape.randomDirection = c.randomDirection;
  shape.radius = 1.5f;
  shape.angle = 30.0f;
  shape.length = 2.0f;
  shape.boxSize = Vector3(2.0f, 4.0f, 6.0f);
  shape.random.Seed(kSeed);
  EffectRuntimeState state;
  // Three different factors, so that a scale put on the wrong axis, or on the direction, changes
  // the result. The origin below is not zero for a like reason: the shape's offset must be added
  // to the start position, not replace it.
  state.emitterScale = Vector3(1.0f, 2.0f, 0.5f);
  ParticleBuffer buffer;
  const Vector3 origin(3.0f, -1.0f, 2.0f);
  const uint32_t n = 8;
  FreshParticles(buffer, n, origin, 2.5f);
  shape.Spawn(state, buffer, Matrix4x4::Identity(), 0);

  // A second generator with the same seed. From here on each draw must come in the order the shape
  // makes it; one draw too many or too few shifts the values of all later particles.
  XorShiftRandom r(kSeed);
  // The angle is measured from the axis to the cone's side. 30 degrees give s = 0.5 and co =
  // 0.866, so a direction at the rim leans 0.5 sideways for 0.866 forward.
  const float a = 30.0f / 360.0f * 2.0f * kPi, s = std::sin(a), co = std::cos(a);
  for (uint32_t i = 0; i < n; ++i) {
    Vector3 p, d;
    // Says whether a direction over the whole sphere is drawn after the position. The disc-based
    // cone kinds clear it, since they use the flag in their own way.
    bool randomize = c.randomDirection;
    // The circle sample is divided by its own length once more, so that a rim point lies at radius
    // 1 to within rounding. It is a lambda so that the draw happens only for the rim kinds.
    const auto rim = [&] {
      const Vector2 q = RandomOnUnitCircle(r);
      const float l = std::sqrt(q.x * q.x + q.y * q.y);
      return Vector2(q.x / l, q.y / l);
    };
    switch (c.kind) {
      // For the round shapes the direction is the unscaled position, so particles leave along the
      // radius. It has no unit length yet; the shared step after the switch normalizes it.
      case kShapeSphere: p = RandomInsideUnitSphere(r) * 1.5f; d = p; break;
      case kShapeSphereSurface: p = RandomOnUnitSphere(r) * 1.5f; d = p; break;
      // The lower half is folded up instead of being drawn again: (0.3, 0.4, -0.5) becomes (0.3,
      // 0.4, 0.5). The number of draws thus does not depend on the sign of z.
      case kShapeHemisphere: p = RandomInsideUnitSphere(r) * 1.5f; p.z = std::fabs(p.z); d = p; break;
      case kShapeHemisphereSurface: p = RandomOnUnitSphere(r) * 1.5f; p.z = std::fabs(p.z); d = p; break;
      case kShapeCone:
      case kShapeConeRim: {
        const Vector2 q = c.kind == kShapeCone ? RandomInsideUnitCircle(r) : rim();
        // The second disc point of a random direction.
        const Vector2 q2 = c.randomDirection ? RandomInsideUnitCircle(r) : q;
        p = Vector3(q.x * 1.5f, q.y * 1.5f, 0.0f);
        // With the flag off, q2 is q and the direction leans outward in step with the position:
        // the centre goes straight along z, the rim at the full angle. With the flag on, the lean
        // comes from a disc point of its own, so position and direction are independent but the
        // direction stays inside the cone.
        d = Vector3(q2.x * s, q2.y * s, co);
        // The flag has been spent on the second disc point; leaving it set would draw a sphere
        // direction as well and throw the stream out of step.
        randomize = false;
        break;
      }
      case kShapeConeVolume:
      case kShapeConeVolumeRim: {
        const Vector2 q = c.kind == kShapeConeVolume ? RandomInsideUnitCircle(r) : rim();
        d = Vector3(q.x * s, q.y * s, co);
        // The distance along the direction is drawn after the disc point and before any random
        // direction.
        const float u = r.NextUnit();
        // Starts on the base disc and goes up to the length 2 along the normalized direction. For
        // q = (1, 0) and u = 0.5 that is (1.5, 0, 0) + (0.5, 0, 0.866) * 1 = (2, 0, 0.866).
        p = Vector3(q.x * 1.5f, q.y * 1.5f, 0.0f) + Normalized(d) * (u * 2.0f);
        break;
      }
      case kShapeBox: {
        // z first, then y, then x.
        const float uz = r.NextUnit(), uy = r.NextUnit(), ux = r.NextUnit();
        // Each coordinate runs from the positive half size down to the negative one as its draw
        // grows: for the x size of 2, a draw of 0 gives 1, 0.25 gives 0.5 and 1 gives -1. Running
        // the other way would mirror the box and fail the comparison.
        p = Vector3(1.0f + (-1.0f - 1.0f) * ux, 2.0f + (-2.0f - 2.0f) * uy, 3.0f + (-3.0f - 3.0f) * uz);
        d = Vector3(0.0f, 0.0f, 1.0f);
        break;
      }
    }
    // Comes after the position's draws and replaces the direction entirely, so even a hemisphere
    // can then send particles to negative z.
    if (randomize) d = RandomOnUnitSphere(r);
    d = Normalized(d);
    // The scale is applied after the direction was taken from p; scaling first would bend the
    // directions of the round shapes towards the axis with the larger factor.
    const Vector3 scaled(p.x * 1.0f, p.y * 2.0f, p.z * 0.5f);
    const std::string what = std::string(c.name) + " particle " + std::to_string(i);
    // The tolerance is a few float rounding steps at the size of these coordinates, so a wrong
    // draw or a swapped axis shows clearly.
    ExpectNear(buffer.position[i], origin + scaled, 1e-6f * 8.0f, what + " position");
    ExpectNear(buffer.velocity[i], d * 2.5f, 1e-6f * 3.0f, what + " velocity");
  }
  // The stream ends where the replay's does.
  EXPECT_EQ(shape.random.Next(), r.Next()) << c.name;
}

// Each kind handled in the switch has at least one row. The disc and its rim have both settings of
// the flag, because there the flag changes the number of draws within the case itself.
INSTANTIATE_TEST_SUITE_P(Cases, ShapeReplay,
                         ::testing::Values(ShapeCase{"Sphere", kShapeSphere, false},
                                           ShapeCase{"SphereRandomDirection", kShapeSphere, true},
                                           ShapeCase{"SphereSurface", kShapeSphereSurface, false},
                                           ShapeCase{"Hemisphere", kShapeHemisphere, false},
                                           ShapeCase{"HemisphereSurface", kShapeHemisphereSurface, true},
                                           ShapeCase{"Cone", kShapeCone, false},
                                           ShapeCase{"ConeRandomDirection", kShapeCone, true},
                                           ShapeCase{"ConeRim", kShapeConeRim, false},
                                           ShapeCase{"ConeRimRandomDirection", kShapeConeRim, true},
                                           ShapeCase{"ConeVolume", kShapeConeVolume, false},
                                           ShapeCase{"ConeVolumeRim", kShapeConeVolumeRim, true},
                                           ShapeCase{"Box", kShapeBox, false},
                                           ShapeCase{"BoxRandomDirection", kShapeBox, true}),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

TEST(EmitShape, HemispheresNeverGiveANegativeZ) {
  for (const int32_t kind : {kShapeHemisphere, kShapeHemisphereSurface}) {
    EmitShapeModule shape;
    shape.kind = kind;
    shape.random.Seed(77);
    EffectRuntimeState state;
    ParticleBuffer buffer;
    // 4000 particles make it practically certain that samples with a negative z were drawn and had
    // to be folded. The origin is zero and the matrix is the identity, so the z tested is the
    // shape's own.
    FreshParticles(buffer, 4000, Vector3::Zero());
    shape.Spawn(state, buffer, Matrix4x4::Identity(), 0);
    for (uint32_t i = 0; i < buffer.Count(); ++i) {
      ASSERT_GE(buffer.position[i].z, 0.0f) << kind << " " << i;
      ASSERT_GE(buffer.velocity[i].z, 0.0f) << kind << " " << i;
    }
  }
}

TEST(EmitShape, AConeOfAngleZeroEmitsAlongZAndRandomDirectionsStayInsideTheCone) {
  {
    EmitShapeModule shape;
    shape.kind = kShapeCone;
    // At angle 0 the sine is 0 and the cosine 1, so each disc point gives the direction (0, 0, 1),
    // while the positions still fill the disc. The position check below counts on a default radius
    // of 1.
    shape.angle = 0.0f;
    EffectRuntimeState state;
    ParticleBuffer buffer;
    FreshParticles(buffer, 500, Vector3::Zero());
    shape.Spawn(state, buffer, Matrix4x4::Identity(), 0);
    for (uint32_t i = 0; i < buffer.Count(); ++i) {
      ExpectNear(buffer.velocity[i], Vector3(0.0f, 0.0f, 1.0f), 1e-6f, "angle 0");
      EXPECT_EQ(buffer.position[i].z, 0.0f);
      EXPECT_LE(buffer.position[i].x * buffer.position[i].x + buffer.position[i].y * buffer.position[i].y, 1.0f + 1e-5f);
    }
  }
  EmitShapeModule shape;
  shape.kind = kShapeCone;
  shape.angle = 20.0f;
  // The vector (q s, c) is at most 1 long, so normalizing it can only raise its z above c. Here c
  // is cos(20 degrees) = 0.9397, reached when q lies on the circle.
  shape.randomDirection = true;
  EffectRuntimeState state;
  ParticleBuffer buffer;
  FreshParticles(buffer, 5000, Vector3::Zero());
  shape.Spawn(state, buffer, Matrix4x4::Identity(), 0);
  // A direction (q s, c) with |q| <= 1 has a z of at least cos(20 degrees).
  const double lowest = std::cos(20.0 / 180.0 * 3.14159265358979) - 1e-6;
  for (uint32_t i = 0; i < buffer.Count(); ++i) ASSERT_GE(buffer.velocity[i].z, lowest) << i;
}

// Directions uniform over the sphere: each octant gets about an eighth and
// every component's mean is about 0 (10,000 draws from a fixed seed: the
// bounds are more than four standard deviations wide).
TEST(EmitShape, RandomDirectionOnABoxIsUniformOverTheSphere) {
  EmitShapeModule shape;
  // A box without the flag sends everything along +z, so any spread seen here comes from the
  // random direction alone.
  shape.kind = kShapeBox;
  shape.randomDirection = true;
  shape.random.Seed(4242);
  EffectRuntimeState state;
  ParticleBuffer buffer;
  const uint32_t n = 10000;
  FreshParticles(buffer, n, Vector3::Zero());
  shape.Spawn(state, buffer, Matrix4x4::Identity(), 0);
  int octants[8] = {};
  double mean[3] = {};
  for (uint32_t i = 0; i < n; ++i) {
    const Vector3 v = buffer.velocity[i];
    ASSERT_NEAR(Magnitude(v), 1.0f, 1e-5f);
    // Packs the three signs into an index of 0 to 7: (0.5, -0.2, 0.8) gives 1 | 0 | 4 = 5. A
    // component of exactly 0 counts as negative.
    octants[(v.x > 0) | ((v.y > 0) << 1) | ((v.z > 0) << 2)]++;
    mean[0] += v.x / n;
    mean[1] += v.y / n;
    mean[2] += v.z / n;
  }
  // Binomial(10000, 1/8): sd 33.
  for (int o = 0; o < 8; ++o) EXPECT_NEAR(octants[o], 1250, 140) << o;
  // Uniform component on [-1, 1]: sd of the mean 0.0058.
  for (double m : mean) EXPECT_NEAR(m, 0.0, 0.025);
}

TEST(EmitShape, ANegativeEmitterScaleMirrorsPositionsButNotDirections) {
  // Both runs use the same seed and so draw the same samples; the emitter scale is the only
  // difference between the two buffers.
  const auto run = [](const Vector3& scale, ParticleBuffer& buffer) {
    EmitShapeModule shape;
    shape.kind = kShapeHemisphere;
    shape.random.Seed(5);
    EffectRuntimeState state;
    state.emitterScale = scale;
    FreshParticles(buffer, 50, Vector3::Zero());
    shape.Spawn(state, buffer, Matrix4x4::Identity(), 0);
  };
  ParticleBuffer plain, mirrored;
  run(Vector3(1.0f, 1.0f, 1.0f), plain);
  // Mirroring z puts the hemisphere's positions at z <= 0 while the directions still point to z >=
  // 0, so the two effects can be told apart.
  run(Vector3(-1.0f, 1.0f, -1.0f), mirrored);
  for (uint32_t i = 0; i < 50; ++i) {
    ExpectNear(mirrored.position[i],
               Vector3(-plain.position[i].x, plain.position[i].y, -plain.position[i].z), 1e-7f, "position");
    // Equality is asked for, not closeness: the directions are taken before the scale is applied,
    // so the scale must not reach them even through rounding.
    ExpectNear(mirrored.velocity[i], plain.velocity[i], 0.0f, "direction");
  }
}

// The spawn matrix turns positions and directions; its translation is the
// start values' part.
TEST(EmitShape, TheSpawnMatrixTurnsPositionAndDirection) {
  Matrix4x4 m;
  // A quarter turn about y: +z goes to +x.
  const float h = std::sqrt(0.5f);
  // The quaternion is given as (x, y, z, w) with the sine and cosine of half the angle: 45
  // degrees, so both are sqrt(0.5).
  m.SetTRS(Vector3(0.0f, 0.0f, 0.0f), Quaternion(0.0f, h, 0.0f, h), Vector3(1.0f, 1.0f, 1.0f));
  EmitShapeModule shape;
  shape.kind = kShapeBox;
  // With no size in x and y, the points lie on the z axis from -1 to 1. The turn lays that line on
  // the x axis, and the start position of 5 moves it to 4 to 6, the range tested below.
  shape.boxSize = Vector3(0.0f, 0.0f, 2.0f);
  EffectRuntimeState state;
  ParticleBuffer buffer;
  FreshParticles(buffer, 20, Vector3(5.0f, 0.0f, 0.0f), 3.0f);
  shape.Spawn(state, buffer, m, 0);
  for (uint32_t i = 0; i < 20; ++i) {
    ExpectNear(buffer.velocity[i], Vector3(3.0f, 0.0f, 0.0f), 1e-5f, "velocity");
    EXPECT_NEAR(buffer.position[i].y, 0.0f, 1e-6f);
    EXPECT_NEAR(buffer.position[i].z, 0.0f, 1e-5f);
    EXPECT_GE(buffer.position[i].x, 4.0f - 1e-5f);
    EXPECT_LE(buffer.position[i].x, 6.0f + 1e-5f);
  }
}

// One row for the rotation-axis rule. A zero expected vector makes the test compute the axis from
// the spawned particle; any other value is compared directly.
struct AxisCase {
  const char* name;
  int32_t kind;
  Vector3 box;
  Vector3 expected;  // (0, 0, 0): any unit axis perpendicular to z
};

void PrintTo(const AxisCase& c, std::ostream* out) { *out << c.name; }

class RotationAxis : public ::testing::TestWithParam<AxisCase> {};

// axis = (-d) x z; when d is along z: (-p) x z; when p is too: the up axis.
TEST_P(RotationAxis, TheAxisFollowsTheRuleAndItsFallbacks) {
  const AxisCase& c = GetParam();
  EmitShapeModule shape;
  shape.kind = c.kind;
  shape.boxSize = c.box;
  shape.radius = 1.0f;
  shape.angle = 40.0f;
  EffectRuntimeState state;
  ParticleBuffer buffer;
  FreshParticles(buffer, 30, Vector3::Zero());
  // Must come before Spawn, so that the buffer has an axis array for the shape to fill.
  ASSERT_TRUE(buffer.EnableRotationAxis());
  shape.Spawn(state, buffer, Matrix4x4::Identity(), 0);
  for (uint32_t i = 0; i < 30; ++i) {
    const Vector3 axis = buffer.rotationAxis[i];
    EXPECT_NEAR(Magnitude(axis), 1.0f, 1e-5f) << c.name;
    if (c.expected.x != 0 || c.expected.y != 0 || c.expected.z != 0) {
      ExpectNear(axis, c.expected, 1e-6f, c.name);
      continue;
    }
    // The speed is 1 and the start position is zero, so the velocity and position read back are
    // the d and p of the rule.
    const Vector3 d = buffer.velocity[i];
    const Vector3 p = buffer.position[i];
    // For d = (0.6, 0, 0.8) the first product is (0, 0.6, 0), so the axis is +y. For the box, d is
    // (0, 0, 1) and the product vanishes; the position then takes its place. The threshold keeps
    // an almost zero vector from being normalized.
    const Vector3 raw = SqrMagnitude(Cross(-d, Vector3(0, 0, 1))) > 1e-6f ? Cross(-d, Vector3(0, 0, 1))
                                                                         : Cross(-p, Vector3(0, 0, 1));
    ExpectNear(axis, Normalized(raw), 1e-5f, c.name);
  }
}

// The last row gives the box only a z size, so direction and position are both along z and both
// products vanish. Only then is the fixed axis (0, 1, 0) expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, RotationAxis,
    ::testing::Values(AxisCase{"FromTheDirection", kShapeSphereSurface, Vector3(1, 1, 1), Vector3::Zero()},
                      AxisCase{"ConeDirections", kShapeCone, Vector3(1, 1, 1), Vector3::Zero()},
                      AxisCase{"FromThePositionOfABox", kShapeBox, Vector3(2, 3, 1), Vector3::Zero()},
                      AxisCase{"TheUpAxisForABoxOnTheAxis", kShapeBox, Vector3(0, 0, 4), Vector3(0, 1, 0)}),
    [](const ::testing::TestParamInfo<AxisCase>& info) { return std::string(info.param.name); });

// Stored values first, then the values wanted after the check. The single box number goes into
// both x and z of the box size, while y stays 1.
struct CheckCase {
  const char* name;
  int32_t kind, mode;
  float angle, radius, length, box;
  int32_t wantKind, wantMode;
  float wantAngle, wantRadius, wantLength, wantBox;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class ShapeCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ShapeCheck, ThePostLoadCheckRepairsAsTheTableSays) {
  const CheckCase& c = GetParam();
  EmitShapeModule stored;
  stored.kind = c.kind;
  stored.meshMode = c.mode;
  stored.angle = c.angle;
  stored.radius = c.radius;
  stored.length = c.length;
  stored.boxSize = Vector3(c.box, 1.0f, c.box);
  // The damaged values take each way of reading in turn, so the result must not depend on which
  // reader filled the module.
  for (const particle_test::ReadKind kind : particle_test::kAllReadKinds) {
    EmitShapeModule loaded;
    (void)particle_test::ReadBack(stored, loaded, kind);
    // The repair is called after the read, on the loaded copy; the stored one keeps its damaged
    // values for the next way of reading.
    loaded.Validate();
    const std::string what = std::string(c.name) + " " + particle_test::ReadKindName(kind);
    EXPECT_EQ(loaded.kind, c.wantKind) << what;
    EXPECT_EQ(loaded.meshMode, c.wantMode) << what;
    // Plain equality also catches a NaN that got through, since NaN is not equal to anything.
    EXPECT_EQ(loaded.angle, c.wantAngle) << what;
    EXPECT_EQ(loaded.radius, c.wantRadius) << what;
    EXPECT_EQ(loaded.length, c.wantLength) << what;
    EXPECT_EQ(loaded.boxSize.x, c.wantBox) << what;
    // y was valid, so it must survive while x beside it is repaired: the box is checked component
    // by component.
    EXPECT_EQ(loaded.boxSize.y, 1.0f) << what;
  }
}

const float kNaN = std::nanf("");

// The rows show kinds held to 0 to 9 and mesh modes to 0 to 2. NaN is not treated alike
// everywhere: the angle takes its default, the radius its minimum, and length and box size become
// 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShapeCheck,
    ::testing::Values(
        CheckCase{"Untouched", 8, 2, 30.0f, 2.0f, 3.0f, 0.5f, 8, 2, 30.0f, 2.0f, 3.0f, 0.5f},
        CheckCase{"KindTwelveIsNine", 12, 0, 25.0f, 1.0f, 1.0f, 1.0f, 9, 0, 25.0f, 1.0f, 1.0f, 1.0f},
        CheckCase{"NegativeKindIsZero", -3, 0, 25.0f, 1.0f, 1.0f, 1.0f, 0, 0, 25.0f, 1.0f, 1.0f, 1.0f},
        CheckCase{"MeshModeMinusOneIsZero", 6, -1, 25.0f, 1.0f, 1.0f, 1.0f, 6, 0, 25.0f, 1.0f, 1.0f, 1.0f},
        CheckCase{"MeshModeSevenIsTwo", 6, 7, 25.0f, 1.0f, 1.0f, 1.0f, 6, 2, 25.0f, 1.0f, 1.0f, 1.0f},
        CheckCase{"NegativeAngleIsZero", 4, 0, -10.0f, 1.0f, 1.0f, 1.0f, 4, 0, 0.0f, 1.0f, 1.0f, 1.0f},
        CheckCase{"WideAngleIsTheMaximum", 4, 0, 200.0f, 1.0f, 1.0f, 1.0f, 4, 0, kMaxShapeHalfAngle, 1.0f, 1.0f,
                  1.0f},
        CheckCase{"NaNAngleIsTheDefault", 4, 0, kNaN, 1.0f, 1.0f, 1.0f, 4, 0, kDefaultShapeAngle, 1.0f, 1.0f, 1.0f},
        CheckCase{"RadiusZeroIsTheMinimum", 0, 0, 25.0f, 0.0f, 1.0f, 1.0f, 0, 0, 25.0f, kMinShapeRadius, 1.0f, 1.0f},
        CheckCase{"NaNRadiusIsTheMinimum", 0, 0, 25.0f, kNaN, 1.0f, 1.0f, 0, 0, 25.0f, kMinShapeRadius, 1.0f, 1.0f},
        CheckCase{"NegativeLengthAndBoxAreZero", 5, 0, 25.0f, 1.0f, -2.0f, -1.0f, 5, 0, 25.0f, 1.0f, 0.0f, 0.0f},
        CheckCase{"NaNLengthAndBoxAreZero", 5, 0, 25.0f, 1.0f, kNaN, kNaN, 5, 0, 25.0f, 1.0f, 0.0f, 0.0f}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// A record stored with layout version 1 and read by name.
EmitShapeModule ReadAsVersion(int32_t version, int32_t kind, bool randomDirection) {
  EmitShapeModule stored;
  stored.kind = kind;
  stored.randomDirection = randomDirection;
  NamedFieldReader::RegisterPrimitiveConverters();
  FieldLayoutNode layout;
  BuildFieldLayoutOf(stored, EmitShapeModule::kStoredTypeName, layout, 0);
  // The layout is built from today's fields and only its version number is changed. The bytes are
  // the same for both versions, so a difference in the loaded flag can come only from the version.
  layout.version = version;
  const std::vector<uint8_t> bytes = particle_test::WriteRecord(stored);
  particle_test::VectorPageSource source(bytes, 64);
  NamedFieldReader reader;
  reader.Init(&layout, 0, static_cast<uint32_t>(bytes.size()), 0);
  reader.Open(source);
  EmitShapeModule loaded;
  // EXPECT_NE is used because this function returns a value, which ASSERT_NE does not allow. The
  // field must be open before Transfer reads the members and be closed after it.
  EXPECT_NE(reader.BeginField(kRootFieldName, EmitShapeModule::kStoredTypeName, nullptr),
            NamedFieldReader::kFieldAbsent);
  loaded.Transfer(reader);
  reader.EndField();
  (void)reader.Close();
  return loaded;
}

TEST(EmitShapeStored, AVersionOneConeLoadsWithRandomDirectionAndOthersKeepTheirFlag) {
  // The flag was stored as false here and must still load as true: version 1 cones are converted.
  // The next lines show that neither a version 1 box nor a version 2 cone is touched.
  EXPECT_TRUE(ReadAsVersion(1, kShapeCone, false).randomDirection);
  EXPECT_FALSE(ReadAsVersion(1, kShapeBox, false).randomDirection);
  EXPECT_TRUE(ReadAsVersion(1, kShapeBox, true).randomDirection);
  EXPECT_FALSE(ReadAsVersion(2, kShapeCone, false).randomDirection);
  EXPECT_TRUE(ReadAsVersion(2, kShapeCone, true).randomDirection);
}

TEST(EmitShapeStored, TheStoredRecordIsTheFieldsInOrder) {
  EmitShapeModule shape;
  shape.kind = kShapeConeVolume;
  shape.radius = 2.0f;
  shape.angle = 10.0f;
  shape.length = 4.0f;
  shape.boxSize = Vector3(5.0f, 6.0f, 7.0f);
  shape.meshMode = kMeshEmitEdge;
  shape.randomDirection = true;
  const std::vector<uint8_t> bytes = particle_test::WriteRecord(shape);
  // Base (4), kind, six floats, mode, the reference (two words), the flag
  // and alignment.
  ASSERT_EQ(bytes.size(), 4u + 4u + 24u + 4u + 8u + 4u);
  // Copies the four bytes instead of casting the pointer, so the read breaks no alignment or
  // aliasing rule.
  const auto word = [&](size_t at) {
    uint32_t w;
    std::memcpy(&w, bytes.data() + at, 4);
    return w;
  };
  const auto real = [&](size_t at) {
    float f;
    std::memcpy(&f, bytes.data() + at, 4);
    return f;
  };
  EXPECT_EQ(bytes[0], 1u);
  EXPECT_EQ(word(4), static_cast<uint32_t>(kShapeConeVolume));
  EXPECT_EQ(real(8), 2.0f);
  EXPECT_EQ(real(12), 10.0f);
  EXPECT_EQ(real(16), 4.0f);
  EXPECT_EQ(real(20), 5.0f);
  EXPECT_EQ(real(24), 6.0f);
  EXPECT_EQ(real(28), 7.0f);
  EXPECT_EQ(word(32), static_cast<uint32_t>(kMeshEmitEdge));
  // The flag follows the two reference words at 36 to 43, and three bytes of alignment bring the
  // record from 45 to 48 bytes. Moving or resizing a field changes these offsets and with them the
  // stored format.
  EXPECT_EQ(bytes[44], 1u);
  for (const particle_test::ReadKind kind : particle_test::kAllReadKinds) {
    EmitShapeModule back;
    (void)particle_test::ReadBack(shape, back, kind);
    EXPECT_EQ(back.kind, shape.kind);
    EXPECT_EQ(back.boxSize.z, 7.0f);
    EXPECT_EQ(back.meshMode, kMeshEmitEdge);
    EXPECT_TRUE(back.randomDirection);
  }
}

class EmissionBounds : public ::testing::TestWithParam<ShapeCase> {};

// Every position 10,000 particles reach at the start and after their
// longest life at the lowest and highest speeds lies in the box.
TEST_P(EmissionBounds, EveryReachedPositionLiesInsideTheBounds) {
  const ShapeCase& c = GetParam();
  EmitShapeModule shape;
  shape.kind = c.kind;
  shape.randomDirection = c.randomDirection;
  shape.radius = 1.25f;
  shape.angle = 35.0f;
  shape.length = 3.0f;
  shape.boxSize = Vector3(1.0f, 2.0f, 3.0f);
  shape.random.Seed(31337);
  EffectRuntimeState state;
  // A negative and two unequal factors: the bounds must stay ordered and wide enough for a
  // mirrored, stretched emitter too. The same scale goes to Spawn and to ComputeEmissionBounds.
  state.emitterScale = Vector3(2.0f, -1.0f, 0.5f);
  const float lifetime = 2.0f, lowSpeed = -1.0f, highSpeed = 4.0f;
  // Starts as the point at the origin and grows by the reach along the forward axis, z from -2 to
  // 8, before the shape sees it. ComputeEmissionBounds gets the same two distances.
  MinMaxBox box(Vector3::Zero(), Vector3::Zero());
  box.Encapsulate(Vector3(0, 0, 1) * (lowSpeed * lifetime));
  box.Encapsulate(Vector3(0, 0, 1) * (highSpeed * lifetime));
  shape.ComputeEmissionBounds(box, state.emitterScale, lowSpeed * lifetime, highSpeed * lifetime);
  ParticleBuffer buffer;
  FreshParticles(buffer, 10000, Vector3::Zero());
  shape.Spawn(state, buffer, Matrix4x4::Identity(), 0);
  const float e = 1e-4f;
  for (uint32_t i = 0; i < buffer.Count(); ++i) {
    // The low speed is negative, so particles also travel backwards through the shape. Speed 0
    // tests the start position, and 1.5 a point between the two ends.
    for (const float speed : {lowSpeed, 0.0f, highSpeed, 1.5f}) {
      const Vector3 p = buffer.position[i] + buffer.velocity[i] * (speed * lifetime);
      // Tests only that the box is large enough, not that it is tight; the slack covers float
      // rounding in the sums.
      ASSERT_TRUE(p.x >= box.min.x - e && p.y >= box.min.y - e && p.z >= box.min.z - e && p.x <= box.max.x + e &&
                  p.y <= box.max.y + e && p.z <= box.max.z + e)
          << c.name << " particle " << i << " at speed " << speed << ": " << p.x << " " << p.y << " " << p.z;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EmissionBounds,
                         ::testing::Values(ShapeCase{"Sphere", kShapeSphere, false},
                                           ShapeCase{"SphereSurface", kShapeSphereSurface, true},
                                           ShapeCase{"Hemisphere", kShapeHemisphere, false},
                                           ShapeCase{"HemisphereSurface", kShapeHemisphereSurface, false},
                                           ShapeCase{"Cone", kShapeCone, false},
                                           ShapeCase{"ConeRandomDirection", kShapeCone, true},
                                           ShapeCase{"ConeRim", kShapeConeRim, true},
                                           ShapeCase{"ConeVolume", kShapeConeVolume, false},
                                           ShapeCase{"ConeVolumeRim", kShapeConeVolumeRim, true},
                                           ShapeCase{"Box", kShapeBox, false},
                                           ShapeCase{"BoxRandomDirection", kShapeBox, true}),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::emit_shape_tests
