// The crowd's per-frame update on the 4 x 4-tile floor of nav_queries (unit
// cells with pillars) with walls across it, agents crossing it in both
// directions with the adaptive avoidance set of 7 directions, 3 rings and 3
// passes, against a flat peer in this binary: the same velocity sampling
// (the same pattern and penalty arithmetic) over the neighbour circles and
// wall segments the crowd gathered, copied into plain arrays outside the
// timed region, and the same integration, for the same agents and frames.
//   BM_FlatCrowd/256 and BM_CrowdUpdate/256: the whole update against the
//   flat sampling and integration (x_flat), and the velocity-planning
//   section alone, timed through the profiler's sections, against the flat
//   sampling alone (planning_x_flat);
//   BM_CrowdUpdate/64 and /1024: the time per agent of an update
//   (x_per_agent_64: 1,024 agents against 64 on the whole floor, where the
//   64 meet far fewer neighbours; x_per_agent_64_same_density: against 64
//   crossing a square of the floor as crowded as the 1,024).
// A set-up check makes sure the flat sampling gives the crowd's velocities.
// With NAV_CROWD_SECTIONS set, every crowd run also prints the time per
// agent of each profiler section and the mean neighbour count.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "PeerMedian.h"
#include "NavBenchFloor.h"
#include "content/NavigationTileBuilder.h"
#include "navigation/NavigationConstants.h"
#include "navigation/runtime/CrowdSimulation.h"
#include "navigation/runtime/NavGeometry.h"
#include "navigation/runtime/NavigationMesh.h"

namespace orrery {
namespace {

using namespace orrery::nav;
using Clock = std::chrono::steady_clock;

constexpr int kTiles = 4;
constexpr int kCellsPerTile = 16;
constexpr int kSide = kTiles * kCellsPerTile;
constexpr float kDt = 0.05f;
// Updates before the timed ones (the crowds meet in the middle) and timed.
constexpr int kWarmUpdates = 150;
// The 150 warm-up updates cover 7.5 s, in which an agent limited to 3.5 m/s gets at most 26.25 m
// across the 64 m floor. The 40 timed ones cover the next 2 s.
constexpr int kTimedUpdates = 40;

bool IsPillar(int x, int z) { return x % 6 == 3 && z % 6 == 3; }
// Two walls across the floor with a door every eight cells.
bool IsWall(int x, int z) { return (x == 21 || x == 42) && z % 8 != 4; }

// The mesh is built once and shared by every crowd and query in this benchmark, so the cost of
// building it does not recur with each MakeCrowd.
NavigationMesh* TheMesh() {
  static NavigationMesh* mesh = [] {
    bench::NavBenchFloor floor;
    floor.tiles = kTiles;
    floor.cellsPerTile = kCellsPerTile;
    floor.isHole = [](int x, int z) { return IsPillar(x, z) || IsWall(x, z); };
    const std::vector<uint8_t> image = bench::BuildNavBenchFloorImage(floor);
    NavigationMesh* m = CreateNavigationMesh();
    if (m->InitFromSetImage(image.data(), image.size()) != Success) std::abort();
    return m;
  }();
  return mesh;
}

// --- What the crowd gathered for one agent in one update. ---

struct FlatCircle {
  float p[3], vel[3], dvel[3], rad, share;
};
struct FlatSegment {
  float p[3], q[3];
};
// nvel is first filled with the velocity the crowd planned, which TheFlat compares with its own
// result; BM_FlatCrowd later overwrites it in its copies of the frames.
struct FlatAgent {
  float pos[3], vel[3], dvel[3], target[3], nvel[3];
  float rad, vmax, maxAcceleration;
  bool sample;  // planned by sampling (otherwise nvel = dvel)
  bool useDesired;
  bool onLink;
  // The neighbours and walls of this agent are the ranges that start at these indices in the
  // frame's shared arrays. Indices stay valid when the arrays grow or the frame is copied, which
  // pointers would not.
  int firstCircle, circleCount, firstSegment, segmentCount;
};
struct Frame {
  std::vector<FlatAgent> agents;
  std::vector<FlatCircle> circles;
  std::vector<FlatSegment> segments;
};

// Times the planning section; at the start of integration (after every
// agent planned) copies what the planning used when a frame is wanted.
class BenchProfiler : public CrowdProfiler {
 public:
  explicit BenchProfiler(const CrowdSimulation& crowd) : crowd_(crowd) { enabled = true; }
  void Begin(int section) override {
    starts_[section] = Clock::now();
    if (section == CrowdSectionVelocityPlanning) start_ = Clock::now();
    // The frame is taken here because planning has finished while positions and velocities still
    // hold the values it worked from. Copying happens after this section's start was noted, so it
    // lengthens the integration figure of a capturing run but not planningSeconds.
    if (section == CrowdSectionIntegration && capture != nullptr) Capture(*capture);
  }
  void End(int section) override {
    sections[section] += std::chrono::duration<double>(Clock::now() - starts_[section]).count();
    if (section == CrowdSectionVelocityPlanning)
      planningSeconds += std::chrono::duration<double>(Clock::now() - start_).count();
  }
  // Null means that nothing is copied, which is how the timed crowd runs use the profiler.
  Frame* capture = nullptr;
  double planningSeconds = 0.0;
  double sections[9] = {};

