// Many agents moving over one navigation mesh at once. Each agent keeps a
// path corridor to its target, its nearest walls and up to eight
// neighbours; long searches go through the path queue; every update steers,
// avoids, integrates, separates and keeps every agent on the mesh, and the
// crowd crosses off-mesh links by itself for agents that ask it to.
//
// Positions, velocities, targets and parameters that are not finite are
// refused by every operation that takes them (the agent keeps what it had),
// so one bad value never reaches the other agents' arithmetic.
#pragma once

#include <cstdint>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavLocalBoundary.h"
#include "navigation/runtime/NavObstacleAvoidance.h"
#include "navigation/runtime/NavPathCorridor.h"
#include "navigation/runtime/NavPathQueue.h"
#include "navigation/runtime/NavigationQuery.h"

namespace orrery::nav {

class NavigationMesh;
class NavProximityGrid;

// What the crowd does for an agent (CrowdAgentParams::updateFlags).
enum CrowdUpdateFlags : uint8_t {
  AnticipateTurns = 1,
  ObstacleAvoidance = 2,  // also gathers neighbours and walls
  Separation = 4,
  OptimizeVisibility = 8,
  OptimizeTopology = 16,
  TraverseOffMeshLinks = 32,
};

enum CrowdAgentState : uint8_t {
  Idle = 0,
  Moving = 1,
  OnOffMeshLink = 2,
  AtOffMeshLink = 3,
};

enum MoveRequestState : uint8_t {
  MoveFailed = 0,
  MoveValid = 1,
  MoveRequesting = 2,
  MoveWaitingForPath = 3,
  MoveAdjust = 4,
};

// The stored form is 32 bytes with a 32-bit owner word; here the owner is
// a pointer (the agent component of the entity, set by the components) and
// the record is 40 bytes. The crowd never reads `componentBytes` or `owner`.
struct CrowdAgentParams {
  float radius;
  float height;
  float maxAcceleration;
  float maxSpeed;
  int32_t avoidancePriority;
  uint8_t updateFlags;
  uint8_t obstacleAvoidanceType;  // 0..7; other values plan without avoidance
  uint8_t componentBytes[2];
  uint32_t walkableMask;
  uintptr_t owner;
};

struct CrowdNeighbour {
  int32_t idx;  // index in the update's active list, or active count + obstacle slot
  float dist;   // estimated time until contact; 0 when touching
};

struct CrowdAgent {
  NavPathCorridor corridor;
  NavLocalBoundary boundary;
  CrowdAgentParams params;
  CrowdNeighbour neighbours[kCrowdMaxNeighbours];
  int32_t neighbourCount;
  NavPolyRef cornerRefs[kCrowdMaxCorners];
  float cornerVerts[kCrowdMaxCorners * 3];
  uint8_t cornerFlags[kCrowdMaxCorners];
  int32_t cornerCount;
  float npos[3];
  float disp[3];
  float dvel[3];
  float vel[3];
  float nvel[3];
  float actualVel[3];
  float topologyOptTime;
  float desiredSpeed;
  uint8_t state;
  uint8_t active;
  uint8_t stopped;
  uint8_t useDesiredVelocity;
  uint8_t requestPending;
};

struct CrowdOffMeshAnim {
  float initPos[3];
  float startPos[3];
  float endPos[3];
  NavPolyRef linkRef;
  float t;
  float tmax;
  uint8_t active;
};

struct CrowdObstacle {
  float pos[3];
  float vel[3];
  float radius;
  float height;
};

struct CrowdMoveRequest {
  uint8_t state;
  int32_t agentIndex;
  NavPolyRef ref;
  float pos[3];
  uint32_t pathQueueHandle;
  NavPolyRef adjustRef;
  float adjustPos[3];
  NavPolyRef tempPath[kMoveRequestTempPath];
  int32_t tempCount;
};

// The phases of an update a profiler sees.
enum CrowdProfileSection : int {
  CrowdSectionVelocityPlanning = 1,
  CrowdSectionSampling = 2,
  CrowdSectionSurroundings = 3,
  CrowdSectionGridBuild = 4,
  CrowdSectionNeighbours = 5,
  CrowdSectionRequests = 6,
  CrowdSectionSteering = 7,
  CrowdSectionIntegration = 8,
};

class CrowdProfiler {
 public:
  virtual ~CrowdProfiler() = default;
  virtual void Begin(int section) = 0;
  virtual void End(int section) = 0;
  bool enabled = false;
};

// Filled for one selected agent (its index in the update's active list).
struct CrowdDebugInfo {
  int selectedAgent = -1;
  float optStart[3] = {0, 0, 0};  // corridor position of the visibility shortcut
  float optEnd[3] = {0, 0, 0};    // the point it looked towards
  AvoidanceDebugData* avoidance = nullptr;
};

class CrowdSimulation {
 public:
  CrowdSimulation();
  ~CrowdSimulation();
  CrowdSimulation(const CrowdSimulation&) = delete;
  CrowdSimulation& operator=(const CrowdSimulation&) = delete;

