// The crowd's state and every operation but the update: creation, agent
// slots, moving obstacles, move requests, direct paths and the avoidance
// parameter sets.
#include "navigation/runtime/CrowdSimulation.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "navigation/runtime/NavAlloc.h"
#include "navigation/runtime/NavGeometry.h"
#include "navigation/runtime/NavProximityGrid.h"
#include "navigation/runtime/NavigationMesh.h"

namespace orrery::nav {

namespace {

// Returns raw memory with no constructors run. Callers must construct elements in place, zero them
// or fill them before reading. A count of zero or less gives null without allocating.
template <typename T>
T* AllocRaw(int n) {
  if (n <= 0) return nullptr;
  return static_cast<T*>(NavAlloc(static_cast<size_t>(n) * sizeof(T)));
}

// Expects null or a pointer to at least three floats. Public calls use it to keep NaN and infinity
// out of agent and obstacle state.
bool FinitePoint(const float* p) {
  return p != nullptr && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Zero is accepted for all four values; negative and non-finite ones are refused. Other fields of
// the parameters are not checked.
bool UsableParams(const CrowdAgentParams& p) {
  for (float v : {p.radius, p.height, p.maxAcceleration, p.maxSpeed}) {
    if (!std::isfinite(v) || v < 0.0f) return false;
  }
  return true;
}

}  // namespace

// Allocates nothing, so the crowd is unusable until Init succeeds. The null pointers and zero
// counts matter because Init starts with Clear, which reads them.
CrowdSimulation::CrowdSimulation()
    : maxAgents_(0),
      maxIterationsPerUpdate_(0),
      agents_(nullptr),
      activeAgents_(nullptr),
      offMeshAnims_(nullptr),
      agentFilters_(nullptr),
      obstacleAvoidance_(nullptr),
      grid_(nullptr),
      pathResult_(nullptr),
      obstacleCapacity_(0),
      obstacleCount_(0),
      obstacleInUse_(nullptr),
      obstacles_(nullptr),
      queryExtents_{0, 0, 0},
      sampleCount_(0),
      moveRequests_(nullptr),
      moveRequestCount_(0),
      query_(nullptr),
      mesh_(nullptr),
      activeCount_(0) {
  for (ObstacleAvoidanceParams& p : avoidanceParams_) p = DefaultAvoidanceParams();
}

CrowdSimulation::~CrowdSimulation() { Destroy(); }

// Releases the arrays, grid, avoidance solver and query, and resets the counts so that the object
// can be initialised again. The path queue is left alone; Destroy purges it.
void CrowdSimulation::Clear() {
  if (agents_ != nullptr) {
    // SetMaxAgents constructs an agent in each slot, active or not, so the destructor runs over
    // the whole capacity and not just the active ones.
    for (int i = 0; i < maxAgents_; ++i) agents_[i].~CrowdAgent();
  }
  NavFree(agents_);
  NavFree(activeAgents_);
  NavFree(offMeshAnims_);
  NavFree(agentFilters_);
  NavFree(pathResult_);
  NavFree(moveRequests_);
  NavFree(obstacleInUse_);
  NavFree(obstacles_);
  agents_ = nullptr;
  activeAgents_ = nullptr;
  offMeshAnims_ = nullptr;
  agentFilters_ = nullptr;
  pathResult_ = nullptr;
  moveRequests_ = nullptr;
  obstacleInUse_ = nullptr;
  obstacles_ = nullptr;
  if (grid_ != nullptr) {
    // Built with placement new in NavAlloc memory, so the destructor is called by hand and the
    // block goes back through NavFree; delete would not match.
    grid_->~NavProximityGrid();
    NavFree(grid_);
    grid_ = nullptr;
  }
  if (obstacleAvoidance_ != nullptr) {
    obstacleAvoidance_->~NavObstacleAvoidance();
    NavFree(obstacleAvoidance_);
    obstacleAvoidance_ = nullptr;
  }
  DestroyNavigationQuery(query_);
  query_ = nullptr;
  maxAgents_ = 0;
  obstacleCapacity_ = 0;
  obstacleCount_ = 0;
  moveRequestCount_ = 0;
  activeCount_ = 0;
  sampleCount_ = 0;
}

void CrowdSimulation::Destroy() {
  Clear();
  pathQueue_.Purge();
}

// Clears first, so calling it again drops all agents and obstacles, even when the new arguments
// are then refused. A failure part way leaves the pieces already built in their members, where the
// next Clear or the destructor releases them.
bool CrowdSimulation::Init(int maxAgents, float maxAgentRadius, NavigationMesh* mesh, int maxIterationsPerUpdate) {
  Clear();
  if (mesh == nullptr || !std::isfinite(maxAgentRadius)) return false;
  mesh_ = mesh;
  maxIterationsPerUpdate_ = maxIterationsPerUpdate;
  // These extents bound the search for the polygon a new agent is placed on. A maximum radius of
  // 0.6 gives 1.2 along x and z.
  queryExtents_[0] = maxAgentRadius * 2.0f;
  queryExtents_[1] = maxAgentRadius * kAgentPlacementHeightFactor;
  queryExtents_[2] = maxAgentRadius * 2.0f;

  void* memory = NavAlloc(sizeof(NavObstacleAvoidance));
  if (memory == nullptr) return false;
  obstacleAvoidance_ = new (memory) NavObstacleAvoidance();
  if (!obstacleAvoidance_->Init(kCrowdAvoidanceCircles, kCrowdAvoidanceSegments)) return false;

  // Repeated from the constructor so that a second Init does not keep parameter sets changed since
  // the first.
  for (ObstacleAvoidanceParams& p : avoidanceParams_) p = DefaultAvoidanceParams();

  pathResult_ = AllocRaw<NavPolyRef>(kCrowdPathResult);
  if (pathResult_ == nullptr) return false;
  if (!pathQueue_.Init(kCrowdPathResult, kCrowdPathQueueNodes, mesh)) return false;

  obstacleInUse_ = AllocRaw<uint8_t>(kCrowdInitialObstacles);
  obstacles_ = AllocRaw<CrowdObstacle>(kCrowdInitialObstacles);
  // Running out of memory here is not fatal. The two arrays are kept or dropped together, and with
  // the capacity left at 0 AddObstacle returns -1 while agents still work.
  if (obstacleInUse_ != nullptr && obstacles_ != nullptr) {
    obstacleCapacity_ = kCrowdInitialObstacles;
    std::memset(obstacleInUse_, 0, kCrowdInitialObstacles);
    std::memset(static_cast<void*>(obstacles_), 0, sizeof(CrowdObstacle) * kCrowdInitialObstacles);
  } else {
    NavFree(obstacleInUse_);
    NavFree(obstacles_);
    obstacleInUse_ = nullptr;
    obstacles_ = nullptr;
  }

  query_ = CreateNavigationQuery();
  if (query_ == nullptr || StatusFailed(query_->Init(mesh, kCrowdQueryNodes))) return false;
  moveRequestCount_ = 0;
  // Comes last because it sizes the proximity grid from the obstacle capacity set above. The agent
  // capacity is 0 at this point, so a request for zero or fewer agents makes Init fail.
  return SetMaxAgents(maxAgents);
}

// Only grows the capacity. The new arrays are all allocated before the old ones are touched, so a
// failed allocation leaves the crowd as it was. On success the agents move in memory, and pointers
// obtained earlier from GetAgent or AgentAt are no longer valid.
bool CrowdSimulation::SetMaxAgents(int n) {
  if (n <= maxAgents_ || n > kMaxCrowdAgents) return false;
  CrowdAgent* agents = AllocRaw<CrowdAgent>(n);
  CrowdMoveRequest* requests = AllocRaw<CrowdMoveRequest>(n);
  NavQueryFilter* filters = AllocRaw<NavQueryFilter>(n);
  CrowdOffMeshAnim* anims = AllocRaw<CrowdOffMeshAnim>(n);
  CrowdAgent** active = AllocRaw<CrowdAgent*>(n);
  if (agents == nullptr || requests == nullptr || filters == nullptr || anims == nullptr || active == nullptr) {
    NavFree(agents);
    NavFree(requests);
    NavFree(filters);
    NavFree(anims);
    NavFree(active);
    return false;
  }
  for (int i = 0; i < n; ++i) {
    if (i < maxAgents_) {
      // Agents are move-constructed because they hold members that manage their own state, such as
      // the corridor. The moved-from original is still destroyed here, since its block is later
      // freed as raw memory.
      new (&agents[i]) CrowdAgent(std::move(agents_[i]));
      agents_[i].~CrowdAgent();
      new (&filters[i]) NavQueryFilter(agentFilters_[i]);
      anims[i] = offMeshAnims_[i];
    } else {
      new (&agents[i]) CrowdAgent();
      agents[i].active = 0;
      new (&filters[i]) NavQueryFilter();
      std::memset(&anims[i], 0, sizeof(CrowdOffMeshAnim));
    }
  }
  // Requests name their agent by index and not by pointer, so a byte copy stays correct after the
  // agents have moved.
  if (moveRequestCount_ > 0) std::memcpy(requests, moveRequests_, sizeof(CrowdMoveRequest) * moveRequestCount_);
  NavFree(agents_);
  NavFree(moveRequests_);
  NavFree(agentFilters_);
  NavFree(offMeshAnims_);
  NavFree(activeAgents_);
  agents_ = agents;
  moveRequests_ = requests;
  agentFilters_ = filters;
  offMeshAnims_ = anims;
  activeAgents_ = active;
  maxAgents_ = n;
  // Must follow the update of maxAgents_, which the grid's size is computed from.
  RebuildProximityGrid();
  return true;
}

// The replacement is fully built before the old grid is released, so a failure keeps the previous
// grid in use.
bool CrowdSimulation::RebuildProximityGrid() {
  void* memory = NavAlloc(sizeof(NavProximityGrid));
  if (memory == nullptr) return false;
  NavProximityGrid* grid = new (memory) NavProximityGrid();
  // The pool has four entries for each possible agent and obstacle: 10 agents and 16 obstacle
  // slots give (10 + 16) * 4 = 104.
  if (!grid->Init((maxAgents_ + obstacleCapacity_) * 4)) {
    grid->~NavProximityGrid();
    NavFree(memory);
    return false;
  }
  if (grid_ != nullptr) {
    grid_->~NavProximityGrid();
    NavFree(grid_);
  }
  grid_ = grid;
  return true;
}

// Checks only the range. A free slot also yields a pointer, so callers that care must look at the
// active field.
CrowdAgent* CrowdSimulation::AgentAt(int index) {
  return index >= 0 && index < maxAgents_ ? &agents_[index] : nullptr;
}

const CrowdAgent* CrowdSimulation::GetAgent(int index) const {
  return index >= 0 && index < maxAgents_ ? &agents_[index] : nullptr;
}

const CrowdOffMeshAnim* CrowdSimulation::GetOffMeshAnimation(int index) const {
  return index >= 0 && index < maxAgents_ ? &offMeshAnims_[index] : nullptr;
}

// The agent must be one of this crowd's own, because its slot selects the filter. The mask is
// copied on each call, so a change made by UpdateAgentParameters takes effect without touching the
// filter there.
const NavQueryFilter* CrowdSimulation::GetAgentFilter(const CrowdAgent* agent) {
  NavQueryFilter* filter = &agentFilters_[SlotOf(agent)];
  filter->includeFlags = agent->params.walkableMask;
  return filter;
}

// Takes the lowest free slot, growing the table when there is none, and returns -1 on bad input, a
// full crowd or a position with no polygon near it.
int CrowdSimulation::AddAgent(const float* pos, const CrowdAgentParams& params) {
  if (agents_ == nullptr || query_ == nullptr || !FinitePoint(pos) || !UsableParams(params)) return -1;
  int index = -1;
  for (int i = 0; i < maxAgents_; ++i) {
    if (agents_[i].active == 0) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    const int old = maxAgents_;
    // Doubles up to the limit, so 8 slots become 16. At the limit the result equals the old size,
    // which SetMaxAgents refuses.
    const int grown = old * 2 < kMaxCrowdAgents ? old * 2 : kMaxCrowdAgents;
    if (!SetMaxAgents(grown)) return -1;
    // The old slots were all active, so the first new one is free.
    index = old;
  }
  // The reference is taken only after a possible growth, which would have left it pointing into
  // freed memory.
  CrowdAgent& ag = agents_[index];
  NavQueryFilter* filter = &agentFilters_[index];
  filter->includeFlags = params.walkableMask;
  NavPolyRef ref = 0;
  float nearest[3];
  query_->FindNearestPoly(pos, queryExtents_, filter, &ref, nearest);
  // The slot is not marked active until the end, so this and the next early return leave it free
  // with nothing to undo.
  if (ref == 0) return -1;
  if (!ag.corridor.Init(mesh_, kCrowdCorridorPath)) return -1;
  ag.corridor.Reset(ref, nearest);
  ag.boundary.Reset();
  ag.params = params;
  ag.neighbourCount = 0;
  ag.cornerCount = 0;
  for (float* v : {ag.disp, ag.dvel, ag.vel, ag.nvel, ag.actualVel}) v[0] = v[1] = v[2] = 0.0f;
  ag.topologyOptTime = 0.0f;
  ag.desiredSpeed = 0.0f;
  // The agent starts at the nearest point on the mesh, which can differ from the position passed
  // in.
  VecCopy(ag.npos, nearest);
  ag.state = Idle;
  ag.active = 1;
  ag.stopped = 0;
  ag.useDesiredVelocity = 0;
  ag.requestPending = 0;
  offMeshAnims_[index].active = 0;
  return index;
}

void CrowdSimulation::RemoveAgent(int index) {
  CrowdAgent* ag = AgentAt(index);
  if (ag == nullptr) return;
  // Runs before the corridor is destroyed, because ending a traversal also takes the link out of
  // the corridor. Skipping it would leave the link marked occupied.
  CompleteOffMeshLink(index);
  ag->active = 0;
  ag->corridor.Destroy();
}

void CrowdSimulation::UpdateAgentParameters(int index, const CrowdAgentParams& params) {
  CrowdAgent* ag = AgentAt(index);
  // Refused parameters leave the previous set fully in place.
  if (ag == nullptr || !UsableParams(params)) return;
  ag->params = params;
}

void CrowdSimulation::SetAgentPosition(int index, const float* pos) {
  CrowdAgent* ag = AgentAt(index);
  if (ag == nullptr || !FinitePoint(pos)) return;
  // Writes the position alone and does not touch the corridor; MoveAgent is the call that moves
  // both.
  VecCopy(ag->npos, pos);
}

void CrowdSimulation::SetAgentVelocity(int index, const float* vel) {
  CrowdAgent* ag = AgentAt(index);
  if (ag == nullptr || !FinitePoint(vel)) return;
  VecCopy(ag->vel, vel);
}

void CrowdSimulation::StopAgent(int index) {
  if (CrowdAgent* ag = AgentAt(index)) ag->stopped = 1;
}

void CrowdSimulation::ResumeAgent(int index) {
  if (CrowdAgent* ag = AgentAt(index)) ag->stopped = 0;
}

void CrowdSimulation::RequestReplan(int index) {
  // Only marks the corridor stale; no path is computed in this call.
  if (CrowdAgent* ag = AgentAt(index)) ag->corridor.MarkStale(true);
}

void CrowdSimulation::GetSteeringTarget(const CrowdAgent* agent, float* out) const {
  // The first corner is the next point to steer to. With no corners the corridor's target stands
  // in.
  if (agent->cornerCount > 0) VecCopy(out, agent->cornerVerts);
  else VecCopy(out, agent->corridor.GetTarget());
}

void CrowdSimulation::MoveAgent(int index, const float* pos) {
  CrowdAgent* ag = AgentAt(index);
  if (ag == nullptr || !FinitePoint(pos)) return;
  ag->corridor.MovePosition(pos, query_, GetAgentFilter(ag));
  // The corridor may stop short of the requested point, so its resulting position is copied back
  // to keep the two in agreement.
  VecCopy(ag->npos, ag->corridor.GetPos());
}

void CrowdSimulation::ResetMoveTarget(int index) {
  CrowdAgent* ag = AgentAt(index);
  if (ag == nullptr) return;
  ag->cornerCount = 0;
  ag->requestPending = 0;
  // The path shrinks to the polygon at its front, so the agent keeps its place on the mesh while
  // losing its goal.
  ag->corridor.Reset(ag->corridor.GetFirstPoly(), ag->npos);
  ag->state = Idle;
  ag->dvel[0] = ag->dvel[1] = ag->dvel[2] = 0.0f;
  offMeshAnims_[index].active = 0;
}

// Leaves the agent in the Moving state even when no traversal was under way. Clearing the active
// mark makes a second call release nothing.
void CrowdSimulation::CompleteOffMeshLink(int index) {
  CrowdAgent* ag = AgentAt(index);
  if (ag == nullptr) return;
  ag->state = Moving;
  CrowdOffMeshAnim& anim = offMeshAnims_[index];
  // Only a traversal under way holds its link: the link of one that ended
  // may be another agent's now.
  if (anim.active != 0) {
    if (mesh_ != nullptr) mesh_->SetOffMeshLinkOccupied(anim.linkRef, false);
    ag->corridor.LeaveOffMeshLink(anim.linkRef);
  }
  anim.active = 0;
}

// Returns false only for a bad index or position. An empty or unreachable path still returns true,
// with the agent left idle on its own polygon.
bool CrowdSimulation::SetAgentPath(int index, const float* pos, const NavPolyRef* path, int count, bool partial) {
  CrowdAgent* ag = AgentAt(index);
  if (ag == nullptr || !FinitePoint(pos)) return false;
  if (path == nullptr) count = 0;
  offMeshAnims_[index].active = 0;
  ag->cornerCount = 0;
  const NavPolyRef cur = ag->corridor.GetFirstPoly();
  if (count > 0) {
    for (int i = 0; i < count; ++i) {
      if (cur != 0 && path[i] == cur) {
        // The part of the path already behind the agent is dropped. With the agent on C, the path
        // A, B, C, D matches at i = 2 and leaves C, D with a count of 2.
        ag->corridor.SetCorridor(pos, path + i, count - i, partial);
        ag->state = Moving;
        return true;
      }
    }
    // The corridor has no polygon to match against, so the path is accepted whole.
    if (cur == 0) {
      ag->corridor.SetCorridor(pos, path, count, partial);
      ag->state = Moving;
      return true;
    }
    // Not on the path: try to reach the agent's polygon from its start.
    const float far[3] = {kLargestFloat, kLargestFloat, kLargestFloat};
    ag->corridor.Reset(path[0], far);
    ag->corridor.SetCorridor(pos, path, count, partial);
    ag->corridor.MovePosition(ag->npos, query_, GetAgentFilter(ag));
    // The path counts as joined only if moving along it ends on the polygon the agent was on
    // before; otherwise the corridor is rebuilt below.
    if (ag->corridor.GetFirstPoly() == cur) {
      ag->state = Moving;
      return true;
    }
  }
  // Undoes the attempt above by putting the corridor back on the agent's own polygon and position,
  // then marks it impassable.
  ag->corridor.Reset(cur, ag->npos);
  ag->corridor.SetPassable(false);
  ag->state = Idle;
  return true;
}

// Both request calls look here before appending, so neither adds a second entry for the same
// agent.
CrowdMoveRequest* CrowdSimulation::FindRequest(int index) {
  for (int i = 0; i < moveRequestCount_; ++i) {
    if (moveRequests_[i].agentIndex == index) return &moveRequests_[i];
  }
  return nullptr;
}

CrowdMoveRequest* CrowdSimulation::AppendRequest(int index) {
  if (moveRequestCount_ >= maxAgents_) return nullptr;
  CrowdMoveRequest* r = &moveRequests_[moveRequestCount_++];
  // Zeroed because AdjustMoveTarget fills in only some of the fields and the entry may hold an
  // earlier request's data.
  std::memset(r, 0, sizeof(*r));
  r->agentIndex = index;
  return r;
}

// A new target replaces the agent's existing request in place and starts it over from the
// requesting state.
bool CrowdSimulation::RequestMoveTarget(int index, NavPolyRef ref, const float* pos) {
  CrowdAgent* ag = AgentAt(index);
  if (ag == nullptr || ref == 0 || !FinitePoint(pos)) return false;
  CrowdMoveRequest* r = FindRequest(index);
  if (r == nullptr) r = AppendRequest(index);
  if (r == nullptr) return false;
  r->agentIndex = index;
  r->ref = ref;
  VecCopy(r->pos, pos);
  // Detaches the request from a path query started for the previous target.
  r->pathQueueHandle = 0;
  r->state = MoveRequesting;
  r->tempPath[0] = ref;
  r->tempCount = 1;
  // An agent crossing an off-mesh link keeps that state, so the request does not cut the traversal
  // short.
  if (ag->state != OnOffMeshLink) ag->state = Moving;
  ag->requestPending = 1;
  return true;
}

bool CrowdSimulation::AdjustMoveTarget(int index, NavPolyRef ref, const float* pos) {
  CrowdAgent* ag = AgentAt(index);
  if (ag == nullptr || ref == 0 || !FinitePoint(pos)) return false;
  CrowdMoveRequest* r = FindRequest(index);
  // An existing request keeps its state and original target and only gains the adjusted one. A new
  // entry starts directly in the adjusting state.
  if (r == nullptr) {
    r = AppendRequest(index);
    if (r == nullptr) return false;
    r->state = MoveAdjust;
  }
  r->adjustRef = ref;
  VecCopy(r->adjustPos, pos);
  if (ag->state != OnOffMeshLink) ag->state = Moving;
  ag->requestPending = 1;
  return true;
}

int CrowdSimulation::AddObstacle() {
  // Zero capacity means the table was not allocated, and doubling zero would not help.
  if (obstacleCapacity_ == 0) return -1;
  int slot = -1;
  if (obstacleCount_ >= obstacleCapacity_) {
    const int old = obstacleCapacity_;
    // 16 slots become 32, capped at the limit; at the limit nothing grows and the caller gets -1.
    const int grown = old * 2 < kMaxCrowdObstacles ? old * 2 : kMaxCrowdObstacles;
    if (grown <= old) return -1;
    uint8_t* inUse = AllocRaw<uint8_t>(grown);
    CrowdObstacle* obstacles = AllocRaw<CrowdObstacle>(grown);
    if (inUse == nullptr || obstacles == nullptr) {
      NavFree(inUse);
      NavFree(obstacles);
      return -1;
    }
    // Zeroing first marks the added slots free; the copy then restores the old ones.
    std::memset(inUse, 0, static_cast<size_t>(grown));
    std::memset(static_cast<void*>(obstacles), 0, sizeof(CrowdObstacle) * static_cast<size_t>(grown));
    std::memcpy(inUse, obstacleInUse_, static_cast<size_t>(old));
    std::memcpy(static_cast<void*>(obstacles), obstacles_, sizeof(CrowdObstacle) * static_cast<size_t>(old));
    NavFree(obstacleInUse_);
    NavFree(obstacles_);
    obstacleInUse_ = inUse;
    obstacles_ = obstacles;
    obstacleCapacity_ = grown;
    // The grid must have room for the added obstacles, so it is rebuilt after the capacity
    // changes.
    RebuildProximityGrid();
    slot = old;
  } else {
    for (int i = 0; i < obstacleCapacity_; ++i) {
      if (obstacleInUse_[i] == 0) {
        slot = i;
        break;
      }
    }
    if (slot < 0) return -1;
  }
  // A reused slot would otherwise start with its former owner's position, size and velocity.
  std::memset(static_cast<void*>(&obstacles_[slot]), 0, sizeof(CrowdObstacle));
  obstacleInUse_[slot] = 1;
  ++obstacleCount_;
  return slot;
}

void CrowdSimulation::RemoveObstacle(int slot) {
  // The in-use check keeps a repeated removal from lowering the count twice, which would break the
  // full-table test in AddObstacle.
  if (slot < 0 || slot >= obstacleCapacity_ || obstacleInUse_[slot] == 0) return;
  obstacleInUse_[slot] = 0;
  --obstacleCount_;
}

void CrowdSimulation::SetObstaclePosition(int slot, const float* pos) {
  if (slot < 0 || slot >= obstacleCapacity_ || obstacleInUse_[slot] == 0 || !FinitePoint(pos)) return;
  VecCopy(obstacles_[slot].pos, pos);
}

void CrowdSimulation::SetObstacleVelocity(int slot, const float* vel) {
  if (slot < 0 || slot >= obstacleCapacity_ || obstacleInUse_[slot] == 0 || !FinitePoint(vel)) return;
  VecCopy(obstacles_[slot].vel, vel);
}

void CrowdSimulation::SetObstacleSize(int slot, float radius, float height) {
  if (slot < 0 || slot >= obstacleCapacity_ || obstacleInUse_[slot] == 0) return;
  // Radius and height are accepted or refused as a pair, so one bad value leaves both as they
  // were.
  if (!std::isfinite(radius) || !std::isfinite(height) || radius < 0.0f || height < 0.0f) return;
  obstacles_[slot].radius = radius;
  obstacles_[slot].height = height;
}

// The pointer lasts only until AddObstacle grows the table, which reallocates the array.
const CrowdObstacle* CrowdSimulation::GetObstacle(int slot) const {
  if (slot < 0 || slot >= obstacleCapacity_ || obstacleInUse_[slot] == 0) return nullptr;
  return &obstacles_[slot];
}

// Init restores the defaults, so custom sets have to be given after it.
bool CrowdSimulation::SetAvoidanceParams(int index, const ObstacleAvoidanceParams& params) {
  if (index < 0 || index >= kAvoidanceParamSets || !IsUsableAvoidanceParams(params)) return false;
  avoidanceParams_[index] = params;
  return true;
}

const ObstacleAvoidanceParams* CrowdSimulation::GetAvoidanceParams(int index) const {
  if (index < 0 || index >= kAvoidanceParamSets) return nullptr;
  return &avoidanceParams_[index];
}

}  // namespace orrery::nav