 private:
  // Appends the active agents to the frame, so the frame has to be empty at the start.
  void Capture(Frame& f) const {
    const int n = crowd_.GetActiveAgentCount();
    for (int i = 0; i < n; ++i) {
      const CrowdAgent* ag = crowd_.GetActiveAgent(i);
      FlatAgent a{};
      VecCopy(a.pos, ag->npos);
      VecCopy(a.vel, ag->vel);
      VecCopy(a.dvel, ag->dvel);
      VecCopy(a.nvel, ag->nvel);
      VecCopy(a.target, ag->cornerCount > 0 ? ag->cornerVerts : ag->corridor.GetTarget());
      a.rad = ag->params.radius;
      // The speed limit is the agent's desiredSpeed and not its maxSpeed parameter, since this
      // value sizes the flat sampler's search circle and scales its penalties.
      a.vmax = ag->desiredSpeed;
      a.maxAcceleration = ag->params.maxAcceleration;
      a.onLink = ag->state == OnOffMeshLink;
      // An agent on a link is never marked for sampling, even if its flags ask for avoidance.
      a.sample = !a.onLink && (ag->params.updateFlags & ObstacleAvoidance) != 0;
      a.useDesired = ag->useDesiredVelocity != 0;
      a.firstCircle = static_cast<int>(f.circles.size());
      for (int k = 0; k < ag->neighbourCount; ++k) {
        // A neighbour's idx counts within the active agents, so it is resolved through
        // GetActiveAgent and is not an agent id as returned by AddAgent.
        const CrowdAgent* o = crowd_.GetActiveAgent(ag->neighbours[k].idx);
        FlatCircle c{};
        VecCopy(c.p, o->npos);
        VecCopy(c.vel, o->vel);
        VecCopy(c.dvel, o->dvel);
        c.rad = o->params.radius;
        c.share = kEqualPriorityShare;  // every agent has the same priority
        f.circles.push_back(c);
      }
      a.circleCount = static_cast<int>(f.circles.size()) - a.firstCircle;
      a.firstSegment = static_cast<int>(f.segments.size());
      for (int k = 0; k < ag->boundary.GetSegmentCount(); ++k) {
        const NavBoundarySegment& s = ag->boundary.GetSegment(k);
        // Walls that have the agent on their negative side are left out, so segmentCount can be
        // smaller than the boundary's own count. Keeping them would make the flat sampler score
        // candidates against walls seen from behind.
        if (TriArea2D(ag->npos, s.s, s.s + 3) < 0.0f) continue;
        FlatSegment seg{};
        VecCopy(seg.p, s.s);
        VecCopy(seg.q, s.s + 3);
        f.segments.push_back(seg);
      }
      a.segmentCount = static_cast<int>(f.segments.size()) - a.firstSegment;
      f.agents.push_back(a);
    }
  }
  const CrowdSimulation& crowd_;
  Clock::time_point start_;
  Clock::time_point starts_[9];
};

constexpr uint8_t kFlags = AnticipateTurns | ObstacleAvoidance | Separation | OptimizeVisibility | OptimizeTopology;

// Agents start within 4 m of the west and east edges of the square
// [0, side] x [0, side] and cross it.
std::unique_ptr<CrowdSimulation> MakeCrowd(int agents, float side = static_cast<float>(kSide)) {
  auto crowd = std::make_unique<CrowdSimulation>();
  // The 0.4 passed here equals the largest radius handed out below, where agents alternate between
  // 0.3 and 0.4.
  if (!crowd->Init(agents, 0.4f, TheMesh(), 100)) std::abort();
  ObstacleAvoidanceParams set = DefaultAvoidanceParams();
  // Seven directions on three rings plus the centre make 22 candidates a pass, so three passes
  // score at most 66 velocities per agent.
  set.ringDirections = 7;
  set.ringCount = 3;
  set.refinePasses = 3;
  crowd->SetAvoidanceParams(0, set);
  // The fixed seed makes each call with the same arguments build the same crowd. The frames
  // captured in TheFlat therefore come from the same walk as the one BM_CrowdUpdate/256 times on
  // the whole floor.
  std::mt19937 rng(126);
  std::uniform_real_distribution<float> z(1.0f, side - 1.0f), x(0.5f, 4.0f);
  const float extents[3] = {0.4f, 1.0f, 0.4f};
  NavQueryFilter filter;
  NavigationQuery* query = CreateNavigationQuery();
  query->Init(TheMesh(), 256);
  for (int i = 0; i < agents; ++i) {
    CrowdAgentParams p{};
    p.radius = 0.3f + 0.1f * static_cast<float>(i % 2);
    p.height = 2.0f;
    p.maxAcceleration = 8.0f;
    p.maxSpeed = 3.5f;
    p.updateFlags = kFlags;
    p.walkableMask = 0xFFFFFFFFu;
    // Even agents go from west to east and odd ones the other way, so the two streams also differ
    // in radius.
    const bool left = i % 2 == 0;
    int id = -1;
    // A position that the crowd does not accept yields a negative id, and another one is drawn
    // until the agent is placed.
    while (id < 0) {
      const float start[3] = {left ? x(rng) : side - x(rng), 0, z(rng)};
      id = crowd->AddAgent(start, p);
    }
    NavPolyRef ref = 0;
    float on[3];
    // A goal with no polygon within the extents leaves ref at 0 and is drawn again, so the request
    // below always has a real polygon.
    while (ref == 0) {
      const float goal[3] = {left ? side - x(rng) : x(rng), 0, z(rng)};
      query->FindNearestPoly(goal, extents, &filter, &ref, on);
    }
    crowd->RequestMoveTarget(id, ref, on);
  }
  DestroyNavigationQuery(query);
  for (int k = 0; k < kWarmUpdates; ++k) crowd->Update(kDt, nullptr, nullptr);
  return crowd;
}

// --- The flat peer: the same sampling and integration over plain arrays. ---

float Dot2(const float* a, const float* b) { return a[0] * b[0] + a[2] * b[2]; }

// Sample fills dp, np and touch for one agent, and Score then reads them for each candidate, so
// Score is valid only after that preparation for the same agent. The arrays hold eight entries,
// which limits an agent to eight circles and eight segments.
struct FlatSampler {
  ObstacleAvoidanceParams params;
  float dp[8][3], np[8][3];
  bool touch[8];

