// One step of the crowd: requests, corridors, surroundings, steering,
// avoidance, integration, collisions, off-mesh traversal and keeping every
// agent on the mesh, in this order (later steps read what earlier ones
// wrote).
#include <cmath>
#include <cstring>

#include "navigation/runtime/CrowdSimulation.h"
#include "navigation/runtime/NavGeometry.h"
#include "navigation/runtime/NavProximityGrid.h"
#include "navigation/runtime/NavigationMesh.h"

namespace orrery::nav {

namespace {

// Measures on the ground plane only, so two points one above the other are 0 apart. Callers to
// whom height matters must compare y themselves, as GetNeighbours does before it uses this.
float DistXZ(const float* a, const float* b) {
  const float dx = b[0] - a[0];
  const float dz = b[2] - a[2];
  return std::sqrt(dx * dx + dz * dz);
}

float Length3(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The share t is not clamped: 0 gives a, 1 gives b, and a value outside that range lands beyond
// the ends.
void Lerp3(float* out, const float* a, const float* b, float t) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] + (b[k] - a[k]) * t;
}

// The normalised xz direction of v, zero for a vector too short to have one.
void NormalizeXZ(float* v) {
  v[1] = 0.0f;
  const float lenSq = v[0] * v[0] + v[2] * v[2];
  // Dividing by a length near zero would blow the direction up, so such a vector becomes exactly
  // zero and the agent gets no steering from it.
  if (lenSq < kCrowdTinySq) {
    v[0] = v[2] = 0.0f;
    return;
  }
  const float inv = 1.0f / std::sqrt(lenSq);
  v[0] *= inv;
  v[2] *= inv;
}

// Steers towards the first corner but leans away from the second, so the agent swings wide before
// a turn. From the origin with corners at xz (4,0) and (4,4), d0 is (4,0) and the unit d1 is about
// (0.71,0.71); subtracting half of len0 times d1 gives (2.59,-1.41), which is then normalised.
// With a single corner both vectors point the same way, the result is half of d0, and the agent
// walks straight at it.
void SmoothSteerDirection(const CrowdAgent* ag, float* dir) {
  dir[0] = dir[1] = dir[2] = 0.0f;
  if (ag->cornerCount == 0) return;
  const int ip1 = ag->cornerCount > 1 ? 1 : 0;
  const float* p0 = &ag->cornerVerts[0];
  const float* p1 = &ag->cornerVerts[ip1 * 3];
  float d0[3] = {p0[0] - ag->npos[0], 0.0f, p0[2] - ag->npos[2]};
  float d1[3] = {p1[0] - ag->npos[0], 0.0f, p1[2] - ag->npos[2]};
  const float len0 = std::sqrt(d0[0] * d0[0] + d0[2] * d0[2]);
  const float len1 = std::sqrt(d1[0] * d1[0] + d1[2] * d1[2]);
  if (len1 > 0.001f) {
    d1[0] /= len1;
    d1[2] /= len1;
  }
  dir[0] = d0[0] - d1[0] * len0 * 0.5f;
  dir[2] = d0[2] - d1[2] * len0 * 0.5f;
  NormalizeXZ(dir);
}

// Distance to the end of the path, capped at limit. With two or more corners the end counts only
// if the last corner carries StraightPathEnd; otherwise the end lies beyond what the corners show
// and limit comes back, which callers read as "not near yet". With fewer corners the corridor
// target is measured directly.
float DistToGoal(const CrowdAgent* ag, float limit) {
  float d;
  if (ag->cornerCount < 2) {
    d = DistXZ(ag->npos, ag->corridor.GetTarget());
  } else if ((ag->cornerFlags[ag->cornerCount - 1] & StraightPathEnd) != 0) {
    d = DistXZ(ag->npos, &ag->cornerVerts[(ag->cornerCount - 1) * 3]);
  } else {
    return limit;
  }
  return d < limit ? d : limit;
}

struct ProfileScope {
  CrowdProfiler* profiler;
  int section;
  // A null or disabled profiler is dropped here once, so Begin and End stay paired even if
  // `enabled` changes while the scope is open. The destructor also closes the section when a loop
  // leaves by continue.
  ProfileScope(CrowdProfiler* p, int s) : profiler(p != nullptr && p->enabled ? p : nullptr), section(s) {
    if (profiler != nullptr) profiler->Begin(section);
  }
  ~ProfileScope() {
    if (profiler != nullptr) profiler->End(section);
  }
};

}  // namespace

// How much of the evasion falls to this agent when it meets something of otherPriority. An agent
// of priority 3 facing a 5 takes all of it (1), the 5 facing the 3 takes none (0), and equals each
// take kEqualPriorityShare. Separation, avoidance planning and collision pushes all scale by this
// value, so they agree on who gives way.
float CrowdSimulation::ShareWith(const CrowdAgent* agent, int otherPriority) const {
  if (agent->params.avoidancePriority == otherPriority) return kEqualPriorityShare;
  return agent->params.avoidancePriority < otherPriority ? 1.0f : 0.0f;
}

