/*
 * Tests the sampler that picks a velocity steering clear of circles and wall segments. Score
 * repeats the scoring rules in double precision, and Sample converts a RefScene to floats and runs
 * the grid or the adaptive sampler on it. The debug data records each scored candidate with its
 * penalties, which lets the tests check the terms one by one and not just the chosen velocity.
 * Where rounding could flip a decision, Score sets nearBranch and the comparison is dropped, so
 * the tests also count how many candidates were really compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavObstacleAvoidance.h"

namespace nav_obstacle_avoidance_tests {

using namespace orrery::nav;

namespace {

// The scoring rules written again in double precision.
struct RefCircle {
  // share sets the velocity that a candidate is measured against: 0 takes the agent's own, 1 the
  // circle's and 0.5 their mean. The circle's dvel is used for choosing the side to pass on and
  // nothing else.
  double p[3], vel[3], rad, share, dvel[3];
};
struct RefSegment {
  double p[3], q[3];
};
struct RefTerms {
  double vpen = 0, vcpen = 0, spen = 0, tpen = 0, tgt = 0, pen = 0, tmin = 0;
  bool nearBranch = false;  // within rounding of a decision: either way is right
};

struct RefScene {
  double pos[3] = {0, 0, 0};
  double rad = 0.5;
  double vmax = 2.0;
  double vel[3] = {0, 0, 0};
  double dvel[3] = {0, 0, 0};
  double target[3] = {0, 0, 0};
  std::vector<RefCircle> circles;
  std::vector<RefSegment> segments;
  ObstacleAvoidanceParams params = DefaultAvoidanceParams();
};

// The earliest t >= 0 with |s - v t| = r; an overlapping pair half the time
// until it separates; the look-ahead when there is no contact.
double TimeOfImpact(double sx, double sz, double vx, double vz, double r, double lookAhead, bool* near) {
  // Squaring |s - v t| = r gives a t^2 - 2 b t + c = 0, with the roots (b -+ sqrt(d)) / a. For s =
  // (3, 0), v = (1, 0) and r = 1: a = 1, b = 3, c = 8 and d = 1, so the circles touch at t = 2 and
  // part at t = 4.
  const double a = vx * vx + vz * vz;
  if (a < 1e-6) {
    if (std::abs(a - 1e-6) < 1e-9) *near = true;
    return lookAhead;
  }
  const double b = vx * sx + vz * sz;
  const double c = sx * sx + sz * sz - r * r;
  const double d = b * b - a * c;
  if (std::abs(d) < 1e-4 * (b * b + std::abs(a * c) + 1e-6)) *near = true;
  if (d < 0) return lookAhead;
  double t0 = (b - std::sqrt(d)) / a;
  const double t1 = (b + std::sqrt(d)) / a;
  // Roots on both sides of zero mean that the circles overlap now. The result is half the size of
  // the earlier root: s = (0.5, 0), v = (1, 0) and r = 1 give the roots -0.5 and 1.5, and so 0.25.
  // When both roots are negative the contact is past, and the look-ahead is returned below.
  if (t0 < 0 && t1 > 0) t0 = -t0 * 0.5;
  if (std::abs(t0) < 1e-6 || std::abs(t1) < 1e-6) *near = true;
  return t0 >= 0 && t0 < lookAhead ? t0 : lookAhead;
}

RefTerms Score(const RefScene& sc, double vx, double vz) {
  const ObstacleAvoidanceParams& pr = sc.params;
  RefTerms out;
  double tmin = pr.lookAheadTime;
  double side = 0;
  for (const RefCircle& c : sc.circles) {
    double dp[3] = {c.p[0] - sc.pos[0], c.p[1] - sc.pos[1], c.p[2] - sc.pos[2]};
    // Coincident centres have no direction between them. The x axis is taken instead, which also
    // keeps the division by len away from zero.
    if (dp[0] * dp[0] + dp[1] * dp[1] + dp[2] * dp[2] < 1e-6) dp[0] = 1;
    const double len = std::sqrt(dp[0] * dp[0] + dp[1] * dp[1] + dp[2] * dp[2]);
    for (double& v : dp) v /= len;
    const double dvx = c.dvel[0] - sc.dvel[0], dvz = c.dvel[2] - sc.dvel[2];
    const double sideTest = dp[2] * dvx - dp[0] * dvz;
    if (std::abs(sideTest - kAvoidanceSideThreshold) < 1e-5) out.nearBranch = true;
    // Chooses one of the two directions perpendicular to dp, from the difference of the desired
    // velocities. Near the threshold, float and double may choose opposite sides, hence the
    // nearBranch mark above.
    const double npx = sideTest < kAvoidanceSideThreshold ? -dp[2] : dp[2];
    const double npz = sideTest < kAvoidanceSideThreshold ? dp[0] : -dp[0];
    // The velocity relative to the circle's share of the avoidance.
    const double ux = vx - (sc.vel[0] + (c.vel[0] - sc.vel[0]) * c.share);
    const double uz = vz - (sc.vel[2] + (c.vel[2] - sc.vel[2]) * c.share);
    const double toward = 0.5 + 0.5 * (dp[0] * ux + dp[2] * uz);
    const double across = 2.0 * (npx * ux + npz * uz);
    // Both measures must be positive to add anything. Heading straight for the circle at relative
    // speed 1 gives toward = 1 but across = 0, so nothing is added; the same speed at 45 degrees
    // towards the chosen side gives 0.85 and 1.41, so 0.85 is added.
    side += std::clamp(std::min(toward, across), 0.0, 1.0);
    const double t = TimeOfImpact(c.p[0] - sc.pos[0], c.p[2] - sc.pos[2], ux, uz, sc.rad + c.rad, pr.lookAheadTime,
                                  &out.nearBranch);
    tmin = std::min(tmin, t);
  }
  for (const RefSegment& s : sc.segments) {
    const double ex = s.q[0] - s.p[0], ez = s.q[2] - s.p[2];
    const double wx = sc.pos[0] - s.p[0], wz = sc.pos[2] - s.p[2];
    // Nearest point of the wall to the agent, as a fraction of its length. The wall must not have
    // zero length in xz, as its squared length is the divisor.
    const double along = std::clamp((wx * ex + wz * ez) / (ex * ex + ez * ez), 0.0, 1.0);
    const double cx = s.p[0] + ex * along - sc.pos[0], cz = s.p[2] + ez * along - sc.pos[2];
    const double distSq = cx * cx + cz * cz;
    if (std::abs(distSq - kWallTouchDistanceSq) < 1e-9) out.nearBranch = true;
    double t;
    if (distSq < kWallTouchDistanceSq) {
      // For a wall from (-3, 0) to (3, 0) this is 6 * vz, so velocities with negative z are
      // ignored and the others count as an impact at once. The order of p and q decides which way
      // is away, not the agent's position.
      const double facing = -ez * vx + ex * vz;
      if (std::abs(facing) < 1e-6) out.nearBranch = true;
      if (facing < 0) continue;
      t = 0;
    } else {
      // pos + v t = p + e u, t and u in [0, 1].
      const double den = vx * ez - vz * ex;
      if (std::abs(den) < 1e-5) {
        out.nearBranch = out.nearBranch || std::abs(den) > 1e-7;
        continue;
      }
      const double qx = s.p[0] - sc.pos[0], qz = s.p[2] - sc.pos[2];
      t = (qx * ez - qz * ex) / den;
      const double u = (qx * vz - qz * vx) / den;
      for (double e : {t, u}) {
        if (std::abs(e) < 1e-5 || std::abs(e - 1) < 1e-5) out.nearBranch = true;
      }
      if (t < 0 || t > 1 || u < 0 || u > 1) continue;
    }
    // A wall's time counts double, so a wall met at 0.5 weighs like a circle met at 1. As t is at
    // most 1, a wall can shorten tmin only to values of 2 or less.
    tmin = std::min(tmin, 2 * t);
  }
  if (!sc.circles.empty()) side /= static_cast<double>(sc.circles.size());
  const double invV = 1.0 / std::max(sc.vmax, 1e-6);
  out.vpen = pr.desiredVelocityWeight * std::hypot(vx - sc.dvel[0], vz - sc.dvel[2]) * invV;
  out.vcpen = pr.currentVelocityWeight * std::hypot(vx - sc.vel[0], vz - sc.vel[2]) * invV;
  out.spen = pr.sideWeight * side;
  // An impact at once costs weight / bias, and none within the look-ahead costs weight / (1 +
  // bias). The bias keeps the divisor above zero when tmin is 0.
  out.tpen = pr.impactTimeWeight / (tmin / pr.lookAheadTime + kAvoidanceImpactBias);
  out.tmin = tmin;
  if (pr.targetProgressWeight > 0) {
    const double L = std::sqrt(sc.dvel[0] * sc.dvel[0] + sc.dvel[1] * sc.dvel[1] + sc.dvel[2] * sc.dvel[2]);
    const double D = std::hypot(sc.target[0] - sc.pos[0], sc.target[2] - sc.pos[2]);
    // The term applies while travel at the desired speed for the whole look-ahead still falls
    // short of the target. A candidate equal to the desired velocity and pointing at the target
    // costs weight * D / rad; a detour leaves more distance and costs more.
    if (L > 1e-6 && L * pr.lookAheadTime < D) {
      const double px = sc.pos[0] + vx * pr.lookAheadTime, pz = sc.pos[2] + vz * pr.lookAheadTime;
      const double w = vx * vx + vz * vz;
      out.tgt = pr.targetProgressWeight *
                (2 * std::hypot(sc.target[0] - px, sc.target[2] - pz) / L + (w / (L * L) + 1) * pr.lookAheadTime) /
                (2 * sc.rad / L);
    }
  }
  out.pen = out.vpen + out.vcpen + out.spen + out.tpen + out.tgt;
  return out;
}

struct Sampled {
  std::vector<float> out;
  int count = 0;
};

void ToFloat(const double* d, float* f) {
  for (int k = 0; k < 3; ++k) f[k] = static_cast<float>(d[k]);
}

Sampled Sample(const RefScene& sc, bool grid, AvoidanceDebugData* debug) {
  NavObstacleAvoidance oa;
  // RandomScene makes at most 6 circles and 3 segments, which stays below both capacities.
  EXPECT_TRUE(oa.Init(8, 8));
  for (const RefCircle& c : sc.circles) {
    float p[3], v[3], dv[3];
    ToFloat(c.p, p);
    ToFloat(c.vel, v);
    ToFloat(c.dvel, dv);
    oa.AddCircle(p, static_cast<float>(c.rad), static_cast<float>(c.share), v, dv);
  }
  for (const RefSegment& s : sc.segments) {
    float p[3], q[3];
    ToFloat(s.p, p);
    ToFloat(s.q, q);
    oa.AddSegment(p, q, 0);
  }
  float pos[3], vel[3], dvel[3], target[3];
  ToFloat(sc.pos, pos);
  ToFloat(sc.vel, vel);
  ToFloat(sc.dvel, dvel);
  ToFloat(sc.target, target);
  Sampled s;
  // Starts from a value that no sampler should return, so an output left unwritten is noticed.
  s.out.assign(3, -99.0f);
  const float rad = static_cast<float>(sc.rad), vmax = static_cast<float>(sc.vmax);
  s.count = grid ? oa.SampleVelocityGrid(pos, rad, vmax, vel, dvel, target, s.out.data(), &sc.params, debug)
                 : oa.SampleVelocityAdaptive(pos, rad, vmax, vel, dvel, target, s.out.data(), &sc.params, debug);
  return s;
}

// Every scored sample's terms against the double-precision rules.
int CompareTerms(const RefScene& sc, const AvoidanceDebugData& debug) {
  int compared = 0;
  for (int i = 0; i < debug.GetSampleCount(); ++i) {
    const float* v = debug.GetSampleVelocity(i);
    // The reference scores the very velocity that the sampler recorded, so rounding in how
    // candidates are placed does not enter the comparison.
    const RefTerms r = Score(sc, v[0], v[2]);
    if (r.nearBranch) continue;
    auto tol = [](double x) { return 2e-4 + 2e-4 * std::abs(x); };
    EXPECT_NEAR(debug.GetSampleDesiredVelocityPenalty(i), r.vpen, tol(r.vpen)) << i;
    EXPECT_NEAR(debug.GetSampleCurrentVelocityPenalty(i), r.vcpen, tol(r.vcpen)) << i;
    EXPECT_NEAR(debug.GetSampleSidePenalty(i), r.spen, tol(r.spen)) << i;
    EXPECT_NEAR(debug.GetSampleImpactTimePenalty(i), r.tpen, 10 * tol(r.tpen)) << i;
    // The target term has no getter of its own, so it is what remains of the total after the other
    // four. The tolerance follows the whole penalty because subtracting floats keeps the rounding
    // error of the total.
    EXPECT_NEAR(debug.GetSamplePenalty(i) - debug.GetSampleDesiredVelocityPenalty(i) -
                    debug.GetSampleCurrentVelocityPenalty(i) - debug.GetSampleSidePenalty(i) -
                    debug.GetSampleImpactTimePenalty(i),
                r.tgt, 10 * tol(r.pen))
        << i;
    ++compared;
  }
  return compared;
}

RefCircle Circle(double x, double z, double rad, double share, double vx = 0, double vz = 0) {
  RefCircle c{};
  c.p[0] = x;
  c.p[2] = z;
  c.rad = rad;
  c.share = share;
  c.vel[0] = c.dvel[0] = vx;
  c.vel[2] = c.dvel[2] = vz;
  return c;
}

// The time of impact recovered from a sample's impact penalty.
double TminOf(const AvoidanceDebugData& d, int i, const ObstacleAvoidanceParams& p) {
  return (p.impactTimeWeight / d.GetSampleImpactTimePenalty(i) - kAvoidanceImpactBias) * p.lookAheadTime;
}

TEST(ObstacleAvoidance, TimeOfImpactIsTheEarliestContactOfTheCircles) {
  struct Case {
    const char* name;
    RefCircle c;
    double vel[2];
  };
  // The agent stands at the origin with radius 0.5, so the circle's position is also the relative
  // one. In HeadOn the velocities 1 and -1 average to 0 at share 0.5, so the candidate itself is
  // the relative velocity: (1, 0) closes the gap of 3 - 1 in a time of 2. In Overlapping the
  // centres are about 0.41 apart, well within the radii's sum of 1.
  const Case cases[] = {{"HeadOn", Circle(3, 0, 0.5, 0.5, -1, 0), {1, 0}},
                        {"Offset", Circle(3, 0.6, 0.4, 0.5), {0.5, 0}},
                        {"Overlapping", Circle(0.4, 0.1, 0.5, 0.5), {0.2, 0.3}},
                        {"Receding", Circle(2, 2, 0.5, 0.5, 1, 1), {0, 0}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RefScene sc;
    sc.vel[0] = k.vel[0];
    sc.vel[2] = k.vel[1];
    sc.dvel[0] = 1.5;
    sc.dvel[2] = 0.3;
    sc.circles = {k.c};
    AvoidanceDebugData debug;
    ASSERT_TRUE(debug.Init(512));
    Sample(sc, false, &debug);
    ASSERT_GT(debug.GetSampleCount(), 20);
    int checked = 0, hits = 0, overlaps = 0;
    for (int i = 0; i < debug.GetSampleCount(); ++i) {
      const float* v = debug.GetSampleVelocity(i);
      const double ux = v[0] - (sc.vel[0] + (k.c.vel[0] - sc.vel[0]) * k.c.share);
      const double uz = v[2] - (sc.vel[2] + (k.c.vel[2] - sc.vel[2]) * k.c.share);
      bool near = false;
      const double t = TimeOfImpact(k.c.p[0], k.c.p[2], ux, uz, sc.rad + k.c.rad, sc.params.lookAheadTime, &near);
      if (near) continue;
      EXPECT_NEAR(TminOf(debug, i, sc.params), t, 1e-4 + 1e-4 * t) << i;
      // A march in small steps finds the same first contact.
      if (std::hypot(k.c.p[0], k.c.p[2]) > sc.rad + k.c.rad && t < sc.params.lookAheadTime) {
        double first = -1;
        for (double s = 0; s <= sc.params.lookAheadTime; s += 1e-5) {
          if (std::hypot(k.c.p[0] - ux * s, k.c.p[2] - uz * s) <= sc.rad + k.c.rad) {
            first = s;
            break;
          }
        }
        // The march stops at the first step on or after the contact, up to 1e-5 late, so two steps
        // are allowed.
        EXPECT_NEAR(first, t, 2e-5);
        ++hits;
      }
      if (std::hypot(k.c.p[0], k.c.p[2]) < sc.rad + k.c.rad) ++overlaps;
      ++checked;
    }
    EXPECT_GT(checked, 20);
    if (std::string(k.name) == "Overlapping") {
      EXPECT_EQ(overlaps, checked);
    }
    if (std::string(k.name) == "HeadOn") {
      EXPECT_GT(hits, 10);
    }
  }
}

TEST(ObstacleAvoidance, ShareOneAvoidsTheCircleAloneAndShareZeroKeepsTheAgentsVelocity) {
  for (double share : {1.0, 0.0}) {
    SCOPED_TRACE(share);
    RefScene sc;
    sc.vel[0] = 0.7;
    sc.vel[2] = -0.2;
    sc.dvel[0] = 1.2;
    sc.circles = {Circle(2.5, 0.3, 0.5, share, -0.9, 0.4)};
    AvoidanceDebugData debug;
    ASSERT_TRUE(debug.Init(512));
    Sample(sc, false, &debug);
    int checked = 0;
    for (int i = 0; i < debug.GetSampleCount(); ++i) {
      const float* v = debug.GetSampleVelocity(i);
      // share 1: vab = vcand - circle velocity; share 0: vab = vcand - vel.
      const double ux = share == 1.0 ? v[0] - sc.circles[0].vel[0] : v[0] - sc.vel[0];
      const double uz = share == 1.0 ? v[2] - sc.circles[0].vel[2] : v[2] - sc.vel[2];
      bool near = false;
      // The last radius is the sum of both, 0.5 + 0.5.
      const double t = TimeOfImpact(2.5, 0.3, ux, uz, 1.0, sc.params.lookAheadTime, &near);
      if (near) continue;
      EXPECT_NEAR(TminOf(debug, i, sc.params), t, 1e-4 + 1e-4 * t);
      ++checked;
    }
    EXPECT_GT(checked, 30);
  }
}

TEST(ObstacleAvoidance, ATouchingWallDoesNotPenaliseCandidatesPointingAway) {
  RefScene sc;
  sc.pos[2] = -0.005;  // on the wall's inner side, touching it
  sc.dvel[0] = 1.0;
  sc.segments = {{{-3, 0, 0}, {3, 0, 0}}};
  AvoidanceDebugData debug;
  ASSERT_TRUE(debug.Init(512));
  Sample(sc, false, &debug);
  int away = 0, into = 0;
  // Both expected values take the impact weight as 1. This one is a path that stays free for the
  // whole look-ahead; 1 / bias further down is an impact at time 0. Candidates running along the
  // wall are left out, since the sign of their tiny z part decides.
  const double free = 1.0 / (1.0 + kAvoidanceImpactBias);
  for (int i = 0; i < debug.GetSampleCount(); ++i) {
    const float* v = debug.GetSampleVelocity(i);
    if (v[2] < -1e-6f) {
      EXPECT_NEAR(debug.GetSampleImpactTimePenalty(i), free, 1e-5) << i;
      ++away;
    } else if (v[2] > 1e-6f) {
      EXPECT_NEAR(debug.GetSampleImpactTimePenalty(i), 1.0 / kAvoidanceImpactBias, 1e-4) << i;
      ++into;
    }
  }
  EXPECT_GT(away, 5);
  EXPECT_GT(into, 5);
  EXPECT_GT(CompareTerms(sc, debug), 20);
}

// vmax lies between 1.5 and 2.5 and the desired velocity has exactly that length. The target is 4
// time units of desired travel ahead, which decides whether the target term applies for the given
// look-ahead. Shares are 0, 0.5 or 1, and the circles' desired velocities differ from their actual
// ones, so a mix-up of the two shows.
RefScene RandomScene(std::mt19937& rng, bool withTarget) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), pos(-3.0, 3.0), rad(0.2, 0.8);
  RefScene sc;
  sc.pos[0] = u(rng);
  sc.pos[2] = u(rng);
  sc.rad = rad(rng);
  sc.vmax = 1.0 + u(rng) * 0.5 + 1.0;
  sc.vel[0] = u(rng);
  sc.vel[2] = u(rng);
  const double a = u(rng) * 3.14159;
  sc.dvel[0] = std::cos(a) * sc.vmax;
  sc.dvel[2] = std::sin(a) * sc.vmax;
  sc.target[0] = sc.pos[0] + sc.dvel[0] * 4;
  sc.target[2] = sc.pos[2] + sc.dvel[2] * 4;
  if (withTarget) sc.params.targetProgressWeight = 0.3f;
  const int nc = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < nc; ++i) {
    RefCircle c = Circle(pos(rng), pos(rng), rad(rng), (rng() % 3) * 0.5, u(rng), u(rng));
    c.dvel[0] = u(rng);
    c.dvel[2] = u(rng);
    sc.circles.push_back(c);
  }
  const int ns = static_cast<int>(rng() % 4);
  for (int i = 0; i < ns; ++i) sc.segments.push_back({{pos(rng) * 1.5, 0, pos(rng) * 1.5}, {pos(rng) * 1.5, 0, pos(rng) * 1.5}});
  return sc;
}

TEST(ObstacleAvoidance, EveryPenaltyTermFollowsTheRules) {
  std::mt19937 rng(11);
  int compared = 0;
  for (int run = 0; run < 60; ++run) {
    const RefScene sc = RandomScene(rng, run % 2 == 1);
    AvoidanceDebugData debug;
    ASSERT_TRUE(debug.Init(1024));
    // Every third run uses the grid sampler and every second one has a target, so both samplers
    // meet scenes with and without the target term.
    Sample(sc, run % 3 == 0, &debug);
    compared += CompareTerms(sc, debug);
  }
  EXPECT_GT(compared, 3000);
}

TEST(ObstacleAvoidance, TheGridSamplerPicksTheCandidateABruteForceLoopPicks) {
  std::mt19937 rng(5);
  int clear = 0;
  for (int run = 0; run < 80; ++run) {
    RefScene sc = RandomScene(rng, run % 2 == 1);
    sc.params.gridSamplerSize = static_cast<uint8_t>(5 + run % 12);
    const int n = sc.params.gridSamplerSize;
    const double bias = sc.params.sampleCentreBias;
    // n samples per axis span n - 1 steps over a square of side 2 * vmax * (1 - bias), centred on
    // the desired velocity times the bias. With vmax = 2, a bias of 0.4 and n = 5 the step would
    // be 0.6 and the grid would reach 1.2 to each side.
    const double cs = sc.vmax * 2 * (1 - bias) / (n - 1);
    const double half = (n - 1) * cs * 0.5;
    double best = 1e300, second = 1e300, bx = 0, bz = 0;
    bool ambiguous = false;
    int scored = 0;
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        const double vx = sc.dvel[0] * bias + x * cs - half, vz = sc.dvel[2] * bias + y * cs - half;
        const double limit = (sc.vmax + cs * 0.5) * (sc.vmax + cs * 0.5);
        if (std::abs(vx * vx + vz * vz - limit) < 1e-4) ambiguous = true;
        if (vx * vx + vz * vz > limit) continue;
        ++scored;
        const RefTerms r = Score(sc, vx, vz);
        if (r.nearBranch) ambiguous = true;
        if (r.pen < best) {
          second = best;
          best = r.pen;
          bx = vx;
          bz = vz;
        } else if (r.pen < second) {
          second = r.pen;
        }
      }
    }
    // A runner-up this close could win in single precision, so the best candidate must lead by a
    // clear margin. A sample on the speed limit is ambiguous too, as it would change the expected
    // count.
    if (ambiguous || second - best < 1e-3 * (1 + best)) continue;
    const Sampled s = Sample(sc, true, nullptr);
    EXPECT_EQ(s.count, scored);
    EXPECT_NEAR(s.out[0], bx, 1e-5);
    EXPECT_NEAR(s.out[2], bz, 1e-5);
    ++clear;
  }
  EXPECT_GT(clear, 40);
}

TEST(ObstacleAvoidance, TheAdaptiveSamplerScoresItsPatternPassByPass) {
  struct Case {
    const char* name;
    int directions, rings, passes, perPass;
  };
  // A pass scores the centre plus directions times rings: 1 + 7 * 3 = 22. Both numbers are clamped
  // first, directions to 1 to 32 and rings to 1 to 4, so zeros give 2 points and 40 by 9 gives
  // 129.
  const Case cases[] = {{"Default", 7, 3, 3, 22},
                        {"ZeroDirectionsAndRings", 0, 0, 2, 2},
                        {"Clamped", 40, 9, 2, 1 + 32 * 4},
                        {"OneRing", 5, 1, 4, 6}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RefScene sc;
    sc.vmax = 2.0;
    sc.dvel[0] = 1.2;
    sc.dvel[2] = -1.6;  // |dvel| = vmax: no candidate exceeds the limit
    sc.circles = {Circle(1.5, -2.0, 0.5, 0.5, -0.3, 0.2)};
    sc.params.ringDirections = static_cast<uint8_t>(k.directions);
    sc.params.ringCount = static_cast<uint8_t>(k.rings);
    sc.params.refinePasses = static_cast<uint8_t>(k.passes);
    AvoidanceDebugData debug;
    ASSERT_TRUE(debug.Init(1024));
    const Sampled s = Sample(sc, false, &debug);
    ASSERT_EQ(debug.GetSampleCount(), s.count);
    const int nd = std::clamp(k.directions, 1, 32), nr = std::clamp(k.rings, 1, 4);
    const double da = 2 * M_PI / nd, dang = std::atan2(sc.dvel[2], sc.dvel[0]);
    const double limit = sc.vmax + kAdaptiveSpeedSlack;
    double cx = sc.dvel[0] * sc.params.sampleCentreBias, cz = sc.dvel[2] * sc.params.sampleCentreBias;
    // The centre lies at bias * vmax from zero and the radius is the rest of vmax, so the
    // outermost points of the first pass just reach vmax.
    double cr = sc.vmax * (1 - sc.params.sampleCentreBias);
    int at = 0;
    for (int pass = 0; pass < k.passes; ++pass) {
      std::vector<std::array<double, 2>> pattern = {{0, 0}};
      for (int j = 0; j < nr; ++j) {
        // Rings run from the outside in, at 1, 2/3 and 1/3 for three rings. Every second ring is
        // turned by half a step so that its points fall between those of its neighbours.
        const double r = double(nr - j) / nr;
        for (int i = 0; i < nd; ++i) {
          const double a = dang + (j % 2 == 1 ? da * 0.5 : 0) + i * da;
          pattern.push_back({std::cos(a) * r, std::sin(a) * r});
        }
      }
      ASSERT_EQ(static_cast<int>(pattern.size()), k.perPass);
      const int first = at;
      int best = -1;
      for (const auto& pt : pattern) {
        const double vx = cx + pt[0] * cr, vz = cz + pt[1] * cr;
        const double speed = std::hypot(vx, vz);
        if (std::abs(speed - limit) < 1e-5) {
          // Either side of the limit in single precision: follow the sampler.
          const float* v = debug.GetSampleVelocity(at);
          // at stays where it is when the recorded velocity is a different one: the sampler
          // dropped this candidate, and the record belongs to a later one.
          if (at >= s.count || std::abs(v[0] - vx) > 2e-5 || std::abs(v[2] - vz) > 2e-5) continue;
        } else if (speed > limit) {
          continue;
        }
        // Within the first pass nothing exceeds the limit: |dvel| = vmax.
        ASSERT_LT(at, s.count);
        const float* v = debug.GetSampleVelocity(at);
        EXPECT_NEAR(v[0], vx, 2e-5);
        EXPECT_NEAR(v[2], vz, 2e-5);
        EXPECT_FLOAT_EQ(debug.GetSampleSize(at), static_cast<float>(cr / kAdaptiveSampleSizeDivisor));
        // The strict comparison keeps the earlier of two equal candidates, so the order of the
        // pattern decides ties.
        if (best < 0 || debug.GetSamplePenalty(at) < debug.GetSamplePenalty(best)) best = at;
        ++at;
      }
      if (pass == 0) {
        EXPECT_EQ(at - first, k.perPass);
      }
      EXPECT_LE(at - first, kAvoidanceMaxPatternPoints);
      ASSERT_GE(best, 0);
      // The next pass is centred on the velocity that the sampler recorded, not on the recomputed
      // one, so small differences do not build up. The radius is halved, and the last centre must
      // be the returned velocity.
      const float* b = debug.GetSampleVelocity(best);
      cx = b[0];
      cz = b[2];
      cr *= 0.5;
    }
    EXPECT_EQ(at, s.count);
    EXPECT_FLOAT_EQ(s.out[0], static_cast<float>(cx));
    EXPECT_FLOAT_EQ(s.out[2], static_cast<float>(cz));
  }
}

// The comparisons are exact because the desired velocity should come back unchanged, its y part
// included. Both samplers must return before scoring anything, which leaves the debug data empty.
TEST(ObstacleAvoidance, NothingToAvoidGivesTheDesiredVelocityWithoutSampling) {
  for (bool grid : {false, true}) {
    RefScene sc;
    sc.dvel[0] = 0.123;
    sc.dvel[1] = 0.5;
    sc.dvel[2] = -1.75;
    sc.params.gridSamplerSize = grid ? 9 : 0;
    AvoidanceDebugData debug;
    ASSERT_TRUE(debug.Init(64));
    const Sampled s = Sample(sc, grid, &debug);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(debug.GetSampleCount(), 0);
    EXPECT_EQ(s.out[0], 0.123f);
    EXPECT_EQ(s.out[1], 0.5f);
    EXPECT_EQ(s.out[2], -1.75f);
  }
}

// A grid step divides by n - 1, which is 0 for a single sample. The grid sampler must therefore
// give the same count and velocity as the adaptive one, bit for bit. A size of 1 is refused as a
// parameter set while 0 is accepted.
TEST(ObstacleAvoidance, AGridOfOneSampleIsSampledAdaptivelyAndRefusedAsAParameterSet) {
  RefScene sc;
  sc.dvel[0] = 1.0;
  sc.circles = {Circle(2, 0, 0.5, 0.5)};
  sc.params.gridSamplerSize = 1;
  EXPECT_FALSE(IsUsableAvoidanceParams(sc.params));
  const Sampled one = Sample(sc, true, nullptr);
  sc.params.gridSamplerSize = 0;
  EXPECT_TRUE(IsUsableAvoidanceParams(sc.params));
  const Sampled adaptive = Sample(sc, false, nullptr);
  EXPECT_EQ(one.count, adaptive.count);
  EXPECT_EQ(one.out, adaptive.out);
  EXPECT_TRUE(std::isfinite(one.out[0]) && std::isfinite(one.out[2]));
}

TEST(ObstacleAvoidance, NormalizeSamplesMapsEachPenaltyOntoZeroToOne) {
  std::mt19937 rng(2);
  const RefScene sc = RandomScene(rng, true);
  AvoidanceDebugData debug;
  ASSERT_TRUE(debug.Init(256));
  Sample(sc, false, &debug);
  const int n = debug.GetSampleCount();
  ASSERT_GT(n, 10);
  using Get = float (AvoidanceDebugData::*)(int) const;
  const Get getters[] = {&AvoidanceDebugData::GetSamplePenalty, &AvoidanceDebugData::GetSampleDesiredVelocityPenalty,
                         &AvoidanceDebugData::GetSampleCurrentVelocityPenalty, &AvoidanceDebugData::GetSampleSidePenalty,
                         &AvoidanceDebugData::GetSampleImpactTimePenalty};
  // NormalizeSamples overwrites the stored penalties, so they are copied first.
  std::vector<std::vector<double>> before;
  for (Get g : getters) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back((debug.*g)(i));
    before.push_back(v);
  }
  debug.NormalizeSamples();
  for (size_t a = 0; a < before.size(); ++a) {
    const double lo = *std::min_element(before[a].begin(), before[a].end());
    const double hi = *std::max_element(before[a].begin(), before[a].end());
    // Each kind of penalty is scaled by its own range: 2, 3 and 6 become 0, 0.25 and 1. When the
    // values are almost equal the scale stays 1, which avoids a division by nearly zero and leaves
    // them all close to 0.
    const double scale = hi - lo > kDebugNormalizeEpsilon ? 1.0 / (hi - lo) : 1.0;
    for (int i = 0; i < n; ++i) {
      const double got = (debug.*getters[a])(i);
      EXPECT_NEAR(got, (before[a][static_cast<size_t>(i)] - lo) * scale, 1e-5);
      EXPECT_GE(got, 0.0);
      EXPECT_LE(got, 1.0 + 1e-6);
    }
  }
}

}  // namespace

}  // namespace nav_obstacle_avoidance_tests
