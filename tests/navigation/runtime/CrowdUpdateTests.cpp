#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/CrowdTestSupport.h"
#include "navigation/runtime/NavAlloc.h"

namespace crowd_update_tests {

using namespace orrery::nav;
using namespace orrery::nav::test;

namespace {

class RecordingProfiler : public CrowdProfiler {
 public:
  void Begin(int section) override { text += "B" + std::to_string(section) + " "; }
  void End(int section) override { text += "E" + std::to_string(section) + " "; }
  std::string text;
};

TEST(CrowdUpdate, TheProfilerSeesThePhasesInOrderAndNothingWhileDisabled) {
  CrowdOnMesh c(CellGrid(10, 4));
  for (int i = 0; i < 3; ++i) {
    c.Add(0.5f + i, 0.5f + i);
    c.Send(i, 9.5f, 3.5f - i);
  }
  RecordingProfiler p;
  c.crowd->Update(0.05f, nullptr, &p);
  EXPECT_EQ(p.text, "");
  p.enabled = true;
  c.crowd->Update(0.05f, nullptr, &p);
  EXPECT_EQ(p.text, "B6 E6 B3 B4 E4 B5 E5 E3 B7 E7 B1 B2 E2 B2 E2 B2 E2 E1 B8 E8 B7 E7 ");
}

TEST(CrowdUpdate, TheSelectedAgentsPointsAndSamplesReachTheDebugRecord) {
  CrowdOnMesh c(CellGrid(10, 4, {{4, 1}, {4, 2}}));
  const int a = c.Add(0.5f, 1.5f);
  const int b = c.Add(2.0f, 1.5f);
  c.Send(a, 9.5f, 1.5f);
  c.Send(b, 0.5f, 2.5f);
  AvoidanceDebugData samples;
  ASSERT_TRUE(samples.Init(512));
  CrowdDebugInfo debug;
  debug.selectedAgent = 0;
  debug.avoidance = &samples;
  for (int i = 0; i < 5; ++i) c.crowd->Update(0.05f, &debug, nullptr);
  EXPECT_GT(samples.GetSampleCount(), 0);
  EXPECT_LE(static_cast<uint32_t>(samples.GetSampleCount()), c.crowd->GetSampleCount());
  // The shortcut was looked for from where the agent stood this update
  // (it moved at most a step since), towards a corner ahead of it.
  EXPECT_NEAR(debug.optStart[0], c.Agent(a).npos[0], 2.0f * 0.05f + 1e-4f);
  EXPECT_NEAR(debug.optStart[2], c.Agent(a).npos[2], 2.0f * 0.05f + 1e-4f);
  EXPECT_GT(debug.optEnd[0], debug.optStart[0]);
}

TEST(CrowdUpdate, AStoppedAgentIsStillPushedButWantsNoSpeed) {
  CrowdOnMesh c(CellGrid(6, 6));
  const int a = c.Add(2.5f, 2.5f);
  const int b = c.Add(2.7f, 2.5f);
  c.Send(a, 5.5f, 5.5f);
  c.crowd->StopAgent(a);
  c.crowd->Update(0.05f, nullptr, nullptr);
  c.crowd->Update(0.05f, nullptr, nullptr);
  EXPECT_EQ(c.Agent(a).state, Moving);
  EXPECT_EQ(c.Agent(a).desiredSpeed, 0.0f);
  // Pushed apart along x: the two no longer overlap as much.
  EXPECT_LT(c.Agent(a).npos[0], 2.5f);
  EXPECT_GT(c.Agent(b).npos[0], 2.7f);
}

TEST(CrowdUpdate, AnAgentWithinOneStepOfItsTargetSnapsToIt) {
  CrowdOnMesh c(CellGrid(6, 2));
  const int a = c.Add(0.5f, 0.5f, AgentParams(0.3f, 2.0f, 0));
  c.Send(a, 4.5f, 0.5f);
  float last = 0;
  for (int i = 0; i < 200 && c.Agent(a).state == Moving; ++i) {
    c.crowd->Update(0.05f, nullptr, nullptr);
    if (c.Agent(a).corridor.GetPathCount() == 1 && c.Agent(a).vel[0] == 0.0f && c.Agent(a).npos[0] > 4.0f) break;
    last = c.Agent(a).npos[0];
  }
  EXPECT_EQ(c.Agent(a).npos[0], 4.5f);
  EXPECT_EQ(c.Agent(a).npos[2], 0.5f);
  EXPECT_EQ(c.Agent(a).vel[0], 0.0f);
  EXPECT_EQ(c.Agent(a).corridor.GetPathCount(), 1);
  const float end[3] = {4.5f, 0, 0.5f};
  EXPECT_EQ(c.Agent(a).corridor.GetFirstPoly(), c.Ref(end));
  EXPECT_GT(last, 3.0f);
}

TEST(CrowdUpdate, OfTwoOverlappingAgentsOnlyTheLowerPriorityOneIsPushed) {
  CrowdOnMesh c(CellGrid(6, 6));
  const int low = c.Add(2.5f, 2.5f, AgentParams(0.4f, 2.0f, 0xFF, 1));
  const int high = c.Add(2.9f, 2.6f, AgentParams(0.4f, 2.0f, 0xFF, 5));
  c.crowd->Update(0.05f, nullptr, nullptr);
  EXPECT_EQ(c.Agent(high).npos[0], 2.9f);
  EXPECT_EQ(c.Agent(high).npos[2], 2.6f);
  EXPECT_LT(c.Agent(low).npos[0], 2.5f);
  // The lower one lists the higher, never the other way.
  EXPECT_EQ(c.Agent(low).neighbourCount, 1);
  EXPECT_EQ(c.Agent(high).neighbourCount, 0);
}

}  // namespace

namespace {

// Column 1 is a hole over rows 0-4; a one-way link crosses it at row 0.
NavBuildDescription LinkedColumns() {
  NavBuildDescription d = CellGrid(3, 6, {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}});
  NavBuildOffMeshLink link;
  link.start = {0.5f, 0, 0.5f};
  link.end = {2.5f, 0, 0.5f};
  link.radius = 0.3f;
  d.tiles[0].offMeshLinks = {link};
  return d;
}

uint16_t LinkBits(const CrowdOnMesh& c) {
  uint16_t bits = 0;
  EXPECT_EQ(c.m.mesh->GetOffMeshLinkState(c.m.LinkRef(0, 0), &bits), Success);
  return bits;
}

TEST(CrowdUpdate, AnAgentCrossesALinkWhileItHoldsIt) {
  CrowdOnMesh c(LinkedColumns());
  const NavPolyRef link = c.m.LinkRef(0, 0);
  ASSERT_EQ(c.m.mesh->SetOffMeshLinkActivated(link, true), Success);
  const auto polys = oracle::GroundPolygons(c.m.description);
  const int a = c.Add(0.5f, 1.5f);
  ASSERT_TRUE(c.Send(a, 2.5f, 1.5f));
  // Someone else is on the link at first: the agent waits at its start.
  ASSERT_EQ(c.m.mesh->SetOffMeshLinkOccupied(link, true), Success);
  std::string states;
  auto note = [&](char s) {
    if (states.empty() || states.back() != s) states += s;
  };
  const float dt = 0.05f;
  bool crossed = false;
  for (int step = 0; step < 400 && !crossed; ++step) {
    if (step == 60) {
      EXPECT_EQ(c.Agent(a).state, AtOffMeshLink);
      const float dx = c.Agent(a).npos[0] - 0.5f, dz = c.Agent(a).npos[2] - 0.5f;
      EXPECT_LT(std::sqrt(dx * dx + dz * dz), 0.3f * kOffMeshTriggerFactor);
      ASSERT_EQ(c.m.mesh->SetOffMeshLinkOccupied(link, false), Success);
    }
    const CrowdOffMeshAnim before = *c.crowd->GetOffMeshAnimation(a);
    const uint8_t stateBefore = c.Agent(a).state;
    c.crowd->Update(dt, nullptr, nullptr);
    const CrowdAgent& ag = c.Agent(a);
    const CrowdOffMeshAnim& anim = *c.crowd->GetOffMeshAnimation(a);
    note(ag.state == Moving ? 'M' : ag.state == AtOffMeshLink ? 'A' : ag.state == OnOffMeshLink ? 'O' : 'I');
    if (step > 60) {
      EXPECT_EQ((LinkBits(c) & kLinkStateOccupied) != 0, ag.state == OnOffMeshLink) << step;
    }
    if (ag.state == OnOffMeshLink) {
      // Along initPos -> start, then start -> end, as the test places it.
      const double tmax = std::hypot(2.0, 0.0);
      EXPECT_NEAR(anim.tmax, tmax, 1e-6);
      EXPECT_NEAR(anim.startPos[0], 0.5, 1e-6);
      EXPECT_NEAR(anim.endPos[0], 2.5, 1e-6);
      const double ta = std::min(kOffMeshApproachShare * tmax, 0.3 * kOffMeshTriggerFactor);
      const double t = anim.t;
      double e[3];
      for (int k = 0; k < 3; ++k)
        e[k] = t < ta ? anim.initPos[k] + (anim.startPos[k] - anim.initPos[k]) * (t / ta)
                      : anim.startPos[k] + (anim.endPos[k] - anim.startPos[k]) * ((t - ta) / (tmax - ta));
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(ag.npos[k], e[k], 1e-5) << step;
      EXPECT_EQ(ag.corridor.GetFirstPoly(), link);
    }
    if (stateBefore == OnOffMeshLink && ag.state == Moving) {
      // tmax passed within this update: ended now, occupied cleared, and the
      // point past the end pulled back onto the mesh.
      EXPECT_GT(before.t + dt * 2.0f * 2.0f, before.tmax);
      EXPECT_EQ(anim.active, 0);
      std::vector<const oracle::Poly*> ground;
      for (const auto& p : polys) ground.push_back(&p);
      EXPECT_NE(oracle::HolderXZ(ground, ag.npos[0], ag.npos[2], 1e-5), nullptr);
      EXPECT_LE(ag.npos[0], 2.5f + 1e-5f);
      EXPECT_EQ(ag.npos[0], ag.corridor.GetPos()[0]);
      // The next step leaves the link polygon for the ground beyond it.
      c.crowd->Update(dt, nullptr, nullptr);
      EXPECT_TRUE(InsidePoly(polys, c.Agent(a).corridor.GetFirstPoly(), c.Agent(a).npos));
      crossed = true;
    }
  }
  EXPECT_TRUE(crossed);
  // And it goes on to its target beyond the link.
  for (int step = 0; step < 100; ++step) c.crowd->Update(dt, nullptr, nullptr);
  EXPECT_NEAR(c.Agent(a).npos[0], 2.5f, 1e-4);
  EXPECT_NEAR(c.Agent(a).npos[2], 1.5f, 1e-4);
  EXPECT_EQ(states, "MAOM");
  EXPECT_EQ(LinkBits(c) & kLinkStateOccupied, 0);
}

TEST(CrowdUpdate, WithTheLinkSwitchedOffAgentsStopAtItsStart) {
  CrowdOnMesh c(LinkedColumns());
  const NavPolyRef link = c.m.LinkRef(0, 0);
  ASSERT_EQ(c.m.mesh->SetOffMeshLinkActivated(link, true), Success);
  const int a = c.Add(0.5f, 2.5f);
  const int b = c.Add(0.5f, 1.5f);
  ASSERT_TRUE(c.Send(a, 2.5f, 1.5f));
  ASSERT_TRUE(c.Send(b, 2.5f, 2.5f));
  c.crowd->Update(0.05f, nullptr, nullptr);
  ASSERT_EQ(c.m.mesh->SetOffMeshLinkActivated(link, false), Success);
  for (int step = 0; step < 300; ++step) c.crowd->Update(0.05f, nullptr, nullptr);
  for (int i : {a, b}) {
    EXPECT_EQ(c.Agent(i).state, AtOffMeshLink) << i;
    EXPECT_LT(std::hypot(c.Agent(i).npos[0] - 0.5f, c.Agent(i).npos[2] - 0.5f), 0.3f * kOffMeshTriggerFactor + 0.61f);
    EXPECT_LT(std::hypot(c.Agent(i).vel[0], c.Agent(i).vel[2]), 1e-3f);
    EXPECT_LT(c.Agent(i).npos[0], 1.0f);  // still on the near side
  }
}

TEST(CrowdUpdate, OneTopologyOptimisationPerUpdateForTheAgentWaitingLongest) {
  CrowdOnMesh c(CellGrid(30, 4), 8);
  const float dt = 0.1f;
  std::vector<float> times;
  std::vector<int> agents;
  for (int step = 0; step < 40; ++step) {
    if (step % 3 == 0 && agents.size() < 6) {
      const int i = c.Add(0.5f, 0.5f + static_cast<float>(agents.size() % 4), AgentParams(0.3f, 2.0f, OptimizeTopology));
      ASSERT_TRUE(c.Send(i, 25.5f, 0.5f + static_cast<float>(agents.size() % 4)));
      c.crowd->StopAgent(i);
      agents.push_back(i);
      times.push_back(0.0f);
    }
    c.crowd->Update(dt, nullptr, nullptr);
    // The rule: every waiting agent adds dt; the longest past the interval
    // (the first on a tie) is optimised and starts again.
    int best = -1;
    for (size_t k = 0; k < times.size(); ++k) {
      times[k] += dt;
      if (times[k] >= kTopologyOptimizeInterval && (best < 0 || times[k] > times[static_cast<size_t>(best)]))
        best = static_cast<int>(k);
    }
    if (best >= 0) times[static_cast<size_t>(best)] = 0.0f;
    for (size_t k = 0; k < agents.size(); ++k) {
      ASSERT_GT(c.Agent(agents[k]).corridor.GetPathCount(), 2);
      EXPECT_EQ(c.Agent(agents[k]).topologyOptTime, times[k]) << "step " << step << " agent " << k;
    }
  }
}

}  // namespace

