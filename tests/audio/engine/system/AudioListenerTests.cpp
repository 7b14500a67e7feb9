/*
 * Checks how a listener takes in new attributes through ApplyListenerAttributes. A call may set
 * any of position, velocity, forward and up; it raises the moved or the turned flag on a real
 * change, keeps the replaced value where there is a previous one, and derives right from up and
 * forward. Tables of cases run through parameterized fixtures, and expected cross products are
 * worked out separately in double. The tests build their listeners on the stack and share no
 * state, so their order does not matter.
 */
#include "audio/engine/system/AudioListener.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace orrery::audio_listener_tests {
namespace {

// The starting vectors agree with the rule used later: up (0, 1, 0) cross forward (0, 0, 1) is (1,
// 0, 0), the starting right. A listener that is never turned therefore has a valid basis.
TEST(ListenerRecord, StartsAtTheOriginFacingForward) {
  ListenerRecord r;
  EXPECT_EQ(r.position.x, 0.0f);
  EXPECT_EQ(r.velocity.z, 0.0f);
  EXPECT_EQ(r.up.y, 1.0f);
  EXPECT_EQ(r.forward.z, 1.0f);
  EXPECT_EQ(r.right.x, 1.0f);
  EXPECT_EQ(r.forward.x, 0.0f);
}

// With the default tolerance of zero EXPECT_NEAR asks for equality, which suits stored values that
// are copied and not computed. A NaN component fails with any tolerance.
void ExpectVector(const ListenerVector& v, double x, double y, double z, double tolerance = 0.0) {
  EXPECT_NEAR(v.x, x, tolerance);
  EXPECT_NEAR(v.y, y, tolerance);
  EXPECT_NEAR(v.z, z, tolerance);
}

// Which vector a case sets, and the flag it should raise.
enum class Field { kPosition, kVelocity, kForward, kUp };

struct FlagCase {
  const char* name;
  Field field;
  bool moves;  // true: moved, false: turned
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FlagCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class ListenerFlags : public ::testing::TestWithParam<FlagCase> {
 protected:
  // Passes the vector in the one place that the case names and null in the other three, so a flag
  // that goes up can come from that vector alone.
  AudioResult Set(AudioListener* l, const float* v) {
    const Field f = GetParam().field;
    return ApplyListenerAttributes(l, f == Field::kPosition ? v : nullptr, f == Field::kVelocity ? v : nullptr,
                                   f == Field::kForward ? v : nullptr, f == Field::kUp ? v : nullptr, false);
  }
  static bool Flag(const AudioListener& l) { return GetParam().moves ? l.moved : l.turned; }
  // The flag that must stay down, so that a change of place is not reported as a turn or the other
  // way round.
  static bool OtherFlag(const AudioListener& l) { return GetParam().moves ? l.turned : l.moved; }
};

// A flag is raised once per change: the same value again raises nothing.
TEST_P(ListenerFlags, AreSetOncePerChange) {
  AudioListener l;
  const float first[3] = {0.25f, -2.0f, 3.5f};
  // Differs from first in z alone, so a comparison that skipped the last component would miss the
  // change.
  const float second[3] = {0.25f, -2.0f, 3.75f};
  ASSERT_EQ(Set(&l, first), kAudioOk);
  EXPECT_TRUE(Flag(l));
  EXPECT_FALSE(OtherFlag(l));
  l.moved = l.turned = false;  // what the system's update does
  ASSERT_EQ(Set(&l, first), kAudioOk);
  EXPECT_FALSE(Flag(l));
  ASSERT_EQ(Set(&l, second), kAudioOk);
  EXPECT_TRUE(Flag(l));
  EXPECT_FALSE(OtherFlag(l));
}

// The replaced value is kept as the previous one; the position keeps its two
// copies equal instead.
TEST_P(ListenerFlags, KeepTheReplacedValue) {
  // Two different values are set one after the other. The first differs from the defaults too, so
  // a previous value of (1, 2, 3) can only come from the second call's replacement.
  AudioListener l;
  const float first[3] = {1.0f, 2.0f, 3.0f};
  const float second[3] = {-4.0f, 5.0f, -6.0f};
  ASSERT_EQ(Set(&l, first), kAudioOk);
  ASSERT_EQ(Set(&l, second), kAudioOk);
  switch (GetParam().field) {
    case Field::kPosition:
      ExpectVector(l.position, -4, 5, -6);
      // Both copies hold the new position after the call; the replaced one is not kept anywhere
      // that this test looks.
      ExpectVector(l.lastPosition, -4, 5, -6);
      break;
    case Field::kVelocity:
      ExpectVector(l.velocity, -4, 5, -6);
      ExpectVector(l.previousVelocity, 1, 2, 3);
      break;
    case Field::kForward:
      ExpectVector(l.forward, -4, 5, -6);
      ExpectVector(l.previousForward, 1, 2, 3);
      // Setting forward alone must leave up at its default; the case below checks the reverse.
      ExpectVector(l.up, 0, 1, 0);
      break;
    case Field::kUp:
      ExpectVector(l.up, -4, 5, -6);
      ExpectVector(l.previousUp, 1, 2, 3);
      ExpectVector(l.forward, 0, 0, 1);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(EachVector, ListenerFlags,
                         ::testing::Values(FlagCase{"Position", Field::kPosition, true},
                                         FlagCase{"Velocity", Field::kVelocity, true},
                                         FlagCase{"Forward", Field::kForward, false},
                                         FlagCase{"Up", Field::kUp, false}),
                         [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

TEST(ListenerAttributes, NullVectorsLeaveTheirFieldsAlone) {
  AudioListener l;
  const float p[3] = {7, 8, 9};
  ASSERT_EQ(ApplyListenerAttributes(&l, p, p, nullptr, nullptr, false), kAudioOk);
  // The first call raised this flag. It is lowered here so that the call with four nulls has to
  // prove that it raises nothing.
  l.moved = false;
  ASSERT_EQ(ApplyListenerAttributes(&l, nullptr, nullptr, nullptr, nullptr, false), kAudioOk);
  EXPECT_FALSE(l.moved);
  EXPECT_FALSE(l.turned);
  ExpectVector(l.position, 7, 8, 9);
  ExpectVector(l.velocity, 7, 8, 9);
  ExpectVector(l.forward, 0, 0, 1);
  ExpectVector(l.up, 0, 1, 0);
  ExpectVector(l.right, 1, 0, 0);
  // A missing listener is refused with a result, even though the position passed with it is good.
  EXPECT_EQ(ApplyListenerAttributes(nullptr, p, nullptr, nullptr, nullptr, false), kAudioInvalidArgument);
}

// The cross product written out by components in the test, in double.
struct Basis {
  // A named pair of up and forward vectors. They need be neither perpendicular nor of unit length.
  const char* name;
  float up[3];
  float forward[3];
};

void PrintTo(const Basis& b, std::ostream* os) { *os << b.name; }

class ListenerRight : public ::testing::TestWithParam<Basis> {};

// Sums over all index triples instead of using the usual three-line formula, so that a slip in the
// code's formula is not repeated here.
void ExpectCross(const float* u, const float* f, const ListenerVector& right) {
  const double ux = u[0], uy = u[1], uz = u[2], fx = f[0], fy = f[1], fz = f[2];
  // right_i = sum over j, k of e_ijk u_j f_k
  double r[3] = {0, 0, 0};
  const double uv[3] = {ux, uy, uz}, fv[3] = {fx, fy, fz};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) {
        // The sign is 0 when two indices are equal, 1 for a cyclic order and -1 for the reverse.
        // For i = 0, the pair j = 1, k = 2 gives 1 and j = 2, k = 1 gives (2 - 0 + 3) % 3 = 2, so
        // -1: together uy * fz - uz * fy.
        const int sign = (i == j || j == k || i == k) ? 0 : ((j - i + 3) % 3 == 1 ? 1 : -1);
        r[i] += sign * uv[j] * fv[k];
      }
  // The listener holds floats while this sum is in double, so a small tolerance takes up the
  // rounding.
  ExpectVector(right, r[0], r[1], r[2], 1e-5);
}

TEST_P(ListenerRight, IsUpCrossForward) {
  const Basis& b = GetParam();
  AudioListener l;
  // Forward comes before up in the argument list, although the product takes up first. Swapping
  // the two would turn right around.
  ASSERT_EQ(ApplyListenerAttributes(&l, nullptr, nullptr, b.forward, b.up, false), kAudioOk);
  ExpectCross(b.up, b.forward, l.right);
}

// Left-handed coordinates: the z of up and forward is negated before the
// product, while the stored vectors keep what the caller gave.
TEST_P(ListenerRight, NegatesZFirstWhenLeftHanded) {
  const Basis& b = GetParam();
  AudioListener l;
  ASSERT_EQ(ApplyListenerAttributes(&l, nullptr, nullptr, b.forward, b.up, true), kAudioOk);
  // Negating both z values flips the x and y of the product and leaves its z: where the plain
  // product is (8.125, -4.5, 6.375), the left-handed one is (-8.125, 4.5, 6.375).
  const float u[3] = {b.up[0], b.up[1], -b.up[2]};
  const float f[3] = {b.forward[0], b.forward[1], -b.forward[2]};
  ExpectCross(u, f, l.right);
  ExpectVector(l.up, b.up[0], b.up[1], b.up[2]);
  ExpectVector(l.forward, b.forward[0], b.forward[1], b.forward[2]);
}

// The last basis shows that right is stored as the bare product, not scaled to unit length: (1.5,
// 2, -0.5) cross (-3, 0.25, 4) is (8.125, -4.5, 6.375).
INSTANTIATE_TEST_SUITE_P(
    Bases, ListenerRight,
    ::testing::Values(Basis{"Standing", {0, 1, 0}, {0, 0, 1}}, Basis{"FacingRight", {0, 1, 0}, {1, 0, 0}},
                    Basis{"LyingOnItsBack", {0, 0, -1}, {0, 1, 0}},
                    Basis{"TurnedAndTilted", {0.2f, 0.9f, 0.38f}, {0.6f, -0.3f, 0.74f}},
                    Basis{"NotOrthogonalNorUnit", {1.5f, 2.0f, -0.5f}, {-3.0f, 0.25f, 4.0f}}),
    [](const ::testing::TestParamInfo<Basis>& info) { return std::string(info.param.name); });

// The simplest basis with its numbers written out, independent of ExpectCross: forward becomes (0,
// 0, -1), and (0, 1, 0) cross that is (-1, 0, 0).
TEST(ListenerAttributes, LeftHandedStandingListenerHasRightAlongMinusX) {
  const float up[3] = {0, 1, 0}, forward[3] = {0, 0, 1};
  AudioListener right, left;
  ASSERT_EQ(ApplyListenerAttributes(&right, nullptr, nullptr, forward, up, false), kAudioOk);
  ASSERT_EQ(ApplyListenerAttributes(&left, nullptr, nullptr, forward, up, true), kAudioOk);
  ExpectVector(right.right, 1, 0, 0);
  ExpectVector(left.right, -1, 0, 0);
}

// Names the vector to spoil, which of its components, and the value to put there.
struct BadVector {
  const char* name;
  Field field;
  int component;
  float value;
};

void PrintTo(const BadVector& c, std::ostream* os) { *os << c.name; }

class ListenerBadVectors : public ::testing::TestWithParam<BadVector> {};

// A vector that is not finite is refused before anything changes, the other
// vectors of the call included.
TEST_P(ListenerBadVectors, AreRefusedAndChangeNothing) {
  const BadVector& c = GetParam();
  // Unlike every default, so if one of the good vectors were stored before the bad one is found,
  // the checks below would show it.
  float good[3] = {1, 2, 3};
  float bad[3] = {4, 5, 6};
  bad[c.component] = c.value;
  const float* v[4] = {good, good, good, good};
  // Uses the enum value as an index, so the order of Field must match the order of the vector
  // arguments: position, velocity, forward, up.
  v[static_cast<int>(c.field)] = bad;
  AudioListener l;
  EXPECT_EQ(ApplyListenerAttributes(&l, v[0], v[1], v[2], v[3], false), kAudioInvalidArgument);
  const AudioListener fresh;
  ExpectVector(l.position, fresh.position.x, fresh.position.y, fresh.position.z);
  ExpectVector(l.velocity, 0, 0, 0);
  ExpectVector(l.forward, 0, 0, 1);
  ExpectVector(l.up, 0, 1, 0);
  ExpectVector(l.right, 1, 0, 0);
  // A refused call raises no flag either, so the rest of the system does not see a change that did
  // not happen.
  EXPECT_FALSE(l.moved);
  EXPECT_FALSE(l.turned);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each of the four vectors is spoiled once, and the cases together cover NaN, both infinities and
// all three component positions.
INSTANTIATE_TEST_SUITE_P(
    NotFinite, ListenerBadVectors,
    ::testing::Values(BadVector{"NaNPosition", Field::kPosition, 0, kNaN},
                    BadVector{"InfiniteVelocity", Field::kVelocity, 1, kInf},
                    BadVector{"MinusInfiniteForward", Field::kForward, 2, -kInf},
                    BadVector{"NaNUp", Field::kUp, 1, kNaN}),
    [](const ::testing::TestParamInfo<BadVector>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::audio_listener_tests