  // Returns the penalty of one candidate velocity, lower being better. It adds the distance from
  // the desired velocity, the distance from the current one, the choice of side at neighbours and
  // the nearness of the first impact.
  float Score(const Frame& f, const FlatAgent& a, const float* vcand, float invVmax) const {
    float tmin = params.lookAheadTime;
    float side = 0.0f;
    for (int i = 0; i < a.circleCount; ++i) {
      const FlatCircle& c = f.circles[static_cast<size_t>(a.firstCircle + i)];
      float vab[3];
      // The candidate is compared with a velocity between the agent's and the neighbour's. At a
      // share of 0.5 that is their average: 2 m/s against -2 m/s gives 0, and vab is then the
      // candidate itself.
      for (int k = 0; k < 3; ++k) vab[k] = vcand[k] - (a.vel[k] + (c.vel[k] - a.vel[k]) * c.share);
      const float toward = 0.5f + 0.5f * Dot2(dp[i], vab);
      const float across = 2.0f * Dot2(np[i], vab);
      // The smaller of the two terms counts, clamped to 0..1. Heading straight at the neighbour at
      // 1 m/s gives toward 1 but across 0, so nothing is added; 0.5 m/s along both dp and np gives
      // 0.75 and 1, so 0.75 is added.
      const float m = toward < across ? toward : across;
      side += m < 0.0f ? 0.0f : (m > 1.0f ? 1.0f : m);
      const float s[3] = {c.p[0] - a.pos[0], 0.0f, c.p[2] - a.pos[2]};
      const float r = a.rad + c.rad;
      const float aa = Dot2(vab, vab);
      // Without relative motion there is no time of impact, and the divisions by aa below would
      // blow up. The side term has already been added by then.
      if (aa < kAvoidanceEpsilon) continue;
      const float b = Dot2(vab, s);
      // Solves for the times at which the centres are r apart; a negative d means that the circles
      // miss each other. With the neighbour 4 m ahead, r = 1 and 2 m/s straight at it, aa is 4, b
      // is 8 and d is 4, which gives contact from 1.5 s to 2.5 s.
      const float d = b * b - aa * (Dot2(s, s) - r * r);
      if (d < 0.0f) continue;
      const float root = std::sqrt(d);
      float htmin = (b - root) / aa;
      const float htmax = (b + root) / aa;
      // A contact that began in the past and ends in the future means the circles overlap now.
      // Half the time since it began is taken as the impact time, so -0.4 becomes 0.2; left
      // negative, the overlap would be ignored by the next test.
      if (htmin < 0.0f && htmax > 0.0f) htmin = -htmin * 0.5f;
      if (htmin >= 0.0f && htmin < tmin) tmin = htmin;
    }
    for (int i = 0; i < a.segmentCount; ++i) {
      const FlatSegment& sg = f.segments[static_cast<size_t>(a.firstSegment + i)];
      float htmin = 0.0f;
      // A wall being touched counts as an immediate hit unless the candidate leaves it. For a wall
      // running along +z, a candidate with positive x is skipped, while one with negative or zero
      // x keeps htmin at 0.
      if (touch[i]) {
        if (-(sg.q[2] - sg.p[2]) * vcand[0] + (sg.q[0] - sg.p[0]) * vcand[2] < 0.0f) continue;
      } else {
        const float ex = sg.q[0] - sg.p[0], ez = sg.q[2] - sg.p[2];
        // Intersects the candidate's path over one second with the wall: t is the time along the
        // path and u the place along the wall, both required to lie in 0..1. Parallel lines are
        // dropped first, because den would be close to zero.
        const float den = vcand[0] * ez - vcand[2] * ex;
        if (std::fabs(den) < kAvoidanceEpsilon) continue;
        const float wx = sg.p[0] - a.pos[0], wz = sg.p[2] - a.pos[2];
        const float t = (wx * ez - wz * ex) / den;
        if (t < 0.0f || t > 1.0f) continue;
        const float u = (wx * vcand[2] - wz * vcand[0]) / den;
        if (u < 0.0f || u > 1.0f) continue;
        htmin = t;
      }
      // Wall times count double, so a wall reached after 0.5 s weighs like a neighbour reached
      // after 1 s.
      htmin *= 2.0f;
      if (htmin < tmin) tmin = htmin;
    }
    if (a.circleCount > 0) side /= static_cast<float>(a.circleCount);
    const float vpen = params.desiredVelocityWeight *
                       std::sqrt((vcand[0] - a.dvel[0]) * (vcand[0] - a.dvel[0]) +
                                 (vcand[2] - a.dvel[2]) * (vcand[2] - a.dvel[2])) *
                       invVmax;
    const float vcpen = params.currentVelocityWeight *
                        std::sqrt((vcand[0] - a.vel[0]) * (vcand[0] - a.vel[0]) +
                                  (vcand[2] - a.vel[2]) * (vcand[2] - a.vel[2])) *
                        invVmax;
    const float spen = params.sideWeight * side;
    // tmin starts at the look-ahead time, so a candidate without an impact gets weight / (1 +
    // bias), the least this term can be. An immediate hit gets weight / bias, and the bias keeps
    // that finite.
    const float tpen = params.impactTimeWeight * (1.0f / (tmin * (1.0f / params.lookAheadTime) + kAvoidanceImpactBias));
    return vpen + vcpen + spen + tpen;
  }