// Collects the likeliest contacts, ordered by estimated time until touching. It relies on the grid
// having been filled in this same update, because the ids it returns are positions in the current
// active list or, from activeCount upwards, obstacle slots.
void CrowdSimulation::GetNeighbours(CrowdAgent* agent, int activeCount) {
  float b[4];
  SweptBounds(agent->vel, agent->npos, agent->params.radius, &b[0], &b[1], &b[2], &b[3]);
  int ids[kNeighbourQueryIds];
  const int n = grid_ != nullptr ? grid_->QueryItems(b[0], b[1], b[2], b[3], ids, kNeighbourQueryIds) : 0;
  CrowdNeighbour* out = agent->neighbours;
  int count = 0;
  for (int k = 0; k < n; ++k) {
    const int id = ids[k];
    const float* pos;
    const float* vel;
    float radius, height;
    if (id >= activeCount) {
      // With 10 active agents, id 13 is obstacle slot 3. The same offset has to be used when the
      // grid is filled and wherever neighbours[].idx is read.
      const int slot = id - activeCount;
      if (slot >= obstacleCapacity_ || obstacleInUse_[slot] == 0) continue;
      const CrowdObstacle& o = obstacles_[slot];
      pos = o.pos;
      vel = o.vel;
      radius = o.radius;
      height = o.height;
    } else {
      const CrowdAgent* other = activeAgents_[id];
      // Lower-priority agents are left out because ShareWith makes them do all the evading; this
      // agent has nothing to contribute. Equal priorities stay in, so both sides see each other.
      if (other == agent || other->params.avoidancePriority < agent->params.avoidancePriority) continue;
      pos = other->npos;
      vel = other->vel;
      radius = other->params.radius;
      height = other->params.height;
    }
    // Skips anything whose vertical span does not meet this agent's, such as someone on the floor
    // above: feet at 0 with height 2 do not reach feet at 3. Spans that exactly touch are kept.
    if (agent->npos[1] + agent->params.height < pos[1] || pos[1] + height < agent->npos[1]) continue;
    const float dist = DistXZ(agent->npos, pos);
    const float gap = dist - radius - agent->params.radius;
    float key = 0.0f;
    if (gap >= kNeighbourTouchGap) {
      const float dpx = pos[0] - agent->npos[0], dpz = pos[2] - agent->npos[2];
      const float dvx = agent->vel[0] - vel[0], dvz = agent->vel[2] - vel[2];
      // This dot product is the closing speed multiplied by dist, which is why dist reappears in
      // the key below. With centres 10 apart, radii of 0.5 and an approach at 2 per second, gap is
      // 9, closing is 20 and the key is 9 * 10 / 20 = 4.5 seconds.
      const float closing = dvx * dpx + dvz * dpz;
      // Not closing in: contact never comes.
      if (!(closing > 0.0f)) continue;
      key = gap * dist / closing;
      // Written as a negated range test so that a NaN key is rejected too.
      if (!(key >= 0.0f && key <= kNeighbourHorizon)) continue;
    }
    // Insertion into a list kept sorted by rising dist. The search stops at the first entry that
    // is not smaller, so among equal keys the newest goes in front.
    int at = 0;
    while (at < count && out[at].dist < key) ++at;
    if (at >= kCrowdMaxNeighbours) continue;
    // When the list is full the last entry is overwritten rather than shifted out of the array.
    // With 8 entries and at = 5, two entries move from 5 and 6 to 6 and 7, and the old entry 7 is
    // lost.
    const int move = (count < kCrowdMaxNeighbours ? count : kCrowdMaxNeighbours - 1) - at;
    if (move > 0) std::memmove(&out[at + 1], &out[at], static_cast<size_t>(move) * sizeof(CrowdNeighbour));
    out[at].idx = id;
    out[at].dist = key;
    if (count < kCrowdMaxNeighbours) ++count;
  }
  agent->neighbourCount = count;
}

