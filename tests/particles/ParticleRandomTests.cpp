// The particle generator bit for bit (seeding, steps, the derived
// per-particle values) and the samplers: their draw order against words
// drawn by hand from the same seed, and their distributions over fixed
// seeds with stated bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/math/RandomGeneratorStates.h"
#include "particles/ParticleRandom.h"

namespace orrery::particle_random_tests {
namespace {

// One generator seed with the four state words it must produce and the first words drawn after it.
// An empty draws list checks the state alone.
struct SeedCase {
  const char* name;
  uint32_t seed;
  uint32_t words[4];
  std::vector<uint32_t> draws;
};

class XorShiftSeeding : public ::testing::TestWithParam<SeedCase> {};

// Seeding is pinned word by word before anything is drawn, because each Next changes the state.
// Seed 0 shows the step by hand: its first word is 0, so the first draw is the fourth word xored
// with itself shifted right by 19, 0x714ACB3F ^ 0xE29 = 0x714AC516.
TEST_P(XorShiftSeeding, GivesTheExactWordsAndDraws) {
  const SeedCase& c = GetParam();
  XorShiftRandom random;
  random.Seed(c.seed);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(random.words[i], c.words[i]) << "word " << i;
  for (size_t i = 0; i < c.draws.size(); ++i) EXPECT_EQ(random.Next(), c.draws[i]) << "draw " << i;
}

// Each word is made from the one before it, so the first three words of seed 1 are the last three
// of seed 0, whose second word is 1.
INSTANTIATE_TEST_SUITE_P(
    Seeds, XorShiftSeeding,
    ::testing::Values(SeedCase{"Zero", 0, {0, 1, 0x6C078966u, 0x714ACB3Fu}, {0x714AC516u, 0x714AC336u, 0x215638C0u}},
                      SeedCase{"One", 1, {1, 0x6C078966u, 0x714ACB3Fu, 0xDBFFE6DCu}, {}},
                      SeedCase{"Large", 12345, {0x3039u, 0x7770877Eu, 0x3459E2B7u, 0x28CB6134u}, {0x294B1DECu, 0xDAF324CCu}}),
    [](const ::testing::TestParamInfo<SeedCase>& info) { return std::string(info.param.name); });

// Seed 0 still gives a usable state, since its second word is 1. Four zero words would make an
// xorshift generator return zero forever.
TEST(XorShiftRandom, AFreshGeneratorHoldsTheStateOfSeedZero) {
  XorShiftRandom fresh;
  XorShiftRandom seeded(0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fresh.words[i], seeded.words[i]);
}

TEST(XorShiftRandom, IsTheCoreGeneratorWithTheSameSeedingStepAndScale) {
  // The core's state 1 after a reset is the generator seeded with 1.
  ResetRandomGeneratorStates();
  XorShiftRandom one(1);
  // Taken by value, so the range draw below does not advance the shared core state.
  RandomGeneratorState core = *GetRandomGeneratorState(1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(core.words[i], one.words[i]);
  // The core's range draw takes the same word and unit value.
  XorShiftRandom copy = one;
  const float unit = copy.NextUnit();
  // With the bounds 1 and 0 the range draw returns the unit value itself, which shows that the
  // unit weights the first bound and its complement the second.
  EXPECT_EQ(RandomRange(core, 1.0f, 0.0f), unit);
  // The unit was drawn from the copy, so this generator still stands at its seeded state and
  // yields the same word.
  EXPECT_EQ(unit, static_cast<float>(XorShiftNext(one) & 0x7FFFFFu) * kRandomRangeScale);
  // The low 23 bits alone make the unit value, and the largest of them gives exactly 1: the unit
  // range includes both ends. The next word up has those bits clear and falls back to 0.
  EXPECT_EQ(RandomUnitOfWord(0x7FFFFFu), 1.0f);
  EXPECT_EQ(RandomUnitOfWord(0x800000u), 0.0f);
}

TEST(XorShiftRandom, ClosedFormsOfTheSeedingAgreeWithTheIteration) {
  std::vector<uint32_t> seeds = {0u, 1u, 2u, 12345u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  // Adds 3, 34, 251, 1770 and so on up to 4254970. The bound ends the loop long before the
  // multiplication could overflow.
  for (uint32_t s = 3; s < 5000000u; s = s * 7u + 13u) seeds.push_back(s);
  for (uint32_t seed : seeds) {
    XorShiftRandom random(seed);
    EXPECT_EQ(random.words[2], SeedThirdWord(seed)) << seed;
    EXPECT_EQ(random.words[3], SeedFourthWord(seed)) << seed;
  }
}

// A seed, the constant k added to it for one derived value, and the word that the sum must draw
// first.
struct ValueCase {
  const char* name;
  uint32_t seed;
  int32_t k;
  uint32_t word;
};

class ParticleRandomValueWords : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ParticleRandomValueWords, DrawTheWordOfOneSeeding) {
  const ValueCase& c = GetParam();
  EXPECT_EQ(ParticleRandomWord(c.seed, c.k), c.word);
  EXPECT_EQ(ParticleRandomValue(c.seed, c.k), static_cast<float>(c.word & 0x7FFFFFu) * kRandomRangeScale);
  // The sum is taken unsigned and wraps: for seed 1, k = -1767223837 becomes 2527743459, so the
  // generator is seeded with 2527743460.
  XorShiftRandom random(c.seed + static_cast<uint32_t>(c.k));
  EXPECT_EQ(random.Next(), c.word);
}

INSTANTIATE_TEST_SUITE_P(Values, ParticleRandomValueWords,
                         ::testing::Values(ValueCase{"SeedOne", 1, -1767223837, 0x8C263D9Eu},
                                           ValueCase{"SeedLarge", 12345, -1767223837, 0x516CC077u}),
                         [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// The three components must come from consecutive draws in the order x, y, z, so the generator
// here has to be advanced in that same order. The single value for the same seed and k equals x.
TEST(ParticleRandomValue, ThreeValuesAreTheFirstThreeUnitsOfOneSeeding) {
  for (uint32_t seed : {0u, 7u, 12345u, 0xFFFFFFFFu}) {
    for (int32_t k : {0, 306581307, -1135456673}) {
      XorShiftRandom random(seed + static_cast<uint32_t>(k));
      const Vector3 v = ParticleRandomValues3(seed, k);
      EXPECT_EQ(v.x, random.NextUnit());
      EXPECT_EQ(v.y, random.NextUnit());
      EXPECT_EQ(v.z, random.NextUnit());
      EXPECT_EQ(v.x, ParticleRandomValue(seed, k));
    }
  }
}

// The drawn word is reduced modulo the distance between the bounds, which is zero here, so equal
// bounds have to return early and leave the state untouched.
TEST(RandomRangeInt, EqualBoundsGiveTheBoundWithoutDrawing) {
  XorShiftRandom random(99);
  const XorShiftRandom before = random;
  EXPECT_EQ(RandomRangeInt(random, 5, 5), 5);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(random.words[i], before.words[i]);
}

TEST(RandomRangeInt, FollowsTheDrawnWordInBothDirections) {
  XorShiftRandom random(4242);
  XorShiftRandom hand = random;
  bool seen[3] = {};
  for (int i = 0; i < 300; ++i) {
    // The first bound is included and the second is not, in either direction: from 5 to 2 the
    // results are 5, 4 and 3, and from -2 to 7 they run from -2 to 6.
    const int32_t down = RandomRangeInt(random, 5, 2);
    EXPECT_EQ(down, 5 - static_cast<int32_t>(hand.Next() % 3u));
    // Must stop the test on failure, since the next line uses 5 - down as an index into three
    // flags.
    ASSERT_TRUE(down >= 3 && down <= 5) << down;
    seen[5 - down] = true;
    const int32_t up = RandomRangeInt(random, -2, 7);
    EXPECT_EQ(up, -2 + static_cast<int32_t>(hand.Next() % 9u));
  }
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
  // The widest range: the difference is taken unsigned.
  const int32_t wide = RandomRangeInt(random, INT32_MIN, INT32_MAX);
  // The distance between these bounds is 0xFFFFFFFF, which does not fit a signed 32-bit integer.
  // The start is added with wraparound, so the largest possible result is INT32_MAX - 1.
  EXPECT_EQ(wide, static_cast<int32_t>(0x80000000u + hand.Next() % 0xFFFFFFFFu));
}

// Both generators start equal and must stay in step through the whole test: a sampler that drew
// one word more or less would shift every sampler after it.
TEST(Samplers, DrawInTheirOrderFromTheSameWords) {
  XorShiftRandom random(777);
  XorShiftRandom hand = random;
  const Vector3 sphere = RandomOnUnitSphere(random);
  const float u1 = hand.NextUnit();
  const float u2 = hand.NextUnit();
  const float z = 1.0f - 2.0f * u1;
  const float angle = (1.0f - u2) * 6.28318530717958647692f;
  EXPECT_FLOAT_EQ(sphere.z, z);
  EXPECT_FLOAT_EQ(sphere.x, std::sqrt(1.0f - z * z) * std::cos(angle));
  EXPECT_FLOAT_EQ(sphere.y, std::sqrt(1.0f - z * z) * std::sin(angle));

  const Vector2 circle = RandomOnUnitCircle(random);
  const float u = hand.NextUnit();
  EXPECT_FLOAT_EQ(circle.x, std::cos((1.0f - u) * 6.28318530717958647692f));

  const Vector3 ball = RandomInsideUnitSphere(random);
  const float b1 = hand.NextUnit();
  // The ball check covers z alone, which does not depend on this draw, but the word has to be
  // consumed to reach the radius draw that follows.
  const float b2 = hand.NextUnit();
  const float b3 = hand.NextUnit();
  const float bz = 1.0f - 2.0f * b1;
  EXPECT_FLOAT_EQ(ball.z, bz * std::pow(b3, 1.0f / 3.0f));
  (void)b2;

  const Vector2 disc = RandomInsideUnitCircle(random);
  const float d1 = hand.NextUnit();
  const float d2 = hand.NextUnit();
  EXPECT_FLOAT_EQ(disc.y, std::sin((1.0f - d1) * 6.28318530717958647692f) * std::sqrt(1.0f - d2));

  const Vector3 weights = RandomBarycentric(random);
  float wu = hand.NextUnit();
  float wv = hand.NextUnit();
  // Pairs beyond the diagonal of the unit square are mirrored back into the triangle: 0.8 and 0.7
  // become 0.2 and 0.3, leaving 0.5 for the third weight.
  if (wu + wv > 1.0f) {
    wu = 1.0f - wu;
    wv = 1.0f - wv;
  }
  EXPECT_EQ(weights.x, wu);
  EXPECT_EQ(weights.y, wv);

  const Vector3 edge = RandomBarycentricOnEdge(random);
  float eu = hand.NextUnit();
  float ev = hand.NextUnit();
  if (eu + ev > 1.0f) {
    eu = 1.0f - eu;
    ev = 1.0f - ev;
  }
  // The edge sampler spends a third word, and its remainder by 3 picks the weight set to zero.
  const uint32_t e = hand.Next() % 3u;
  EXPECT_EQ(edge[static_cast<int>(e)], 0.0f);
  // Equal end states prove that the samplers together took the same 13 words as the hand draws,
  // including values that no expectation above looks at.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(random.words[i], hand.words[i]);
}

TEST(Samplers, BarycentricWeightsAreNeverNegativeAndSumToOne) {
  XorShiftRandom random(31337);
  for (int i = 0; i < 20000; ++i) {
    const Vector3 w = (i % 2 == 0) ? RandomBarycentric(random) : RandomBarycentricOnEdge(random);
    ASSERT_GE(w.x, 0.0f);
    ASSERT_GE(w.y, 0.0f);
    ASSERT_GE(w.z, 0.0f);
    ASSERT_NEAR(w.x + w.y + w.z, 1.0f, 1e-6f);
  }
}

// A histogram of n draws over k equal bins: every bin within `bound` of n / k.
void ExpectEvenHistogram(const std::vector<int>& bins, int n, double bound, const char* what) {
  // For 40,000 draws in ten bins this is 4000, so a bound of 0.05 lets a bin differ by less than
  // 200.
  const double expected = static_cast<double>(n) / static_cast<double>(bins.size());
  for (size_t i = 0; i < bins.size(); ++i)
    EXPECT_LT(std::fabs(bins[i] - expected), bound * expected) << what << " bin " << i << ": " << bins[i];
}

TEST(Samplers, EdgeChoiceIsEven) {
  // 30,000 draws from a fixed seed: each edge within 3% of a third.
  XorShiftRandom random(2024);
  std::vector<int> edges(3, 0);
  const int n = 30000;
  for (int i = 0; i < n; ++i) {
    const Vector3 w = RandomBarycentricOnEdge(random);
    for (int k = 0; k < 3; ++k)
      if (w[k] == 0.0f) {
        ++edges[static_cast<size_t>(k)];
        // A point at a corner has two zero weights, so the search stops at the first and counts
        // each draw at most once.
        break;
      }
  }
  ExpectEvenHistogram(edges, n, 0.03, "edge");
}

TEST(Samplers, SphereBallCircleAndDiscAreUniform) {
  // 40,000 draws each from fixed seeds, ten bins each within 5% of a tenth:
  // the sphere's z (equal heights cut equal areas), the ball's r^3, the
  // circle's angle and the disc's r^2.
  const int n = 40000;
  std::vector<int> sphere(10, 0), ball(10, 0), circle(10, 0), disc(10, 0);
  // One stream per sampler.
  XorShiftRandom sphereRandom(5), ballRandom(6), circleRandom(7), discRandom(8);
  // The upper clamp keeps a value of exactly 1 in bin 9, where it would otherwise index an
  // eleventh bin.
  auto bin = [](double x) { return static_cast<size_t>(std::clamp(x, 0.0, 0.999999) * 10.0); };
  for (int i = 0; i < n; ++i) {
    const Vector3 s = RandomOnUnitSphere(sphereRandom);
    ASSERT_NEAR(std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z), 1.0f, 1e-5f);
    ++sphere[bin((s.z + 1.0) / 2.0)];
    const Vector3 b = RandomInsideUnitSphere(ballRandom);
    const double r = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
    ASSERT_LE(r, 1.0 + 1e-6);
    ++ball[bin(r * r * r)];
    const Vector2 c = RandomOnUnitCircle(circleRandom);
    ++circle[bin((std::atan2(c.y, c.x) + M_PI) / (2.0 * M_PI))];
    const Vector2 d = RandomInsideUnitCircle(discRandom);
    ++disc[bin(d.x * d.x + d.y * d.y)];
  }
  ExpectEvenHistogram(sphere, n, 0.05, "sphere");
  ExpectEvenHistogram(ball, n, 0.05, "ball");
  ExpectEvenHistogram(circle, n, 0.05, "circle");
  ExpectEvenHistogram(disc, n, 0.05, "disc");
}

TEST(Samplers, EllipsoidShellLiesOnTheSurfaceOrFillsTheVolume) {
  const Vector3 extents(2.0f, 0.5f, 1.0f);
  XorShiftRandom random(11);
  std::vector<int> volume(10, 0);
  const int n = 40000;
  for (int i = 0; i < n; ++i) {
    const Vector3 p = RandomInEllipsoidShell(random, extents, 1.0f);
    // The ellipsoid equation with the squared extents 4, 0.25 and 1, which gives 1 on the surface.
    // A last argument of 1 asks for the shell alone, and 0 for the whole volume.
    const float q = p.x * p.x / 4.0f + p.y * p.y / 0.25f + p.z * p.z;
    ASSERT_NEAR(q, 1.0f, 1e-4f);
    const Vector3 f = RandomInEllipsoidShell(random, extents, 0.0f);
    const double s = std::sqrt(f.x * f.x / 4.0 + f.y * f.y / 0.25 + f.z * f.z);
    ASSERT_LE(s, 1.0 + 1e-5);
    // Rounding may carry the scaled radius slightly past 1, as the bound above allows, so the bin
    // index is limited to 9.
    ++volume[std::min<size_t>(static_cast<size_t>(s * s * s * 10.0), 9)];
  }
  // Scaled radius cubed is uniform when the volume is filled evenly.
  ExpectEvenHistogram(volume, n, 0.05, "ellipsoid");
}

// Addresses are compared, not values: drawing through an emitter stream has to advance the core
// state itself, not a copy of it.
TEST(Samplers, TheEmitterStreamsAreTheCoreStatesTwoToFive) {
  EXPECT_EQ(&AnimationForceRandom(), GetRandomGeneratorState(2));
  EXPECT_EQ(&VolumeEmitterRandom(), GetRandomGeneratorState(3));
  EXPECT_EQ(&MeshEmitterRandom(), GetRandomGeneratorState(4));
  EXPECT_EQ(&EmissionRateRandom(), GetRandomGeneratorState(5));
}

}  // namespace
}  // namespace orrery::particle_random_tests