namespace {

TEST(CrowdUpdate, RemovingAnAgentThatCrossedALinkLeavesTheNextOneHoldingIt) {
  CrowdOnMesh c(LinkedColumns());
  const NavPolyRef link = c.m.LinkRef(0, 0);
  ASSERT_EQ(c.m.mesh->SetOffMeshLinkActivated(link, true), Success);
  const int a = c.Add(0.5f, 1.5f);
  ASSERT_TRUE(c.Send(a, 2.5f, 1.5f));
  for (int step = 0; step < 200 && !(c.crowd->GetOffMeshAnimation(a)->linkRef == link && c.Agent(a).state == Moving);
       ++step)
    c.crowd->Update(0.05f, nullptr, nullptr);
  ASSERT_EQ(c.crowd->GetOffMeshAnimation(a)->linkRef, link);
  ASSERT_EQ(c.Agent(a).state, Moving);
  // A second agent takes the link.
  const int b = c.Add(0.5f, 1.5f);
  ASSERT_TRUE(c.Send(b, 2.5f, 2.5f));
  for (int step = 0; step < 200 && c.Agent(b).state != OnOffMeshLink; ++step) c.crowd->Update(0.05f, nullptr, nullptr);
  ASSERT_EQ(c.Agent(b).state, OnOffMeshLink);
  uint16_t bits = 0;
  ASSERT_EQ(c.m.mesh->GetOffMeshLinkState(link, &bits), Success);
  ASSERT_NE(bits & kLinkStateOccupied, 0);
  c.crowd->RemoveAgent(a);
  ASSERT_EQ(c.m.mesh->GetOffMeshLinkState(link, &bits), Success);
  EXPECT_NE(bits & kLinkStateOccupied, 0) << "the first agent's old traversal freed the link under the second";
}

TEST(CrowdUpdate, AnAgentThatStopsGatheringNeighboursForgetsTheOldOnes) {
  CrowdOnMesh c(CellGrid(6, 6));
  const int a = c.Add(2.0f, 2.0f, AgentParams(0.4f, 2.0f, ObstacleAvoidance));
  const int b = c.Add(2.5f, 2.0f, AgentParams(0.4f, 2.0f, ObstacleAvoidance));
  c.crowd->Update(0.05f, nullptr, nullptr);
  ASSERT_EQ(c.Agent(a).neighbourCount, 1);
  // Without avoidance the agent has no neighbours: the index of its old
  // one would now name obstacle slot 0 of a list of one agent.
  c.crowd->UpdateAgentParameters(a, AgentParams(0.4f, 2.0f, 0));
  c.crowd->RemoveAgent(b);
  const int slot = c.crowd->AddObstacle();
  ASSERT_EQ(slot, 0);
  const float on[3] = {c.Agent(a).npos[0] + 0.1f, 0, c.Agent(a).npos[2]};
  c.crowd->SetObstaclePosition(slot, on);
  c.crowd->SetObstacleSize(slot, 0.5f, 2.0f);
  const float before[3] = {c.Agent(a).npos[0], c.Agent(a).npos[1], c.Agent(a).npos[2]};
  c.crowd->Update(0.05f, nullptr, nullptr);
  EXPECT_EQ(c.Agent(a).neighbourCount, 0);
  EXPECT_EQ(c.Agent(a).npos[0], before[0]);
  EXPECT_EQ(c.Agent(a).npos[2], before[2]);
}

// Fills every block the navigation runtime frees before it goes, so that a
// search still reading a freed filter sees other flags.
std::map<void*, size_t>* gSizes = nullptr;
void* SizedAlloc(size_t size) {
  void* block = NavDefaultAlloc(size);
  if (block != nullptr) (*gSizes)[block] = size;
  return block;
}
void ScribblingFree(void* block) {
  auto it = gSizes->find(block);
  if (it != gSizes->end()) {
    std::memset(block, 0xAB, it->second);
    gSizes->erase(it);
  }
  NavDefaultFree(block);
}

TEST(CrowdUpdate, ASearchUnderWayKeepsItsAgentsFilterWhenTheCrowdGrows) {
  // A short way through cells of flag 2 (row 1, columns 1-8) and a long way
  // round them; the agent may walk flag 1 only.
  NavBuildDescription d = CellGrid(10, 3);
  d.tiles[0].cellRects = {Cells(0, 0, 10, 1), Cells(0, 1, 1, 1), Cells(1, 1, 8, 1, 0, {}, 0, 2), Cells(9, 1, 1, 1),
                          Cells(0, 2, 10, 1)};
  std::map<void*, size_t> sizes;
  gSizes = &sizes;
  NavAllocHook = &SizedAlloc;
  NavFreeHook = &ScribblingFree;
  {
    CrowdOnMesh c(d, 4, 0.6f, 1);  // one search iteration per update
    const auto polys = oracle::GroundPolygons(c.m.description);
    CrowdAgentParams p = AgentParams(0.3f, 2.0f, 0);
    p.walkableMask = 1;
    const int a = c.Add(0.5f, 1.5f, p);
    ASSERT_GE(a, 0);
    c.crowd->StopAgent(a);
    ASSERT_TRUE(c.Send(a, 9.5f, 1.5f));
    c.crowd->Update(0.05f, nullptr, nullptr);
    ASSERT_EQ(c.crowd->GetMoveRequest(0)->state, MoveWaitingForPath);
    // Four more agents: the agent tables (filters with them) move.
    for (int i = 0; i < 4; ++i) ASSERT_GE(c.Add(0.5f + i, 0.5f), 0);
    ASSERT_EQ(c.crowd->GetMaxAgents(), 8);
    for (int step = 0; step < 200 && c.crowd->GetMoveRequestCount() > 0; ++step) c.crowd->Update(0.05f, nullptr, nullptr);
    ASSERT_EQ(c.crowd->GetMoveRequestCount(), 0);
    const CrowdAgent& ag = c.Agent(a);
    ASSERT_GT(ag.corridor.GetPathCount(), 10);
    for (int i = 0; i < ag.corridor.GetPathCount(); ++i) {
      const oracle::Poly* poly = PolyOf(polys, ag.corridor.GetPath()[i]);
      ASSERT_NE(poly, nullptr);
      EXPECT_EQ(poly->flags & 2u, 0u) << "polygon " << i << " of the path is one the agent may not walk";
    }
  }
  NavAllocHook = &NavDefaultAlloc;
  NavFreeHook = &NavDefaultFree;
  gSizes = nullptr;
}

}  // namespace