// Drives each request through its states in four steps: apply target adjustments and submit
// searches, let the queue work, splice finished paths into the corridors, then drop requests that
// ended. Requests still searching stay in the array for the next update.
void CrowdSimulation::ProcessMoveRequests() {
  for (int i = 0; i < moveRequestCount_; ++i) {
    CrowdMoveRequest& r = moveRequests_[i];
    CrowdAgent* ag = AgentAt(r.agentIndex);
    // A cleared requestPending means the agent no longer stands behind this request, so it is
    // failed here before anything touches the corridor.
    if (ag == nullptr || ag->active == 0 || ag->requestPending == 0) {
      r.state = MoveFailed;
      continue;
    }
    const NavQueryFilter* filter = GetAgentFilter(ag);
    if (r.adjustRef != 0) {
      // In this state the agent already has a corridor, so moving the corridor's end is enough and
      // no search is needed.
      if (r.state == MoveAdjust) {
        ag->corridor.MoveTargetPosition(r.adjustPos, query_, filter);
        r.state = MoveValid;
      } else {
        float result[3];
        NavPolyRef visited[kMoveAdjustVisited];
        int visitedCount = 0;
        // A search may already be running towards the old target, so the target slides over the
        // surface and tempPath records the polygons it crossed. That trail is joined to the search
        // result further down. If the move fails, the old target stays in force.
        const NavStatus status = query_->MoveAlongSurface(r.tempPath[r.tempCount - 1], r.pos, r.adjustPos, filter,
                                                          result, visited, &visitedCount, kMoveAdjustVisited);
        if (!StatusFailed(status)) {
          r.tempCount = MergePathAfterEndMoved(r.tempPath, r.tempCount, kMoveRequestTempPath, visited, visitedCount);
          VecCopy(r.pos, result);
        }
        r.adjustRef = 0;
        r.adjustPos[0] = r.adjustPos[1] = r.adjustPos[2] = 0.0f;
      }
    }
    if (r.state == MoveRequesting) {
      r.pathQueueHandle =
          pathQueue_.Request(ag->corridor.GetFirstPoly(), r.ref, ag->corridor.GetPos(), r.pos, filter);
      // A zero handle means the queue did not take the search. The state then remains
      // MoveRequesting and the request is submitted again on the next update.
      if (r.pathQueueHandle != 0) {
        // Until the path comes the agent holds its polygon.
        ag->corridor.SetCorridor(ag->corridor.GetPos(), ag->corridor.GetPath(), 1, false);
        r.state = MoveWaitingForPath;
      }
    }
  }

  // Runs between submitting and collecting, so a search that finishes at once can be used in the
  // same update.
  pathQueue_.Update(maxIterationsPerUpdate_);

  for (int i = 0; i < moveRequestCount_; ++i) {
    CrowdMoveRequest& r = moveRequests_[i];
    if (r.state != MoveWaitingForPath) continue;
    // No null check is needed: the first loop has already failed every request whose agent could
    // not be found, and failed requests are skipped just above.
    CrowdAgent* ag = AgentAt(r.agentIndex);
    const NavStatus status = pathQueue_.GetRequestStatus(r.pathQueueHandle);
    if (StatusFailed(status)) {
      r.pathQueueHandle = 0;
      r.state = MoveFailed;
      continue;
    }
    if (!StatusSucceeded(status)) continue;
    const NavPolyRef* path = ag->corridor.GetPath();
    const int npath = ag->corridor.GetPathCount();
    int nres = 0;
    bool valid = npath > 0;
    if (StatusFailed(pathQueue_.GetPathResult(r.pathQueueHandle, pathResult_, &nres, kCrowdPathResult)) || nres == 0)
      valid = false;
    r.pathQueueHandle = 0;
    if (valid && r.tempCount > 1)
      nres = MergePathAfterEndMoved(pathResult_, nres, kCrowdPathResult, r.tempPath, r.tempCount);
    // The search started from the polygon the corridor was cut down to. While the agent waits that
    // polygon should remain at the end of its corridor, so a result starting anywhere else cannot
    // be joined on and the request fails.
    if (valid && pathResult_[0] != path[npath - 1]) valid = false;
    if (valid && npath > 1) {
      // The polygons the agent entered while it waited come first.
      if (npath - 1 + nres > kCrowdPathResult) nres = kCrowdPathResult - (npath - 1);
      // Joins the two at their shared polygon. A corridor C,B,A and a result A,D,E become
      // C,B,A,D,E: the result shifts up by npath - 1 = 2, then C and B fill the gap. The shift
      // must come first, or the copy would overwrite the start of the result.
      std::memmove(pathResult_ + npath - 1, pathResult_, sizeof(NavPolyRef) * static_cast<size_t>(nres));
      std::memcpy(pathResult_, path, sizeof(NavPolyRef) * static_cast<size_t>(npath - 1));
      nres += npath - 1;
    }
    float target[3];
    VecCopy(target, r.pos);
    // The path can end elsewhere than the requested polygon, for instance after a partial search
    // or a cut tail. The target then becomes the closest point on the last polygon, so target and
    // path end agree.
    if (valid && pathResult_[nres - 1] != r.ref) {
      float nearest[3];
      if (StatusFailed(query_->ClosestPointOnPoly(pathResult_[nres - 1], r.pos, nearest))) valid = false;
      else VecCopy(target, nearest);
    }
    if (valid) {
      ag->corridor.SetCorridor(target, pathResult_, nres, StatusDetail(status, PartialResult));
      r.state = MoveValid;
    } else {
      r.state = MoveFailed;
    }
  }

  // Compacts the array in place and keeps its order. kept never exceeds i, so no unread request is
  // overwritten. Finished requests, successful or not, also release their agent's requestPending.
  int kept = 0;
  for (int i = 0; i < moveRequestCount_; ++i) {
    CrowdMoveRequest& r = moveRequests_[i];
    if (r.state == MoveValid || r.state == MoveFailed) {
      if (CrowdAgent* ag = AgentAt(r.agentIndex)) ag->requestPending = 0;
      continue;
    }
    if (kept != i) moveRequests_[kept] = r;
    ++kept;
  }
  moveRequestCount_ = kept;
}

