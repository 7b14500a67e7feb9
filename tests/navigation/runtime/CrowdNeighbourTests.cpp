/*
 * Checks the neighbour lists that a crowd update leaves on its agents. The first test fills a
 * crowd with random agents and obstacles, keeps a double-precision copy of them, runs one update
 * and compares the lists with a scan over all pairs that applies the same rule. Lists that
 * rounding could change are skipped, and counters at the end make sure enough were compared. The
 * second places four agents by hand to pin down coincident agents and one-way priority.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/CrowdTestSupport.h"

namespace crowd_neighbour_tests {

using namespace orrery::nav;
using namespace orrery::nav::test;

namespace {

struct Body {
  double x, y, z, vx, vz, radius, height;
  int priority;  // obstacles: none
  bool obstacle;
};

// dist is the time until contact, not a length, and is 0 for bodies that touch. Lists read back
// from the crowd are put in the same form, so both sides sort and compare alike.
struct Expected {
  int idx;
  double dist;
};

// The neighbours of body i by the rule, over every other body: the grid's
// cells (the broad phase of the rule), vertical overlap, priorities and the
// time until contact, nearest first, at most 8. `ambiguous` marks lists a
// rounding could change.
std::vector<Expected> BruteNeighbours(const std::vector<Body>& bodies, size_t i, int agentCount, float cellX,
                                      float cellZ, bool* ambiguous) {
  // Gives the inclusive cell range (min x, min z, max x, max z) of the box around the body now and
  // after kCrowdSweepTime at its present velocity, widened by the radius. It works in float
  // because the crowd receives the same values cast to float, and a box edge near a cell border
  // could otherwise fall into another cell.
  auto cells = [&](const Body& b, int* out) {
    const float px = static_cast<float>(b.x), pz = static_cast<float>(b.z);
    const float ex = px + static_cast<float>(b.vx) * kCrowdSweepTime, ez = pz + static_cast<float>(b.vz) * kCrowdSweepTime;
    const float r = static_cast<float>(b.radius);
    const float ix = 1.0f / cellX, iz = 1.0f / cellZ;
    out[0] = static_cast<int>(std::floor((std::min(px, ex) - r) * ix));
    out[1] = static_cast<int>(std::floor((std::min(pz, ez) - r) * iz));
    out[2] = static_cast<int>(std::floor((std::max(px, ex) + r) * ix));
    out[3] = static_cast<int>(std::floor((std::max(pz, ez) + r) * iz));
  };
  const Body& a = bodies[i];
  int ca[4];
  cells(a, ca);
  std::vector<Expected> out;
  for (size_t j = 0; j < bodies.size(); ++j) {
    if (j == i) continue;
    const Body& b = bodies[j];
    // An agent of lower priority than a is left out, an equal one stays. Obstacles skip this
    // check, so a lists them whatever its own priority.
    if (!b.obstacle && b.priority < a.priority) continue;
    int cb[4];
    cells(b, cb);
    if (cb[2] < ca[0] || cb[0] > ca[2] || cb[3] < ca[1] || cb[1] > ca[3]) continue;
    if (a.y + a.height < b.y || b.y + b.height < a.y) continue;
    const double dist = std::hypot(b.x - a.x, b.z - a.z);
    const double gap = dist - a.radius - b.radius;
    double key = 0;
    if (std::abs(gap - kNeighbourTouchGap) < 1e-5) *ambiguous = true;
    if (gap >= kNeighbourTouchGap) {
      // closing is the closing speed times dist, so key is the gap over the closing speed. With b
      // 3 ahead, radii of 0.5 and an approach at 2 in total, gap is 2, closing 6 and key 2 * 3 / 6
      // = 1. Bodies that keep or widen their distance are dropped first, which also keeps the
      // divisor above zero.
      const double closing = (a.vx - b.vx) * (b.x - a.x) + (a.vz - b.vz) * (b.z - a.z);
      if (closing <= 0) continue;
      key = gap * dist / closing;
      if (std::abs(key - kNeighbourHorizon) < 1e-4) *ambiguous = true;
      if (key > kNeighbourHorizon) continue;
    }
    // Both branches give j: obstacles follow the agents in bodies, so slot 2 behind 40 agents has
    // index 42.
    out.push_back({static_cast<int>(j < static_cast<size_t>(agentCount) ? j : agentCount + (j - agentCount)), key});
  }
  // Touching neighbours (time 0) come in the grid's order: compare them by
  // index.
  std::sort(out.begin(), out.end(),
            [](const Expected& x, const Expected& y) { return x.dist != y.dist ? x.dist < y.dist : x.idx < y.idx; });
  for (size_t k = 1; k < out.size(); ++k) {
    if (out[k].dist - out[k - 1].dist < 1e-5 && out[k].dist > 0) *ambiguous = true;
  }
  // When the last time kept equals the first one cut, as with many touching bodies at 0, which of
  // them stays depends on their order, so the list cannot be compared.
  if (out.size() > kCrowdMaxNeighbours) {
    if (out[kCrowdMaxNeighbours].dist == out[kCrowdMaxNeighbours - 1].dist) *ambiguous = true;
    out.resize(kCrowdMaxNeighbours);
  }
  return out;
}

TEST(CrowdNeighbours, AgreeWithABruteForceScanOverAgentsAndObstacles) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> pos(1.0, 23.0), vel(-2.0, 2.0), rad(0.2, 0.6);
  int lists = 0, nonEmpty = 0, zeros = 0;
  for (int run = 0; run < 25; ++run) {
    CrowdOnMesh c(CellGrid(24, 24), 64);
    const int agents = 40, obstacles = 6;
    std::vector<Body> bodies;
    for (int i = 0; i < agents; ++i) {
      Body b{pos(rng), 0, pos(rng), vel(rng), vel(rng), rad(rng), 2.0, static_cast<int>(rng() % 3), false};
      if (i % 7 == 3) b.y = 2.5;  // above the others' reach
      // Height and priority are copied too, so neither can keep the pair off each other's lists.
      // Agent 4 stands on agent 3 and is therefore raised to 2.5 as well.
      if (i % 9 == 4 && i > 0) {
        b.x = bodies[static_cast<size_t>(i - 1)].x;  // standing on the previous one
        b.z = bodies[static_cast<size_t>(i - 1)].z;
        b.y = bodies[static_cast<size_t>(i - 1)].y;
        b.priority = bodies[static_cast<size_t>(i - 1)].priority;
      }
      bodies.push_back(b);
      CrowdAgentParams p = AgentParams(static_cast<float>(b.radius), 2.0f, ObstacleAvoidance, b.priority);
      const int id = c.Add(static_cast<float>(b.x), static_cast<float>(b.z), p);
      ASSERT_EQ(id, i);
      const float at[3] = {static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.z)};
      const float v[3] = {static_cast<float>(b.vx), 0, static_cast<float>(b.vz)};
      c.crowd->SetAgentPosition(id, at);
      c.crowd->SetAgentVelocity(id, v);
    }
    for (int k = 0; k < obstacles; ++k) {
      Body b{pos(rng), 0, pos(rng), vel(rng), vel(rng), rad(rng), 1.5, 0, true};
      bodies.push_back(b);
      const int slot = c.crowd->AddObstacle();
      const float at[3] = {static_cast<float>(b.x), 0, static_cast<float>(b.z)};
      const float v[3] = {static_cast<float>(b.vx), 0, static_cast<float>(b.vz)};
      c.crowd->SetObstaclePosition(slot, at);
      c.crowd->SetObstacleVelocity(slot, v);
      c.crowd->SetObstacleSize(slot, static_cast<float>(b.radius), 1.5f);
    }
    float cellX = 0, cellZ = 0;
    for (const Body& b : bodies) {
      cellX = std::max(cellX, kCrowdSweepTime * (static_cast<float>(b.radius) + std::fabs(static_cast<float>(b.vx))));
      cellZ = std::max(cellZ, kCrowdSweepTime * (static_cast<float>(b.radius) + std::fabs(static_cast<float>(b.vz))));
    }
    // The scan works on the bodies as they were set, before this step moves anyone.
    c.crowd->Update(0.01f, nullptr, nullptr);
    for (int i = 0; i < agents; ++i) {
      bool ambiguous = false;
      const auto expected = BruteNeighbours(bodies, static_cast<size_t>(i), agents, cellX, cellZ, &ambiguous);
      if (ambiguous) continue;
      const CrowdAgent& ag = c.Agent(i);
      std::vector<Expected> got;
      for (int k = 0; k < ag.neighbourCount; ++k) got.push_back({ag.neighbours[k].idx, ag.neighbours[k].dist});
      for (int k = 1; k < ag.neighbourCount; ++k) EXPECT_LE(ag.neighbours[k - 1].dist, ag.neighbours[k].dist);
      // The touching ones lead the list; put them in index order.
      auto touching = got.begin();
      while (touching != got.end() && touching->dist == 0) ++touching;
      std::sort(got.begin(), touching, [](const Expected& x, const Expected& y) { return x.idx < y.idx; });
      ASSERT_EQ(ag.neighbourCount, static_cast<int>(expected.size())) << "run " << run << " agent " << i;
      for (int k = 0; k < ag.neighbourCount; ++k) {
        const Expected& g = got[static_cast<size_t>(k)];
        EXPECT_EQ(g.idx, expected[static_cast<size_t>(k)].idx) << run << " " << i << " " << k;
        EXPECT_NEAR(g.dist, expected[static_cast<size_t>(k)].dist, 1e-4 * (1 + expected[static_cast<size_t>(k)].dist));
        if (g.dist == 0.0) ++zeros;
      }
      ++lists;
      if (!expected.empty()) ++nonEmpty;
    }
  }
  // At most 25 * 40 = 1000 lists can be compared. These bounds fail the test if too many were
  // skipped as ambiguous, were empty or held no touching neighbour.
  EXPECT_GT(lists, 600);
  EXPECT_GT(nonEmpty, 200);
  EXPECT_GT(zeros, 20);
}

// The low and high agents stand 0.4 apart with radii summing to 0.8, so they touch, yet only the
// low one lists the other. The pair at x 3.5 is 2 or more away from them and nobody moves, so no
// contact is foreseen between the two groups.
TEST(CrowdNeighbours, TwoAgentsOnEachOtherListEachOtherAtZeroAndPriorityIsOneWay) {
  CrowdOnMesh c(CellGrid(8, 8));
  const int a = c.Add(3.5f, 3.5f, AgentParams(0.4f, 2.0f, ObstacleAvoidance, 1));
  const int b = c.Add(3.5f, 3.5f, AgentParams(0.4f, 2.0f, ObstacleAvoidance, 1));
  const int low = c.Add(5.5f, 3.5f, AgentParams(0.4f, 2.0f, ObstacleAvoidance, 0));
  const int high = c.Add(5.9f, 3.5f, AgentParams(0.4f, 2.0f, ObstacleAvoidance, 3));
  c.crowd->Update(0.01f, nullptr, nullptr);
  ASSERT_EQ(c.Agent(a).neighbourCount, 1);
  ASSERT_EQ(c.Agent(b).neighbourCount, 1);
  EXPECT_EQ(c.Agent(a).neighbours[0].idx, b);
  EXPECT_EQ(c.Agent(a).neighbours[0].dist, 0.0f);
  EXPECT_EQ(c.Agent(b).neighbours[0].idx, a);
  EXPECT_EQ(c.Agent(b).neighbours[0].dist, 0.0f);
  ASSERT_EQ(c.Agent(low).neighbourCount, 1);
  EXPECT_EQ(c.Agent(low).neighbours[0].idx, high);
  EXPECT_EQ(c.Agent(high).neighbourCount, 0);
}

}  // namespace

}  // namespace crowd_neighbour_tests