  // Searches for the candidate with the lowest penalty, starting from a wide pattern and narrowing
  // it round the best point of each pass. With nothing nearby the desired velocity is returned
  // unchanged.
  void Sample(const Frame& f, const FlatAgent& a, float* out) {
    if (a.circleCount == 0 && a.segmentCount == 0) {
      VecCopy(out, a.dvel);
      return;
    }
    for (int i = 0; i < a.circleCount; ++i) {
      const FlatCircle& c = f.circles[static_cast<size_t>(a.firstCircle + i)];
      float* d = dp[i];
      d[0] = c.p[0] - a.pos[0];
      d[1] = c.p[1] - a.pos[1];
      d[2] = c.p[2] - a.pos[2];
      // Two agents on the same spot have no direction between them, so x is chosen before
      // normalising, which would otherwise divide by almost nothing.
      if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < kAvoidanceEpsilon) d[0] = 1.0f;
      VecNormalize(d);
      const float s = d[2] * (c.dvel[0] - a.dvel[0]) - d[0] * (c.dvel[2] - a.dvel[2]);
      // np is one of the two horizontal perpendiculars of dp, picked from the relative desired
      // velocity. For dp = (1, 0, 0) it is (0, 0, 1) when s is below the threshold and (0, 0, -1)
      // otherwise.
      np[i][0] = s < kAvoidanceSideThreshold ? -d[2] : d[2];
      np[i][1] = 0.0f;
      np[i][2] = s < kAvoidanceSideThreshold ? d[0] : -d[0];
    }
    for (int i = 0; i < a.segmentCount; ++i) {
      const FlatSegment& sg = f.segments[static_cast<size_t>(a.firstSegment + i)];
      float t;
      touch[i] = DistancePtSegSqr2D(a.pos, sg.p, sg.q, &t) < kWallTouchDistanceSq;
    }
    // The lower bound on the speed keeps the scale finite for an agent that does not want to move.
    const float invVmax = 1.0f / (a.vmax > kAvoidanceEpsilon ? a.vmax : kAvoidanceEpsilon);
    const int nd = params.ringDirections, nr = params.ringCount;
    const float da = (2.0f * 3.14159265358979323846f) / static_cast<float>(nd);
    const float dang = std::atan2(a.dvel[2], a.dvel[0]);
    float pattern[kAvoidanceMaxPatternPoints * 2];
    int npat = 0;
    pattern[npat * 2] = pattern[npat * 2 + 1] = 0.0f;
    ++npat;
    // With three rings the radii are 1, 2/3 and 1/3. Points are 360 / 7, about 51.4 degrees,
    // apart, and the middle ring is turned by half of that so that its points fall between the
    // others. The first point of an unturned ring lies along the desired velocity.
    for (int j = 0; j < nr; ++j) {
      const float r = static_cast<float>(nr - j) / static_cast<float>(nr);
      float ang = dang + ((j & 1) != 0 ? da * 0.5f : 0.0f);
      for (int i = 0; i < nd; ++i) {
        pattern[npat * 2] = std::cos(ang) * r;
        pattern[npat * 2 + 1] = std::sin(ang) * r;
        ++npat;
        ang += da;
      }
    }
    // The bias moves the first centre towards the desired velocity and shrinks the circle to
    // match. At a bias of 0.4 and a desired velocity at full speed, the centre lies at 0.4 of it
    // and the outermost point ahead reaches 0.4 + 0.6 = 1, just the speed limit.
    float cr = a.vmax * (1.0f - params.sampleCentreBias);
    float res[3] = {a.dvel[0] * params.sampleCentreBias, 0.0f, a.dvel[2] * params.sampleCentreBias};
    // The slack keeps points that lie on the speed limit from being rejected through rounding.
    const float limit = (a.vmax + kAdaptiveSpeedSlack) * (a.vmax + kAdaptiveSpeedSlack);
    for (int k = 0; k < params.refinePasses; ++k) {
      float best = kLargestFloat;
      float bvel[3] = {0.0f, 0.0f, 0.0f};
      for (int i = 0; i < npat; ++i) {
        const float vcand[3] = {res[0] + pattern[i * 2] * cr, 0.0f, res[2] + pattern[i * 2 + 1] * cr};
        if (vcand[0] * vcand[0] + vcand[2] * vcand[2] > limit) continue;
        const float pen = Score(f, a, vcand, invVmax);
        // The strict comparison keeps the earlier candidate on a tie, and the pattern's centre
        // comes first. If each candidate exceeds the limit, bvel stays zero and the next pass is
        // centred there.
        if (pen < best) {
          best = pen;
          VecCopy(bvel, vcand);
        }
      }
      VecCopy(res, bvel);
      // The radius is halved after each pass, so three passes search at 1, 1/2 and 1/4 of the
      // first radius.
      cr *= 0.5f;
    }
    VecCopy(out, res);
  }
};

struct Flat {
  std::vector<Frame> frames;
  FlatSampler sampler;
};

// Records 40 updates of the 256-agent crowd, one frame each, and keeps them for the whole run.
// Frames and parameters are copied by value, so the crowd itself can go when the set-up ends.
Flat& TheFlat() {
  static Flat* flat = [] {
    Flat* f = new Flat;
    auto crowd = MakeCrowd(256);
    BenchProfiler profiler(*crowd);
    f->frames.resize(kTimedUpdates);
    for (int k = 0; k < kTimedUpdates; ++k) {
      profiler.capture = &f->frames[static_cast<size_t>(k)];
      crowd->Update(kDt, nullptr, &profiler);
    }
    f->sampler.params = *crowd->GetAvoidanceParams(0);
    // The check: the flat sampling gives the crowd's planned velocities.
    double worst = 0.0;
    int sampled = 0;
    for (Frame& frame : f->frames) {
      for (const FlatAgent& a : frame.agents) {
        // Agents planned without sampling simply take their desired velocity, so there is nothing
        // to compare for them.
        if (!a.sample) continue;
        float out[3];
        f->sampler.Sample(frame, a, out);
        worst = std::max(worst, static_cast<double>(std::fabs(out[0] - a.nvel[0]) + std::fabs(out[2] - a.nvel[2])));
        ++sampled;
      }
    }
    std::fprintf(stderr, "flat sampling checked on %d agent updates: largest difference %.3g\n", sampled, worst);
    // A larger difference would mean that the peer does other work than the crowd, and the ratios
    // would no longer compare like with like, so the program stops.
    if (worst > 1e-5) std::abort();
    return f;
  }();
  return *flat;
}

// The first two hold microseconds per update and the last two nanoseconds per agent. The flat and
// 64-agent runs fill them, and the 256- and 1,024-agent runs divide by them.
bench::PeerFigures gWhole, gSampling, gPerAgent64, gPerAgent64Dense;

// Moves one agent by one time step. An agent on a link stays as it is, and one using its desired
// velocity takes it at once, without the acceleration limit.
void Integrate(FlatAgent& a) {
  if (a.onLink) return;
  if (a.useDesired) {
    VecCopy(a.vel, a.dvel);
    for (int k = 0; k < 3; ++k) a.pos[k] += a.dvel[k] * kDt;
    return;
  }
  // The position advances with the old velocity before the velocity is changed; swapping the two
  // steps would give other positions.
  for (int k = 0; k < 3; ++k) a.pos[k] += a.vel[k] * kDt;
  float dv[3] = {a.nvel[0] - a.vel[0], a.nvel[1] - a.vel[1], a.nvel[2] - a.vel[2]};
  // At 8 m/s² and 0.05 s the velocity may change by 0.4 m/s an update, so a wanted change of 1 m/s
  // is scaled down to 0.4 of itself.
  const float maxDelta = a.maxAcceleration * kDt;
  const float len = std::sqrt(dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2]);
  if (len > maxDelta && len > 0.0f) {
    for (float& c : dv) c *= maxDelta / len;
  }
  for (int k = 0; k < 3; ++k) a.vel[k] += dv[k];
}

