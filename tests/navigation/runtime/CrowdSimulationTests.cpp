/*
 * Drives a crowd through its public calls and checks the bookkeeping behind them: slots and
 * capacities for agents and obstacles, the life of a move request, the corridor an agent is given,
 * and the refusal of bad input. Most tests build a small mesh of unit cells, add agents, send them
 * to a target and update until the state of interest shows. Requests are only recorded when made;
 * it is the update that searches, fills the corridor and removes them. The last test runs two
 * equal crowds side by side and feeds bad values to one of them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/CrowdTestSupport.h"

namespace crowd_simulation_tests {

using namespace orrery::nav;
using namespace orrery::nav::test;

namespace {

TEST(CrowdAgents, AFifthAgentDoublesTheSlotsAndRebuildsTheGridForThem) {
  CrowdOnMesh c(CellGrid(8, 8));
  EXPECT_EQ(c.crowd->GetMaxAgents(), 4);
  // The pool holds four entries for each agent and obstacle slot. Both tables start at 4 slots, so
  // it has (4 + 4) * 4 = 32 entries, and 48 once the agents have doubled to 8.
  EXPECT_EQ(c.crowd->GetGrid()->GetPoolSize(), (4 + kCrowdInitialObstacles) * 4);
  int ids[5];
  for (int i = 0; i < 5; ++i) ids[i] = c.Add(0.5f + i, 0.5f);
  EXPECT_EQ(ids[4], 4);
  EXPECT_EQ(c.crowd->GetMaxAgents(), 8);
  EXPECT_EQ(c.crowd->GetGrid()->GetPoolSize(), (8 + kCrowdInitialObstacles) * 4);
  // The agents moved into the new slots keep their corridors and places.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(c.Agent(i).active, 1);
    EXPECT_FLOAT_EQ(c.Agent(i).npos[0], 0.5f + i);
    EXPECT_EQ(c.Agent(i).corridor.GetPathCount(), 1);
    EXPECT_FLOAT_EQ(c.Agent(i).corridor.GetPos()[0], 0.5f + i);
  }
  EXPECT_EQ(c.Agent(5).active, 0);
}

TEST(CrowdAgents, AnAgentFarFromEveryPolygonIsRefused) {
  CrowdOnMesh c(CellGrid(4, 4), 4, 0.5f);
  // Extents (1, 0.75, 1): 1.1 beside the mesh, 0.8 above it.
  EXPECT_EQ(c.Add(5.1f, 0.5f), -1);
  const float above[3] = {0.5f, 0.8f, 0.5f};
  EXPECT_EQ(c.crowd->AddAgent(above, AgentParams()), -1);
  // 0.9 beside the mesh is within reach, so the agent is accepted and put on the nearest edge, x
  // 4. It gets id 0, which shows that the two refused attempts used up no slot.
  EXPECT_EQ(c.Add(4.9f, 0.5f), 0);
  EXPECT_FLOAT_EQ(c.Agent(0).npos[0], 4.0f);
}

TEST(CrowdAgents, AvoidanceParameterSetsOutsideTheEightOrUnusableAreRefused) {
  CrowdOnMesh c(CellGrid(2, 2));
  EXPECT_EQ(c.crowd->GetAvoidanceParams(8), nullptr);
  EXPECT_EQ(c.crowd->GetAvoidanceParams(-1), nullptr);
  ASSERT_NE(c.crowd->GetAvoidanceParams(7), nullptr);
  ObstacleAvoidanceParams p = DefaultAvoidanceParams();
  p.ringDirections = 11;
  EXPECT_TRUE(c.crowd->SetAvoidanceParams(7, p));
  EXPECT_EQ(c.crowd->GetAvoidanceParams(7)->ringDirections, 11);
  EXPECT_FALSE(c.crowd->SetAvoidanceParams(8, p));
  p.gridSamplerSize = 1;
  EXPECT_FALSE(c.crowd->SetAvoidanceParams(3, p));
  // Size 1 is taken back first, so that the second refusal is down to the NaN.
  p.gridSamplerSize = 0;
  p.lookAheadTime = std::nanf("");
  EXPECT_FALSE(c.crowd->SetAvoidanceParams(3, p));
  // Set 3 still has its 7 directions although both refused sets carried 11: a refused set changes
  // nothing.
  EXPECT_EQ(c.crowd->GetAvoidanceParams(3)->ringDirections, 7);
}

// Removing an obstacle does not renumber the rest, so slots 1 and 2 stay valid for whoever holds
// them. The freed slot 0 is handed out again before the untouched slot 3.
TEST(CrowdObstacles, ARemovedSlotLeavesTheOthersAvoidedAndIsReusedFirst) {
  CrowdOnMesh c(CellGrid(10, 3));
  const int a = c.Add(0.5f, 1.5f, AgentParams(0.3f, 2.0f, ObstacleAvoidance));
  ASSERT_EQ(a, 0);
  int slots[3];
  for (int i = 0; i < 3; ++i) {
    slots[i] = c.crowd->AddObstacle();
    EXPECT_EQ(slots[i], i);
    const float pos[3] = {1.5f + i * 0.5f, 0, 1.5f};
    c.crowd->SetObstaclePosition(slots[i], pos);
    c.crowd->SetObstacleSize(slots[i], 0.3f, 2.0f);
  }
  c.crowd->RemoveObstacle(0);
  EXPECT_EQ(c.crowd->GetObstacleCount(), 2);
  EXPECT_EQ(c.crowd->GetObstacle(0), nullptr);
  ASSERT_TRUE(c.Send(a, 9.5f, 1.5f));
  // Two updates are needed: an agent at rest is closing in on nothing, so the obstacles ahead are
  // listed only once the first update has given it speed.
  c.crowd->Update(0.1f, nullptr, nullptr);
  c.crowd->Update(0.1f, nullptr, nullptr);
  std::vector<int> seen;
  for (int k = 0; k < c.Agent(a).neighbourCount; ++k) seen.push_back(c.Agent(a).neighbours[k].idx);
  // Neighbours come ordered by time until contact, so they are sorted by index before comparing.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{1 + 1, 1 + 2}));  // active count 1, then the slot
  EXPECT_EQ(c.crowd->AddObstacle(), 0);
  EXPECT_EQ(c.crowd->GetObstacleCount(), 3);
  // Full: the fifth slot doubles the capacity and rebuilds the grid.
  EXPECT_EQ(c.crowd->AddObstacle(), 3);
  EXPECT_EQ(c.crowd->AddObstacle(), 4);
  EXPECT_EQ(c.crowd->GetObstacleCapacity(), 8);
  EXPECT_EQ(c.crowd->GetGrid()->GetPoolSize(), (4 + 8) * 4);
}

TEST(CrowdAgents, TheAgentAndObstacleCapsBoundTheTables) {
  CrowdOnMesh c(CellGrid(8, 8));
  EXPECT_FALSE(c.crowd->SetMaxAgents(kMaxCrowdAgents + 1));
  // Adding until a call is refused shows that growth by doubling ends exactly at the cap, and that
  // going past it returns a negative id.
  int obstacles = 0;
  while (c.crowd->AddObstacle() >= 0) ++obstacles;
  EXPECT_EQ(obstacles, kMaxCrowdObstacles);
  EXPECT_EQ(c.crowd->GetObstacleCapacity(), kMaxCrowdObstacles);
  int agents = 0;
  while (c.Add(0.5f + (agents % 8), 0.5f + (agents / 8) % 8) >= 0) ++agents;
  EXPECT_EQ(agents, kMaxCrowdAgents);
  EXPECT_EQ(c.crowd->GetMaxAgents(), kMaxCrowdAgents);
  // Every id the grid hands out fits its 16 bits.
  EXPECT_LT(kMaxCrowdAgents + kMaxCrowdObstacles, 32768);
  // The pool has four entries per slot, so it is the entry count, not just the number of ids, that
  // must fit 16 bits.
  EXPECT_LE((kMaxCrowdAgents + kMaxCrowdObstacles) * 4, 0xFFFF);
  c.crowd->Update(0.1f, nullptr, nullptr);
  EXPECT_EQ(c.crowd->GetActiveAgentCount(), kMaxCrowdAgents);
}

TEST(CrowdRequests, RequestingTwiceKeepsOneRequest) {
  CrowdOnMesh c(CellGrid(8, 2));
  const int a = c.Add(0.5f, 0.5f);
  ASSERT_TRUE(c.Send(a, 7.5f, 0.5f));
  // The second request overwrites the first one's target in place, which is why the count stays 1
  // and the position reads 6.5.
  ASSERT_TRUE(c.Send(a, 6.5f, 1.5f));
  EXPECT_EQ(c.crowd->GetMoveRequestCount(), 1);
  EXPECT_EQ(c.crowd->GetMoveRequest(0)->state, MoveRequesting);
  EXPECT_FLOAT_EQ(c.crowd->GetMoveRequest(0)->pos[0], 6.5f);
  EXPECT_EQ(c.Agent(a).state, Moving);
  EXPECT_EQ(c.Agent(a).requestPending, 1);
  const float p[3] = {1, 0, 1};
  // A zero reference and an agent index outside the table are both refused when the request is
  // made. The second call passes a good reference, so the index alone is the cause.
  EXPECT_FALSE(c.crowd->RequestMoveTarget(a, 0, p));
  EXPECT_FALSE(c.crowd->RequestMoveTarget(99, c.Ref(p), p));
}

TEST(CrowdRequests, ARequestGoesThroughWaitingToValidOrFailed) {
  // A long strip: 40 cells take more than the 10 iterations of one update.
  CrowdOnMesh c(CellGrid(40, 1), 4, 0.6f, 10);
  const int a = c.Add(0.5f, 0.5f, AgentParams(0.3f, 2.0f, 0));
  const int b = c.Add(1.5f, 0.5f, AgentParams(0.3f, 2.0f, 0));
  ASSERT_TRUE(c.Send(a, 39.5f, 0.5f));
  // Stopping the agent leaves its request standing.
  c.crowd->StopAgent(a);
  EXPECT_EQ(c.crowd->GetMoveRequest(0)->state, MoveRequesting);
  c.crowd->Update(0.05f, nullptr, nullptr);
  ASSERT_EQ(c.crowd->GetMoveRequestCount(), 1);
  EXPECT_EQ(c.crowd->GetMoveRequest(0)->state, MoveWaitingForPath);
  // While the search runs the corridor stays on the agent's own polygon; it takes on the 40 cells
  // only when the result is in.
  EXPECT_EQ(c.Agent(a).corridor.GetPathCount(), 1);
  int updates = 1;
  // The bound of 20 updates keeps a search that never ends from hanging the test.
  while (c.crowd->GetMoveRequestCount() > 0 && updates < 20) {
    c.crowd->Update(0.05f, nullptr, nullptr);
    ++updates;
  }
  EXPECT_GT(updates, 2);
  EXPECT_EQ(c.crowd->GetMoveRequestCount(), 0);
  EXPECT_EQ(c.Agent(a).requestPending, 0);
  const float end[3] = {39.5f, 0, 0.5f};
  EXPECT_EQ(c.Agent(a).corridor.GetLastPoly(), c.Ref(end));
  EXPECT_EQ(c.Agent(a).corridor.GetPathCount(), 40);

  // A target reference naming no polygon: the search fails, so does the
  // request, and the corridor stays on the agent's polygon.
  const NavPolyRef stale = c.Ref(end) ^ (1u << (c.m.mesh->GetPolyBits() + c.m.mesh->GetTileBits()));
  ASSERT_TRUE(c.crowd->RequestMoveTarget(b, stale, end));
  c.crowd->Update(0.05f, nullptr, nullptr);
  EXPECT_EQ(c.crowd->GetMoveRequestCount(), 0);
  EXPECT_EQ(c.Agent(b).requestPending, 0);
  EXPECT_EQ(c.Agent(b).corridor.GetPathCount(), 1);
}

TEST(CrowdRequests, AnAdjustmentWithinTheTargetPolygonNeedsNoSearch) {
  CrowdOnMesh c(CellGrid(6, 2));
  const int a = c.Add(0.5f, 0.5f, AgentParams(0.3f, 2.0f, 0));
  c.crowd->StopAgent(a);
  ASSERT_TRUE(c.Send(a, 5.2f, 0.3f));
  c.crowd->Update(0.05f, nullptr, nullptr);
  ASSERT_EQ(c.crowd->GetMoveRequestCount(), 0);
  // A copy, because the corridor's own array may change during the next update.
  const std::vector<NavPolyRef> before(c.Agent(a).corridor.GetPath(),
                                       c.Agent(a).corridor.GetPath() + c.Agent(a).corridor.GetPathCount());
  // Both targets, (5.2, 0.3) and (5.7, 0.8), lie in the cell of column 5 and row 0, so only the
  // end point has to move and the path must stay the same.
  const float moved[3] = {5.7f, 0, 0.8f};
  ASSERT_TRUE(c.crowd->AdjustMoveTarget(a, c.Ref(moved), moved));
  ASSERT_EQ(c.crowd->GetMoveRequestCount(), 1);
  EXPECT_EQ(c.crowd->GetMoveRequest(0)->state, MoveAdjust);
  c.crowd->Update(0.05f, nullptr, nullptr);
  EXPECT_EQ(c.crowd->GetMoveRequestCount(), 0);
  EXPECT_FLOAT_EQ(c.Agent(a).corridor.GetTarget()[0], 5.7f);
  EXPECT_FLOAT_EQ(c.Agent(a).corridor.GetTarget()[2], 0.8f);
  EXPECT_EQ(std::vector<NavPolyRef>(c.Agent(a).corridor.GetPath(),
                                    c.Agent(a).corridor.GetPath() + c.Agent(a).corridor.GetPathCount()),
            before);
  // The queue handed out one handle only: the first request's.
  const float p[3] = {0.5f, 0, 0.5f};
  EXPECT_EQ(c.crowd->GetPathQueue().Request(c.Ref(p), c.Ref(p), p, p, &c.f), 2u);
}

TEST(CrowdAgents, APathThatNeitherHoldsNorReachesTheAgentLeavesItIdleAndNotPassable) {
  // Two islands: columns 0-2 and 4-6.
  CrowdOnMesh c(CellGrid(7, 1, {{3, 0}}));
  const int a = c.Add(0.5f, 0.5f);
  auto cell = [&](float x) {
    const float p[3] = {x, 0, 0.5f};
    return c.Ref(p);
  };
  const NavPolyRef island[] = {cell(4.5f), cell(5.5f), cell(6.5f)};
  const float target[3] = {6.5f, 0, 0.5f};
  // The call returns true even though the path cannot be used; the outcome shows in the agent,
  // which goes idle with a corridor of just its own polygon, marked not passable.
  EXPECT_TRUE(c.crowd->SetAgentPath(a, target, island, 3, false));
  EXPECT_EQ(c.Agent(a).state, Idle);
  EXPECT_FALSE(c.Agent(a).corridor.IsPassable());
  EXPECT_EQ(c.Agent(a).corridor.GetPathCount(), 1);
  EXPECT_EQ(c.Agent(a).corridor.GetFirstPoly(), cell(0.5f));
  // A path that holds the agent's polygon is taken from there on.
  const NavPolyRef through[] = {cell(1.5f), cell(0.5f), cell(1.5f), cell(2.5f)};
  const float end[3] = {2.5f, 0, 0.5f};
  // The agent's cell is the second entry, so the first is dropped and 3 of the 4 polygons remain.
  // The last argument marks the path as partial, which shows up in the corridor flags.
  EXPECT_TRUE(c.crowd->SetAgentPath(a, end, through, 4, true));
  EXPECT_EQ(c.Agent(a).state, Moving);
  EXPECT_EQ(c.Agent(a).corridor.GetPathCount(), 3);
  EXPECT_EQ(c.Agent(a).corridor.GetFlags(), CorridorPassable | CorridorPartial);
  // One that starts next to it is reached by moving onto it.
  const NavPolyRef next[] = {cell(1.5f), cell(2.5f)};
  EXPECT_TRUE(c.crowd->SetAgentPath(a, end, next, 2, false));
  EXPECT_EQ(c.Agent(a).state, Moving);
  EXPECT_EQ(c.Agent(a).corridor.GetFirstPoly(), cell(0.5f));
}

// Bitwise equal agent state, for the bad-input runs.
bool SameAgent(const CrowdAgent& x, const CrowdAgent& y) {
  return std::memcmp(x.npos, y.npos, sizeof(x.npos)) == 0 && std::memcmp(x.vel, y.vel, sizeof(x.vel)) == 0 &&
         std::memcmp(x.dvel, y.dvel, sizeof(x.dvel)) == 0 && x.state == y.state &&
         x.corridor.GetPathCount() == y.corridor.GetPathCount() &&
         std::memcmp(x.corridor.GetTarget(), y.corridor.GetTarget(), 12) == 0;
}

// Both crowds get the same setup and the same good updates, and only fed gets the bad calls as
// well. As runs are repeatable, any trace a bad value left would make the two drift apart, even in
// agents that were never addressed.
TEST(CrowdAgents, ValuesThatAreNotFiniteAreRefusedAndTouchNoOtherAgent) {
  const float nan = std::nanf(""), inf = INFINITY;
  CrowdOnMesh clean(CellGrid(10, 10)), fed(CellGrid(10, 10));
  for (CrowdOnMesh* c : {&clean, &fed}) {
    for (int i = 0; i < 4; ++i) {
      c->Add(1.5f + 2 * i, 1.5f);
      c->Send(i, 8.5f - 2 * i, 8.5f);
    }
    c->crowd->AddObstacle();
    const float op[3] = {5, 0, 5};
    c->crowd->SetObstaclePosition(0, op);
    c->crowd->SetObstacleSize(0, 0.5f, 2);
  }
  // One bad component per row, so a check that looked at x alone would be caught by the other two.
  const float bad[][3] = {{nan, 0, 0}, {0, inf, 0}, {0, 0, -inf}};
  for (int step = 0; step < 120; ++step) {
    // Bad input comes at steps 3, 13, 23 and so on while the agents are under way, taking the
    // three rows in turn.
    if (step % 10 == 3) {
      const float* b = bad[(step / 10) % 3];
      fed.crowd->SetAgentPosition(1, b);
      fed.crowd->SetAgentVelocity(1, b);
      fed.crowd->MoveAgent(1, b);
      // The polygon reference is a good one here, so the position alone must cause the refusal.
      EXPECT_FALSE(fed.crowd->RequestMoveTarget(1, fed.Agent(1).corridor.GetFirstPoly(), b));
      EXPECT_FALSE(fed.crowd->AdjustMoveTarget(1, fed.Agent(1).corridor.GetFirstPoly(), b));
      EXPECT_FALSE(fed.crowd->SetAgentPath(1, b, fed.Agent(1).corridor.GetPath(), 1, false));
      EXPECT_EQ(fed.crowd->AddAgent(b, AgentParams()), -1);
      CrowdAgentParams p = AgentParams();
      p.radius = nan;
      EXPECT_EQ(fed.Add(1.5f, 1.5f, p), -1);
      fed.crowd->UpdateAgentParameters(1, p);
      p = AgentParams();
      p.maxSpeed = inf;
      fed.crowd->UpdateAgentParameters(2, p);
      fed.crowd->SetObstaclePosition(0, b);
      fed.crowd->SetObstacleVelocity(0, b);
      fed.crowd->SetObstacleSize(0, nan, 2);
      // A refused time step must not advance the crowd at all, or fed would run ahead of clean.
      fed.crowd->Update(nan, nullptr, nullptr);
      fed.crowd->Update(-1.0f, nullptr, nullptr);
      fed.crowd->Update(inf, nullptr, nullptr);
    }
    clean.crowd->Update(0.05f, nullptr, nullptr);
    fed.crowd->Update(0.05f, nullptr, nullptr);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(SameAgent(clean.Agent(i), fed.Agent(i))) << "agent " << i << " step " << step;
      // Needed besides the comparison, since two crowds holding the same NaN would count as equal
      // byte for byte.
      for (int k = 0; k < 3; ++k) ASSERT_TRUE(std::isfinite(fed.Agent(i).npos[k]) && std::isfinite(fed.Agent(i).vel[k]));
    }
  }
  EXPECT_EQ(std::memcmp(clean.crowd->GetObstacle(0), fed.crowd->GetObstacle(0), sizeof(CrowdObstacle)), 0);
}

}  // namespace

}  // namespace crowd_simulation_tests