namespace {

TEST(CrowdUpdate, ThePolygonsAboutToBeWalkedDecideWhetherTheCorridorIsPassable) {
  // Row 0 of flag 1, a middle cell of flag 2 at column 3.
  NavBuildDescription d = CellGrid(8, 1);
  d.tiles[0].cellRects = {Cells(0, 0, 3, 1), Cells(3, 0, 1, 1, 0, {}, 0, 2), Cells(4, 0, 4, 1)};
  CrowdOnMesh c(d);
  CrowdAgentParams p = AgentParams(0.3f, 1.0f, 0);
  const int a = c.Add(2.5f, 0.5f, p);
  ASSERT_TRUE(c.Send(a, 7.5f, 0.5f));
  c.crowd->Update(0.05f, nullptr, nullptr);
  ASSERT_GT(c.Agent(a).corridor.GetPathCount(), 2);
  EXPECT_TRUE(c.Agent(a).corridor.IsPassable());
  // The agent may no longer walk flag 2: the next polygon (its first
  // corner's, the end of the row) lies past the refused cell.
  p.walkableMask = 1;
  c.crowd->UpdateAgentParameters(a, p);
  c.crowd->Update(0.05f, nullptr, nullptr);
  EXPECT_FALSE(c.Agent(a).corridor.IsPassable());
  p.walkableMask = 3;
  c.crowd->UpdateAgentParameters(a, p);
  c.crowd->Update(0.05f, nullptr, nullptr);
  EXPECT_TRUE(c.Agent(a).corridor.IsPassable());
}

TEST(CrowdUpdate, WallsAreGatheredAgainOnlyAfterTheAgentMovedFarEnough) {
  // A wall across rows 0 and 1 at column 10: the goal is out of sight, so
  // the first corner is no end and walls are gathered.
  CrowdOnMesh c(CellGrid(20, 3, {{10, 0}, {10, 1}}));
  const int a = c.Add(0.5f, 0.5f, AgentParams(0.3f, 1.0f, ObstacleAvoidance));
  ASSERT_TRUE(c.Send(a, 19.5f, 0.5f));
  int refreshes = 0, kept = 0;
  for (int step = 0; step < 100; ++step) {
    const CrowdAgent& ag = c.Agent(a);
    const float before[3] = {ag.npos[0], ag.npos[1], ag.npos[2]};
    const float last[3] = {ag.boundary.GetCenter()[0], ag.boundary.GetCenter()[1], ag.boundary.GetCenter()[2]};
    const double range = 2.0 * std::sqrt(double(ag.vel[0]) * ag.vel[0] + double(ag.vel[1]) * ag.vel[1] +
                                         double(ag.vel[2]) * ag.vel[2]) + 0.3;
    const bool hadCorners = ag.cornerCount > 0;
    c.crowd->Update(0.05f, nullptr, nullptr);
    if (!hadCorners || last[0] == kLargestFloat) continue;
    const double moved = std::hypot(double(before[0]) - last[0], double(before[2]) - last[2]);
    if (std::abs(moved - range * kBoundaryRefreshFactor) < 1e-4) continue;
    if (moved >= range * kBoundaryRefreshFactor) {
      // Gathered again where the update started.
      EXPECT_EQ(ag.boundary.GetCenter()[0], before[0]) << step;
      EXPECT_EQ(ag.boundary.GetCenter()[2], before[2]) << step;
      EXPECT_GT(ag.boundary.GetSegmentCount(), 0);
      ++refreshes;
    } else {
      EXPECT_EQ(ag.boundary.GetCenter()[0], last[0]) << step;
      ++kept;
    }
  }
  EXPECT_GT(refreshes, 4);
  EXPECT_GT(kept, 40);
}

}  // namespace

}  // namespace crowd_update_tests
