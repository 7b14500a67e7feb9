// Whole-crowd runs checked at every update with the test's own geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/CrowdTestSupport.h"
#include "navigation/runtime/NavAlloc.h"

namespace crowd_property_tests {

using namespace orrery::nav;
using namespace orrery::nav::test;

namespace {

constexpr uint8_t kSteering = AnticipateTurns | ObstacleAvoidance | Separation | OptimizeVisibility | OptimizeTopology;

// Overlap allowed between two agents at any update, in world units: the
// avoidance plans for contact-free motion but the sampled velocities and
// the collision passes resolve contacts only approximately.
constexpr double kOverlapTolerance = 0.02;

enum class Sampler { Adaptive, Grid };

// Sixteen agents start evenly spaced on a circle of radius 6 around (8, 8), and each is sent to
// the point opposite, so all the straight routes meet in the centre. Agent 0 goes from (14, 8) to
// (2, 8). Radii alternate between 0.3 and 0.5 to mix sizes.
struct Swap {
  CrowdOnMesh c{CellGrid(16, 16), 16, 0.5f};
  std::vector<std::array<float, 2>> targets;
  std::vector<float> radii;
  explicit Swap(Sampler sampler) {
    // The grid sampler goes into parameter set 1 and set 0 stays as the crowd made it; each agent
    // picks its set through obstacleAvoidanceType. The checks here are EXPECT because the ASSERT
    // macros cannot be used in a constructor.
    ObstacleAvoidanceParams grid = DefaultAvoidanceParams();
    grid.gridSamplerSize = 17;
    EXPECT_TRUE(c.crowd->SetAvoidanceParams(1, grid));
    for (int i = 0; i < 16; ++i) {
      const double a = 2 * M_PI * i / 16;
      const float x = static_cast<float>(8 + 6 * std::cos(a)), z = static_cast<float>(8 + 6 * std::sin(a));
      const float r = i % 2 == 0 ? 0.3f : 0.5f;
      CrowdAgentParams p = AgentParams(r, 2.0f, kSteering);
      p.obstacleAvoidanceType = sampler == Sampler::Grid ? 1 : 0;
      EXPECT_EQ(c.Add(x, z, p), i);
      targets.push_back({16 - x, 16 - z});
      radii.push_back(r);
      EXPECT_TRUE(c.Send(i, 16 - x, 16 - z));
    }
  }
  // The smallest gap less the sum of radii over all pairs.
  double WorstOverlap() const {
    double worst = 1e9;
    for (int i = 0; i < 16; ++i) {
      for (int j = i + 1; j < 16; ++j) {
        const double d = std::hypot(double(c.Agent(i).npos[0]) - c.Agent(j).npos[0],
                                    double(c.Agent(i).npos[2]) - c.Agent(j).npos[2]);
        // Negative when two agents overlap: centres 0.79 apart with radii 0.3 and 0.5 give -0.01,
        // which is still within kOverlapTolerance.
        worst = std::min(worst, d - radii[size_t(i)] - radii[size_t(j)]);
      }
    }
    return worst;
  }
  bool AllArrived() const {
    for (int i = 0; i < 16; ++i) {
      if (std::hypot(c.Agent(i).npos[0] - targets[size_t(i)][0], c.Agent(i).npos[2] - targets[size_t(i)][1]) > 0.05)
        return false;
    }
    return true;
  }
};

class CrowdSwap : public ::testing::TestWithParam<Sampler> {};

TEST_P(CrowdSwap, SixteenAgentsCrossTheMiddleWithoutOverlapAndArrive) {
  Swap s(GetParam());
  const float dt = 0.05f;
  // Twelve metres at 2 m/s take 6 s in a straight line; the detours of the
  // crowding in the middle may take four times that.
  const int limit = static_cast<int>(24.0f / dt);
  double worst = 1e9;
  int step = 0;
  // The overlap is measured after each update, not just at the end, since agents may touch in the
  // middle and part again. The loop ends on arrival or after about 480 steps.
  for (; step < limit && !s.AllArrived(); ++step) {
    s.c.crowd->Update(dt, nullptr, nullptr);
    worst = std::min(worst, s.WorstOverlap());
  }
  RecordProperty("worst_gap", std::to_string(worst));
  RecordProperty("seconds", std::to_string(step * dt));
  EXPECT_GE(worst, -kOverlapTolerance);
  EXPECT_TRUE(s.AllArrived()) << "after " << step * dt << " s";
  std::printf("worst gap %.4f, arrived after %.2f s\n", worst, step * dt);
}

INSTANTIATE_TEST_SUITE_P(Samplers, CrowdSwap, ::testing::Values(Sampler::Adaptive, Sampler::Grid),
                         [](const ::testing::TestParamInfo<Sampler>& info) {
                           return std::string(info.param == Sampler::Grid ? "Grid" : "Adaptive");
                         });

// Comparing bytes is stricter than comparing floats, which would take 0 and -0 as equal. Checking
// at every step makes the message name the first update that differs, and running both crowds in
// turn would also expose state shared between them.
TEST(CrowdProperties, TwoRunsOfTheSameScenarioAreBitIdentical) {
  Swap a(Sampler::Adaptive), b(Sampler::Adaptive);
  for (int step = 0; step < 300; ++step) {
    a.c.crowd->Update(0.05f, nullptr, nullptr);
    b.c.crowd->Update(0.05f, nullptr, nullptr);
    for (int i = 0; i < 16; ++i) {
      ASSERT_EQ(std::memcmp(a.c.Agent(i).npos, b.c.Agent(i).npos, sizeof(float) * 3), 0) << step << " " << i;
      ASSERT_EQ(std::memcmp(a.c.Agent(i).vel, b.c.Agent(i).vel, sizeof(float) * 3), 0) << step << " " << i;
    }
  }
}

// Two rooms of 6 x 5 cells joined by a door of one cell in column 6.
NavBuildDescription TwoRooms() {
  std::vector<std::array<int32_t, 2>> wall;
  for (int z = 0; z < 5; ++z) {
    if (z != 2) wall.push_back({6, z});
  }
  return CellGrid(13, 5, wall);
}

// At 10 units a second and 0.2 s a step an agent can cover 2 units, more than the one-cell wall is
// thick. A move that checked only its end point could therefore land in the other room without
// using the door.
TEST(CrowdProperties, FastAgentsWithLongStepsNeverLeaveTheWalkableRegion) {
  CrowdOnMesh c(TwoRooms(), 16, 0.4f);
  // The walkable polygons are derived from the build description, so the checks do not rest on the
  // crowd's own idea of where it may walk.
  const auto polys = oracle::GroundPolygons(c.m.description);
  std::vector<const oracle::Poly*> all;
  for (const auto& p : polys) all.push_back(&p);
  for (int i = 0; i < 12; ++i) {
    const bool left = i < 6;
    CrowdAgentParams p = AgentParams(0.3f, 10.0f, kSteering);
    p.maxAcceleration = 100.0f;
    const float x = left ? 0.5f + (i % 3) * 1.5f : 12.5f - (i % 3) * 1.5f;
    const float z = 0.7f + (i % 2) * 3.0f + (i / 3 % 2) * 0.6f;
    ASSERT_EQ(c.Add(x, z, p), i);
    ASSERT_TRUE(c.Send(i, left ? 12.3f - (i % 3) : 0.7f + (i % 3), 4.3f - (i % 2) * 3.6f));
  }
  std::vector<std::array<double, 3>> previous(12);
  for (int i = 0; i < 12; ++i) previous[size_t(i)] = {c.Agent(i).npos[0], 0, c.Agent(i).npos[2]};
  int moves = 0, crossings = 0;
  for (int step = 0; step < 300; ++step) {
    // Steps 59, 119 and so on send each agent to the room it is not in, judged by x 6.5, the
    // middle of the door, which keeps traffic going through the door in both directions.
    if (step % 60 == 59) {
      // Back the other way.
      for (int i = 0; i < 12; ++i) c.Send(i, c.Agent(i).npos[0] < 6.5f ? 12.3f - (i % 3) : 0.7f + (i % 3), 0.7f + (i % 4));
    }
    c.crowd->Update(0.2f, nullptr, nullptr);  // two metres a step at full speed
    for (int i = 0; i < 12; ++i) {
      const CrowdAgent& ag = c.Agent(i);
      const oracle::P3 now{ag.npos[0], 0, ag.npos[2]};
      const oracle::P3 before{previous[size_t(i)][0], 0, previous[size_t(i)][2]};
      ASSERT_NE(oracle::HolderXZ(all, now[0], now[2], 1e-5), nullptr) << step << " " << i;
      // The corridor must stay in step with the position: its first polygon has to be the one the
      // agent stands in.
      ASSERT_TRUE(InsidePoly(polys, ag.corridor.GetFirstPoly(), ag.npos)) << step << " " << i;
      // Both ends may be walkable while the way between is not: from (5.5, 0.5) to (7.5, 0.5) the
      // segment runs through the wall cell in column 6. So the whole segment has to lie in the
      // union of the polygons.
      EXPECT_TRUE(oracle::SegmentInsideUnion(before, now, all, 1e-5)) << "step " << step << " agent " << i << " from ("
                                                                       << before[0] << ", " << before[2] << ") to ("
                                                                       << now[0] << ", " << now[2] << ")";
      if (oracle::DistXZ(before, now) > 1e-3) ++moves;
      if ((before[0] < 6.0) != (now[0] < 6.0)) ++crossings;
      previous[size_t(i)] = {now[0], 0, now[2]};
    }
  }
  // Out of 300 * 12 = 3600 agent steps these many must be real moves and door passages, or the
  // checks above would pass on a crowd that stands still.
  EXPECT_GT(moves, 300);
  EXPECT_GT(crossings, 20);
}

TEST(CrowdProperties, AgentsPassAStandingAndAMovingObstacleKeepingTheirDistance) {
  CrowdOnMesh c(CellGrid(24, 6), 8, 0.5f);
  const int standing = c.crowd->AddObstacle();
  const int moving = c.crowd->AddObstacle();
  const float sp[3] = {8.0f, 0, 3.0f};
  c.crowd->SetObstaclePosition(standing, sp);
  c.crowd->SetObstacleSize(standing, 0.6f, 2.0f);
  c.crowd->SetObstacleSize(moving, 0.5f, 2.0f);
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(c.Add(0.5f + (i / 3) * 1.2f, 1.5f + (i % 3) * 1.5f, AgentParams(0.35f, 2.0f, kSteering)), i);
    ASSERT_TRUE(c.Send(i, 23.0f - (i / 3) * 1.2f, 1.5f + (i % 3) * 1.5f));
  }
  const float dt = 0.05f;
  double worst = 1e9;
  for (int step = 0; step < 600; ++step) {
    // The moving one walks up and down across the corridor at x 15.
    const double t = step * dt;
    // One round takes 8 s: z climbs from 1 to 5 in the first half and returns in the second. At t
    // = 6 the obstacle is at z 3 with velocity -1. The velocity is set along with the position so
    // that the avoidance sees where the obstacle is heading.
    const double phase = std::fmod(t, 8.0);
    const float z = static_cast<float>(phase < 4 ? 1.0 + phase : 9.0 - phase);
    const float mp[3] = {15.0f, 0, z};
    const float mv[3] = {0, 0, phase < 4 ? 1.0f : -1.0f};
    c.crowd->SetObstaclePosition(moving, mp);
    c.crowd->SetObstacleVelocity(moving, mv);
    c.crowd->Update(dt, nullptr, nullptr);
    for (int i = 0; i < 6; ++i) {
      for (int o : {standing, moving}) {
        const CrowdObstacle& ob = *c.crowd->GetObstacle(o);
        const double d = std::hypot(c.Agent(i).npos[0] - ob.pos[0], c.Agent(i).npos[2] - ob.pos[2]);
        worst = std::min(worst, d - 0.35 - ob.radius);
      }
    }
  }
  EXPECT_GE(worst, -kOverlapTolerance);
  int arrived = 0;
  // The targets lie at x 23 and 21.8, so passing 21 means the agent got by both obstacles and is
  // close to its goal.
  for (int i = 0; i < 6; ++i) arrived += c.Agent(i).npos[0] > 21.0f ? 1 : 0;
  EXPECT_EQ(arrived, 6);
  std::printf("worst obstacle gap %.4f\n", worst);
}

// Kept outside the test because the hook is a plain function and can carry no state of its own.
// Only memory requested through NavAllocHook is counted.
size_t allocations = 0;
void* CountingAlloc(size_t size) {
  ++allocations;
  return NavDefaultAlloc(size);
}

TEST(CrowdProperties, AfterTheFirstUpdateTheCrowdAllocatesNothing) {
  Swap s(Sampler::Adaptive);
  const int obstacle = s.c.crowd->AddObstacle();
  const float op[3] = {8, 0, 8};
  s.c.crowd->SetObstaclePosition(obstacle, op);
  s.c.crowd->SetObstacleSize(obstacle, 0.5f, 2);
  AvoidanceDebugData samples;
  // The sample buffer is set up before counting starts, so the updates below also cover recording
  // debug samples without new memory.
  ASSERT_TRUE(samples.Init(256));
  CrowdDebugInfo debug;
  debug.selectedAgent = 3;
  debug.avoidance = &samples;
  s.c.crowd->Update(0.05f, &debug, nullptr);
  // The first update may still allocate. The counter is cleared and the hook installed only after
  // it, so the setup does not count.
  allocations = 0;
  NavAllocHook = &CountingAlloc;
  for (int step = 0; step < 1000; ++step) {
    // Steps 100, 350, 600 and 850 give every third agent a new target.
    if (step % 250 == 100) {
      // New targets on the way: requests, searches and merged corridors.
      for (int i = 0; i < 16; i += 3) s.c.Send(i, 2.0f + (step % 7), 3.0f + (i % 5));
    }
    s.c.crowd->Update(0.05f, &debug, nullptr);
  }
  // The default hook is put back before the check, so later tests do not run with the counting
  // one.
  NavAllocHook = &NavDefaultAlloc;
  EXPECT_EQ(allocations, 0u);
}

}  // namespace

}  // namespace crowd_property_tests