// Grid ids, neighbour indices and the selected debug agent are positions in the active list built
// here, not slots. If slots 0, 2 and 5 are active, their positions are 0, 1 and 2; SlotOf leads
// back to the slot for arrays such as offMeshAnims_. The list must not change until the update
// ends.
void CrowdSimulation::Update(float dt, CrowdDebugInfo* debugInfo, CrowdProfiler* profiler) {
  // Both counts are cleared before the early returns, so a skipped update does not leave the
  // previous one's agents or samples on show.
  sampleCount_ = 0;
  activeCount_ = 0;
  if (agents_ == nullptr || query_ == nullptr) return;
  // A step that is not a positive finite time moves nothing (and would
  // divide the measured velocities by it).
  if (!(dt > 0.0f) || !std::isfinite(dt)) return;
  int n = 0;
  for (int i = 0; i < maxAgents_; ++i) {
    if (agents_[i].active != 0) activeAgents_[n++] = &agents_[i];
  }
  activeCount_ = n;
  if (n == 0) return;
  const int selected = debugInfo != nullptr ? debugInfo->selectedAgent : -1;

  {
    ProfileScope scope(profiler, CrowdSectionRequests);
    ProcessMoveRequests();
    // At most one corridor per update gets the topology optimisation, which bounds its cost. The
    // agent that has waited longest past the interval wins; the others keep their accumulated time
    // and so move up in later updates.
    CrowdAgent* best = nullptr;
    for (int i = 0; i < n; ++i) {
      CrowdAgent* ag = activeAgents_[i];
      if (ag->state != Moving || (ag->params.updateFlags & OptimizeTopology) == 0 ||
          ag->corridor.GetPathCount() <= 2)
        continue;
      ag->topologyOptTime += dt;
      if (ag->topologyOptTime >= kTopologyOptimizeInterval &&
          (best == nullptr || ag->topologyOptTime > best->topologyOptTime))
        best = ag;
    }
    if (best != nullptr) {
      best->corridor.OptimizePathTopology(query_, GetAgentFilter(best));
      best->topologyOptTime = 0.0f;
    }
  }

  {
    ProfileScope scope(profiler, CrowdSectionSurroundings);
    {
      ProfileScope build(profiler, CrowdSectionGridBuild);
      float cellX = 0.0f, cellZ = 0.0f;
      // The cell size on each axis follows the largest radius plus speed among all agents and used
      // obstacles, so a single big or fast one widens the cells for everybody.
      auto widen = [&](float radius, const float* vel) {
        const float x = kCrowdSweepTime * (radius + std::fabs(vel[0]));
        const float z = kCrowdSweepTime * (radius + std::fabs(vel[2]));
        if (x > cellX) cellX = x;
        if (z > cellZ) cellZ = z;
      };
      for (int i = 0; i < n; ++i) widen(activeAgents_[i]->params.radius, activeAgents_[i]->vel);
      for (int s = 0; s < obstacleCapacity_; ++s) {
        if (obstacleInUse_[s] != 0) widen(obstacles_[s].radius, obstacles_[s].vel);
      }
      // Agents of no size standing still still need cells of some size.
      if (!(cellX >= kMinGridCellSize)) cellX = kMinGridCellSize;
      if (!(cellZ >= kMinGridCellSize)) cellZ = kMinGridCellSize;
      if (grid_ != nullptr) {
        grid_->Clear(cellX, cellZ);
        float b[4];
        for (int i = 0; i < n; ++i) {
          const CrowdAgent* ag = activeAgents_[i];
          SweptBounds(ag->vel, ag->npos, ag->params.radius, &b[0], &b[1], &b[2], &b[3]);
          grid_->AddItem(i, b[0], b[1], b[2], b[3]);
        }
        for (int s = 0; s < obstacleCapacity_; ++s) {
          if (obstacleInUse_[s] == 0) continue;
          SweptBounds(obstacles_[s].vel, obstacles_[s].pos, obstacles_[s].radius, &b[0], &b[1], &b[2], &b[3]);
          // Obstacles are numbered after the agents, using the slot itself rather than a running
          // count, so GetNeighbours can turn the id back into a slot.
          grid_->AddItem(n + s, b[0], b[1], b[2], b[3]);
        }
      }
    }
    ProfileScope neighbours(profiler, CrowdSectionNeighbours);
    for (int i = 0; i < n; ++i) {
      CrowdAgent* ag = activeAgents_[i];
      if (ag->state == OnOffMeshLink || (ag->params.updateFlags & ObstacleAvoidance) == 0) {
        // Neighbours of an earlier update name indices of that update's list.
        ag->neighbourCount = 0;
        continue;
      }
      GetNeighbours(ag, n);
      // The corners consulted here come from an earlier update, since FindCorners runs later in
      // the steering phase. An agent with no path, in its final polygon, or whose next corner is
      // the end or a link counts as arriving, and its walls are dropped so they do not weigh on
      // the last stretch.
      const bool atGoal = ag->corridor.GetPathCount() == 0 ||
                          ag->corridor.GetFirstPoly() == ag->corridor.GetLastPoly() ||
                          (ag->cornerCount > 0 &&
                           (ag->cornerFlags[0] & (StraightPathEnd | StraightPathOffMeshLink)) != 0);
      if (atGoal) {
        ag->boundary.Reset();
        continue;
      }
      // Looks as far as the agent travels in two seconds plus its radius: speed 3 and radius 0.5
      // give 6.5. The walls are gathered again only after the agent has moved a set fraction of
      // this range from where they were last collected.
      const float range = 2.0f * Length3(ag->vel) + ag->params.radius;
      if (DistXZ(ag->boundary.GetCenter(), ag->npos) >= range * kBoundaryRefreshFactor)
        ag->boundary.Update(ag->corridor.GetFirstPoly(), ag->npos, range, query_, GetAgentFilter(ag));
    }
  }

  {
    ProfileScope scope(profiler, CrowdSectionSteering);
    for (int i = 0; i < n; ++i) {
      CrowdAgent* ag = activeAgents_[i];
      // Agents waiting at a link keep the corners they had. The link check below still needs the
      // last one.
      if (ag->state != Moving) continue;
      ag->cornerCount = ag->corridor.FindCorners(ag->cornerVerts, ag->cornerFlags, ag->cornerRefs, kCrowdMaxCorners,
                                                 query_);
      if (i == selected) {
        std::memset(debugInfo->optStart, 0, sizeof(debugInfo->optStart));
        std::memset(debugInfo->optEnd, 0, sizeof(debugInfo->optEnd));
      }
      if ((ag->params.updateFlags & OptimizeVisibility) == 0 || ag->cornerCount == 0) continue;
      const float* target = &ag->cornerVerts[(ag->cornerCount > 1 ? 1 : 0) * 3];
      bool optimize = ag->cornerCount == 1;
      const NavQueryFilter* filter = GetAgentFilter(ag);
      if (!optimize) {
        float t, normal[3], c01 = 0.0f, c0 = 0.0f, c1 = 0.0f;
        uint32_t hitFlags;
        query_->RaycastWithCost(ag->cornerRefs[0], &ag->cornerVerts[0], &ag->cornerVerts[3], filter, &t, normal,
                                &hitFlags, &c01);
        query_->RaycastWithCost(ag->corridor.GetFirstPoly(), ag->npos, &ag->cornerVerts[0], filter, &t, normal,
                                &hitFlags, &c0);
        query_->RaycastWithCost(ag->corridor.GetFirstPoly(), ag->npos, &ag->cornerVerts[3], filter, &t, normal,
                                &hitFlags, &c1);
        // Compares the cost of going by way of the first corner with going straight to the second.
        // Costs of 4 and 3 against 5 make the shortcut worth trying; equal costs do not.
        optimize = c01 + c0 > c1;
      }
      if (!optimize) continue;
      // The call gets a copy of the corner, so cornerVerts stays as FindCorners left it for the
      // steps that follow.
      float next[3];
      VecCopy(next, target);
      ag->corridor.OptimizePathVisibility(next, ag->params.radius * kVisibilityRangeFactor, query_, filter);
      if (i == selected) {
        VecCopy(debugInfo->optStart, ag->corridor.GetPos());
        VecCopy(debugInfo->optEnd, next);
      }
    }

    // Rechecks the corridor only as far as the polygon of the next corner, or the second polygon
    // when there is no corner, because that is the stretch about to be walked. If that polygon is
    // not in the path, the whole path is checked.
    for (int i = 0; i < n; ++i) {
      CrowdAgent* ag = activeAgents_[i];
      const int count = ag->corridor.GetPathCount();
      if (count == 0) continue;
      const NavPolyRef* path = ag->corridor.GetPath();
      NavPolyRef limit = count > 1 ? path[1] : path[0];
      if (ag->cornerCount > 0 && ag->cornerRefs[0] != 0) limit = ag->cornerRefs[0];
      if (limit == 0) continue;
      const NavQueryFilter* filter = GetAgentFilter(ag);
      bool passable = true;
      for (int k = 0; k < count; ++k) {
        if (!query_->IsPolyRefPassable(path[k], filter)) {
          passable = false;
          break;
        }
        if (path[k] == limit) break;
      }
      if (passable != ag->corridor.IsPassable()) ag->corridor.SetPassable(passable);
    }

    for (int i = 0; i < n; ++i) {
      CrowdAgent* ag = activeAgents_[i];
      if (ag->state == OnOffMeshLink) continue;
      // An agent within trigger distance of a link that ends its corners waits at it; one that no
      // longer qualifies goes back to Moving. Past this test AtOffMeshLink therefore implies at
      // least one corner, which the index cornerCount - 1 below depends on.
      if (ag->cornerCount > 0 && (ag->cornerFlags[ag->cornerCount - 1] & StraightPathOffMeshLink) != 0 &&
          DistXZ(&ag->cornerVerts[(ag->cornerCount - 1) * 3], ag->npos) < ag->params.radius * kOffMeshTriggerFactor) {
        ag->state = AtOffMeshLink;
      } else if (ag->state == AtOffMeshLink) {
        ag->state = Moving;
      }
      if (ag->state != AtOffMeshLink) continue;
      const NavPolyRef linkRef = ag->cornerRefs[ag->cornerCount - 1];
      uint16_t bits = 0;
      // While the link is inactive or in use, the agent stays in AtOffMeshLink with a desired
      // speed of zero and tries again on the next update.
      if (StatusFailed(mesh_->GetOffMeshLinkState(linkRef, &bits)) || (bits & kLinkStateActivated) == 0 ||
          (bits & kLinkStateOccupied) != 0)
        continue;
      const int slot = SlotOf(ag);
      CrowdOffMeshAnim& anim = offMeshAnims_[slot];
      NavPolyRef refs[2];
      if (!ag->corridor.MoveOverOffMeshLink(linkRef, refs, anim.startPos, anim.endPos, mesh_)) continue;
      // Marked at once, so an agent later in this same loop already finds the link taken.
      mesh_->SetOffMeshLinkOccupied(linkRef, true);
      VecCopy(anim.initPos, ag->npos);
      anim.linkRef = linkRef;
      anim.t = 0.0f;
      // Progress over a link is counted in distance, not seconds, so tmax is the horizontal length
      // of the link.
      anim.tmax = DistXZ(anim.startPos, anim.endPos);
      anim.active = 1;
      ag->state = OnOffMeshLink;
      // The corners and neighbours belong to the ground being left behind; clearing them keeps
      // later phases from acting on them.
      ag->cornerCount = 0;
      ag->neighbourCount = 0;
    }

    for (int i = 0; i < n; ++i) {
      CrowdAgent* ag = activeAgents_[i];
      ag->useDesiredVelocity = 0;
      if (ag->state != Moving && ag->state != AtOffMeshLink) continue;
      float dir[3] = {0.0f, 0.0f, 0.0f};
      if ((ag->params.updateFlags & AnticipateTurns) != 0) {
        SmoothSteerDirection(ag, dir);
      } else if (ag->state == Moving) {
        const float* to = ag->cornerCount > 0 ? &ag->cornerVerts[0]
                          : ag->corridor.GetPathCount() > 0 ? ag->corridor.GetTarget()
                                                            : nullptr;
        if (to != nullptr) {
          dir[0] = to[0] - ag->npos[0];
          dir[2] = to[2] - ag->npos[2];
          NormalizeXZ(dir);
        }
      }
      ag->desiredSpeed = (ag->stopped != 0 || ag->state == AtOffMeshLink) ? 0.0f : ag->params.maxSpeed;
      const float slow = ag->params.radius * 2.0f;
      const float g = DistToGoal(ag, slow);
      const float step = dt * Length3(ag->vel);
      // Two ways to arrive: the end is inside the slow-down zone and this step would reach it, or
      // the step is longer than the zone and would leap past the end. With radius 0.5 the zone is
      // 1; a step of 1.5 with the end 1.2 away has g capped at 1, so only the second test catches
      // it.
      if ((step + kArrivalEpsilon > g && g < slow) || (step > slow && DistToGoal(ag, step) < step)) {
        ag->desiredSpeed = 0.0f;
        ag->corridor.SnapToTarget();
        VecCopy(ag->npos, ag->corridor.GetPos());
        ag->vel[0] = ag->vel[1] = ag->vel[2] = 0.0f;
        ag->boundary.Reset();
        ag->useDesiredVelocity = 1;
      } else if (g < slow) {
        // Inside the zone the speed falls in proportion to the distance left, and above the cap it
        // stays at full speed. useDesiredVelocity makes integration take this speed directly, so
        // acceleration limits cannot carry the agent past the end.
        float f = g * kSlowDownGain / slow;
        if (f > kSlowDownCap) f = 1.0f;
        ag->desiredSpeed *= f;
        ag->boundary.Reset();
        ag->useDesiredVelocity = 1;
      }
      for (int k = 0; k < 3; ++k) ag->dvel[k] = dir[k] * ag->desiredSpeed;

      if ((ag->params.updateFlags & Separation) == 0) continue;
      const float range = ag->params.radius * kSeparationRangeFactor;
      float disp[3] = {0.0f, 0.0f, 0.0f};
      int count = 0;
      for (int k = 0; k < ag->neighbourCount; ++k) {
        const int idx = ag->neighbours[k].idx;
        if (idx >= n) continue;
        const CrowdAgent* other = activeAgents_[idx];
        const float dx = ag->npos[0] - other->npos[0];
        const float dz = ag->npos[2] - other->npos[2];
        const float distSq = dx * dx + dz * dz;
        // A coincident neighbour gives no direction to move in and would divide by zero; the
        // collision passes deal with that case.
        if (distSq < kCrowdTinySq || distSq > range * range) continue;
        const float dist = std::sqrt(distSq);
        // The weight falls with the square of the distance: at half the range it is 0.75 of
        // kSeparationWeight and at the full range it is 0.
        const float w = (1.0f - (dist / range) * (dist / range)) * kSeparationWeight;
        const float share = ShareWith(ag, other->params.avoidancePriority);
        disp[0] += dx * share * 2.0f * w / dist;
        disp[2] += dz * share * 2.0f * w / dist;
        ++count;
      }
      VecCopy(ag->disp, disp);
      if (count == 0) continue;
      ag->dvel[0] += disp[0] / static_cast<float>(count);
      ag->dvel[2] += disp[2] / static_cast<float>(count);
      const float speedSq = ag->dvel[0] * ag->dvel[0] + ag->dvel[1] * ag->dvel[1] + ag->dvel[2] * ag->dvel[2];
      const float desiredSq = ag->desiredSpeed * ag->desiredSpeed;
      if (speedSq > desiredSq && speedSq > 0.0f) {
        const float s = desiredSq / speedSq;
        for (int c = 0; c < 3; ++c) ag->dvel[c] *= s;
      }
    }
  }

  {
    ProfileScope scope(profiler, CrowdSectionVelocityPlanning);
    for (int i = 0; i < n; ++i) {
      CrowdAgent* ag = activeAgents_[i];
      if (ag->state == OnOffMeshLink) continue;
      const int type = ag->params.obstacleAvoidanceType;
      if ((ag->params.updateFlags & ObstacleAvoidance) == 0 || type >= kAvoidanceParamSets ||
          obstacleAvoidance_ == nullptr) {
        // Without avoidance the steering result becomes the planned velocity, so integration can
        // read nvel either way.
        VecCopy(ag->nvel, ag->dvel);
        continue;
      }
      NavObstacleAvoidance& oa = *obstacleAvoidance_;
      // One planner serves all agents in turn, so the circles and walls of the previous agent must
      // be cleared first.
      oa.Reset();
      for (int k = 0; k < ag->neighbourCount; ++k) {
        const int idx = ag->neighbours[k].idx;
        if (idx < n) {
          const CrowdAgent* other = activeAgents_[idx];
          oa.AddCircle(other->npos, other->params.radius, ShareWith(ag, other->params.avoidancePriority), other->vel,
                       other->dvel);
        } else {
          const CrowdObstacle& o = obstacles_[idx - n];
          // An obstacle does not give way, so the agent carries the full share, and its current
          // velocity also stands in for its desired one.
          oa.AddCircle(o.pos, o.radius, 1.0f, o.vel, o.vel);
        }
      }
      for (int k = 0; k < ag->boundary.GetSegmentCount(); ++k) {
        const NavBoundarySegment& s = ag->boundary.GetSegment(k);
        // Walls with the agent on their outer side are ignored; only those it faces from inside
        // may limit it.
        if (TriArea2D(ag->npos, s.s, s.s + 3) < 0.0f) continue;
        oa.AddSegment(s.s, s.s + 3, s.wall);
      }
      const float* target = ag->cornerCount > 0 ? &ag->cornerVerts[0] : ag->corridor.GetTarget();
      const ObstacleAvoidanceParams& params = avoidanceParams_[type];
      AvoidanceDebugData* debug = i == selected ? debugInfo->avoidance : nullptr;
      ProfileScope sampling(profiler, CrowdSectionSampling);
      const int ns = params.gridSamplerSize != 0
                         ? oa.SampleVelocityGrid(ag->npos, ag->params.radius, ag->desiredSpeed, ag->vel, ag->dvel,
                                                 target, ag->nvel, &params, debug)
                         : oa.SampleVelocityAdaptive(ag->npos, ag->params.radius, ag->desiredSpeed, ag->vel, ag->dvel,
                                                     target, ag->nvel, &params, debug);
      sampleCount_ += static_cast<uint32_t>(ns);
    }
  }

  {
    ProfileScope scope(profiler, CrowdSectionIntegration);
    for (int i = 0; i < n; ++i) {
      CrowdAgent* ag = activeAgents_[i];
      // actualVel holds the starting position until the last loop turns it into a velocity. This
      // comes before the link test so that agents crossing a link are measured as well.
      VecCopy(ag->actualVel, ag->npos);
      if (ag->state == OnOffMeshLink) continue;
      if (ag->useDesiredVelocity != 0) {
        VecCopy(ag->nvel, ag->dvel);
        VecCopy(ag->vel, ag->dvel);
        for (int k = 0; k < 3; ++k) ag->npos[k] += ag->dvel[k] * dt;
        continue;
      }
      // The position moves with the velocity from before this update and the planned one is
      // blended in afterwards, so a new plan shows in the movement one update later.
      for (int k = 0; k < 3; ++k) ag->npos[k] += ag->vel[k] * dt;
      float dv[3] = {ag->nvel[0] - ag->vel[0], ag->nvel[1] - ag->vel[1], ag->nvel[2] - ag->vel[2]};
      const float maxDelta = ag->params.maxAcceleration * dt;
      const float len = Length3(dv);
      // Limits the change of velocity to the acceleration: with 8 per second squared and dt 0.1
      // the limit is 0.8, so a wanted change of length 2 is scaled by 0.4.
      if (len > maxDelta && len > 0.0f) {
        const float s = maxDelta / len;
        for (float& c : dv) c *= s;
      }
      for (int k = 0; k < 3; ++k) ag->vel[k] += dv[k];
    }

    // Each pass works out all displacements before applying any, so the result does not depend on
    // which agent comes first in the list. Further passes settle overlaps that the earlier ones
    // created.
    for (int pass = 0; pass < kCollisionPasses; ++pass) {
      for (int i = 0; i < n; ++i) {
        CrowdAgent* ag = activeAgents_[i];
        if (ag->state == OnOffMeshLink) continue;
        ag->disp[0] = ag->disp[1] = ag->disp[2] = 0.0f;
        int count = 0;
        for (int k = 0; k < ag->neighbourCount; ++k) {
          const int idx = ag->neighbours[k].idx;
          const float* pos;
          float radius;
          int priority;
          if (idx < n) {
            const CrowdAgent* other = activeAgents_[idx];
            pos = other->npos;
            radius = other->params.radius;
            priority = other->params.avoidancePriority;
          } else {
            const CrowdObstacle& o = obstacles_[idx - n];
            pos = o.pos;
            radius = o.radius;
            priority = kObstaclePriority;
          }
          float diff[3] = {ag->npos[0] - pos[0], 0.0f, ag->npos[2] - pos[2]};
          const float distSq = diff[0] * diff[0] + diff[2] * diff[2];
          const float sum = ag->params.radius + radius;
          if (distSq > sum * sum) continue;
          const float dist = std::sqrt(distSq);
          float push;
          if (distSq < kCrowdTinySq) {
            // On top of each other: step aside across the desired direction,
            // the two agents to opposite sides.
            const int otherIndex = idx < n ? idx : n;
            if (otherIndex < i) {
              diff[0] = -ag->dvel[2];
              diff[2] = ag->dvel[0];
            } else {
              diff[0] = ag->dvel[2];
              diff[2] = -ag->dvel[0];
            }
            push = kCoincidentPush;
          } else {
            // Dividing by dist turns diff into a unit direction, leaving share times overlap times
            // the resolve factor. Centres 0.8 apart with radii summing to 1.0 overlap by 0.2.
            push = ShareWith(ag, priority) * (sum - dist) * kCollisionResolveFactor / dist;
          }
          ag->disp[0] += diff[0] * push;
          ag->disp[2] += diff[2] * push;
          ++count;
        }
        if (count == 0) continue;
        // Averaging keeps an agent pressed from several sides from jumping by the sum of all the
        // pushes.
        const float inv = 1.0f / static_cast<float>(count);
        ag->disp[0] *= inv;
        ag->disp[2] *= inv;
      }
      for (int i = 0; i < n; ++i) {
        CrowdAgent* ag = activeAgents_[i];
        if (ag->state == OnOffMeshLink) continue;
        ag->npos[0] += ag->disp[0];
        ag->npos[2] += ag->disp[2];
      }
    }
  }

  ProfileScope scope(profiler, CrowdSectionSteering);
  for (int i = 0; i < n; ++i) {
    CrowdAgent* ag = activeAgents_[i];
    const int slot = SlotOf(ag);
    CrowdOffMeshAnim& anim = offMeshAnims_[slot];
    if (anim.active == 0 || ag->stopped != 0 || (ag->params.updateFlags & TraverseOffMeshLinks) == 0) continue;
    // Crosses at twice the agent's top speed: with maxSpeed 3 a link 3 long takes about half a
    // second. A stopped agent is skipped above, so its progress freezes and resumes from the same
    // point.
    anim.t += dt * 2.0f * ag->params.maxSpeed;
    if (anim.t > anim.tmax) CompleteOffMeshLink(slot);
    // The first part of the crossing leads from where the agent stood to the start of the link. It
    // takes a fixed share of the length, but no more than the trigger distance.
    float ta = kOffMeshApproachShare * anim.tmax;
    if (ag->params.radius * kOffMeshTriggerFactor < ta) ta = ag->params.radius * kOffMeshTriggerFactor;
    // Progress is not negative, so passing this test means ta is above zero and the division
    // holds.
    if (anim.t < ta) {
      Lerp3(ag->npos, anim.initPos, anim.startPos, anim.t / ta);
    } else if (anim.tmax - ta > kAvoidanceEpsilon) {
      Lerp3(ag->npos, anim.startPos, anim.endPos, (anim.t - ta) / (anim.tmax - ta));
    } else {
      // A link whose ends coincide: there is nothing to cross.
      VecCopy(ag->npos, anim.endPos);
    }
  }
  for (int i = 0; i < n; ++i) {
    CrowdAgent* ag = activeAgents_[i];
    if (ag->state == OnOffMeshLink) continue;
    // Steering and pushes may have carried the agent off the mesh, so the corridor moves along
    // with it and its position is written back. Agents on a link are left out, since their path
    // there does not follow the surface.
    ag->corridor.MovePosition(ag->npos, query_, GetAgentFilter(ag), true);
    VecCopy(ag->npos, ag->corridor.GetPos());
  }
  const float invDt = 1.0f / dt;
  for (int i = 0; i < n; ++i) {
    CrowdAgent* ag = activeAgents_[i];
    // Measured from the final position, so pushes, snapping and the correction to the mesh are
    // included: 0.2 covered in 0.1 seconds gives 2, whatever vel says.
    for (int k = 0; k < 3; ++k) ag->actualVel[k] = (ag->npos[k] - ag->actualVel[k]) * invDt;
  }
}

}  // namespace orrery::nav