  bool Init(int maxAgents, float maxAgentRadius, NavigationMesh* mesh, int maxIterationsPerUpdate);
  void Clear();
  void Destroy();
  // At most kMaxCrowdAgents.
  bool SetMaxAgents(int n);

  // −1 when there is no room, the parameters or position are unusable, or no
  // polygon lies within the placement extents of pos.
  int AddAgent(const float* pos, const CrowdAgentParams& params);
  void RemoveAgent(int index);
  const CrowdAgent* GetAgent(int index) const;
  const CrowdOffMeshAnim* GetOffMeshAnimation(int index) const;
  int GetMaxAgents() const { return maxAgents_; }
  void UpdateAgentParameters(int index, const CrowdAgentParams& params);
  void SetAgentPosition(int index, const float* pos);
  void SetAgentVelocity(int index, const float* vel);
  void StopAgent(int index);
  void ResumeAgent(int index);
  void RequestReplan(int index);
  const NavQueryFilter* GetAgentFilter(const CrowdAgent* agent);
  void GetSteeringTarget(const CrowdAgent* agent, float* out) const;
  void MoveAgent(int index, const float* pos);
  void ResetMoveTarget(int index);
  void CompleteOffMeshLink(int index);
  // False when refused (bad index or a position that is not finite).
  bool SetAgentPath(int index, const float* pos, const NavPolyRef* path, int count, bool partial);

  bool RequestMoveTarget(int index, NavPolyRef ref, const float* pos);
  bool AdjustMoveTarget(int index, NavPolyRef ref, const float* pos);
  int GetMoveRequestCount() const { return moveRequestCount_; }
  const CrowdMoveRequest* GetMoveRequest(int i) const {
    return i >= 0 && i < moveRequestCount_ ? &moveRequests_[i] : nullptr;
  }

  // −1 at the obstacle cap or when memory runs out.
  int AddObstacle();
  void RemoveObstacle(int slot);
  void SetObstaclePosition(int slot, const float* pos);
  void SetObstacleVelocity(int slot, const float* vel);
  void SetObstacleSize(int slot, float radius, float height);
  const CrowdObstacle* GetObstacle(int slot) const;
  int GetObstacleCapacity() const { return obstacleCapacity_; }
  int GetObstacleCount() const { return obstacleCount_; }

  // False (and nothing changed) for an index above 7 or a set the samplers
  // cannot use (IsUsableAvoidanceParams).
  bool SetAvoidanceParams(int index, const ObstacleAvoidanceParams& params);
  const ObstacleAvoidanceParams* GetAvoidanceParams(int index) const;

  void Update(float dt, CrowdDebugInfo* debugInfo, CrowdProfiler* profiler);

  uint32_t GetSampleCount() const { return sampleCount_; }
  const float* GetQueryExtents() const { return queryExtents_; }
  const NavProximityGrid* GetGrid() const { return grid_; }
  const NavigationQuery* GetQuery() const { return query_; }
  // The owner installs the query's height provider through this.
  NavigationQuery* GetMutableQuery() { return query_; }
  NavigationMesh* GetMesh() const { return mesh_; }
  NavPathQueue& GetPathQueue() { return pathQueue_; }
  // The agents of the last update in list order (valid until the next).
  int GetActiveAgentCount() const { return activeCount_; }
  const CrowdAgent* GetActiveAgent(int i) const { return activeAgents_[i]; }

 private:
  bool RebuildProximityGrid();
  CrowdAgent* AgentAt(int index);
  int SlotOf(const CrowdAgent* agent) const { return static_cast<int>(agent - agents_); }
  CrowdMoveRequest* FindRequest(int index);
  CrowdMoveRequest* AppendRequest(int index);
  void ProcessMoveRequests();
  void GetNeighbours(CrowdAgent* agent, int activeCount);
  float ShareWith(const CrowdAgent* agent, int otherPriority) const;

  int32_t maxAgents_;
  int32_t maxIterationsPerUpdate_;
  CrowdAgent* agents_;
  CrowdAgent** activeAgents_;
  CrowdOffMeshAnim* offMeshAnims_;
  NavQueryFilter* agentFilters_;
  NavPathQueue pathQueue_;
  ObstacleAvoidanceParams avoidanceParams_[kAvoidanceParamSets];
  NavObstacleAvoidance* obstacleAvoidance_;
  NavProximityGrid* grid_;
  NavPolyRef* pathResult_;
  int32_t obstacleCapacity_;
  int32_t obstacleCount_;
  uint8_t* obstacleInUse_;
  CrowdObstacle* obstacles_;
  float queryExtents_[3];
  uint32_t sampleCount_;
  CrowdMoveRequest* moveRequests_;
  int32_t moveRequestCount_;
  NavigationQuery* query_;
  NavigationMesh* mesh_;
  int32_t activeCount_;
};

}  // namespace orrery::nav
