// A crowd on a builder mesh, agent parameters and the test's own geometry
// checks for whole-crowd runs.
#pragma once

#include <memory>

#include "navigation/runtime/CrowdSimulation.h"
#include "navigation/runtime/CrowdTestFixtures.h"
#include "navigation/runtime/NavProximityGrid.h"

namespace orrery::nav::test {

// Every update flag is on by default; a test isolates one behaviour by passing a single flag, or 0
// for none.
inline CrowdAgentParams AgentParams(float radius = 0.3f, float speed = 2.0f, uint8_t flags = 0xFF,
                                    int priority = 0) {
  CrowdAgentParams p{};
  p.radius = radius;
  p.height = 2.0f;
  p.maxAcceleration = 8.0f;
  p.maxSpeed = speed;
  p.avoidancePriority = priority;
  p.updateFlags = flags;
  p.obstacleAvoidanceType = 0;
  p.walkableMask = 0xFFFFFFFFu;
  return p;
}

// The crowd gets a raw pointer to the mesh that m owns. Members are destroyed in reverse order, so
// m must stay declared before crowd for the mesh to outlive it.
struct CrowdOnMesh {
  LoadedMesh m;
  std::unique_ptr<CrowdSimulation> crowd;
  NavQueryFilter f;

  explicit CrowdOnMesh(NavBuildDescription d, int maxAgents = 4, float maxRadius = 0.6f, int iterations = 100)
      : m(std::move(d)), crowd(std::make_unique<CrowdSimulation>()) {
    EXPECT_TRUE(crowd->Init(maxAgents, maxRadius, m.mesh.get(), iterations));
  }
  NavPolyRef Ref(const float* p, float* outPoint = nullptr) const { return NearestRef(m, p, f, outPoint, 0.5f); }
  int Add(float x, float z, const CrowdAgentParams& p = AgentParams()) {
    const float pos[3] = {x, 0, z};
    return crowd->AddAgent(pos, p);
  }
  // The target is the point found on the mesh, not the raw x and z, so that it belongs to the
  // polygon sent with it.
  bool Send(int agent, float x, float z) {
    const float pos[3] = {x, 0, z};
    float on[3];
    const NavPolyRef ref = Ref(pos, on);
    return crowd->RequestMoveTarget(agent, ref, on);
  }
  // Fetch this again after Add: the agent table can move when it grows, which leaves an old
  // reference dangling.
  const CrowdAgent& Agent(int i) const { return *crowd->GetAgent(i); }
};

}  // namespace orrery::nav::test