void BM_FlatCrowd(benchmark::State& state) {
  Flat& flat = TheFlat();
  double whole = 0.0, sampling = 0.0;
  for (auto _ : state) {
    std::vector<Frame> frames = flat.frames;  // integration writes: a fresh copy each run
    for (Frame& frame : frames) {
      // The clock is read around the two loops only, so copying the frames counts in neither
      // counter. Each frame starts from captured values, so the results of one are not carried
      // into the next.
      const auto t0 = Clock::now();
      for (FlatAgent& a : frame.agents) {
        // Writing straight into a.nvel is possible because the sampler does not read that field.
        if (a.sample) flat.sampler.Sample(frame, a, a.nvel);
        else VecCopy(a.nvel, a.dvel);
      }
      const auto t1 = Clock::now();
      for (FlatAgent& a : frame.agents) Integrate(a);
      const auto t2 = Clock::now();
      sampling += std::chrono::duration<double>(t1 - t0).count();
      whole += std::chrono::duration<double>(t2 - t0).count();
      benchmark::DoNotOptimize(frame.agents[0].pos[0]);
    }
  }
  const double updates = static_cast<double>(state.iterations()) * kTimedUpdates;
  gWhole.Add(whole * 1e6 / updates, static_cast<int64_t>(state.iterations()));
  gSampling.Add(sampling * 1e6 / updates, static_cast<int64_t>(state.iterations()));
  state.counters["us_per_update"] = whole * 1e6 / updates;
  state.counters["us_sampling"] = sampling * 1e6 / updates;
  state.counters["load_average"] = bench::LoadAverage();
}

void BM_CrowdUpdate(benchmark::State& state) {
  const int agents = static_cast<int>(state.range(0));
  // Second argument 1: the agents cross a square of the floor sized for the
  // density of 1,024 agents on the whole floor.
  const bool sameDensity = state.range(1) != 0;
  // For 64 agents the side is 64 x sqrt(64 / 1024) = 16 m, which gives 0.25 agents per square
  // metre, the same as 1,024 agents on 64 x 64 m.
  const float side = sameDensity ? kSide * std::sqrt(agents / 1024.0f) : static_cast<float>(kSide);
  double seconds = 0.0, planning = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new crowd is built for each iteration, since the updates move it on, and its warm-up runs
    // inside MakeCrowd while timing is paused.
    auto crowd = MakeCrowd(agents, side);
    BenchProfiler profiler(*crowd);
    state.ResumeTiming();
    const auto t0 = Clock::now();
    for (int k = 0; k < kTimedUpdates; ++k) crowd->Update(kDt, nullptr, &profiler);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    planning += profiler.planningSeconds;
    if (std::getenv("NAV_CROWD_SECTIONS") != nullptr) {
      int neighbours = 0;
      for (int i = 0; i < crowd->GetActiveAgentCount(); ++i) neighbours += crowd->GetActiveAgent(i)->neighbourCount;
      std::fprintf(stderr, "%d agents, %.2f neighbours:", agents, double(neighbours) / agents);
      for (int k = 1; k <= 8; ++k)
        std::fprintf(stderr, " %d=%.0f", k, profiler.sections[k] * 1e9 / kTimedUpdates / agents);
      std::fprintf(stderr, " (ns per agent and update, by section)\n");
    }
    state.PauseTiming();
    crowd.reset();
    state.ResumeTiming();
  }
  const double updates = static_cast<double>(state.iterations()) * kTimedUpdates;
  const double perUpdate = seconds * 1e6 / updates;
  const double perAgent = perUpdate * 1000.0 / agents;
  state.counters["us_per_update"] = perUpdate;
  state.counters["ns_per_agent"] = perAgent;
  state.counters["load_average"] = bench::LoadAverage();
  // The flat figures come from 256 agents on the whole floor, so only that run can be set against
  // them.
  if (agents == 256 && !sameDensity) {
    state.counters["x_flat"] = gWhole.RatioOf(perUpdate);
    const double planningPerUpdate = planning * 1e6 / updates;
    state.counters["us_planning"] = planningPerUpdate;
    // The lambda carries this run's figure by value and takes the peer's median only when it is
    // called, so that later peer results can still count.
    bench::SetLateCounter(state, "planning_x_flat",
                          [planningPerUpdate] { return planningPerUpdate / gSampling.Median(); });
  }
  // Both 64-agent runs end here, and the density decides which of the two baselines receives the
  // figure.
  if (agents == 64) (sameDensity ? gPerAgent64Dense : gPerAgent64).Add(perAgent, static_cast<int64_t>(state.iterations()));
  if (agents == 1024) {
    state.counters["x_per_agent_64"] = gPerAgent64.RatioOf(perAgent);
    bench::SetLateCounter(state, "x_per_agent_64_same_density",
                          [perAgent] { return perAgent / gPerAgent64Dense.Median(); });
  }
}

// The peer and the 64-agent runs are registered before the runs that divide by their figures.
BENCHMARK(BM_FlatCrowd)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CrowdUpdate)->Args({256, 0})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CrowdUpdate)->Args({64, 0})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CrowdUpdate)->Args({64, 1})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CrowdUpdate)->Args({1024, 0})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
